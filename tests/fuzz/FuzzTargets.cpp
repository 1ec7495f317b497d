/*
 * Fuzz entry points, each taking one raw input buffer and driving a parser, loader or file
 * operation of the program with it, looked up by name through Targets and Find. Inputs that the
 * code reads from files are written under a per-process temporary folder that Scratch creates on
 * first use and removes at exit. Inputs read from memory are passed directly or copied into an
 * HGLOBAL block by CopyToBlock. Returned bytes such as resource data, samples and pixels are
 * summed by Touch, so every byte handed out is actually read. Every entry returns 0; std::abort is
 * called when a setup step fails and when a repaired ASF file is not whole on a second pass.
 */
#include "FuzzTargets.h"

#include "brevicam/capture/WebcamModels.h"
#include "kestavo/AviHeaders.h"
#include "kestavo/Transcoder.h"
#include "kestavo/mpgwrapper.h"
#include "platform/commctrl/AviClip.h"
#include "platform/dshow/AsfRepair.h"
#include "platform/image/CxImage.h"
#include "platform/image/Jpeg2000.h"
#include "platform/olepicture/OlePicture.h"
#include "platform/ostrago/Ostrago.h"
#include "platform/registry/Registry.h"
#include "platform/resources/ResStream.h"
#include "platform/resources/Resources.h"
#include "platform/shell/FileOperation.h"
#include "platform/shell/ThumbnailCache.h"
#include "platform/shell/Volumes.h"
#include "platform/wave/WaveFile.h"
#include "platform/window/Dialogs.h"
#include "platform/window/Extras.h"
#include "platform/window/WinGdi.h"
#include "platform/window/WinUser.h"
#include "shared/faldra/PictureEx.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace fuzz
{
namespace
{
// Reading every byte a parser hands out lets the address sanitizer check that it lies within the input.
volatile unsigned g_sink = 0;

// The sum is stored into the volatile g_sink, so the compiler cannot drop the loop and the reads
// really happen.
void Touch(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i)
        sum += bytes[i];
    g_sink = g_sink + sum;
}

// A folder of this process for the inputs that parsers read from files, removed at exit.
class Scratch
{
public:
    // The function-local static creates the folder on the first call and destroys it, removing the
    // folder, at normal exit.
    static const std::filesystem::path& Folder()
    {
        static Scratch scratch;
        return scratch.m_folder;
    }
    ~Scratch()
    {
        // The error_code overload keeps a failed removal from throwing during exit.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

private:
    Scratch()
    {
        // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable
        // std::string written through data().
        std::string pattern = (std::filesystem::temp_directory_path() / "brevicam-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        m_folder = pattern;
    }
    std::filesystem::path m_folder;
};

// Truncates any earlier file of the same name, so reused names hold only this input. close()
// flushes the bytes before anything opens the path.
std::string WriteInput(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    return path.string();
}

HGLOBAL CopyToBlock(const std::uint8_t* data, std::size_t size)
{
    // GlobalAlloc is asked for at least one byte, so an empty input still yields a block; the copy
    // is skipped when size is 0.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size ? size : 1);
    if (block && size)
    {
        std::memcpy(GlobalLock(block), data, size);
        GlobalUnlock(block);
    }
    return block;
}

// Reads every value of the key, then recurses into its subkeys for up to depth more levels.
void WalkKey(HKEY key, int depth)
{
    char name[256];
    BYTE value[64];
    for (DWORD index = 0;; ++index)
    {
        DWORD nameSize = sizeof name;
        DWORD type = 0;
        DWORD valueSize = sizeof value;
        // Only ERROR_NO_MORE_ITEMS ends this loop, so a value too large for the 64-byte buffer
        // does not stop the enumeration of the rest.
        if (RegEnumValueA(key, index, name, &nameSize, nullptr, &type, value, &valueSize) ==
            ERROR_NO_MORE_ITEMS)
            break;
    }
    // The subkey loop does not run at depth 0, and it stops at the first enumeration failure.
    for (DWORD index = 0; depth > 0; ++index)
    {
        DWORD nameSize = sizeof name;
        if (RegEnumKeyExA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY sub = nullptr;
        if (RegOpenKeyExA(key, name, 0, KEY_READ, &sub) == ERROR_SUCCESS)
        {
            WalkKey(sub, depth - 1);
            RegCloseKey(sub);
        }
    }
}

int RegistryHive(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path folder = Scratch::Folder() / "registry";
    std::filesystem::create_directories(folder);
    // The folder is named in BREVICAM_REGISTRY_DIR, and the input is written there as HKCU.json
    // before Reload.
    setenv("BREVICAM_REGISTRY_DIR", folder.c_str(), 1);
    WriteInput(folder / "HKCU.json", data, size);
    platform::registry::Reload();
    // Walks three levels of subkeys below HKEY_CURRENT_USER.
    WalkKey(HKEY_CURRENT_USER, 3);
    // Saving writes the loaded tree back out.
    HKEY key = nullptr;
    // Adds one key and value to the loaded tree, then reloads, before the folder is removed.
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Fuzz", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) == ERROR_SUCCESS)
    {
        const DWORD number = 1;
        RegSetValueExA(key, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
        RegCloseKey(key);
    }
    platform::registry::Reload();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}

int ResStream(const std::uint8_t* data, std::size_t size)
{
    const auto parsed = platform::resources::ParseResStream(data, size);
    for (const auto& entry : parsed.entries)
        Touch(entry.data, entry.size);
    return 0;
}

int ModuleResources(const std::uint8_t* data, std::size_t size)
{
    // A new name each time: modules are known by their path.
    static unsigned counter = 0;
    // The counter gives every input a new file name, as the comment above requires.
    const std::string path =
        WriteInput(Scratch::Folder() / ("module" + std::to_string(++counter) + ".so"), data, size);
    if (HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE))
    {
        // Looks up resource 1 of each listed type and touches whatever bytes it locks.
        for (LPCSTR type : {RT_DIALOG, RT_BITMAP, RT_RCDATA, MAKEINTRESOURCE(16)})
            if (HRSRC resource = FindResourceA(module, MAKEINTRESOURCE(1), type))
                if (const void* bytes = LockResource(LoadResource(module, resource)))
                    Touch(bytes, SizeofResource(module, resource));
        char text[256];
        LoadStringA(module, 1, text, sizeof text);
        FreeLibrary(module);
    }
    char version[64];
    // The version info is read from the file path after the module has been freed, and the file is
    // removed afterwards so the scratch folder does not grow.
    GetVersionInfo(path.c_str(), version, sizeof version, 0);
    std::filesystem::remove(path);
    return 0;
}

int DialogTemplate(const std::uint8_t* data, std::size_t size)
{
    const auto parsed = platform::window::ParseDialogTemplate(data, size);
    for (const auto& item : parsed.items)
        if (item.creationData)
            Touch(item.creationData, item.creationSize);
    return 0;
}

int IconResources(const std::uint8_t* data, std::size_t size)
{
    // A module's icons and cursors: every group of the stream is built as LoadIcon / LoadCursor build it,
    // from the image resources of the same stream.
    const auto parsed = platform::resources::ParseResStream(data, size);
    for (const auto& group : parsed.entries)
    {
        // Only types 14 and 12 are built. A type 14 group is built as an icon with its images
        // looked up under type 3, and a type 12 group as a cursor with images of type 1.
        if (!group.type.isNumber || (group.type.number != 14 && group.type.number != 12))
            continue;
        const bool icon = group.type.number == 14;
        const WORD imageType = icon ? 3 : 1;
        // The callback finds each image id by a linear search through the same parsed stream,
        // returning an empty span when no entry matches.
        HICON handle = platform::window::CreateIconFromGroup(
            group.data, group.size, icon,
            [&](WORD id) -> std::span<const BYTE>
            {
                for (const auto& image : parsed.entries)
                    if (image.type.isNumber && image.type.number == imageType && image.name.isNumber &&
                        image.name.number == id)
                        return {image.data, image.size};
                return {};
            });
        ICONINFO info{};
        // GetIconInfo hands back bitmaps that the caller must delete. DestroyIcon is then called
        // whether or not building succeeded.
        if (handle && GetIconInfo(handle, &info))
        {
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
        }
        DestroyIcon(handle);
    }
    return 0;
}

int Picture(const std::uint8_t* data, std::size_t size)
{
    HGLOBAL block = CopyToBlock(data, size);
    IStream* stream = nullptr;
    // With TRUE, the stream takes ownership of the block and frees it on Release, so the block is
    // freed here only when the stream could not be made.
    if (CreateStreamOnHGlobal(block, TRUE, &stream) != S_OK)
    {
        GlobalFree(block);
        return 0;
    }
    IPicture* picture = nullptr;
    if (SUCCEEDED(OleLoadPicture(stream, static_cast<LONG>(size), FALSE, IID_IPicture,
                                 reinterpret_cast<void**>(&picture))) &&
        picture)
    {
        // Reading the width uses the loaded picture once before it is released.
        OLE_XSIZE_HIMETRIC width = 0;
        picture->get_Width(&width);
        picture->Release();
    }
    stream->Release();
    return 0;
}

int AnimatedPicture(const std::uint8_t* data, std::size_t size)
{
    // The parent window is created once, on the first call, and is kept for the life of the
    // process.
    static CWnd* parent = []
    {
        auto* window = new CWnd;
        window->CreateEx(0, AfxRegisterWndClass(0), "fuzz", WS_POPUP, CRect(0, 0, 100, 100), nullptr, 0);
        return window;
    }();
    CPictureEx picture;
    picture.Create("", WS_CHILD, CRect(0, 0, 10, 10), parent);
    HGLOBAL block = CopyToBlock(data, size);
    // The block is freed right after Load, then the picture is unloaded and its window destroyed,
    // so each input starts fresh.
    picture.Load(block, static_cast<DWORD>(size));
    GlobalFree(block);
    picture.UnLoad();
    picture.DestroyWindow();
    return 0;
}

int ImageCodecs(const std::uint8_t* data, std::size_t size)
{
    // Each format's decoder gets the same bytes, with a new CxImage for every attempt.
    for (const DWORD type : {CXIMAGE_FORMAT_BMP, CXIMAGE_FORMAT_GIF, CXIMAGE_FORMAT_JPG, CXIMAGE_FORMAT_PNG,
                             CXIMAGE_FORMAT_TIF, CXIMAGE_FORMAT_JP2, CXIMAGE_FORMAT_JPC})
    {
        CxImage image;
        image.Decode(data, static_cast<DWORD>(size), type);
    }
    // A JPEG 2000 picture for a thumbnail, decoded at a reduced resolution.
    CxImage thumbnail;
    std::string error;
    platform::image::DecodeJpeg2000ForBox(data, size, 96, 72, thumbnail, error);
    return 0;
}

int WaveFile(const std::uint8_t* data, std::size_t size)
{
    // The same file name is reused on every run; WriteInput truncates it first.
    const std::string path = WriteInput(Scratch::Folder() / "sound.wav", data, size);
    platform::wave::WaveSound sound;
    std::string error;
    if (platform::wave::ReadWaveFile(path, sound, error))
        Touch(sound.samples.data(), sound.samples.size());
    // The duration is read from the file on its own, whether or not the full read succeeded.
    platform::wave::WaveFileDurationMs(path, &error);
    return 0;
}

int AviFile(const std::uint8_t* data, std::size_t size)
{
    const std::string path = WriteInput(Scratch::Folder() / "video.avi", data, size);
    const transcoder::VideoFileInfo info = transcoder::get_info(path.c_str());
    Touch(&info, sizeof info);
    return 0;
}

int AnimationClip(const std::uint8_t* data, std::size_t size)
{
    if (const auto clip = platform::commctrl::ReadAviClip(data, size))
        Touch(clip->pixels.data(), clip->pixels.size() * sizeof clip->pixels[0]);
    return 0;
}

int ConverterOutput(const std::uint8_t* data, std::size_t size)
{
    // The converter's output arrives in reads of any length: a zero byte in the input ends one read.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    transcoder::CBaseJob::CProgressParser progress;
    transcoder::CRescaler::CQuerySizeParser frameSize;
    for (transcoder::CBaseParser* parser : {static_cast<transcoder::CBaseParser*>(&progress),
                                            static_cast<transcoder::CBaseParser*>(&frameSize)})
    {
        std::size_t start = 0;
        // The <= means the piece after the last zero is still fed. For example, "ab\0c" feeds "ab"
        // then "c", and "ab\0" feeds "ab" then "". An empty input feeds one empty read.
        while (start <= text.size())
        {
            std::size_t end = text.find('\0', start);
            if (end == std::string_view::npos)
                end = text.size();
            try
            {
                parser->Feed(text.substr(start, end - start));
                if (parser->HasResult())
                    parser->GetResult();
            }
            catch (const CModuleException&)
            {
                // The parsers' own refusals of what they cannot read.
            }
            // After the last piece, end + 1 exceeds the size and the loop ends.
            start = end + 1;
        }
    }
    // The probe program's report, read whole.
    transcoder::ReadProbeReport(text);
    return 0;
}

int DevicePath(const std::uint8_t* data, std::size_t size)
{
    const CString path(std::string(reinterpret_cast<const char*>(data), size));
    CString vendor;
    CString product;
    // Acceptance and model lookup run only when vendor and product ids were parsed.
    if (ParseDevicePathIds(path, &vendor, &product))
    {
        IsAcceptedDevice(vendor, product);
        FindWebcamModel(vendor, product);
    }
    return 0;
}
int AsfRepair(const std::uint8_t* data, std::size_t size)
{
    // The repair works on a copy in memory: a file of its own that it may cut and extend.
    const int fd = memfd_create("recording", MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    // Writes in a loop because write may store fewer bytes than asked; a result of zero or below
    // aborts.
    for (std::size_t at = 0; at < size;)
    {
        const ssize_t put = write(fd, data + at, size - at);
        if (put <= 0)
            std::abort();
        at += static_cast<std::size_t>(put);
    }
    std::string error;
    // A file it repaired is whole: the next start leaves it alone.
    if (platform::dshow::RepairAsfFile(fd, &error) == platform::dshow::AsfRepairResult::Repaired &&
        platform::dshow::RepairAsfFile(fd, &error) != platform::dshow::AsfRepairResult::Whole)
        std::abort();
    close(fd);
    return 0;
}

int ThumbnailCache(const std::uint8_t* data, std::size_t size)
{
    // The input is the cache's entry of one photo, read as the file list reads it.
    static const platform::shell::ThumbnailSource source = []
    {
        setenv("XDG_CACHE_HOME", Scratch::Folder().c_str(), 1);
        platform::shell::ThumbnailSource photo;
        photo.uri = "file:///fuzz/photo.jpg";
        photo.mtime = 1700000000;
        photo.size = 1234;
        photo.mimeType = "image/jpeg";
        return photo;
    }();
    const std::string path =
        platform::shell::ThumbnailPath(source.uri, platform::shell::ThumbnailSize::Normal);
    // The cache's folders are created before the input is written in the entry's place.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteInput(path, data, size);
    platform::shell::HasCachedThumbnail(source, platform::shell::ThumbnailSize::Normal);
    std::string mimeType;
    if (HBITMAP picture =
            platform::shell::LoadCachedThumbnail(source, platform::shell::ThumbnailSize::Normal, &mimeType))
        DeleteObject(picture);
    // Also loads the entry fitted into a 96x72 box.
    if (HBITMAP fitted = platform::shell::LoadFittedCachedThumbnail(
            source, platform::shell::ThumbnailSize::Normal, 96, 72, platform::shell::ThumbnailFit::Box,
            platform::shell::ThumbnailFit::Width))
        DeleteObject(fitted);
    return 0;
}

int Jpeg2000Thumbnail(const std::uint8_t* data, std::size_t size)
{
    // As the file list makes its thumbnails: a small box, and the large size of the desktop's cache.
    for (const auto& [width, height] : {std::pair{96, 72}, std::pair{256, 256}})
    {
        CxImage thumbnail;
        std::string error;
        if (platform::image::DecodeJpeg2000ForBox(data, size, width, height, thumbnail, error))
            Touch(thumbnail.GetBits(0), thumbnail.GetWidth() * 3 * thumbnail.GetHeight());
    }
    return 0;
}

int DirectorySizes(const std::uint8_t* data, std::size_t size)
{
    // The input is the home trash's cache of folder sizes when a folder is deleted into that trash.
    static const std::filesystem::path dataHome = []
    {
        const std::filesystem::path folder = Scratch::Folder() / "data";
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
        return folder;
    }();
    const std::filesystem::path trash = dataHome / "Trash";
    // The trash's files and info folders exist before the input is written as its directorysizes
    // file.
    std::filesystem::create_directories(trash / "files" / "earlier");
    std::filesystem::create_directories(trash / "info");
    WriteInput(trash / "directorysizes", data, size);
    const std::filesystem::path album = Scratch::Folder() / "album";
    std::filesystem::create_directories(album);
    // The photo gets at most the first 16 bytes of the input.
    WriteInput(album / "photo.jpg", data, std::min<std::size_t>(size, 16));
    // pFrom must end in two zero characters: the path, one explicit zero, and the second supplied
    // by the second '\0' together with the string's own terminator.
    std::string list = album.string() + '\0' + '\0';
    SHFILEOPSTRUCT operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = list.data();
    // FOF_ALLOWUNDO makes FO_DELETE move the folder to the trash. The other flags suppress every
    // prompt and error dialog.
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_ALLOWUNDO;
    SHFileOperation(&operation);
    std::error_code ignored;
    // Both the album and the trash are removed, so the next run starts empty.
    std::filesystem::remove_all(album, ignored);
    std::filesystem::remove_all(trash, ignored);
    return 0;
}

int MountTable(const std::uint8_t* data, std::size_t size)
{
    const auto table =
        platform::shell::ParseMountTable(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& mount : table)
    {
        Touch(mount.mountPoint.data(), mount.mountPoint.size());
        Touch(mount.fileSystemType.data(), mount.fileSystemType.size());
        Touch(mount.source.data(), mount.source.size());
        // Checks each parsed file system type after touching all three strings.
        platform::shell::IsSystemFileSystem(mount.fileSystemType);
    }
    return 0;
}
} // namespace

// The table is built once, on the first call, and maps each target name to its entry function.
const std::vector<Target>& Targets()
{
    static const std::vector<Target> targets = {
        {"registry_hive", RegistryHive},
        {"res_stream", ResStream},
        {"module_resources", ModuleResources},
        {"dialog_template", DialogTemplate},
        {"icon_resources", IconResources},
        {"picture", Picture},
        {"animated_picture", AnimatedPicture},
        {"image_codecs", ImageCodecs},
        {"wave_file", WaveFile},
        {"avi_file", AviFile},
        {"animation_clip", AnimationClip},
        {"converter_output", ConverterOutput},
        {"device_path", DevicePath},
        {"asf_repair", AsfRepair},
        {"thumbnail_cache", ThumbnailCache},
        {"mount_table", MountTable},
        {"jpeg2000_thumbnail", Jpeg2000Thumbnail},
        {"directory_sizes", DirectorySizes},
    };
    return targets;
}

// Searches the targets in table order and returns the first entry whose name matches, or nullptr
// for an unknown name.
Entry Find(const std::string& name)
{
    for (const Target& target : Targets())
        if (target.name == name)
            return target.entry;
    return nullptr;
}
} // namespace fuzz
