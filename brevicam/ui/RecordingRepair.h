#pragma once

#include <functional>
#include <string>
#include <vector>

/// Recordings that an earlier run left unfinished (the program killed, a power cut, the display lost before
/// the file was ended) are found by their names ("Vid-YYYYMMDD-NNN.wmv") in `videoFolder` and repaired
/// (platform::dshow::RepairAsfFile) on a thread of their own, so that a slow or hung folder never holds up
/// the windows. `repaired` then runs on the user-interface thread with the names of the files repaired,
/// sorted, when there are any; not at all when the program is closing. Other files are never written.
/// Files found unrepairable (not a recording, or one whose data holds no packet) are named in the file
/// `record` (none when empty) by device, inode, size and modification time, and not read again while they
/// stay as they are. Returns at once.
void RepairUnfinishedRecordings(const std::string& videoFolder, const std::string& record,
                                std::function<void(std::vector<std::string>)> repaired);

/// The work of RepairUnfinishedRecordings on the calling thread: the names repaired, sorted. Blocks on the
/// file system: a worker thread.
std::vector<std::string> RepairRecordingsIn(const std::string& videoFolder, const std::string& record);

/// The above for the settings' video folder, with its record beside the settings; the user is told with one
/// skinned box, owned by the main window, which videos were repaired. User-interface thread, once at start.
void RepairUnfinishedRecordingsAndTell();
