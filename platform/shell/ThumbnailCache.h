#pragma once

#include "platform/win/Export.h"
#include "platform/win/WinTypes.h"
#include "platform/window/WinGdi.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

/// The desktop's shared thumbnail cache, as every desktop program keeps it: one PNG per file under
/// $XDG_CACHE_HOME/thumbnails (~/.cache/thumbnails without it), in "normal" (at most 128 x 128) or
/// "large" (at most 256 x 256), named by the MD5 of the file's URI and carrying that URI, the file's
/// modification time and size in its text chunks. A thumbnail counts only while all three match the file
/// as it is, so a changed file is made again. Files that give no thumbnail are marked in
/// thumbnails/fail/brevicam-<version>, so that they are not tried on every visit.
///
/// Everything here touches the file system and belongs on a worker thread, never on the user-interface
/// thread. The functions are safe to call from several threads at once; entries are written to a private
/// temporary file (mode 0600) and renamed into place, so a reader in this or another program never sees
/// half a thumbnail. Failures are reported by result (false or null), never by exception.
namespace platform::shell
{
enum class ThumbnailSize
{
    /// 128 pixels on the longer side at most.
    Normal,
    /// 256 pixels on the longer side at most.
    Large,
};

/// The longer side of a size's pictures at most: 128 or 256.
PLATFORM_API int ThumbnailEdge(ThumbnailSize size);
/// The smallest size whose pictures cover a box of `width` x `height`.
PLATFORM_API ThumbnailSize ThumbnailSizeFor(int width, int height);

/// The cache's folder: $XDG_CACHE_HOME/thumbnails when that is an absolute path, else
/// $HOME/.cache/thumbnails; empty when neither is known.
PLATFORM_API std::string ThumbnailCacheRoot();

/// The URI that names `path` (absolute) in the cache: "file://" and the path with ".", ".." and repeated
/// slashes taken out (links are not followed), every byte but letters, digits and -._~!$&'()*+,=:@/
/// written as %XX with upper-case hex digits. Empty for a relative path.
PLATFORM_API std::string ThumbnailUri(const std::string& path);
/// The cache file of `uri` at `size`: <root>/normal/<md5 of uri>.png or <root>/large/...; empty without
/// a root.
PLATFORM_API std::string ThumbnailPath(const std::string& uri, ThumbnailSize size);
/// The file that marks `uri` as giving no thumbnail: <root>/fail/brevicam-<version>/<md5 of uri>.png.
PLATFORM_API std::string FailedThumbnailPath(const std::string& uri);

/// How a picture is fitted into a box by FitThumbnail.
enum class ThumbnailFit
{
    /// As large as fits into the box, keeping its proportions (smaller pictures are enlarged).
    Box,
    /// As Box, but a picture that fits already keeps its size.
    BoxShrinkOnly,
    /// The box's width, keeping its proportions (the height may exceed the box).
    Width,
};

/// What a cached thumbnail must match: the original file's URI, modification time (seconds since 1970)
/// and size in bytes; and the file's MIME type, which the thumbnail records.
struct ThumbnailSource
{
    std::string uri;
    long long mtime = 0;
    long long size = 0;
    std::string mimeType;
};

/// The source of the regular file at `path` (links followed; the MIME type from the file's name); false
/// when it is gone, no regular file, or lies in the cache itself (its thumbnails are never cached: a list
/// showing the cache's folder would otherwise fill it without end).
PLATFORM_API bool ReadThumbnailSource(const std::string& path, ThumbnailSource& source);

/// A new 32-bit bitmap (the caller's) of the thumbnail stored for `source` at `size`; null when there is
/// none, it cannot be read, or its URI, modification time or (where stored) size differ from the
/// source's. `mimeType`, when given, receives the stored Thumb::Mimetype (empty when there is none).
PLATFORM_API HBITMAP LoadCachedThumbnail(const ThumbnailSource& source, ThumbnailSize size,
                                         std::string* mimeType = nullptr);
/// Whether the cache holds a thumbnail of `source` at `size`, as LoadCachedThumbnail would find it, told
/// from its text chunks without decoding its picture (a damaged picture behind them is found only when it
/// is read).
PLATFORM_API bool HasCachedThumbnail(const ThumbnailSource& source, ThumbnailSize size);
/// As LoadCachedThumbnail, with the picture fitted into `width` x `height` as FitThumbnail does, in one
/// pass: by `fit`, or by `videoFit` when the stored Thumb::Mimetype is a video's.
PLATFORM_API HBITMAP LoadFittedCachedThumbnail(const ThumbnailSource& source, ThumbnailSize size, int width,
                                               int height, ThumbnailFit fit, ThumbnailFit videoFit);
/// Stores `picture` as the thumbnail of `source` at `size`, shrunk to the size's edge when larger and
/// never enlarged. Creates the folders (mode 0700) it needs. False when the cache cannot be written;
/// nothing half-written is left behind.
PLATFORM_API bool StoreThumbnail(const ThumbnailSource& source, ThumbnailSize size, HBITMAP picture);
/// Whether `source` as it is now is marked as giving no thumbnail.
PLATFORM_API bool HasFailedThumbnail(const ThumbnailSource& source);
/// Marks `source` as giving no thumbnail; false when the mark cannot be written.
PLATFORM_API bool StoreFailedThumbnail(const ThumbnailSource& source);

/// Writes thumbnails into the cache on a worker thread of its own at a low priority, so that whoever made a
/// thumbnail shows it first and pays nothing for the disk. At most `capacity` writes wait; each holds its
/// picture until it is written. Writes belong to a round: Cancel starts a new one and drops every write of
/// the rounds before, those still waiting and the one being written (which then leaves nothing behind), so
/// a folder left stops costing the disk at once. Every function is safe to call from any thread and never
/// waits for the disk. The destructor ends the writer's round and lets its thread go: the write in
/// progress (on a disk that may have stopped answering) leaves nothing behind, and the thread ends by
/// itself with what it shares with the writer.
class PLATFORM_API ThumbnailWriter
{
public:
    explicit ThumbnailWriter(std::size_t capacity);
    ~ThumbnailWriter();
    ThumbnailWriter(const ThumbnailWriter&) = delete;
    ThumbnailWriter& operator=(const ThumbnailWriter&) = delete;

    /// The round that writes handed over now belong to.
    std::uint64_t Round() const;
    /// Drops every write of the rounds so far and starts a new round, which it returns.
    std::uint64_t Cancel();
    /// Stores `picture` (the writer's from now on, whatever the result) as the thumbnail of `source` at
    /// `size`, as StoreThumbnail does, once the writes before it are done. False when it was dropped at
    /// once: its round is over, or `capacity` writes wait already.
    bool Store(std::uint64_t round, const ThumbnailSource& source, ThumbnailSize size, HBITMAP picture);
    /// Marks `source` as giving no thumbnail, as StoreFailedThumbnail does, in turn with the stores.
    bool StoreFailed(std::uint64_t round, const ThumbnailSource& source);
    /// Waits until fewer than `capacity` writes wait, at most `timeoutMs`, returning early (false) when
    /// `cancel` (an event; may be null) is set. True when there is room.
    bool WaitForRoom(DWORD timeoutMs, HANDLE cancel);
    /// True while no write waits or is being written.
    bool Idle() const;

private:
    struct Entry;
    /// What the writer shares with its thread, which outlives it when a write is in progress.
    struct State;
    bool Push(Entry entry);
    static void Run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> m_state;
};

/// For tests: called on the writer's thread with the path of each temporary file it has written and the
/// cache file it is to become, before it is put in place (or dropped, when its round ended meanwhile).
/// nullptr removes the hook.
PLATFORM_API void
SetThumbnailWriteHook(std::function<void(const std::string& temporary, const std::string& target)> hook);

/// A new 32-bit bitmap (the caller's) of `picture` scaled as `fit` says into `width` x `height` (at
/// least one pixel a side), smoothly; null when `picture` is no bitmap.
PLATFORM_API HBITMAP FitThumbnail(HBITMAP picture, int width, int height, ThumbnailFit fit);
} // namespace platform::shell
