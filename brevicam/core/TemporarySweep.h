#pragma once

#include <functional>
#include <string>
#include <vector>

/// The folders the program writes its own files into: the photo and video folders of the settings, the
/// GIF and Emails folders under the documents folder, the settings' folder and the thumbnail cache's
/// folders. Never a folder the user copies into. Each ends in "/"; none is made or looked at.
std::vector<std::string> ProgramFolders();

/// Removes, on a thread of its own, the temporaries (platform::RemoveStaleTemporaries) that a killed run of
/// the program left in ProgramFolders: only names of the program's own temporary pattern whose process of
/// this machine is gone, or which are older than a day and a half. A folder that does not answer holds only
/// that thread, which is never joined. `done`, when given, runs on that thread with how many were removed.
/// Returns at once; any thread, once at start.
void SweepStaleTemporaries(std::function<void(int)> done = {});
