#pragma once

#include "platform/win/Export.h"

#include <string>

namespace platform::dshow
{
/// What RepairAsfFile found and did.
enum class AsfRepairResult
{
    NotAsf,   ///< not an ASF file of fixed-size packets, or one whose times make no sense: left as it is
    Whole,    ///< its header already states what its data holds: left as it is
    InUse,    ///< a recording still writes it (it holds the file's lock): left as it is
    Repaired, ///< its header now states what its data holds, and an index of its key frames follows the data
    Failed,   ///< it needs repair but could not be locked, read or written; `error` says why
    NoData, ///< it needs repair but no packet of it reads as one: nothing to give a length to, left as it is
};

/// Finishes an ASF file that its writer never finished. A program killed while recording, a power cut or a
/// full disk leaves the header's file size, packet count and duration at zero, or at values its data does
/// not hold, and no index: players then see a file without length (or of a few hundredths of a second) that
/// they cannot seek in. The data packets themselves are read instead: a partial packet at the end, and
/// unreadable packets after the last good one, are cut off; the file properties (size, packet count, play
/// and send duration, seekable and not broadcast) and the data object's size and count are rewritten from
/// the packets; a simple index of the first video stream's key frames, one entry a second, is appended
/// (left out when the disk refuses it). Nothing else changes, and a packet that holds data is never
/// removed; the file keeps its modification time, and its new state reaches the disk before the call
/// returns. A file that is whole, or is not ASF, is not written at all.
///
/// The file is hostile input: the length comes from the objects the packets hold whole (a last one cut
/// short does not count), with times checked against the preroll (at most ten minutes) and the packets'
/// send times (which rise by at most a minute from packet to packet); key frames count only as their time
/// rises, and the index never grows past the size of the data. A file whose times make no sense within
/// these bounds is left as it is (NotAsf), as is one whose first packet's clock does not start near zero, or
/// whose data holds a stretch of 4 MiB without a packet that reads (or more such packets than readable ones)
/// before more data. Only the data that is there is read: at most a megabyte of header, and no hole (a
/// recording's unwritten end on a file system that keeps holes). The index grows with the packets read, a
/// second for every six bytes of them. Memory: a megabyte of packets at a time, and the index.
///
/// Takes the file's lock (flock, exclusive, without waiting), which the recording file sink holds while it
/// writes; a file whose lock cannot be taken for any reason (a file system without locks) is left alone.
/// Blocks on the file system: call it on a worker thread. Any thread.
PLATFORM_API AsfRepairResult RepairAsfFile(const std::string& path, std::string* error = nullptr);

/// The same on an open descriptor (readable, and writable for a repair) that the caller keeps and locks.
PLATFORM_API AsfRepairResult RepairAsfFile(int fd, std::string* error = nullptr);
} // namespace platform::dshow
