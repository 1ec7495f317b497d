#pragma once

#include <functional>
#include <string>
#include <vector>

/// Recordings that an earlier run left unfinished (the program killed, a power cut, the display lost before
/// the file was ended) are found by their names ("Vid-YYYYMMDD-NNN.wmv") in `videoFolder` and repaired
/// (platform::dshow::RepairAsfFile) on a thread of their own, so that a slow or hung folder never holds up
/// the windows. `repaired` then runs on the user-interface thread with the names of the files repaired,
/// sorted, when there are any; not at all when the program is closing. Other files are never written.
/// Returns at once.
void RepairUnfinishedRecordings(const std::string& videoFolder,
                                std::function<void(std::vector<std::string>)> repaired);

/// The above for the settings' video folder; the user is told with one skinned box, owned by the main
/// window, which videos were repaired. User-interface thread, once at start.
void RepairUnfinishedRecordingsAndTell();
