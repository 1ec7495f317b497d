// Drag and drop over Qt: data objects keep their formats as MIME data, drags run as QDrag, and a window's
// drop target is fed from the drop events of its widget.

#include "platform/com/Com.h"
#include "platform/com/ComObject.h"
#include "platform/shell/DragDrop.h"
#include "platform/win/Dib.h"
#include "platform/win/WidePath.h"
#include "platform/window/Extras.h"
#include "platform/window/QtHost.h"

#include <QApplication>
#include <QByteArray>
#include <QCursor>
#include <QDrag>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
// Asks a data object whether it is one of ours.
DEFINE_GUID(IID_OurDataObject, 0x6C1D4A52, 0x0B7E, 0x4F3A, 0x9A, 0x61, 0x2D, 0x83, 0x5E, 0x17, 0xC4, 0x90);

// The MIME type that CF_HDROP is kept under: MimeTypeOfFormat maps CF_HDROP to it, UriList writes
// it and LocalFiles reads it back.
const char* const kUriList = "text/uri-list";
// Plain text, which AddFilesAsText fills from the URI list only when a drag carries no text of its
// own.
const char* const kText = "text/plain";

// Set by SetDragHook; while it holds a function, DoDragDrop hands it the exported MIME data and
// the allowed effects in place of running a QDrag, and masks its answer with those effects.
std::function<DWORD(const QMimeData&, DWORD)> g_dragHook;

/// The file names of a CF_HDROP block, read within its bounds.
bool ReadDropFiles(const BYTE* block, std::size_t size, std::vector<std::string>& names)
{
    // A block too small for the header gives no names and counts as unreadable.
    if (!block || size < sizeof(DROPFILES))
        return false;
    DROPFILES header;
    std::memcpy(&header, block, sizeof header);
    // pFiles is the offset of the first name: it must lie past the header and inside the block.
    // When it equals the size, both branches below find an empty first name and return an empty
    // list.
    if (header.pFiles < sizeof(DROPFILES) || header.pFiles > size)
        return false;
    std::size_t at = header.pFiles;
    // fWide picks UTF-16 names; each WCHAR is copied out with memcpy because the offset need not
    // be aligned.
    if (header.fWide)
    {
        for (;;)
        {
            std::wstring name;
            WCHAR c = 0;
            // The condition copies one WCHAR, steps past it and goes on only while it is not zero;
            // reaching the block's end also stops, so an unterminated last name runs to the end.
            while (at + sizeof c <= size && (std::memcpy(&c, block + at, sizeof c), at += sizeof c, c != 0))
                name.push_back(c);
            // An empty name, the second zero that ends the list or a read at the block's end, ends
            // the list with success.
            if (name.empty())
                return true;
            names.push_back(platform::WideToPath(name));
        }
    }
    // Narrow names are taken as their bytes, the form MakeDropFiles writes.
    for (;;)
    {
        const auto* start = reinterpret_cast<const char*>(block + at);
        // The search stops at the block's end, so a name without its zero takes the rest of the
        // block.
        const auto* end = static_cast<const char*>(std::memchr(start, 0, size - at));
        const std::size_t length = end ? static_cast<std::size_t>(end - start) : size - at;
        // A zero right after the previous name's zero ends the list.
        if (length == 0)
            return true;
        names.emplace_back(start, length);
        // Steps past the name and its zero; at or past the end there is nothing more to read.
        at += length + 1;
        if (at >= size)
            return true;
    }
}

// The names go into and out of URLs as their bytes, percent-encoded: a name need not be UTF-8, and one
// that went through a QString would come out with U+FFFD in place of its bytes, naming another file.
QByteArray UriList(const std::vector<std::string>& paths)
{
    QByteArray list;
    for (const std::string& path : paths)
        list += "file://" + QByteArray::fromStdString(path).toPercentEncoding("/") + "\r\n";
    return list;
}

// Splitting on '\n' and trimming reads CRLF and LF lists alike; lines starting with '#' are
// comments of the URI list and are skipped.
std::vector<std::string> LocalFiles(const QByteArray& uriList)
{
    std::vector<std::string> paths;
    for (const QByteArray& line : uriList.split('\n'))
    {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        // fromEncoded keeps the escapes, so the path below can be decoded straight to bytes
        // without becoming text first.
        const QUrl url = QUrl::fromEncoded(trimmed);
        // URLs that are not local files, such as web addresses, are left out.
        if (!url.isLocalFile())
            continue;
        // The fully encoded path is ASCII, so toLatin1 loses nothing before the escapes are turned
        // back into the name's bytes.
        QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        const QString host = url.host();
        if (!host.isEmpty() && host.compare("localhost", Qt::CaseInsensitive) != 0)
            path = "//" + url.host(QUrl::FullyEncoded).toLatin1() + path;
        // A zero byte would end the name early and name another file.
        if (path.isEmpty() || path.contains('\0'))
            continue;
        paths.push_back(path.toStdString());
    }
    return paths;
}

/// A CF_HDROP block with UTF-8 names; null when there are none or memory cannot be had.
HGLOBAL MakeDropFiles(const std::vector<std::string>& paths)
{
    // No paths gives no block, which GetData reports as a missing CF_HDROP.
    if (paths.empty())
        return nullptr;
    // The header, each name with its zero, and one more zero that ends the list: "/a" and "/bc"
    // need the header plus 3 + 4 + 1 bytes.
    std::size_t size = sizeof(DROPFILES) + 1;
    for (const std::string& path : paths)
        size += path.size() + 1;
    // GHND zero-fills the block, so the final zero after the last name is already written.
    HGLOBAL block = GlobalAlloc(GHND, size);
    auto* p = static_cast<BYTE*>(GlobalLock(block));
    // A failed GlobalAlloc gives null, and locking null fails as well; a block that exists but
    // does not lock is freed.
    if (!p)
    {
        if (block)
            GlobalFree(block);
        return nullptr;
    }
    // Names start right after the header; fWide is FALSE because the names are kept as their
    // bytes.
    const DROPFILES header{sizeof(DROPFILES), {0, 0}, FALSE, FALSE};
    std::memcpy(p, &header, sizeof header);
    std::size_t at = sizeof(DROPFILES);
    for (const std::string& path : paths)
    {
        std::memcpy(p + at, path.c_str(), path.size() + 1);
        at += path.size() + 1;
    }
    GlobalUnlock(block);
    return block;
}

// A caller-owned copy of the bytes in a new zero-filled movable block; null when memory cannot be
// had.
HGLOBAL MakeBlock(const QByteArray& bytes)
{
    HGLOBAL block = GlobalAlloc(GHND, static_cast<std::size_t>(bytes.size()));
    void* p = GlobalLock(block);
    if (!p)
    {
        if (block)
            GlobalFree(block);
        return nullptr;
    }
    std::memcpy(p, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    GlobalUnlock(block);
    return block;
}

// A null format and any aspect but content (or 0) are refused by every data method.
bool ValidFormat(const FORMATETC* format)
{
    return format && (format->dwAspect == 0 || format->dwAspect == DVASPECT_CONTENT);
}

/// Formats kept by MIME type: either our own copies, or those of the drop being received (read when asked,
/// while the drop lasts).
class DataObject final : public platform::com::ComObject<IDataObject, IID_IDataObject, IID_OurDataObject>
{
public:
    // An object of its own: formats come in through SetData and are kept as copies.
    DataObject() = default;
    // A view of the drop being received: m_live makes Find read the drop's MIME data and makes
    // SetData refuse.
    explicit DataObject(const QMimeData* received)
        : m_received(const_cast<QMimeData*>(received)), m_live(true)
    {
    }

    // The medium is emptied first, so a failed call never leaves the caller a stale block to free.
    STDMETHODIMP GetData(FORMATETC* format, STGMEDIUM* medium) override
    {
        if (!medium)
            return E_POINTER;
        *medium = STGMEDIUM{TYMED_NULL, nullptr, nullptr};
        if (!ValidFormat(format))
            return DV_E_DVASPECT;
        // Only global memory is handed out.
        if (!(format->tymed & TYMED_HGLOBAL))
            return DV_E_TYMED;
        QByteArray bytes;
        if (!Find(format->cfFormat, bytes))
            return DV_E_FORMATETC;
        // CF_HDROP is built from the URI list; when no local file is in it, no block comes back
        // and the format is reported missing rather than out of memory.
        HGLOBAL block = format->cfFormat == CF_HDROP ? MakeDropFiles(LocalFiles(bytes)) : MakeBlock(bytes);
        if (!block)
            return format->cfFormat == CF_HDROP ? DV_E_FORMATETC : E_OUTOFMEMORY;
        *medium = STGMEDIUM{TYMED_HGLOBAL, block, nullptr};
        return S_OK;
    }
    STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    // Answers as GetData would: a URI list with no local file does not count as CF_HDROP.
    STDMETHODIMP QueryGetData(FORMATETC* format) override
    {
        if (!ValidFormat(format))
            return DV_E_DVASPECT;
        QByteArray bytes;
        if (!Find(format->cfFormat, bytes) || (format->cfFormat == CF_HDROP && LocalFiles(bytes).empty()))
            return DV_E_FORMATETC;
        return S_OK;
    }
    // The data is copied in; the caller's block is never kept. On a failed call the medium stays
    // with the caller, which CacheGlobalData relies on to free it.
    STDMETHODIMP SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override
    {
        if (!ValidFormat(format) || !medium)
            return E_INVALIDARG;
        if (medium->tymed != TYMED_HGLOBAL || !medium->hGlobal)
            return DV_E_TYMED;
        const std::string type = platform::shell::MimeTypeOfFormat(format->cfFormat);
        // A format with no MIME type cannot be kept, nor can anything be added to a drop being
        // received.
        if (type.empty() || m_live)
            return DV_E_FORMATETC;
        const auto* p = static_cast<const BYTE*>(GlobalLock(medium->hGlobal));
        if (!p)
            return E_INVALIDARG;
        // The whole block is kept for other formats, including any bytes past what its writer
        // used.
        const std::size_t size = GlobalSize(medium->hGlobal);
        QByteArray bytes;
        bool read = true;
        // CF_HDROP is stored as a URI list, so other programs read the files from Export.
        if (format->cfFormat == CF_HDROP)
        {
            std::vector<std::string> names;
            read = ReadDropFiles(p, size, names);
            bytes = UriList(names);
        }
        else
            bytes = QByteArray(reinterpret_cast<const char*>(p), static_cast<qsizetype>(size));
        GlobalUnlock(medium->hGlobal);
        if (!read)
            return DV_E_FORMATETC;
        // Setting a type again replaces what it held.
        m_own[type] = bytes;
        // The medium is released only once its data is kept.
        if (release)
            ReleaseStgMedium(medium);
        return S_OK;
    }

    /// The formats as other programs see them.
    void Export(QMimeData& mime) const
    {
        // Each kept type goes out under its MIME name with its bytes.
        for (const auto& [type, bytes] : m_own)
            mime.setData(QString::fromStdString(type), bytes);
    }
    /// The drop is over: what was not read by now cannot be any more.
    void EndOfDrop() { m_received = nullptr; }

    // Set by InitializeFromBitmap; a drag shows it when it is not null.
    QImage dragImage;
    // Where the cursor sits within dragImage.
    QPoint dragHotSpot;

private:
    // Private: only the last Release ends the object.
    ~DataObject() = default;

    // On a received drop the data is read at the moment of asking; m_received is a QPointer, so it
    // turns null once Qt deletes the MIME data, and after EndOfDrop every lookup fails.
    bool Find(CLIPFORMAT format, QByteArray& bytes) const
    {
        const std::string type = platform::shell::MimeTypeOfFormat(format);
        if (type.empty())
            return false;
        if (m_live)
        {
            const QString name = QString::fromStdString(type);
            if (!m_received || !m_received->hasFormat(name))
                return false;
            bytes = m_received->data(name);
            return true;
        }
        auto it = m_own.find(type);
        if (it == m_own.end())
            return false;
        bytes = it->second;
        return true;
    }

    std::map<std::string, QByteArray> m_own;
    QPointer<QMimeData> m_received;
    bool m_live = false;
};

// Only DataObject answers the private interface, so a non-null result means the object is one of
// ours.
DataObject* Ours(IDataObject* data)
{
    void* ours = nullptr;
    if (!data || FAILED(data->QueryInterface(IID_OurDataObject, &ours)))
        return nullptr;
    data->Release(); // the caller holds the object; only its identity was asked
    // QueryInterface hands back the IDataObject base; the cast goes down from there.
    return static_cast<DataObject*>(static_cast<IDataObject*>(ours));
}

/// The data a drag hands to other programs. A data object of another kind gives its file names.
void Export(IDataObject* data, QMimeData& mime)
{
    if (DataObject* ours = Ours(data))
    {
        ours->Export(mime);
        return;
    }
    // A foreign object is asked only for CF_HDROP, and its file names become a URI list.
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    if (FAILED(data->GetData(&format, &medium)))
        return;
    std::vector<std::string> names;
    if (const auto* p = static_cast<const BYTE*>(GlobalLock(medium.hGlobal)))
    {
        ReadDropFiles(p, GlobalSize(medium.hGlobal), names);
        GlobalUnlock(medium.hGlobal);
    }
    ReleaseStgMedium(&medium);
    if (!names.empty())
        mime.setData(kUriList, UriList(names));
}

/// Programs that take only text (a text field, a terminal) get the files' URIs: they name every file
/// exactly, whatever bytes its name holds, where a path that is not UTF-8 would not be text at all.
void AddFilesAsText(QMimeData& mime)
{
    // Text the drag already carries is left alone.
    if (!mime.hasFormat(kUriList) || mime.hasFormat(kText))
        return;
    QByteArray text = mime.data(kUriList);
    // Text gets plain line ends; the URI list keeps CRLF.
    text.replace("\r\n", "\n");
    mime.setData(kText, text);
}

// Each DROPEFFECT bit maps to its Qt action; bits with no action are dropped.
Qt::DropActions ToQt(DWORD effects)
{
    Qt::DropActions actions;
    if (effects & DROPEFFECT_COPY)
        actions |= Qt::CopyAction;
    if (effects & DROPEFFECT_MOVE)
        actions |= Qt::MoveAction;
    if (effects & DROPEFFECT_LINK)
        actions |= Qt::LinkAction;
    return actions;
}

// The inverse of ToQt, bit by bit.
DWORD FromQt(Qt::DropActions actions)
{
    DWORD effects = DROPEFFECT_NONE;
    if (actions & Qt::CopyAction)
        effects |= DROPEFFECT_COPY;
    if (actions & Qt::MoveAction)
        effects |= DROPEFFECT_MOVE;
    if (actions & Qt::LinkAction)
        effects |= DROPEFFECT_LINK;
    return effects;
}

/// One effect of those given: a target may name several, and a drop carries out one.
Qt::DropAction OneAction(DWORD effects)
{
    // Copy wins over move, move over link: COPY|MOVE gives Qt::CopyAction, 0 gives
    // Qt::IgnoreAction.
    if (effects & DROPEFFECT_COPY)
        return Qt::CopyAction;
    if (effects & DROPEFFECT_MOVE)
        return Qt::MoveAction;
    if (effects & DROPEFFECT_LINK)
        return Qt::LinkAction;
    return Qt::IgnoreAction;
}

// MouseKeys gives the button and modifier flags; Alt is added as MK_ALT.
DWORD KeyState(const QDropEvent& e)
{
    DWORD keys = static_cast<DWORD>(platform::window::MouseKeys(e.buttons(), e.modifiers()));
    if (e.modifiers() & Qt::AltModifier)
        keys |= MK_ALT;
    return keys;
}

/// Feeds a window's drop target from the drop events of the window's widget. It holds the target's
/// reference and goes with the widget, or when the target is revoked.
class DropFilter final : public QObject
{
public:
    // Parented to the widget, so Qt deletes it with the widget; the reference taken here is
    // dropped in the destructor.
    DropFilter(IDropTarget* target, QWidget* widget) : QObject(widget), m_target(target), m_widget(widget)
    {
        m_target->AddRef();
    }
    ~DropFilter() override
    {
        // A drag still going is ended before the target is let go.
        EndDrag();
        m_target->Release();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // Events of other objects pass through untouched.
        if (watched != m_widget)
            return false;
        switch (e->type())
        {
        case QEvent::DragEnter:
        {
            auto* de = static_cast<QDragEnterEvent*>(e);
            // Ends a previous drag's data object, should no leave have come for it.
            EndDrag();
            // The filter holds this object until EndDrag, and the target sees it for the whole
            // drag.
            m_data = new DataObject(de->mimeData());
            // The target narrows what the source allows.
            DWORD effect = FromQt(de->possibleActions());
            const HRESULT hr = m_target->DragEnter(m_data, KeyState(*de), Point(*de), &effect);
            Answer(*de, hr, effect);
            // The enter is taken whatever the answer, so that the moves that follow are asked too.
            de->accept();
            return true;
        }
        case QEvent::DragMove:
        {
            auto* de = static_cast<QDragMoveEvent*>(e);
            DWORD effect = FromQt(de->possibleActions());
            const HRESULT hr = m_target->DragOver(KeyState(*de), Point(*de), &effect);
            Answer(*de, hr, effect);
            // Handled here: the widget never sees the move itself.
            return true;
        }
        case QEvent::DragLeave:
            // The target is told before the data object is ended.
            m_target->DragLeave();
            EndDrag();
            return true;
        case QEvent::Drop:
        {
            auto* de = static_cast<QDropEvent*>(e);
            // A drop with no enter before it still gets a data object.
            if (!m_data)
                m_data = new DataObject(de->mimeData());
            DWORD effect = FromQt(de->possibleActions());
            const HRESULT hr = m_target->Drop(m_data, KeyState(*de), Point(*de), &effect);
            Answer(*de, hr, effect);
            // Once the drop is done the data object can read nothing more from it.
            EndDrag();
            return true;
        }
        default:
            return false;
        }
    }

private:
    // The event gives widget coordinates; the target is given screen coordinates.
    POINTL Point(const QDropEvent& e) const
    {
        const QPoint screen = m_widget->mapToGlobal(e.position().toPoint());
        return POINTL{screen.x(), screen.y()};
    }

    // A failed call refuses; otherwise the target's effects are cut to what the source allows and
    // one is picked: target COPY|MOVE, source MOVE|LINK gives Qt::MoveAction.
    static void Answer(QDropEvent& e, HRESULT hr, DWORD effect)
    {
        const Qt::DropAction action =
            SUCCEEDED(hr) ? OneAction(effect & FromQt(e.possibleActions())) : Qt::IgnoreAction;
        e.setDropAction(action);
        if (action == Qt::IgnoreAction)
            e.ignore();
        else
            e.accept();
    }

    // EndOfDrop comes before Release, so a target that kept the object reads nothing from a
    // finished drop.
    void EndDrag()
    {
        if (m_data)
        {
            m_data->EndOfDrop();
            m_data->Release();
            m_data = nullptr;
        }
    }

    // Holds a reference for the filter's whole life.
    IDropTarget* m_target;
    QWidget* m_widget;
    DataObject* m_data = nullptr;
};

// User-interface thread only, as the widgets.
std::map<HWND, QPointer<DropFilter>> g_targets;

/// The drag image object: the desktop draws drag images, so a target has nothing to do; a source's
/// picture goes with its data object to the drag.
class DragDropHelper final : public IDropTargetHelper, public IDragSourceHelper
{
public:
    // IUnknown is answered with the IDropTargetHelper base, so both interfaces lead to one
    // identity.
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDropTargetHelper)
            *object = static_cast<IDropTargetHelper*>(this);
        else if (iid == IID_IDragSourceHelper)
            *object = static_cast<IDragSourceHelper*>(this);
        else
        {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // Starts at 1 for its creator; the last Release deletes it.
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    // The target side does nothing: its calls only report success.
    STDMETHODIMP DragEnter(HWND, IDataObject*, POINT*, DWORD) override { return S_OK; }
    STDMETHODIMP DragLeave() override { return S_OK; }
    STDMETHODIMP DragOver(POINT*, DWORD) override { return S_OK; }
    STDMETHODIMP Drop(IDataObject*, POINT*, DWORD) override { return S_OK; }
    STDMETHODIMP Show(BOOL) override { return S_OK; }

    // The picture is stored on our own data object, so any other object is refused.
    STDMETHODIMP InitializeFromBitmap(SHDRAGIMAGE* image, IDataObject* data) override
    {
        DataObject* ours = Ours(data);
        if (!image || !ours)
            return E_INVALIDARG;
        BITMAP info{};
        // A negative height means a top-down bitmap; zero width or height is refused.
        if (!image->hbmpDragImage || !GetObject(image->hbmpDragImage, sizeof info, &info) ||
            info.bmWidth <= 0 || info.bmHeight == 0)
            return E_INVALIDARG;
        const int width = info.bmWidth;
        const int height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
        QImage picture(width, height, QImage::Format_ARGB32);
        // The negative height asks for rows top-down, the order of QImage's lines, and GetDIBits
        // writes straight into the picture.
        BITMAPINFO bi = Dib32Info(width, -height);
        HDC dc = CreateCompatibleDC(nullptr);
        const int lines = GetDIBits(dc, image->hbmpDragImage, 0, static_cast<UINT>(height), picture.bits(),
                                    &bi, DIB_RGB_COLORS);
        DeleteDC(dc);
        // When no line was copied the data object keeps its old image.
        if (lines <= 0)
            return E_FAIL;
        // The key colour is the picture's transparent part; other pixels are opaque.
        const QRgb key =
            qRgb(GetRValue(image->crColorKey), GetGValue(image->crColorKey), GetBValue(image->crColorKey));
        // Pixels of the key's RGB become fully transparent, all others fully opaque: with a red
        // key, 0x00FF0000 turns into 0 and 0x00102030 into 0xFF102030.
        for (int y = 0; y < height; ++y)
        {
            auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < width; ++x)
                row[x] = (row[x] & 0xFFFFFF) == (key & 0xFFFFFF) ? 0 : (row[x] | 0xFF000000u);
        }
        ours->dragImage = picture;
        ours->dragHotSpot = QPoint(image->ptOffset.x, image->ptOffset.y);
        return S_OK;
    }
    STDMETHODIMP InitializeFromWindow(HWND, POINT*, IDataObject*) override { return E_NOTIMPL; }

private:
    ~DragDropHelper() = default;
    std::atomic<ULONG> m_refs{1};
};

// No aggregation. QueryInterface adds the caller's reference and the creation reference is then
// dropped, so a failed ask deletes the helper.
HRESULT CreateDragDropHelper(IUnknown* outer, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    auto* helper = new DragDropHelper;
    const HRESULT hr = static_cast<IDropTargetHelper*>(helper)->QueryInterface(iid, object);
    static_cast<IDropTargetHelper*>(helper)->Release();
    return hr;
}

// Its static instance registers the factory as the program starts.
struct Registration
{
    Registration() { platform::com::RegisterBuiltinClass(CLSID_DragDropHelper, &CreateDragDropHelper); }
} g_registration;
} // namespace

// A medium with an owner hands its block back to that owner rather than freeing it; the medium is
// then emptied, so a second call does nothing.
void ReleaseStgMedium(STGMEDIUM* medium)
{
    if (!medium)
        return;
    if (medium->pUnkForRelease)
        medium->pUnkForRelease->Release();
    else if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal)
        GlobalFree(medium->hGlobal);
    *medium = STGMEDIUM{TYMED_NULL, nullptr, nullptr};
}

// Runs the whole drag before it returns; outside the user-interface thread, or with no
// QApplication, it fails without touching the objects.
HRESULT DoDragDrop(IDataObject* data, IDropSource* source, DWORD allowed, DWORD* effect)
{
    if (!data || !source || !effect)
        return E_INVALIDARG;
    *effect = DROPEFFECT_NONE;
    if (!platform::window::IsUserInterfaceThread() || !QApplication::instance())
        return E_UNEXPECTED;
    // The objects live until the drag is over, whatever the target does with them meanwhile.
    data->AddRef();
    // The source is only held; the drag loop decides when the drag ends.
    source->AddRef();
    // Owned here until a QDrag takes it; on the hook path it is deleted when this call returns.
    auto mime = std::make_unique<QMimeData>();
    Export(data, *mime);
    AddFilesAsText(*mime);
    DWORD taken = DROPEFFECT_NONE;
    // A copy of the hook is called, and its answer is masked with what the source allows.
    if (auto hook = g_dragHook)
        taken = hook(*mime, allowed) & allowed;
    else
    {
        // QDrag needs an object to belong to: the widget under the cursor, else the active window,
        // else the application.
        QObject* from = QApplication::widgetAt(QCursor::pos());
        if (!from)
            from = QApplication::activeWindow();
        if (!from)
            from = QApplication::instance();
        // The drag is Qt's to delete: on X11 a target asks for the data after the drop, once the drag loop
        // is over, and Qt keeps the drag and its data until the target says it is done.
        auto* drag = new QDrag(from);
        // The picture set through InitializeFromBitmap, when there is one.
        if (DataObject* ours = Ours(data); ours && !ours->dragImage.isNull())
        {
            drag->setPixmap(QPixmap::fromImage(ours->dragImage));
            drag->setHotSpot(ours->dragHotSpot);
        }
        drag->setMimeData(mime.release());
        // exec blocks until the drop or cancel; the default action is the first allowed in the
        // order copy, move, link.
        taken = FromQt(drag->exec(ToQt(allowed), OneAction(allowed))) & allowed;
    }
    source->Release();
    data->Release();
    *effect = taken;
    // A drag where nothing was taken counts as cancelled.
    return taken == DROPEFFECT_NONE ? DRAGDROP_S_CANCEL : DRAGDROP_S_DROP;
}

// The widget work runs through CallOnUiThread, as g_targets and widgets belong to that thread;
// with no widget for the window the result stays DRAGDROP_E_INVALIDHWND.
HRESULT RegisterDragDrop(HWND window, IDropTarget* target)
{
    if (!target)
        return E_INVALIDARG;
    HRESULT hr = DRAGDROP_E_INVALIDHWND;
    platform::window::CallOnUiThread(
        [&]
        {
            QWidget* widget = IsWindow(window) ? platform::window::HostWidgetOf(window) : nullptr;
            if (!widget)
                return;
            auto it = g_targets.find(window);
            // An entry whose filter went with its widget is null here and is replaced.
            if (it != g_targets.end() && it->second)
            {
                hr = DRAGDROP_E_ALREADYREGISTERED;
                return;
            }
            // The widget owns the filter through its parent.
            auto* filter = new DropFilter(target, widget);
            widget->installEventFilter(filter);
            widget->setAcceptDrops(true);
            g_targets[window] = filter;
            hr = S_OK;
        });
    return hr;
}

// The entry is removed even when its filter is already gone, but then the window counts as not
// registered.
HRESULT RevokeDragDrop(HWND window)
{
    HRESULT hr = DRAGDROP_E_NOTREGISTERED;
    platform::window::CallOnUiThread(
        [&]
        {
            auto it = g_targets.find(window);
            if (it == g_targets.end())
                return;
            QPointer<DropFilter> filter = it->second;
            g_targets.erase(it);
            if (!filter)
                return;
            if (auto* widget = qobject_cast<QWidget*>(filter->parent()))
                widget->setAcceptDrops(false);
            // Deleting the filter ends a pending drag's data and releases the target.
            delete filter.data();
            hr = S_OK;
        });
    return hr;
}

// index 0xFFFFFFFF gives the number of names; a null buffer gives the name's length without its
// zero; size 0 gives 0.
UINT DragQueryFileA(HDROP drop, UINT index, LPSTR buffer, UINT size)
{
    const auto block = reinterpret_cast<HGLOBAL>(drop);
    const auto* p = static_cast<const BYTE*>(GlobalLock(block));
    if (!p)
        return 0;
    std::vector<std::string> names;
    const bool read = ReadDropFiles(p, GlobalSize(block), names);
    GlobalUnlock(block);
    if (!read)
        return 0;
    if (index == 0xFFFFFFFFu)
        return static_cast<UINT>(names.size());
    if (index >= names.size())
        return 0;
    const std::string& name = names[index];
    if (!buffer)
        return static_cast<UINT>(name.size());
    if (size == 0)
        return 0;
    return static_cast<UINT>(platform::CopyTruncated(buffer, size, name));
}

// The HDROP is the global block itself.
void DragFinish(HDROP drop)
{
    GlobalFree(reinterpret_cast<HGLOBAL>(drop));
}

namespace platform::shell
{
// An empty object of our own; the reference of creation is dropped after QueryInterface, so only
// the caller's remains.
HRESULT CreateDataObject(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    auto* data = new DataObject;
    const HRESULT hr = data->QueryInterface(iid, object);
    data->Release();
    return hr;
}

// CF_HDROP is the URI list; a registered format "Foo" becomes "application/x-Foo"; a format
// without a registered name gives "", which SetData and Find refuse.
std::string MimeTypeOfFormat(CLIPFORMAT format)
{
    if (format == CF_HDROP)
        return kUriList;
    char name[256];
    const int length = GetClipboardFormatNameA(format, name, sizeof name);
    return length > 0 ? "application/x-" + std::string(name, static_cast<std::size_t>(length))
                      : std::string();
}

// An empty function brings back the QDrag path.
void SetDragHook(std::function<DWORD(const QMimeData& data, DWORD allowed)> hook)
{
    g_dragHook = std::move(hook);
}
} // namespace platform::shell

// --- the class library ------------------------------------------------------------------------------------

COleDataObject::~COleDataObject()
{
    // Lets the object go as Release would.
    Release();
}

// The object held before is let go first.
void COleDataObject::Attach(IDataObject* data, BOOL autoRelease)
{
    Release();
    m_lpDataObject = data;
    m_bAutoRelease = autoRelease;
}

// Hands the object back without releasing it.
IDataObject* COleDataObject::Detach()
{
    IDataObject* data = m_lpDataObject;
    m_lpDataObject = nullptr;
    return data;
}

// Detaches first, and releases only when the object was attached with auto-release.
void COleDataObject::Release()
{
    if (IDataObject* data = Detach(); data && m_bAutoRelease)
        data->Release();
}

// A given FORMATETC still has its format replaced by `format`; only S_OK counts as available.
BOOL COleDataObject::IsDataAvailable(CLIPFORMAT format, FORMATETC* formatEtc)
{
    if (!m_lpDataObject)
        return FALSE;
    FORMATETC asked =
        formatEtc ? *formatEtc : FORMATETC{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    asked.cfFormat = format;
    return m_lpDataObject->QueryGetData(&asked) == S_OK;
}

// The block returned is always the caller's to free: handed over as it came when the medium has no
// owner, copied otherwise.
HGLOBAL COleDataObject::GetGlobalData(CLIPFORMAT format, FORMATETC* formatEtc)
{
    if (!m_lpDataObject)
        return nullptr;
    FORMATETC asked =
        formatEtc ? *formatEtc : FORMATETC{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    asked.cfFormat = format;
    STGMEDIUM medium{};
    if (FAILED(m_lpDataObject->GetData(&asked, &medium)))
        return nullptr;
    if (!medium.pUnkForRelease)
        return medium.hGlobal;
    // The block belongs to another object: the caller gets a copy of its own.
    HGLOBAL copy = nullptr;
    if (const void* p = GlobalLock(medium.hGlobal))
    {
        const std::size_t size = GlobalSize(medium.hGlobal);
        // When the copy cannot be made the caller gets null.
        copy = GlobalAlloc(GMEM_MOVEABLE, size);
        if (void* q = GlobalLock(copy))
        {
            std::memcpy(q, p, size);
            GlobalUnlock(copy);
        }
        GlobalUnlock(medium.hGlobal);
    }
    ReleaseStgMedium(&medium);
    return copy;
}

namespace
{
/// The drop source of the class library's drags: the desktop's drag loop decides, so it only agrees.
class DefaultDropSource final : public IDropSource
{
public:
    // No AddRef: the count does nothing for an object on the stack.
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDropSource)
        {
            *object = static_cast<IDropSource*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the stack of the drag.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // Escape cancels; with neither the left nor the right button held the drag drops; otherwise it
    // goes on.
    STDMETHODIMP QueryContinueDrag(BOOL escapePressed, DWORD keyState) override
    {
        if (escapePressed)
            return DRAGDROP_S_CANCEL;
        return (keyState & (MK_LBUTTON | MK_RBUTTON)) ? S_OK : DRAGDROP_S_DROP;
    }
    STDMETHODIMP GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
};
} // namespace

// m_data stays null when no object could be made; every member checks it.
COleDataSource::COleDataSource()
{
    platform::shell::CreateDataObject(IID_IDataObject, reinterpret_cast<void**>(&m_data));
}

COleDataSource::~COleDataSource()
{
    if (m_data)
        m_data->Release();
}

// The block is always taken over: SetData keeps a copy and frees it on success, and on failure it
// is freed here.
void COleDataSource::CacheGlobalData(CLIPFORMAT format, HGLOBAL block, FORMATETC* formatEtc)
{
    FORMATETC given =
        formatEtc ? *formatEtc : FORMATETC{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    given.cfFormat = format;
    STGMEDIUM medium{TYMED_HGLOBAL, block, nullptr};
    if (!m_data || FAILED(m_data->SetData(&given, &medium, TRUE)))
        GlobalFree(block); // the block is ours whatever becomes of it
}

// Without a source the fallback on this stack is used; its counting does nothing, so the drag may
// add and drop references freely. Anything but DRAGDROP_S_DROP gives DROPEFFECT_NONE.
DROPEFFECT COleDataSource::DoDragDrop(DWORD allowed, LPCRECT, IDropSource* source)
{
    if (!m_data)
        return DROPEFFECT_NONE;
    DefaultDropSource fallback;
    DWORD effect = DROPEFFECT_NONE;
    if (::DoDragDrop(m_data, source ? source : &fallback, allowed, &effect) != DRAGDROP_S_DROP)
        return DROPEFFECT_NONE;
    return effect;
}

/// The drop target a COleDropTarget registers: it turns the steps into calls of its virtual operations,
/// with client coordinates and a view of the data.
class COleDropTarget::Target final : public IDropTarget
{
public:
    explicit Target(COleDropTarget& owner) : m_owner(owner) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDropTarget)
        {
            *object = static_cast<IDropTarget*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Owned by the COleDropTarget, which revokes it before it goes.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    // A reference is taken before attaching, and DragLeave or Drop lets m_data go again.
    STDMETHODIMP DragEnter(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) override
    {
        if (!effect)
            return E_INVALIDARG;
        if (data)
            data->AddRef();
        m_data.Attach(data);
        *effect &= m_owner.OnDragEnter(Window(), &m_data, keyState, Client(point));
        return S_OK;
    }
    // Uses the data attached at the enter.
    STDMETHODIMP DragOver(DWORD keyState, POINTL point, DWORD* effect) override
    {
        if (!effect)
            return E_INVALIDARG;
        *effect &= m_owner.OnDragOver(Window(), &m_data, keyState, Client(point));
        return S_OK;
    }
    STDMETHODIMP DragLeave() override
    {
        m_owner.OnDragLeave(Window());
        m_data.Release();
        return S_OK;
    }
    // The owner is asked once more at the drop point; a drop with no effect is reported to the
    // owner as a leave, and OnDrop returning FALSE gives DROPEFFECT_NONE.
    STDMETHODIMP Drop(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) override
    {
        if (!effect)
            return E_INVALIDARG;
        if (data)
            data->AddRef();
        m_data.Attach(data);
        // The effect of the drop is the one the target would take at this point.
        DROPEFFECT taken = *effect & m_owner.OnDragOver(Window(), &m_data, keyState, Client(point));
        if (taken != DROPEFFECT_NONE)
        {
            if (!m_owner.OnDrop(Window(), &m_data, taken, Client(point)))
                taken = DROPEFFECT_NONE;
        }
        else
            m_owner.OnDragLeave(Window());
        m_data.Release();
        *effect = taken;
        return S_OK;
    }

private:
    CWnd* Window() const { return CWnd::FromHandle(m_owner.m_hWnd); }
    // Screen points from the drag become client points of the registered window.
    CPoint Client(POINTL point) const
    {
        POINT p{point.x, point.y};
        ScreenToClient(m_owner.m_hWnd, &p);
        return CPoint(p);
    }

    COleDropTarget& m_owner;
    COleDataObject m_data;
};

// Owned by this object and deleted in the destructor once the window is revoked.
COleDropTarget::COleDropTarget() : m_target(new Target(*this)) {}

COleDropTarget::~COleDropTarget()
{
    Revoke();
    delete m_target;
}

// One window at a time; m_hWnd is set only after a successful registration.
BOOL COleDropTarget::Register(CWnd* window)
{
    if (!window || m_hWnd || FAILED(RegisterDragDrop(window->GetSafeHwnd(), m_target)))
        return FALSE;
    m_hWnd = window->GetSafeHwnd();
    return TRUE;
}

// Does nothing when no window is registered, so a second call is harmless.
void COleDropTarget::Revoke()
{
    if (!m_hWnd)
        return;
    RevokeDragDrop(m_hWnd);
    m_hWnd = nullptr;
}

// By default drops are refused; derived classes override these.
DROPEFFECT COleDropTarget::OnDragEnter(CWnd*, COleDataObject*, DWORD, CPoint)
{
    return DROPEFFECT_NONE;
}

DROPEFFECT COleDropTarget::OnDragOver(CWnd*, COleDataObject*, DWORD, CPoint)
{
    return DROPEFFECT_NONE;
}

BOOL COleDropTarget::OnDrop(CWnd*, COleDataObject*, DROPEFFECT, CPoint)
{
    return FALSE;
}

void COleDropTarget::OnDragLeave(CWnd*) {}
