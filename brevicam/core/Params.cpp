/*
 * Loads, saves and serves the program's settings from the "Settings" section of the application
 * object's profile, putting back values that would break their users. Load reads everything under
 * m_cs through LoadValues, then hands the making of the default folders to a detached worker so
 * that the window never waits on a slow documents folder. Save and the camera-settings pair group
 * their writes in one WriteBatch, and the getters return copies taken under the lock. For folders,
 * MakeDefaultFolder makes one without the lock, and SetFolderIf then stores it only when the
 * member still holds the value the caller saw.
 */
#include "Params.h"

#include "brevicam/core/FolderAnswer.h"
#include "brevicam/core/RegKeyHolder.h"
#include "brevicam/core/ResourceInstance.h"
#include "platform/ostrago/Ostrago.h"
#include "platform/registry/Registry.h"
#include "platform/resources/Resources.h"
#include "platform/win/DetachedWork.h"
#include "platform/window/WinApp.h"
#include "resources/brevicam/resource.h"
#include "shared/exceptions/Exceptions.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

// Its constructor fills only the extension tables; every setting keeps its initial value until
// Load runs.
CParams g_params;

namespace
{
constexpr const char* kSection = "Settings";
constexpr const char* kDefaultResolution = "640 x 480";
constexpr const char* kVideoEncoder = "WMVideo8 Encoder DMO";
constexpr const char* kDefaultUpdateServer = "ftp.tavisk.com";
constexpr DWORD kModuleDirectorySize = 260;

constexpr int kDefaultNbPictures = 10;
constexpr int kDefaultImagesPerSecond = 3;
constexpr int kDefaultPhotoFormat = 3;
constexpr int kPhotoFormatBmp = 1;
constexpr int kLastCamMode = 3;

// The profile functions of the application object; without one, reads give the defaults and writes do
// nothing.
CRegistryProfile* AppProfile()
{
    return AfxGetApp();
}

int ReadInt(const char* entry, int defaultValue)
{
    CRegistryProfile* profile = AppProfile();
    return profile ? static_cast<int>(profile->GetProfileInt(kSection, entry, defaultValue)) : defaultValue;
}

CString ReadString(const char* entry, const char* defaultValue)
{
    CRegistryProfile* profile = AppProfile();
    return profile ? profile->GetProfileString(kSection, entry, defaultValue) : CString(defaultValue);
}

void WriteInt(const char* entry, int value)
{
    if (CRegistryProfile* profile = AppProfile())
        profile->WriteProfileInt(kSection, entry, value);
}

void WriteString(const char* entry, const char* value)
{
    if (CRegistryProfile* profile = AppProfile())
        profile->WriteProfileString(kSection, entry, value);
}

// The program's folder as the common-utilities library reports it; empty when it cannot tell.
CString ModuleDirectory()
{
    char buffer[kModuleDirectorySize] = {};
    if (GetModuleDirectory(buffer, kModuleDirectorySize) == 0)
        return CString();
    // Forces a terminator in case GetModuleDirectory filled the whole buffer, so a longer folder
    // is cut at 259 bytes.
    buffer[kModuleDirectorySize - 1] = '\0';
    return CString(buffer);
}

// The first IPv4 address the local host name resolves to, in host byte order; 0 when there is none.
DWORD LocalHostAddress()
{
    char name[50] = {};
    // The buffer is zeroed and gethostname gets one byte less than its size, so even a name cut at
    // 49 bytes stays terminated.
    if (gethostname(name, sizeof name - 1) != 0)
        return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found)
        return 0;
    DWORD address = 0;
    if (found->ai_addr && found->ai_addrlen >= sizeof(sockaddr_in))
        address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    // Reached on every path where getaddrinfo gave a list, including when its first entry was not
    // usable.
    freeaddrinfo(found);
    return address;
}

// A text value of the update key, accepted only when it is a terminated text that fits 260 bytes.
bool ReadUpdateValue(const char* valueName, CString& out)
{
    // Opened read-only under HKEY_LOCAL_MACHINE at the path GetUpdateKeyName builds from the
    // program's folder.
    CRegKeyHolder key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CParams::GetUpdateKeyName(), 0, KEY_READ, key.Receive()) !=
        ERROR_SUCCESS)
        return false;
    BYTE data[MAX_PATH] = {};
    DWORD size = sizeof data;
    DWORD type = REG_NONE;
    // size goes in as the buffer's 260 bytes and comes back as the value's byte count, which the
    // checks below rely on.
    if (RegQueryValueExA(key, valueName, nullptr, &type, data, &size) != ERROR_SUCCESS)
        return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return false;
    // A zero-length text value counts as an empty text rather than as one lacking its terminator.
    if (size == 0)
    {
        out.Empty();
        return true;
    }
    // "abc" stored with its terminator has size 4 and data[3] is '\0', so it is accepted; stored
    // as three bytes, data[2] is 'c' and it is refused, so the conversion below never reads past
    // the value.
    if (size > sizeof data || data[size - 1] != '\0')
        return false;
    out = reinterpret_cast<const char*>(data);
    return true;
}
} // namespace

// Every number starts at zero except m_UpdateAtStart at 1; the real defaults arrive only with
// Load.
CParams::CParams()
    : m_hMainWnd(nullptr), m_ServerSettings{}, m_DefaultServerSettings{},
      m_AudioEnabled(0), m_Login{CString(), CString(), CString(), CString(), 0}, m_CamMode(0),
      m_StatusCount(0), m_NbSeconds(0), m_NbPictures(0), m_PhotoFormat(0), m_CameraSound(0),
      m_BMResWarning(0), m_ResWarning(0), m_UpdateAtStart(1), m_ImagesPerSecond(0), m_NoUpdateIndex(0),
      m_hFullscreenWnd(nullptr), m_VideoQuality(0)
{
    // Extensions map to the image library's format numbers; several spellings share one, as JPG,
    // JPEG, JPE and JFIF all give 3. Keys are stored in upper case as written.
    static constexpr std::pair<const char*, int> kImageTypes[] = {
        {"BMP", 1},  {"GIF", 2},  {"JPG", 3},  {"JPEG", 3}, {"JPE", 3},  {"JFIF", 3},
        {"PNG", 4},  {"ICO", 5},  {"TIFF", 6}, {"TIF", 6},  {"TGA", 7},  {"PCX", 8},
        {"WBMP", 9}, {"WMF", 10}, {"EMF", 10}, {"PGX", 13}, {"PNM", 14}, {"PPM", 14},
        {"PGM", 14}, {"RAS", 15}, {"JP2", 11}, {"J2C", 11}, {"JPC", 12},
    };
    // Kinds follow GetMediaType's numbering: 0 AVI, 1 MPEG family, 2 ASF, 3 WMV.
    static constexpr std::pair<const char*, int> kMediaTypes[] = {
        {"MPG", 1}, {"MPEG", 1}, {"MP4", 1}, {"AVI", 0}, {"ASF", 2}, {"WMV", 3},
    };
    for (const auto& [extension, type] : kImageTypes)
        m_ImageTypes.emplace(extension, type);
    for (const auto& [extension, kind] : kMediaTypes)
        m_MediaTypes.emplace(extension, kind);
}

void CParams::Load()
{
    // LoadValues takes and releases the lock before the folders are listed, so the worker never
    // runs under m_cs.
    LoadValues();
    // The default folders are made on a worker that nobody waits for, without the lock: a documents folder
    // on a share or disk that does not answer must not keep the window from coming up. A folder not made
    // yet is met by the folder checks of the captures, as one that could not be made.
    std::vector<CString> folders;
    for (const char* sub :
         {"Tavisk webcam/Photos", "Tavisk webcam/Videos", "Tavisk webcam/GIF", "Tavisk webcam/Emails"})
        folders.push_back(NamedDocumentsSubFolder(sub));
    // The lambda copies the list, so the worker owns it after Load returns; whether each folder
    // was made is never reported.
    platform::RunDetached(
        [folders]
        {
            for (const CString& folder : folders)
                CreateFolderTree(folder);
        });
}

void CParams::LoadValues()
{
    // One lock over all reads, so no thread sees a mix of old and new values; LoadLogin below
    // re-enters it.
    CSingleLock lock(&m_cs, TRUE);

    m_AudioEnabled = ReadInt("AudioEnabled", 1);
    m_NbSeconds = ReadInt("NbSeconds", 3);
    m_NbPictures = ReadInt("NbPictures", kDefaultNbPictures);

    // The folders start in the documents folder named for the user even when it cannot be made, so that a
    // capture names the folder it cannot make; they never fall back to a folder elsewhere (the root).
    m_PhotoPath = NamedDocumentsSubFolder("Tavisk webcam/Photos");
    m_VideoPath = NamedDocumentsSubFolder("Tavisk webcam/Videos");
    m_iPodVideoPath = NamedDocumentsSubFolder("Tavisk webcam/iPod");

    m_VideoPath = ReadString("VideoPath", m_VideoPath);
    m_PhotoPath = ReadString("PhotoPath", m_PhotoPath);
    m_iPodVideoPath = ReadString("iPodVideoPath", m_iPodVideoPath);
    // Defaults to the photo folder just read, so PhotoPath must be read before this line.
    m_CopyToFolderPath = ReadString("CopyToFolderPath", m_PhotoPath);

    m_PhotoFormat = ReadInt("PhotoFormat", kDefaultPhotoFormat);
    m_CameraSound = ReadInt("CameraSound", 1);
    m_ImagesPerSecond = ReadInt("ImagesPerSecond", kDefaultImagesPerSecond);
    m_ResWarning = ReadInt("ResWarning", 1);
    m_BMResWarning = ReadInt("BMResWarning", 1);
    m_UpdateAtStart = ReadInt("UpdateAtStart", 1);
    m_AudioDevice = ReadString("AudioDevice", "");
    m_VideoDevice = ReadString("VideoDevice", "");

    // When the program's folder is unknown, the default becomes "/shot.wav".
    m_SoundFile = ReadString("SoundFile", GetProgramFolder() + "/shot.wav");

    m_NoUpdateIndex = ReadInt("NoUpdateIndex", 0);
    m_LastUpdateDate = ReadString("LastUpdateDate", "");
    m_FlickrTocken = ReadString("FlickrTocken", "");
    m_FlickrUserProfile = ReadString("FlickrUserProfile", "");
    m_VideoQuality = ReadInt("VideoQuality", 1);
    m_Codec = ReadString("Codec", "");

    // Only 1 (BMP) and 3 (JPG in kImageTypes) are kept; a stored 4 becomes 3.
    if (m_PhotoFormat != kDefaultPhotoFormat && m_PhotoFormat != kPhotoFormatBmp)
        m_PhotoFormat = kDefaultPhotoFormat;
    // The burst timer and the GIF frame time divide by the rate, and a burst of no pictures never ends.
    if (m_ImagesPerSecond <= 0)
        m_ImagesPerSecond = kDefaultImagesPerSecond;
    if (m_NbPictures <= 0)
        m_NbPictures = kDefaultNbPictures;

    // The defaults, including the host address lookup, are worked out again on every load before
    // the stored values are read over them.
    FillDefaultServerSettings();
    const tagServerSettings& defaults = m_DefaultServerSettings;
    // Cleared first, so Address and Flag, which are never stored, stay zero in the current record.
    m_ServerSettings = tagServerSettings{};
    m_ServerSettings.ServerPort = static_cast<WORD>(ReadInt("ServerPort", defaults.ServerPort));
    const CString camName = ReadString("CamName", defaults.CamName);
    // CopyTruncated keeps the name within the field's 33 bytes, so a longer stored name is cut and
    // the field stays terminated.
    platform::CopyTruncated(m_ServerSettings.CamName, sizeof m_ServerSettings.CamName, camName.Str());
    // Any non-zero stored value counts as true.
    m_ServerSettings.DateAndTime = ReadInt("DateAndTime", defaults.DateAndTime ? 1 : 0) != 0;
    m_ServerSettings.UpstreamSpeed = static_cast<WORD>(ReadInt("UpstreamSpeed", defaults.UpstreamSpeed));
    m_ServerSettings.HTMLSkin = ReadInt("HTMLSkin", defaults.HTMLSkin);

    LoadLogin();
}

void CParams::FillDefaultServerSettings()
{
    tagServerSettings& d = m_DefaultServerSettings;
    d = tagServerSettings{};
    d.ServerPort = 554;
    d.Address = LocalHostAddress();
    d.Flag = 0;
    platform::CopyTruncated(d.CamName, sizeof d.CamName, "Camera 1");
    d.DateAndTime = true;
    d.UpstreamSpeed = 200;
    d.HTMLSkin = 0;
}

void CParams::LoadLogin()
{
    CSingleLock lock(&m_cs, TRUE);
    m_Login.URL = ReadString("URL", "");
    m_Login.GUID = ReadString("GUID", "");
    m_Login.User = ReadString("User", "");
    m_Login.Password = ReadString("Password", "");
    m_Login.Remember = ReadInt("Remember", 0);
}

void CParams::Save()
{
    // Held across every write so that the stored values form one consistent set; SaveLogin at the
    // end re-enters it.
    CSingleLock lock(&m_cs, TRUE);
    // One save of the settings file for all of them, not one per value.
    platform::registry::WriteBatch batch;
    WriteInt("AudioEnabled", m_AudioEnabled);
    WriteInt("ServerPort", m_ServerSettings.ServerPort);
    WriteInt("HTMLSkin", m_ServerSettings.HTMLSkin);
    WriteString("CamName", m_ServerSettings.CamName);
    WriteInt("DateAndTime", m_ServerSettings.DateAndTime ? 1 : 0);
    WriteInt("UpstreamSpeed", m_ServerSettings.UpstreamSpeed);
    WriteInt("NbPictures", m_NbPictures);
    WriteInt("NbSeconds", m_NbSeconds);
    WriteInt("PhotoFormat", m_PhotoFormat);
    WriteString("VideoPath", m_VideoPath);
    WriteString("iPodVideoPath", m_iPodVideoPath);
    WriteString("PhotoPath", m_PhotoPath);
    WriteString("CopyToFolderPath", m_CopyToFolderPath);
    WriteString("Codec", m_Codec);
    WriteString("SoundFile", m_SoundFile);
    WriteInt("CameraSound", m_CameraSound);
    WriteInt("ImagesPerSecond", m_ImagesPerSecond);
    WriteInt("ResWarning", m_ResWarning);
    WriteInt("BMResWarning", m_BMResWarning);
    WriteInt("UpdateAtStart", m_UpdateAtStart);
    WriteString("VideoDevice", m_VideoDevice);
    WriteString("AudioDevice", m_AudioDevice);
    WriteInt("NoUpdateIndex", m_NoUpdateIndex);
    WriteString("LastUpdateDate", m_LastUpdateDate);
    WriteString("FlickrTocken", m_FlickrTocken);
    WriteString("FlickrUserProfile", m_FlickrUserProfile);
    WriteInt("VideoQuality", m_VideoQuality);
    SaveLogin();
}

void CParams::SaveLogin()
{
    CSingleLock lock(&m_cs, TRUE);
    // With Remember zero nothing is written, not even the Remember entry itself.
    if (!m_Login.Remember)
        return;
    platform::registry::WriteBatch batch;
    WriteString("URL", m_Login.URL);
    WriteString("GUID", m_Login.GUID);
    WriteString("User", m_Login.User);
    WriteString("Password", m_Login.Password);
    WriteInt("Remember", m_Login.Remember);
}

void CParams::LoadCameraSettings(CString model)
{
    CSingleLock lock(&m_cs, TRUE);
    // The entry names carry the model: model "42" reads "VideoResolution_42", and a model never
    // saved gets "640 x 480".
    m_VideoResolution = ReadString(CString("VideoResolution_") + model, kDefaultResolution);
    m_PhotoResolution = ReadString(CString("PhotoResolution_") + model, kDefaultResolution);
    m_CamMode = ReadInt(CString("CamMode_") + model, 0);
    // The capture engine and the windows index their modes by this number.
    if (m_CamMode < 0 || m_CamMode > kLastCamMode)
        m_CamMode = 0;
}

void CParams::SaveCameraSettings(CString model)
{
    CSingleLock lock(&m_cs, TRUE);
    platform::registry::WriteBatch batch;
    WriteString(CString("VideoResolution_") + model, m_VideoResolution);
    WriteString(CString("PhotoResolution_") + model, m_PhotoResolution);
    WriteInt(CString("CamMode_") + model, m_CamMode);
}

CString CParams::GetVideoDevice()
{
    CSingleLock lock(&m_cs, TRUE);
    return m_VideoDevice;
}

CString CParams::GetAudioDevice()
{
    CSingleLock lock(&m_cs, TRUE);
    return m_AudioDevice;
}

CString CParams::GetVideoResolution()
{
    CSingleLock lock(&m_cs, TRUE);
    return m_VideoResolution;
}

CString CParams::GetPhotoResolution()
{
    CSingleLock lock(&m_cs, TRUE);
    return m_PhotoResolution;
}

CString CParams::GetCaptureFileName()
{
    CSingleLock lock(&m_cs, TRUE);
    return m_CaptureFileName;
}

CString CParams::GetSoundFile()
{
    CSingleLock lock(&m_cs, TRUE);
    return m_SoundFile;
}

CString CParams::GetLastUpdateDate()
{
    CSingleLock lock(&m_cs, TRUE);
    return m_LastUpdateDate;
}

CString CParams::GetVideoEncoder()
{
    // A fixed name that reads no member, so no lock is taken.
    return kVideoEncoder;
}

void CParams::SetAudioEnabled(bool enabled)
{
    CSingleLock lock(&m_cs, TRUE);
    m_AudioEnabled = enabled ? 1 : 0;
}

void CParams::SetUpdateAtStart(int updateAtStart)
{
    CSingleLock lock(&m_cs, TRUE);
    m_UpdateAtStart = updateAtStart;
}

CString CParams::GetAppTitle()
{
    CString title;
    title.LoadString(AppResourceInstance(), IDS_PRODUCT_NAME);
    return title;
}

CString CParams::GetUpdateKeyName()
{
    // The program's folder is inserted, forward slashes and all, between the fixed prefix and
    // "\Update", so each install folder has its own key.
    return CString("Software\\Tavisk\\") + ModuleDirectory() + "\\Update";
}

CString CParams::GetUpdateServer()
{
    CString server;
    // A value that is missing, not text or not terminated falls back to the built-in server; an
    // empty value is accepted and returned empty.
    return ReadUpdateValue("FtpServer", server) ? server : CString(kDefaultUpdateServer);
}

CString CParams::GetUpdatePath()
{
    CString path;
    return ReadUpdateValue("Path", path) ? path : CString();
}

void CParams::GetLanguageCode(char* code)
{
    // The same key as the update key without "\Update"; GetLangCode writes the code into `code`.
    const CString key = CString("SOFTWARE\\Tavisk\\") + ModuleDirectory();
    CMultiLanguage::GetLangCode(key, "Language", code);
}

CString CParams::GetDefaultFolder(int selector)
{
    CSingleLock lock(&m_cs, TRUE);
    const char* sub = selector == kPathPhotos   ? "Tavisk webcam/Photos"
                      : selector == kPathVideos ? "Tavisk webcam/Videos"
                                                : nullptr;
    if (!sub)
        return CString();
    // Waits up to 2 s, so it is for workers only; the window uses the folders that Load names. A
    // documents folder on a share that does not answer in time counts as not available.
    const std::optional<CString> folder = AnswerWithin<CString>(
        [sub]
        {
            // `sub` points at a string literal, so it stays valid however long this work runs.
            CString found;
            return DocumentsSubFolder(sub, found) ? found : CString();
        });
    // A timeout and a missing documents folder both end as an empty text.
    return folder.value_or(CString());
}

void CParams::SelectPath(int selector)
{
    CSingleLock lock(&m_cs, TRUE);
    CString* member = nullptr;
    const char* sub = nullptr;
    switch (selector)
    {
    case kPathIPod:
        member = &m_iPodVideoPath;
        sub = "Tavisk webcam/iPod";
        break;
    case kPathPhotos:
        member = &m_PhotoPath;
        sub = "Tavisk webcam/Photos";
        break;
    case kPathVideos:
        member = &m_VideoPath;
        sub = "Tavisk webcam/Videos";
        break;
    default:
        // Thrown before any member is touched; the CSingleLock releases m_cs as the stack unwinds.
        throw CInvalidArgumentException(THROW_SITE_MESSAGE("Unknown path selector"));
    }
    CString folder;
    // Without a documents folder the member keeps its value, and that folder is still created.
    if (DocumentsSubFolder(sub, folder))
        *member = folder;
    CreateFolderTree(*member);
}

namespace
{
// Takes the member by reference and appends "/" to it, so the getters change the stored path too:
// "/home/u/Photos" becomes "/home/u/Photos/" in both the member and the returned copy.
CString WithTrailingSlash(CString& member)
{
    if (!member.IsEmpty() && member.GetAt(member.GetLength() - 1) != '/')
        member += '/';
    return member;
}
} // namespace

CString CParams::MakeDefaultFolder(int selector, const CString& current)
{
    const char* sub = selector == kPathPhotos   ? "Tavisk webcam/Photos"
                      : selector == kPathVideos ? "Tavisk webcam/Videos"
                                                : nullptr;
    if (!sub)
        return CString();
    CString folder;
    // Runs without m_cs, so a folder that does not answer holds only the calling thread.
    if (!DocumentsSubFolder(sub, folder))
        folder = current;
    CreateFolderTree(folder);
    return folder;
}

bool CParams::SetFolderIf(int selector, const CString& expected, const CString& folder)
{
    CSingleLock lock(&m_cs, TRUE);
    CString* member = selector == kPathPhotos   ? &m_PhotoPath
                      : selector == kPathVideos ? &m_VideoPath
                                                : nullptr;
    if (!member)
        return false;
    // A copy, so the "/" added for the comparison never reaches the member; a member "/a/Photos"
    // matches an expected "/a/Photos/".
    CString now = *member;
    if (WithTrailingSlash(now).Str() != expected.Str())
        return false;
    *member = folder;
    return true;
}

void CParams::CreateMediaFolders()
{
    for (const char* sub : {"Tavisk webcam/GIF", "Tavisk webcam/Emails"})
    {
        CString folder;
        // Only a folder under a documents folder that was found is made, and the result of
        // CreateFolderTree is not looked at.
        if (DocumentsSubFolder(sub, folder))
            CreateFolderTree(folder);
    }
}

CString CParams::GetPhotoPath()
{
    CSingleLock lock(&m_cs, TRUE);
    return WithTrailingSlash(m_PhotoPath);
}

CString CParams::GetVideoPath()
{
    CSingleLock lock(&m_cs, TRUE);
    return WithTrailingSlash(m_VideoPath);
}

CString CParams::GetCopyToFolderPath()
{
    CSingleLock lock(&m_cs, TRUE);
    return WithTrailingSlash(m_CopyToFolderPath);
}

CString CParams::AddLastCapturedFile(CString path)
{
    CSingleLock lock(&m_cs, TRUE);
    // In any mode but 1 the list holds only the latest capture; in mode 1 the paths pile up until
    // ClearLastFiles.
    if (m_CamMode != 1)
        ClearLastFiles();
    m_LastFiles.push_back(path);
    return m_LastFiles.back();
}

void CParams::ClearLastFiles()
{
    // Re-entered from AddLastCapturedFile, which already holds m_cs.
    CSingleLock lock(&m_cs, TRUE);
    m_LastFiles.clear();
}

std::vector<CString> CParams::GetLastFiles()
{
    CSingleLock lock(&m_cs, TRUE);
    // A copy, so callers can walk the list without holding the lock.
    return m_LastFiles;
}
