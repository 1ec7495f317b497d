#include "Gst.h"

#include "FileSink_gst.h"

#include "platform/win/LastError.h"

#include <gst/video/gstvideopool.h>

#include <mutex>

namespace platform::dshow::gst
{
namespace
{
// A video buffer pool that keeps at most kIdleFrames frames nobody holds. When the queues behind a source
// fill on a busy machine, the pool allocates more, as any pool does, so that no frame is lost; when those
// frames come back, the surplus is freed instead of staying resident for the rest of the run (eight
// 640 x 480 frames are 4.7 MiB).
constexpr gint kIdleFrames = 2;

struct FramePool
{
    GstVideoBufferPool parent;
    /// Frames kept for reuse; a best count, corrected by each acquisition.
    gint idle;
};

struct FramePoolClass
{
    GstVideoBufferPoolClass parent;
};

GstBufferPoolClass* g_framePoolParent = nullptr;

GstFlowReturn AcquireFrame(GstBufferPool* pool, GstBuffer** buffer, GstBufferPoolAcquireParams* params)
{
    auto* self = reinterpret_cast<FramePool*>(pool);
    const GstFlowReturn result = g_framePoolParent->acquire_buffer(pool, buffer, params);
    // The pool hands out a kept frame when it has one and allocates only when it has none.
    gint idle = g_atomic_int_get(&self->idle);
    while (result == GST_FLOW_OK && idle > 0 &&
           !g_atomic_int_compare_and_exchange(&self->idle, idle, idle - 1))
        idle = g_atomic_int_get(&self->idle);
    return result;
}

void ReleaseFrame(GstBufferPool* pool, GstBuffer* buffer)
{
    auto* self = reinterpret_cast<FramePool*>(pool);
    if (g_atomic_int_add(&self->idle, 1) >= kIdleFrames)
    {
        g_atomic_int_add(&self->idle, -1);
        // The pool frees a frame whose memory is tagged instead of keeping it.
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_TAG_MEMORY);
    }
    g_framePoolParent->release_buffer(pool, buffer);
}

GType FramePoolType()
{
    static const GType type = g_type_register_static_simple(
        GST_TYPE_VIDEO_BUFFER_POOL, "BrevicamFramePool", sizeof(FramePoolClass),
        [](gpointer klass, gpointer)
        {
            auto* poolClass = GST_BUFFER_POOL_CLASS(klass);
            g_framePoolParent = GST_BUFFER_POOL_CLASS(g_type_class_peek_parent(klass));
            poolClass->acquire_buffer = AcquireFrame;
            poolClass->release_buffer = ReleaseFrame;
        },
        sizeof(FramePool),
        [](GTypeInstance* instance, gpointer) { reinterpret_cast<FramePool*>(instance)->idle = 0; },
        static_cast<GTypeFlags>(0));
    return type;
}

/// Gives the element a frame pool of ours, in place of the one its downstream proposes (or of its own
/// making, when none answers), with the same sizes and limits.
GstPadProbeReturn OnAllocationQuery(GstPad* pad, GstPadProbeInfo* info, gpointer)
{
    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    thread_local bool asking = false;
    if (asking || GST_QUERY_TYPE(query) != GST_QUERY_ALLOCATION)
        return GST_PAD_PROBE_OK;
    // Downstream answers first; the source then takes the first pool the answer names.
    asking = true;
    gst_pad_peer_query(pad, query);
    asking = false;
    GstBufferPool* pool = GST_BUFFER_POOL(gst_object_ref_sink(g_object_new(FramePoolType(), nullptr)));
    guint size = 0;
    guint min = 0;
    guint max = 0;
    if (gst_query_get_n_allocation_pools(query) > 0)
    {
        gst_query_parse_nth_allocation_pool(query, 0, nullptr, &size, &min, &max);
        gst_query_set_nth_allocation_pool(query, 0, pool, size, min, max);
    }
    else
        gst_query_add_allocation_pool(query, pool, size, min, max);
    gst_object_unref(pool);
    return GST_PAD_PROBE_HANDLED;
}

} // namespace

void EnsureInit()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       gst_init(nullptr, nullptr);
                       RegisterFileSink();
                   });
}

std::string FirstMissingFactory(std::initializer_list<const char*> factories)
{
    EnsureInit();
    for (const char* name : factories)
    {
        ObjectPtr<GstElementFactory> factory(gst_element_factory_find(name));
        if (!factory)
            return name;
    }
    return {};
}

GstElement* MakeElement(const char* factory, const char* name)
{
    EnsureInit();
    return gst_element_factory_make(factory, name);
}

HRESULT HresultFromError(const GError* error)
{
    constexpr DWORD ERROR_BUSY = 170;
    constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
    if (!error)
        return E_FAIL;
    if (error->domain == GST_RESOURCE_ERROR)
    {
        switch (error->code)
        {
        case GST_RESOURCE_ERROR_NO_SPACE_LEFT:
            return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
        case GST_RESOURCE_ERROR_BUSY:
            return HRESULT_FROM_WIN32(ERROR_BUSY);
        case GST_RESOURCE_ERROR_NOT_FOUND:
            return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
        case GST_RESOURCE_ERROR_WRITE:
        case GST_RESOURCE_ERROR_OPEN_WRITE:
        case GST_RESOURCE_ERROR_OPEN_READ_WRITE:
            return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
        case GST_RESOURCE_ERROR_READ:
        case GST_RESOURCE_ERROR_OPEN_READ:
            return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
        default:
            break;
        }
    }
    return E_FAIL;
}

void KeepFewSpareFrames(GstPad* sourcePad)
{
    gst_pad_add_probe(
        sourcePad,
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM | GST_PAD_PROBE_TYPE_PUSH),
        OnAllocationQuery, nullptr, nullptr);
}
} // namespace platform::dshow::gst
