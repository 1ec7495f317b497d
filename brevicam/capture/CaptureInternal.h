#pragma once

// Helpers shared by the capture engine's sources; not part of its interface.

#include "DevicesSubj.h"

#include "platform/com/Unknown.h"
#include "platform/win/CString.h"
#include "platform/win/WinTypes.h"

#include <atomic>
#include <memory>

/// The shutter sound's stop, shared by the controller and its thread: the thread stops the sound
/// `timeout` after the last shot and ends once `quit` is set. Whoever started it never waits for its end;
/// the thread holds what it waits on for as long as it runs.
struct ShutterSoundStop
{
    ShutterSoundStop();
    ~ShutterSoundStop();
    ShutterSoundStop(const ShutterSoundStop&) = delete;
    ShutterSoundStop& operator=(const ShutterSoundStop&) = delete;

    HANDLE kick = nullptr;
    HANDLE quit = nullptr;
    std::atomic<DWORD> timeout{INFINITE};
};

namespace capture_detail
{
/// String `id` of `module`, else of the program's own string table.
CString LoadText(HINSTANCE module, UINT id);
/// The application's main window: the class library's main window, else the one of the settings store.
HWND AppMainWindow();
/// The active window of the thread that owns the application's main window (the main window when that
/// thread has none): the owner of the controller's message boxes.
HWND ActiveWindowOfMainThread();
/// Whether two interface pointers belong to one COM object.
bool SameObject(IUnknown* first, IUnknown* second);
/// Hands the selected microphone to the audio library; nothing without a selection.
void SelectMicrophoneInAudioLibrary(CDevicesSubj& microphones);
/// The shutter sound's stop with its thread running; null when either could not be made (a sound then
/// simply plays to its end).
std::shared_ptr<ShutterSoundStop> StartShutterSoundStop();
} // namespace capture_detail
