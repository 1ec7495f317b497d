#include "FileSink_gst.h"

#include "AsfRepair.h"
#include "FileWriteHook.h"

#include "platform/win/Blocking.h"
#include "platform/win/NewFile.h"

#include <gst/base/gstbasesink.h>
#include <gst/gst.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
std::mutex g_hookLock;
platform::dshow::FileWriteFunction g_hook;

ssize_t HookedWrite(int fd, const void* data, std::size_t size)
{
    platform::dshow::FileWriteFunction hook;
    {
        std::lock_guard lock(g_hookLock);
        hook = g_hook;
    }
    return hook ? hook(fd, data, size) : ::write(fd, data, size);
}
} // namespace

namespace
{
/// Hands what the sink wrote to the disk about once a second, off the streaming thread. The page cache
/// alone keeps a recording from a killed program but not from a power cut, which would otherwise take
/// the last half minute with it.
class Flusher
{
public:
    /// Throws std::system_error when no thread can be started.
    explicit Flusher(int fd) : m_fd(dup(fd))
    {
        try
        {
            m_thread = std::thread([this] { Run(); });
        }
        catch (...)
        {
            if (m_fd >= 0)
                close(m_fd);
            throw;
        }
    }
    ~Flusher()
    {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        platform::AssertMayBlock(platform::BlockingKind::ThreadJoin, "FileSink flusher join");
        m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
    }
    Flusher(const Flusher&) = delete;
    Flusher& operator=(const Flusher&) = delete;

    void Wrote() { m_written.store(true, std::memory_order_relaxed); }

private:
    void Run()
    {
        std::unique_lock lock(m_lock);
        for (bool last = false; !last;)
        {
            last = m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_stop; });
            if (m_fd >= 0 && m_written.exchange(false))
            {
                lock.unlock();
                fdatasync(m_fd);
                lock.lock();
            }
        }
    }

    int m_fd;
    std::atomic<bool> m_written{false};
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};
} // namespace

namespace platform::dshow
{
void SetFileWriteHook(FileWriteFunction hook)
{
    std::lock_guard lock(g_hookLock);
    g_hook = std::move(hook);
}
} // namespace platform::dshow

namespace
{
/// Read by the finish of a recording from another thread while the streaming thread writes.
struct WriteActivity
{
    std::atomic<bool> writing{false};
    std::atomic<std::chrono::steady_clock::rep> lastProgress{0};

    void Mark() { lastProgress.store(std::chrono::steady_clock::now().time_since_epoch().count()); }
};

/// Marks the sink inside a write for as long as it lives.
class InsideWrite
{
public:
    explicit InsideWrite(WriteActivity* activity) : m_activity(activity)
    {
        m_activity->Mark();
        m_activity->writing.store(true);
    }
    ~InsideWrite()
    {
        m_activity->Mark();
        m_activity->writing.store(false);
    }
    InsideWrite(const InsideWrite&) = delete;
    InsideWrite& operator=(const InsideWrite&) = delete;

private:
    WriteActivity* m_activity;
};
} // namespace

extern "C"
{
    struct BrevicamFileSink
    {
        GstBaseSink parent;
        gchar* location;
        int fd;
        guint64 position;
        // Size of the file when the first write failed; later writes must stay below it.
        guint64 keptSize;
        gboolean failed;
        // Its file is on disk: made by its start, and not removed as empty by its stop. Object lock.
        gboolean made;
        Flusher* flusher;
        WriteActivity* activity;
    };

    struct BrevicamFileSinkClass
    {
        GstBaseSinkClass parentClass;
    };
}

namespace
{
enum
{
    PROP_0,
    PROP_LOCATION,
    PROP_MADE
};

GType brevicam_file_sink_get_type();
#define BREVICAM_FILE_SINK(obj) (reinterpret_cast<BrevicamFileSink*>(obj))

gpointer g_parentClass = nullptr;

bool WriteAll(BrevicamFileSink* sink, const guint8* data, gsize size, int* err)
{
    const InsideWrite inside(sink->activity);
    while (size > 0)
    {
        ssize_t written = HookedWrite(sink->fd, data, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            *err = errno;
            return false;
        }
        if (written == 0)
        {
            *err = ENOSPC;
            return false;
        }
        data += written;
        size -= static_cast<gsize>(written);
        sink->position += static_cast<guint64>(written);
        if (sink->flusher)
            sink->flusher->Wrote();
    }
    return true;
}

void OnWriteFailed(BrevicamFileSink* sink, guint64 bufferStart, int err)
{
    // Whatever part of the failing buffer reached the disk is cut off, so the file ends on a whole
    // buffer of the muxer.
    if (ftruncate(sink->fd, static_cast<off_t>(bufferStart)) != 0)
        bufferStart = sink->position;
    sink->keptSize = bufferStart;
    sink->position = bufferStart;
    lseek(sink->fd, static_cast<off_t>(bufferStart), SEEK_SET);
    sink->failed = TRUE;
    // A file that reached the process's size limit (EFBIG, once SIGXFSZ is ignored) cannot grow either.
    if (err == ENOSPC || err == EDQUOT || err == EFBIG)
        GST_ELEMENT_ERROR(sink, RESOURCE, NO_SPACE_LEFT,
                          ("No space left on the disk of \"%s\".", sink->location), ("%s", g_strerror(err)));
    else
        GST_ELEMENT_ERROR(sink, RESOURCE, WRITE, ("Could not write to \"%s\".", sink->location),
                          ("%s", g_strerror(err)));
}

GstFlowReturn Render(GstBaseSink* base, GstBuffer* buffer)
{
    auto* sink = BREVICAM_FILE_SINK(base);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return GST_FLOW_ERROR;
    guint64 start = sink->position;
    if (sink->failed)
    {
        // Only rewrites of what is already on the disk are tried once the disk refused data.
        if (start + map.size <= sink->keptSize)
        {
            int err = 0;
            if (!WriteAll(sink, map.data, map.size, &err))
                sink->position = start + map.size;
        }
        else
            sink->position = start + map.size;
        gst_buffer_unmap(buffer, &map);
        return GST_FLOW_OK;
    }
    int err = 0;
    if (!WriteAll(sink, map.data, map.size, &err))
        OnWriteFailed(sink, start, err);
    gst_buffer_unmap(buffer, &map);
    return GST_FLOW_OK;
}

gboolean Event(GstBaseSink* base, GstEvent* event)
{
    auto* sink = BREVICAM_FILE_SINK(base);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT && sink->fd >= 0)
    {
        const GstSegment* segment = nullptr;
        gst_event_parse_segment(event, &segment);
        if (segment->format == GST_FORMAT_BYTES)
        {
            guint64 target = segment->start;
            if (!sink->failed || target <= sink->keptSize)
                lseek(sink->fd, static_cast<off_t>(target), SEEK_SET);
            sink->position = target;
        }
    }
    return GST_BASE_SINK_CLASS(g_parentClass)->event(base, event);
}

gboolean Start(GstBaseSink* base)
{
    auto* sink = BREVICAM_FILE_SINK(base);
    if (!sink->location || !*sink->location)
    {
        GST_ELEMENT_ERROR(sink, RESOURCE, NOT_FOUND, ("No file name given."), (nullptr));
        return FALSE;
    }
    // The name was found free a while ago, maybe on another thread; whatever took it since is not ours to
    // empty. The recording is a new file, under the next number of its name when that one is taken.
    // Readable too: after a failed write the file's header is rebuilt from what it holds.
    std::string requested;
    {
        GST_OBJECT_LOCK(sink);
        requested = sink->location;
        GST_OBJECT_UNLOCK(sink);
    }
    std::string path = requested;
    sink->fd = platform::CreateNewFile(&path, O_RDWR, 0644, &platform::NextNumberedName);
    if (sink->fd < 0)
    {
        int err = errno;
        if (err == EEXIST)
            GST_ELEMENT_ERROR(
                sink, RESOURCE, OPEN_WRITE,
                ("\"%s\" exists already and no free name was found beside it.", requested.c_str()),
                ("%s", g_strerror(err)));
        else
            GST_ELEMENT_ERROR(sink, RESOURCE, OPEN_WRITE,
                              ("Could not open \"%s\" for writing.", requested.c_str()),
                              ("%s", g_strerror(err)));
        return FALSE;
    }
    GST_OBJECT_LOCK(sink);
    sink->made = TRUE;
    GST_OBJECT_UNLOCK(sink);
    if (path != requested)
    {
        g_message("\"%s\" was taken meanwhile; the recording goes to \"%s\".", requested.c_str(),
                  path.c_str());
        GST_OBJECT_LOCK(sink);
        g_free(sink->location);
        sink->location = g_strdup(path.c_str());
        GST_OBJECT_UNLOCK(sink);
        g_object_notify(G_OBJECT(sink), "location");
    }
    // Held while the recording writes, so that the repair of unfinished recordings leaves this one alone.
    // Without it (a file system that cannot lock), the repair has no way to tell this file from one left
    // unfinished and leaves it alone; the recording goes on all the same.
    if (flock(sink->fd, LOCK_EX | LOCK_NB) != 0)
    {
        const int err = errno;
        g_message(
            "The recording \"%s\" cannot be locked (%s); a repair of unfinished recordings will skip it.",
            path.c_str(), g_strerror(err));
    }
    sink->position = 0;
    sink->keptSize = 0;
    sink->failed = FALSE;
    try
    {
        sink->flusher = new Flusher(sink->fd);
    }
    catch (const std::exception&)
    {
        // Without a thread to spare, the system's own writeback still takes the data to the disk, later.
        sink->flusher = nullptr;
    }
    return TRUE;
}

gboolean Stop(GstBaseSink* base)
{
    auto* sink = BREVICAM_FILE_SINK(base);
    delete sink->flusher;
    sink->flusher = nullptr;
    if (sink->fd >= 0)
    {
        // Once the disk refused data, the muxer ended a file that holds less than its header says: the
        // header is made to state what the disk took, so the file plays with its true length.
        if (sink->failed)
            platform::dshow::RepairAsfFile(sink->fd);
        // A recording stopped before the muxer wrote anything leaves an empty file, which would look like a
        // finished but broken video; it holds no frame and is removed, as long as the name is still its own.
        struct stat status = {};
        struct stat named = {};
        const bool empty = fstat(sink->fd, &status) == 0 && status.st_size == 0 &&
                           stat(sink->location, &named) == 0 && named.st_dev == status.st_dev &&
                           named.st_ino == status.st_ino;
        if (empty && unlink(sink->location) == 0)
        {
            GST_OBJECT_LOCK(sink);
            sink->made = FALSE;
            GST_OBJECT_UNLOCK(sink);
        }
        close(sink->fd);
        sink->fd = -1;
    }
    return TRUE;
}

gboolean Query(GstBaseSink* base, GstQuery* query)
{
    auto* sink = BREVICAM_FILE_SINK(base);
    switch (GST_QUERY_TYPE(query))
    {
    case GST_QUERY_SEEKING:
    {
        GstFormat format;
        gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
        gst_query_set_seeking(query, format, format == GST_FORMAT_BYTES || format == GST_FORMAT_DEFAULT, 0,
                              -1);
        return TRUE;
    }
    case GST_QUERY_POSITION:
    {
        GstFormat format;
        gst_query_parse_position(query, &format, nullptr);
        if (format != GST_FORMAT_BYTES && format != GST_FORMAT_DEFAULT)
            break;
        gst_query_set_position(query, GST_FORMAT_BYTES, static_cast<gint64>(sink->position));
        return TRUE;
    }
    case GST_QUERY_FORMATS:
        gst_query_set_formats(query, 2, GST_FORMAT_DEFAULT, GST_FORMAT_BYTES);
        return TRUE;
    default:
        break;
    }
    return GST_BASE_SINK_CLASS(g_parentClass)->query(base, query);
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec)
{
    auto* sink = BREVICAM_FILE_SINK(object);
    if (id == PROP_LOCATION)
    {
        GST_OBJECT_LOCK(sink);
        g_free(sink->location);
        sink->location = g_value_dup_string(value);
        GST_OBJECT_UNLOCK(sink);
    }
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    auto* sink = BREVICAM_FILE_SINK(object);
    if (id == PROP_LOCATION)
    {
        GST_OBJECT_LOCK(sink);
        g_value_set_string(value, sink->location);
        GST_OBJECT_UNLOCK(sink);
    }
    else if (id == PROP_MADE)
    {
        GST_OBJECT_LOCK(sink);
        g_value_set_boolean(value, sink->made);
        GST_OBJECT_UNLOCK(sink);
    }
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void Finalize(GObject* object)
{
    auto* sink = BREVICAM_FILE_SINK(object);
    g_free(sink->location);
    delete sink->flusher;
    delete sink->activity;
    if (sink->fd >= 0)
        close(sink->fd);
    G_OBJECT_CLASS(g_parentClass)->finalize(object);
}

void ClassInit(gpointer klass, gpointer)
{
    g_parentClass = g_type_class_peek_parent(klass);
    auto* objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = SetProperty;
    objectClass->get_property = GetProperty;
    objectClass->finalize = Finalize;
    g_object_class_install_property(
        objectClass, PROP_LOCATION,
        g_param_spec_string("location", "File location", "The file to write", nullptr,
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        objectClass, PROP_MADE,
        g_param_spec_boolean("made", "File made", "Whether the sink's own file is on disk", FALSE,
                             static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

    auto* elementClass = GST_ELEMENT_CLASS(klass);
    static GstStaticPadTemplate sinkTemplate =
        GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_set_static_metadata(elementClass, "Recording file sink", "Sink/File",
                                          "Writes the recording to a file", "Brevicam");

    auto* baseClass = GST_BASE_SINK_CLASS(klass);
    baseClass->render = Render;
    baseClass->event = Event;
    baseClass->start = Start;
    baseClass->stop = Stop;
    baseClass->query = Query;
}

void InstanceInit(GTypeInstance* instance, gpointer)
{
    auto* sink = BREVICAM_FILE_SINK(instance);
    sink->location = nullptr;
    sink->fd = -1;
    sink->position = 0;
    sink->keptSize = 0;
    sink->failed = FALSE;
    sink->made = FALSE;
    sink->flusher = nullptr;
    sink->activity = new WriteActivity;
    gst_base_sink_set_sync(GST_BASE_SINK(instance), FALSE);
}

GType brevicam_file_sink_get_type()
{
    static GType type = g_type_register_static_simple(
        GST_TYPE_BASE_SINK, "BrevicamFileSink", sizeof(BrevicamFileSinkClass), ClassInit,
        sizeof(BrevicamFileSink), InstanceInit, static_cast<GTypeFlags>(0));
    return type;
}
} // namespace

namespace platform::dshow::gst
{
void RegisterFileSink()
{
    gst_element_register(nullptr, kFileSinkFactory, GST_RANK_NONE, brevicam_file_sink_get_type());
}

FileSinkActivity ActivityOfFileSink(GstElement* element)
{
    FileSinkActivity activity;
    if (!element || !G_TYPE_CHECK_INSTANCE_TYPE(element, brevicam_file_sink_get_type()))
        return activity;
    const WriteActivity* state = BREVICAM_FILE_SINK(element)->activity;
    activity.writing = state->writing.load();
    activity.lastProgress = std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(state->lastProgress.load()));
    return activity;
}
} // namespace platform::dshow::gst
