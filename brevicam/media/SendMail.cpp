/*
 * Hands files to the mail client as attachments of a new message: the paths are copied into a
 * record whose MAPI descriptors point at those copies, and a thread that owns the record loads the
 * client's library, or the system one, and calls MAPISendMail with its compose dialog.
 * SendMailMapi returns once that thread has started, so the caller's path strings need to live
 * only until then.
 */
#include "brevicam/media/SendMail.h"

#include "platform/resources/Resources.h"
#include "platform/win/Kernel.h"

#include <memory>
#include <string>

const char* GetMailClientDllPath()
{
    return GetMailClientDllPath(platform::mapi::GetDefaultMailClientName());
}

const char* GetMailClientDllPath(const std::string& clientName)
{
    // The string is per thread and cleared on each call, so the returned pointer holds only until
    // the next call on the same thread.
    thread_local std::string library;
    library.clear();
    if (!clientName.empty())
        library = platform::mapi::GetMailHandOffLibrary();
    if (library.empty())
        library = platform::mapi::kSystemMapiLibrary;
    return library.c_str();
}

std::unique_ptr<MailMessageRecord> MakeMailMessageRecord(int count, const char* const* paths)
{
    auto record = std::make_unique<MailMessageRecord>();
    // No files gives an empty record rather than null; a missing path array or any null path gives
    // null.
    if (count <= 0)
        return record;
    if (!paths)
        return nullptr;
    record->paths.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        if (!paths[i])
            return nullptr;
        record->paths.emplace_back(paths[i]);
    }
    // The descriptors point into the record's own copies, which no longer move.
    record->files.resize(record->paths.size());
    for (std::size_t i = 0; i < record->paths.size(); ++i)
        record->files[i] =
            MapiFileDesc{0, 0, static_cast<ULONG>(-1), record->paths[i].data(), nullptr, nullptr};
    record->message.nFileCount = static_cast<ULONG>(record->files.size());
    record->message.lpFiles = record->files.data();
    return record;
}

bool SendMailMapi(int count, const char* const* paths)
{
    if (count <= 0)
        return true;
    std::unique_ptr<MailMessageRecord> record = MakeMailMessageRecord(count, paths);
    if (!record)
        return false;
    HANDLE thread = CreateThread(nullptr, 0, SendMailThreadProc, record.get(), 0, nullptr);
    if (!thread)
        return false;
    // From here the thread deletes the record when it ends.
    record.release(); // now the thread's
    CloseHandle(thread);
    return true;
}

DWORD SendMailThreadProc(LPVOID parameter)
{
    const std::unique_ptr<MailMessageRecord> record(static_cast<MailMessageRecord*>(parameter));
    constexpr DWORD kNoMapi = static_cast<DWORD>(-1);
    if (!record)
        return kNoMapi;
    HMODULE library = LoadLibrary(GetMailClientDllPath());
    // A client library that does not load falls back to the system one.
    if (!library)
        library = LoadLibrary(platform::mapi::kSystemMapiLibrary);
    if (!library)
        return kNoMapi;
    const auto send =
        reinterpret_cast<LPMAPISENDMAIL>(reinterpret_cast<void*>(GetProcAddress(library, "MAPISendMail")));
    if (!send)
    {
        FreeLibrary(library);
        return kNoMapi;
    }
    send(0, 0, &record->message, MAPI_LOGON_UI | MAPI_NEW_SESSION | MAPI_DIALOG, 0);
    FreeLibrary(library);
    return 0;
}
