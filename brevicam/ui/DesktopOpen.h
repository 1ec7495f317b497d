#pragma once

// Documents and addresses handed to the desktop's opener away from the user-interface thread: the opener is
// waited for a few seconds, and it looks at a document that may lie on a share that does not answer.

#include "platform/win/CString.h"

#include <functional>

/// Hands `target` (a path or an address) to the desktop's opener on a worker thread and returns at once.
/// When the opener refuses it, `failed` runs on the user-interface thread; it is dropped when that thread
/// has closed. Any thread.
void OpenWithDesktopInBackground(const CString& target, std::function<void()> failed = {});
