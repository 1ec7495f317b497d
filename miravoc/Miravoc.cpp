/*
 * Holds the library's exported audio functions. Each one fetches the engine from
 * AudioDeviceEngine(), returns a fixed failure value when there is none, and runs its body under
 * Guarded so that no exception leaves the library. When IsVista() holds, volume, mute and device
 * calls go to miravoc::pelmora; otherwise they go to the engine. ShowVolumeDialog and
 * ShowVolumeSlider run CMiravocDlg modally with this library's resources selected, and record it
 * in g_pCurrentDialog so that CloseVolumeDialog can cancel it. GetDefaultMicName picks the default
 * microphone by three ordered passes over the refreshed device list.
 */
#include "Miravoc.h"

#include "AudioDeviceEngine.h"
#include "Languages.h"
#include "MiravocApp.h"
#include "MiravocDlg.h"
#include "NoiseCancellation.h"
#include "PelmoraLibrary.h"

#include "platform/ostrago/Ostrago.h"
#include "platform/resources/Resources.h"
#include "platform/wave/MMSystem.h"
#include "resources/miravoc/resource.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace
{
// Returned by the volume and mute getters when there is no engine or the body throws; CMiravocDlg
// skips restoring a saved volume equal to this value.
constexpr DWORD kUnreadable = 0xFFFFFFFF;
// Upper limit, in bytes, on the device names handed back to callers; Utf8Prefix cuts a name at
// this length.
constexpr size_t kMicNameBytes = 255;
// What ShowVolumeDialog switches the noise cancellation with: the main program's values.
constexpr NoiseCancellationParameters kDefaultNoiseCancellation = {{1, 30, 950, 900}};

/// The audio settings dialog that ShowVolumeDialog or ShowVolumeSlider runs; null otherwise.
CMiravocDlg* g_pCurrentDialog = nullptr;

/// Texts, templates and images come from this library while one of its dialogs runs.
class LibraryResources
{
public:
    // Saves the current handle so that the destructor puts it back, even when the dialog body
    // throws and Guarded unwinds the stack.
    LibraryResources() : m_previous(AfxGetResourceHandle())
    {
        AfxSetResourceHandle(platform::resources::ThisModule());
    }
    ~LibraryResources() { AfxSetResourceHandle(m_previous); }
    LibraryResources(const LibraryResources&) = delete;
    LibraryResources& operator=(const LibraryResources&) = delete;

private:
    HINSTANCE m_previous;
};

bool IsVista()
{
    return isWindowsVista() != 0;
}

// Lower-cases only ASCII letters and passes every other byte through unchanged, so "Vid_0A1B"
// becomes "vid_0a1b" and UTF-8 sequences stay intact.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c)
                   { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

// The device-interface path of a device, lower-cased; empty when the device cannot tell it.
std::string InterfacePath(UINT id)
{
    // waveInMessage takes the device id in place of a handle, so the id is packed into the handle
    // type.
    const auto device = reinterpret_cast<HWAVEIN>(static_cast<UINT_PTR>(id));
    ULONG bytes = 0;
    // First asks for the path's size in bytes; a failure, or a size below one wide character,
    // means there is no path.
    if (waveInMessage(device, DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<DWORD_PTR>(&bytes), 0) !=
            MMSYSERR_NOERROR ||
        bytes < sizeof(WCHAR))
        return {};
    // Allocates one character more than the reported size, so the terminator written at back()
    // always fits, even when the driver's string has none.
    std::vector<WCHAR> path(bytes / sizeof(WCHAR) + 1, L'\0');
    if (waveInMessage(device, DRV_QUERYDEVICEINTERFACE, reinterpret_cast<DWORD_PTR>(path.data()),
                      path.size() * sizeof(WCHAR)) != MMSYSERR_NOERROR)
        return {};
    path.back() = L'\0';
    return Lower(platform::WideToUtf8(path.data()));
}

// Runs an export's body; whatever goes wrong inside answers `failed`, as nothing may leave the library.
template <typename T, typename F> T Guarded(T failed, F body)
{
    try
    {
        return body();
    }
    catch (...)
    {
        return failed;
    }
}

// Variant for bodies with no result; any exception is swallowed.
template <typename F> void Guarded(F body)
{
    try
    {
        body();
    }
    catch (...)
    {
    }
}
} // namespace

unsigned GetNumDevices()
{
    CAudioDeviceEngine* engine = AudioDeviceEngine();
    // No engine, or a throw, counts as zero devices.
    return engine ? Guarded(0u, [&] { return engine->GetDeviceCount(); }) : 0;
}

bool SetDevice(int index)
{
    CAudioDeviceEngine* engine = AudioDeviceEngine();
    if (!engine)
        return false;
    // Reports true whenever an engine exists, even if the body threw.
    Guarded(
        [&]
        {
            engine->SetPreferredDevice(index);
            // The preferred device is set before Open, so the reopen happens with the new
            // preference in place.
            engine->Open(-2);
        });
    return true;
}

int SetDevice(char* name)
{
    CAudioDeviceEngine* engine = AudioDeviceEngine();
    if (!engine)
        return -1;
    return Guarded(-1,
                   [&]
                   {
                       // Refreshes first so that a device plugged in since the last listing can be
                       // matched by name.
                       engine->RefreshDeviceList();
                       const int index = engine->SelectDeviceByName(name);
                       // Whatever SelectDeviceByName returned is also the export's answer. When
                       // IsVista() holds that index is opened directly; otherwise Open gets -2, as
                       // in SetDevice(int).
                       engine->Open(IsVista() ? index : -2);
                       return index;
                   });
}

int CheckDevice(char* name)
{
    CAudioDeviceEngine* engine = AudioDeviceEngine();
    if (!engine)
        return -1;
    return Guarded(-1,
                   [&]
                   {
                       // The callers' device lists are fresh; so must ours be.
                       engine->RefreshDeviceList();
                       return engine->FindDeviceByName(name);
                   });
}

int GetCurrentDevice(char* dst, size_t len)
{
    CAudioDeviceEngine* engine = AudioDeviceEngine();
    if (!engine)
        return -2;
    // Returns -2 for no engine or a throw; otherwise returns the index GetOpenDeviceIndex reports,
    // after the open device's name has been written into dst.
    return Guarded(-2,
                   [&]
                   {
                       // len is clamped to INT_MAX because the engine takes an int count; a size_t
                       // of 5,000,000,000 would otherwise wrap.
                       engine->GetOpenDeviceName(dst, static_cast<int>(std::min<size_t>(len, INT_MAX)));
                       return engine->GetOpenDeviceIndex();
                   });
}

bool IsDeviceVolumeControlAvailable()
{
    CAudioDeviceEngine* engine = AudioDeviceEngine();
    if (!engine)
        return false;
    return Guarded(
        false, [&]
        { return IsVista() ? miravoc::pelmora::IsVolumeSupported() : engine->IsDestinationVolumeFound(); });
}

DWORD GetVolumeMeterValue()
{
    CAudioDeviceEngine* engine = AudioDeviceEngine();
    if (!engine)
        return 0;
    return Guarded(DWORD{0},
                   [&]
                   {
                       // The reading is clamped to 0..100 before it becomes a DWORD, so a reading
                       // of -1 becomes 0 instead of a huge unsigned value.
                       const int level = IsVista() ? miravoc::pelmora::GetVolume() : engine->GetMeterLevel();
                       return static_cast<DWORD>(std::clamp(level, 0, 100));
                   });
}

bool EnableVolumeMetering(bool on)
{
    CAudioDeviceEngine* engine = AudioDeviceEngine();
    if (!engine)
        return false;
    return Guarded(false, [&] { return on ? engine->StartMetering() : engine->StopMetering(); });
}

bool OpenAudioDevice()
{
    CAudioDeviceEngine* engine = AudioDeviceEngine();
    if (!engine)
        return false;
    return Guarded(false, [&] { return engine->Open(-2); });
}

bool CloseAudioDevice()
{
    CAudioDeviceEngine* engine = AudioDeviceEngine();
    if (!engine)
        return false;
    return Guarded(false,
                   [&]
                   {
                       if (IsVista())
                           return (miravoc::pelmora::CloseDevice() & 0xFF) != 0;
                       engine->Close();
                       return true;
                   });
}

bool GetDeviceNameById(int index, char* dst, size_t len)
{
    // A static lookup, so this export answers even when no engine exists.
    return Guarded(false, [&] { return CAudioDeviceEngine::GetDeviceName(index, dst, len); });
}

DWORD GetCurrentVolume()
{
    CAudioDeviceEngine* engine = AudioDeviceEngine();
    if (!engine)
        return kUnreadable;
    return Guarded(kUnreadable,
                   [&]
                   {
                       // Clamped to 0..100 as in GetVolumeMeterValue; the engine's own volume is
                       // returned unclamped, in the engine's own range.
                       if (IsVista())
                           return static_cast<DWORD>(std::clamp(miravoc::pelmora::GetVolumeLevel(), 0, 100));
                       return engine->GetCurrentVolume();
                   });
}

void SetCurrentVolume(DWORD volume)
{
    CAudioDeviceEngine* engine = AudioDeviceEngine();
    if (!engine)
        return;
    Guarded(
        [&]
        {
            if (IsVista())
                miravoc::pelmora::SetVolumeLevel(static_cast<int>(std::min<DWORD>(volume, 100)));
            else
                engine->SetCurrentVolume(volume);
        });
}

bool IsMuteAvailable()
{
    CAudioDeviceEngine* engine = AudioDeviceEngine();
    if (!engine)
        return false;
    return Guarded(false, [&]
                   { return IsVista() ? miravoc::pelmora::IsMuteSupported() : engine->IsMuteAvailable(); });
}

DWORD GetVolumeMute()
{
    CAudioDeviceEngine* engine = AudioDeviceEngine();
    if (!engine)
        return kUnreadable;
    return Guarded(kUnreadable,
                   [&]
                   {
                       if (IsVista())
                           return miravoc::pelmora::IsMute() ? DWORD{1} : DWORD{0};
                       return engine->GetVolumeMute();
                   });
}

void SetVolumeMute(DWORD mute)
{
    CAudioDeviceEngine* engine = AudioDeviceEngine();
    if (!engine)
        return;
    Guarded(
        [&]
        {
            if (!IsVista())
                engine->SetVolumeMute(mute);
            else if (mute)
                miravoc::pelmora::Mute();
            else
                miravoc::pelmora::UnMute();
        });
}

DWORD GetMaximalVolume()
{
    CAudioDeviceEngine* engine = AudioDeviceEngine();
    if (!engine)
        return kUnreadable;
    return Guarded(kUnreadable, [&] { return engine->GetMaximalVolume(); });
}

int GetDefaultMicName(CString& name)
{
    CAudioDeviceEngine* engine = AudioDeviceEngine();
    if (!engine)
        return -1;
    return Guarded(-1,
                   [&]
                   {
                       engine->RefreshDeviceList();
                       const auto devices = engine->GetDevices();
                       // Built from the stored vendor and product ids and lower-cased like
                       // InterfacePath, so the match ignores case. For example, ids 0A1B and 2C3D
                       // give "vid_0a1b&pid_2c3d".
                       const std::string pattern =
                           Lower(std::string("Vid_") + engine->GetMicVendorId().Str() + "&Pid_" +
                                 engine->GetMicProductId().Str());
                       const CAudioDeviceEngine::Device* chosen = nullptr;
                       // Each pass runs over every device before the next pass is tried.
                       for (const auto& device : devices)
                       {
                           if (InterfacePath(device.id).find(pattern) != std::string::npos)
                           {
                               chosen = &device;
                               break;
                           }
                       }
                       // The second pass runs only when no interface path matched; it takes the
                       // first device whose full name contains the fixed text, because !chosen
                       // stops the loop at the first hit.
                       for (size_t i = 0; !chosen && i < devices.size(); ++i)
                       {
                           if (devices[i].fullName.find("Tavisk") != std::string::npos)
                               chosen = &devices[i];
                       }
                       // The last pass takes a full name equal to the generic USB name, ignoring
                       // case.
                       for (size_t i = 0; !chosen && i < devices.size(); ++i)
                       {
                           if (CString(devices[i].fullName).CompareNoCase("USB Audio Device") == 0)
                               chosen = &devices[i];
                       }
                       // Returns -1 and leaves name untouched when no pass matched.
                       if (!chosen)
                           return -1;
                       // The whole name, so that callers find the device in their own lists by it.
                       name = CString(platform::Utf8Prefix(chosen->fullName, kMicNameBytes));
                       // The answer is the device's id, which SetDefaultMic passes straight to
                       // Open.
                       return static_cast<int>(chosen->id);
                   });
}

void SetDefaultMic()
{
    CAudioDeviceEngine* engine = AudioDeviceEngine();
    if (!engine)
        return;
    Guarded(
        [&]
        {
            CString name;
            // Goes through the export itself, so the same passes and guard apply; only a
            // nonnegative id is opened.
            const int index = GetDefaultMicName(name);
            if (index >= 0)
                engine->Open(index);
        });
}

void SetDefaultMicVidPid(char* vid, char* pid)
{
    CAudioDeviceEngine* engine = AudioDeviceEngine();
    if (!engine)
        return;
    Guarded([&] { engine->SetMicVidPid(vid, pid); });
}

int GetDefaultMicFilterId()
{
    CAudioDeviceEngine* engine = AudioDeviceEngine();
    if (!engine)
        return -1;
    // Returns -1 for no engine or a throw; otherwise returns FindMicFilter's answer for the stored
    // ids, which the dialog uses as its noise-cancellation instance.
    return Guarded(-1, [&] { return FindMicFilter(engine->GetMicVendorId(), engine->GetMicProductId()); });
}

namespace
{
/// Runs `dialog` modally as the current dialog; whether it ended with OK.
bool RunDialog(CMiravocDlg& dialog)
{
    // Set just before DoModal and cleared after it returns, so CloseVolumeDialog sees the dialog
    // only while its modal loop runs.
    g_pCurrentDialog = &dialog;
    const INT_PTR result = dialog.DoModal();
    g_pCurrentDialog = nullptr;
    // Any other ending, Cancel included, counts as false.
    return result == IDOK;
}
} // namespace

bool ShowVolumeDialog(CWnd* parent)
{
    if (!AudioDeviceEngine())
        return false;
    return Guarded(false,
                   [&]
                   {
                       // Declared before the dialog so that it outlives the dialog and restores
                       // the previous handle only after the dialog is gone.
                       LibraryResources resources;
                       // An Arabic installation gets the right-to-left template.
                       CMiravocDlg dialog(parent,
                                          IsArabicLanguage() ? IDD_AUDIO_SETTINGS_RTL : IDD_AUDIO_SETTINGS);
                       // Mode 0 is the layout in which CMiravocDlg::OnInitDialog hides the
                       // microphone chooser and shows the noise-cancellation switch.
                       dialog.SetMode(0);
                       dialog.SetNoiseCancellationParameters(kDefaultNoiseCancellation);
                       return RunDialog(dialog);
                   });
}

bool ShowVolumeSlider(int mode, CString& device, CWnd* parent, int ncParam1, DWORD ncParam2, DWORD ncParam3,
                      DWORD ncParam4, int lockNc)
{
    CAudioDeviceEngine* engine = AudioDeviceEngine();
    if (!engine)
        return false;
    return Guarded(false,
                   [&]
                   {
                       LibraryResources resources;
                       const bool arabic = IsArabicLanguage();
                       // The parent is mirrored only when it has a window, and the change is left
                       // in place after the dialog closes.
                       if (arabic && parent && parent->GetSafeHwnd())
                           parent->ModifyStyleEx(0, WS_EX_LAYOUTRTL);
                       bool ok = false;
                       {
                           // The inner scope destroys the dialog, which removes its engine
                           // callback, before the open device's name is read.
                           CMiravocDlg dialog(parent, arabic ? IDD_AUDIO_SETTINGS_RTL : IDD_AUDIO_SETTINGS);
                           dialog.SetMode(mode);
                           dialog.SetDeviceName(device);
                           dialog.SetNoiseCancellationParameters(
                               {{static_cast<DWORD>(ncParam1), ncParam2, ncParam3, ncParam4}});
                           // Only 1 locks the switch; any other value leaves it editable.
                           dialog.LockNoiseCancellation(lockNc == 1 ? 1 : 0);
                           ok = RunDialog(dialog);
                       }
                       // The whole name of the device left open, so that the caller finds it by it.
                       std::string name;
                       if (IsVista())
                           miravoc::pelmora::GetCurrentDeviceName(name);
                       // With none open (the sound server did not answer), the caller keeps its own: the
                       // preferred number may stand for the system's default by now.
                       else if (engine->GetOpenDeviceName(nullptr, 0))
                           name = CAudioDeviceEngine::GetDeviceFullName(engine->GetOpenDeviceIndex());
                       // The caller's string is replaced only when a name was found.
                       if (!name.empty())
                           device = CString(std::string(platform::Utf8Prefix(name, kMicNameBytes)));
                       return ok;
                   });
}

bool CloseVolumeDialog()
{
    // Returns true whether or not a dialog was there to close.
    Guarded(
        []
        {
            CMiravocDlg* dialog = g_pCurrentDialog;
            // Checks that the window still exists and is showing, because the pointer stays set
            // until DoModal returns.
            if (dialog && dialog->GetSafeHwnd() && ::IsWindow(dialog->GetSafeHwnd()) &&
                dialog->IsWindowVisible())
                dialog->CTransparentDialogBase::OnCancel();
        });
    return true;
}
