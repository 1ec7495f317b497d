#pragma once

/// Our file sink element "brevicamfilesink": a plain file writer whose writes go through the hook of
/// FileWriteHook.h, without a buffer of its own, so that a killed program loses nothing it wrote; what it
/// wrote is handed to the disk about once a second (and when it stops), so that a power cut loses no more.
/// The file is a new one (O_EXCL): when its name was taken since it was chosen, the sink takes the next
/// number of the name ("...-007.wmv" then "...-008.wmv") and says so through its "location" property, or
/// fails with OPEN_WRITE; an existing file is never emptied. It holds an exclusive flock on the file while
/// it writes, and logs when the file system cannot lock. After the first failed write it posts one error
/// (NO_SPACE_LEFT for a full disk or a file at the size limit, EFBIG), cuts the file back to the last whole
/// buffer and from then on writes only inside what the file already holds, so a muxer can still finish its
/// header; when it stops, an ASF file's header is then made to state what the disk took (RepairAsfFile), so
/// the file plays with its true length. A file still empty when the sink stops (nothing was ever written)
/// is removed; a file that holds anything never is. Its read-only "made" property tells whether the file it
/// made is on disk: false before its start made one, and again once its stop removed it as empty.
#include <gst/gst.h>

#include <chrono>

namespace platform::dshow::gst
{
constexpr const char* kFileSinkFactory = "brevicamfilesink";

/// Where a file sink's writing stands: a file system that holds a write (a hung network share) keeps the
/// sink inside it for as long as it holds it.
struct FileSinkActivity
{
    bool writing = false; ///< inside a write to its file now
    /// When a write last began or ended; the epoch when none did yet.
    std::chrono::steady_clock::time_point lastProgress;
};

/// The activity of `sink`, an element made by kFileSinkFactory; nothing for any other element. Any thread.
FileSinkActivity ActivityOfFileSink(GstElement* sink);

/// Registers the element with GStreamer; called once by EnsureInit.
void RegisterFileSink();
} // namespace platform::dshow::gst
