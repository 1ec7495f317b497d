/*
 * Loads a picture from a memory block, a file or a resource, draws it into an off-screen bitmap
 * and paints the control from that bitmap. GIF data is parsed block by block: each graphic block
 * is copied into a new one-image GIF and decoded on its own, after the sizes are checked against
 * the pixel limits. A GIF of one block and any other format are decoded whole and drawn once by
 * Draw. With several frames, Draw starts a thread that renders each frame, disposes it, and waits
 * for its delay. The thread shares a gate and a draw lock with the user-interface thread, and Stop
 * closes the gate.
 */
#include "shared/faldra/PictureEx.h"

#include "platform/resources/Resources.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

namespace
{
// Off-screen bitmaps larger than this are refused: a damaged or hostile header must not make us allocate
// gigabytes. 16384 on a side and 128 MB of pixels hold any photo the program takes.
constexpr int kMaxSide = 16384;
constexpr long long kMaxPixels = 1LL << 25;
// The frame shown when a frame's own delay is missing or too short to see.
constexpr DWORD kDefaultFrameMs = 100;
// Marks a frame that has no graphic control extension; the animation loop checks for it before
// multiplying by ten.
constexpr UINT kNoDelay = std::numeric_limits<UINT>::max();
const BYTE kTrailer = 0x3B;

// The animation thread asks for a repaint by posting this to the control, never by a call that waits for
// the user-interface thread: that thread may be waiting for the animation thread to end.
const UINT g_frameReady = RegisterWindowMessage("CPictureEx frame ready");

// Reads a little-endian 16-bit value, as GIF stores its sizes; callers must have two bytes in
// range, e.g. 0x20 0x01 gives 288.
int Word(const BYTE* at)
{
    return at[0] | (at[1] << 8);
}

// The pixels decoding one image of a GIF takes: the decoder draws on the logical screen, and an image
// reaching beyond the screen can only make that larger. Beyond the side limit it counts as too many.
long long DecodedPixels(int screenWidth, int screenHeight, SIZE offset, SIZE size)
{
    // Example: a 100x100 screen and an image at x 90 that is 20 wide give a width of 110.
    const long long width = std::max<long long>(screenWidth, static_cast<long long>(offset.cx) + size.cx);
    const long long height = std::max<long long>(screenHeight, static_cast<long long>(offset.cy) + size.cy);
    // Testing each side first keeps the product from overflowing and from passing two huge sides
    // that happen to multiply to little.
    if (width > kMaxSide || height > kMaxSide)
        return kMaxPixels + 1;
    return width * height;
}

RECT Intersect(const RECT& a, const RECT& b)
{
    // The clamps below turn a non-overlap into a zero-size rectangle at the meeting corner rather
    // than a negative one, so Empty and width arithmetic stay sane.
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

bool Empty(const RECT& r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

/// Frees a memory DC and the bitmap drawn into it (the DC gets its first bitmap back before it goes), and
/// clears the three handles.
void FreeMemoryDC(HDC& dc, HBITMAP& bitmap, HGDIOBJ& oldBitmap)
{
    if (dc)
    {
        // GDI will not delete a bitmap still selected into a DC, so the original bitmap goes back
        // in before the DC is deleted.
        SelectObject(dc, oldBitmap);
        DeleteDC(dc);
    }
    if (bitmap)
        DeleteObject(bitmap);
    dc = nullptr;
    bitmap = nullptr;
    oldBitmap = nullptr;
}
} // namespace

BEGIN_MESSAGE_MAP(CPictureEx, CStatic)
ON_WM_DESTROY()
ON_WM_PAINT()
ON_REGISTERED_MESSAGE(g_frameReady, OnFrameReady)
END_MESSAGE_MAP()

struct CPictureEx::AnimationGate
{
    // The exit event is manual-reset and starts unsignalled, so once Stop sets it every later wait
    // of the thread returns at once.
    explicit AnimationGate(CPictureEx* owner)
        : control(owner), exitEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr))
    {
    }
    ~AnimationGate()
    {
        if (exitEvent)
            CloseHandle(exitEvent);
    }
    AnimationGate(const AnimationGate&) = delete;
    AnimationGate& operator=(const AnimationGate&) = delete;

    /// Held by the thread whenever it touches the control; the control closes the gate under it.
    std::mutex lock;
    // Only Stop sets this to false, and only while holding the lock; the thread checks it under
    // the same lock before every touch of the control.
    bool open = true;
    CPictureEx* const control;
    /// Cuts a frame's delay short when the gate closes.
    const HANDLE exitEvent;
};

CPictureEx::CPictureEx() = default;

// UnLoad closes the gate and frees the COM pictures and GDI objects; the animation thread, if any,
// ends on its own afterwards.
CPictureEx::~CPictureEx()
{
    UnLoad();
}

BOOL CPictureEx::Load(HGLOBAL data, DWORD size)
{
    // Clearing first means a failed load leaves the control empty rather than showing the old
    // picture.
    UnLoad();
    auto* bytes = static_cast<const BYTE*>(GlobalLock(data));
    if (!bytes)
        return FALSE;
    BOOL loaded = FALSE;
    // A size beyond the block would have the parser read past it.
    if (size > 0 && size <= GlobalSize(data))
    {
        m_nDataSize = size;
        // The parse pointers point into the locked block and are valid only until GlobalUnlock
        // below, which is why they are cleared right after it.
        m_pRawData = bytes;
        // Six bytes cover the signature and version; the 13-byte check further down adds the
        // logical screen descriptor.
        const bool gif = size >= 6 && std::memcmp(bytes, "GIF", 3) == 0 &&
                         (std::memcmp(bytes + 3, "87a", 3) == 0 || std::memcmp(bytes + 3, "89a", 3) == 0);
        if (!gif)
            loaded = LoadSinglePicture(data, 0, 0);
        else if (size >= 13)
        {
            m_bIsGIF = TRUE;
            m_pGIFHeader = bytes;
            m_pGIFLSDescriptor = bytes + 6;
            const int width = Word(bytes + 6);
            const int height = Word(bytes + 8);
            // The global colour table holds 3 bytes for each of 2^(N+1) entries, N being the low
            // three bits of the packed byte; e.g. a packed byte with bit 7 set and N = 7 gives 768
            // bytes.
            m_nGlobalCTSize = (bytes[10] & 0x80) ? 3u * (1u << ((bytes[10] & 7) + 1)) : 0u;
            loaded = LoadGif(data, width, height);
        }
    }
    GlobalUnlock(data);
    m_pRawData = m_pGIFHeader = m_pGIFLSDescriptor = nullptr;
    if (!loaded)
        UnLoad();
    return loaded;
}

BOOL CPictureEx::LoadGif(HGLOBAL data, int width, int height)
{
    // A few bytes of header can claim a screen and frames of any size, and every frame is decoded before
    // it is shown: the sizes are checked before anything is decoded, and all the frames of an animation
    // together may hold no more pixels than one still picture.
    if (DecodedPixels(width, height, SIZE{}, SIZE{}) > kMaxPixels)
        return FALSE;
    // The first pass only counts graphic blocks, so a single-image GIF can be decoded whole
    // instead of frame by frame.
    ResetDataPointer();
    int graphicBlocks = 0;
    while (SkipNextGraphicBlock())
        ++graphicBlocks;
    if (graphicBlocks == 0)
        return FALSE;
    if (graphicBlocks == 1)
    {
        // The picture of a GIF is its image's own rectangle, which need not cover the whole screen.
        ResetDataPointer();
        UINT length = 0;
        UINT delay = 0;
        UINT disposal = 0;
        // The block is built only to read the image rectangle for m_singleOffset and m_singleSize;
        // the whole file is decoded below.
        HGLOBAL block = GetNextGraphicBlock(&length, &delay, &m_singleSize, &m_singleOffset, &disposal);
        if (!block)
            return FALSE;
        GlobalFree(block);
        if (DecodedPixels(width, height, m_singleOffset, m_singleSize) > kMaxPixels)
            return FALSE;
        return LoadSinglePicture(data, width, height);
    }

    ResetDataPointer();
    // The second pass adds up what every frame would take to decode before any is decoded, so a
    // file of many large frames is refused up front.
    long long pixels = 0;
    for (;;)
    {
        TFrame frame;
        UINT length = 0;
        HGLOBAL block = GetNextGraphicBlock(&length, &frame.m_nDelay, &frame.m_frameSize,
                                            &frame.m_frameOffset, &frame.m_nDisposal);
        if (!block)
            break;
        GlobalFree(block);
        pixels += DecodedPixels(width, height, frame.m_frameOffset, frame.m_frameSize);
        if (pixels > kMaxPixels)
            return FALSE;
    }

    ResetDataPointer();
    for (;;)
    {
        TFrame frame;
        UINT length = 0;
        HGLOBAL block = GetNextGraphicBlock(&length, &frame.m_nDelay, &frame.m_frameSize,
                                            &frame.m_frameOffset, &frame.m_nDisposal);
        if (!block)
            break;
        IStream* stream = nullptr;
        // Passing TRUE makes the stream own the block, so Release frees it; only when the stream
        // was not created is the block freed here.
        if (CreateStreamOnHGlobal(block, TRUE, &stream) != S_OK)
        {
            GlobalFree(block);
            continue;
        }
        const HRESULT hr = OleLoadPicture(stream, static_cast<LONG>(length), FALSE, IID_IPicture,
                                          reinterpret_cast<void**>(&frame.m_pPicture));
        stream->Release();
        // A frame that does not decode is dropped and the rest still play.
        if (SUCCEEDED(hr) && frame.m_pPicture)
            m_arrFrames.push_back(frame);
    }
    if (m_arrFrames.empty())
        return FALSE;
    return PrepareDC(width, height);
}

BOOL CPictureEx::LoadSinglePicture(HGLOBAL data, int width, int height)
{
    IStream* stream = nullptr;
    // FALSE leaves the block with the caller, which frees it after Load returns.
    if (CreateStreamOnHGlobal(data, FALSE, &stream) != S_OK)
        return FALSE;
    const HRESULT hr = OleLoadPicture(stream, static_cast<LONG>(m_nDataSize), FALSE, IID_IPicture,
                                      reinterpret_cast<void**>(&m_pPicture));
    stream->Release();
    if (FAILED(hr) || !m_pPicture)
    {
        m_pPicture = nullptr;
        return FALSE;
    }
    if (!m_bIsGIF)
    {
        OLE_XSIZE_HIMETRIC hmWidth = 0;
        OLE_YSIZE_HIMETRIC hmHeight = 0;
        m_pPicture->get_Width(&hmWidth);
        m_pPicture->get_Height(&hmHeight);
        HDC dc = ::GetDC(m_hWnd);
        if (!dc)
            return FALSE;
        // HIMETRIC units are hundredths of a millimetre, 2540 to the inch; e.g. 5080 at 96 dots
        // per inch gives 192 pixels.
        width = MulDiv(hmWidth, GetDeviceCaps(dc, LOGPIXELSX), 2540);
        height = MulDiv(hmHeight, GetDeviceCaps(dc, LOGPIXELSY), 2540);
        ::ReleaseDC(m_hWnd, dc);
    }
    return PrepareDC(width, height);
}

BOOL CPictureEx::Load(LPCSTR fileName)
{
    UnLoad();
    if (!fileName)
        return FALSE;
    std::ifstream file(fileName, std::ios::binary | std::ios::ate);
    if (!file)
        return FALSE;
    const std::streamoff size = file.tellg();
    // OleLoadPicture takes the length as a LONG, so a larger file is refused here instead of being
    // truncated.
    if (size <= 0 || size > std::numeric_limits<LONG>::max())
        return FALSE;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<std::size_t>(size));
    if (!block)
        return FALSE;
    file.seekg(0);
    const bool read = static_cast<bool>(file.read(static_cast<char*>(GlobalLock(block)), size));
    GlobalUnlock(block);
    const BOOL loaded = read && Load(block, static_cast<DWORD>(size));
    GlobalFree(block);
    return loaded;
}

BOOL CPictureEx::Load(LPCSTR name, LPCSTR type)
{
    UnLoad();
    HINSTANCE module = AfxGetResourceHandle();
    HRSRC resource = FindResource(module, name, type);
    if (!resource)
        return FALSE;
    const DWORD size = SizeofResource(module, resource);
    const void* bytes = LockResource(LoadResource(module, resource));
    if (!bytes || size == 0)
        return FALSE;
    // Load needs a global block it can lock and measure with GlobalSize, so the resource bytes are
    // copied into one.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block)
        return FALSE;
    std::memcpy(GlobalLock(block), bytes, size);
    GlobalUnlock(block);
    const BOOL loaded = Load(block, size);
    GlobalFree(block);
    return loaded;
}

void CPictureEx::ResetDataPointer()
{
    // The first block follows the 6-byte signature, the 7-byte logical screen descriptor and the
    // global colour table.
    m_nCurrOffset = 13 + m_nGlobalCTSize;
}

CPictureEx::GIFBlockTypes CPictureEx::GetNextBlock() const
{
    // Past the end counts as unknown, which makes every parse loop stop.
    if (!m_pRawData || m_nCurrOffset >= m_nDataSize)
        return BLOCK_UNKNOWN;
    switch (m_pRawData[m_nCurrOffset])
    {
    case 0x21:
        if (m_nCurrOffset + 1 >= m_nDataSize)
            return BLOCK_UNKNOWN;
        switch (m_pRawData[m_nCurrOffset + 1])
        {
        case 0xFF:
            return BLOCK_APPEXT;
        case 0xFE:
            return BLOCK_COMMEXT;
        case 0xF9:
            return BLOCK_CONTROLEXT;
        case 0x01:
            return BLOCK_PLAINTEXT;
        default:
            return BLOCK_UNKNOWN;
        }
    case 0x2C:
        return BLOCK_IMAGE;
    case 0x3B:
        return BLOCK_TRAILER;
    default:
        return BLOCK_UNKNOWN;
    }
}

// Walks the chain of length-prefixed sub-blocks up to the zero-length terminator; e.g. bytes 3, x,
// x, x, 0 give 5.
int CPictureEx::GetSubBlocksLen(UINT offset) const
{
    long long length = 0;
    // The position is a long long, so a length byte added near the top of the UINT range cannot
    // wrap back inside the data.
    for (long long at = offset; at < m_nDataSize;)
    {
        const UINT blockLength = m_pRawData[at];
        length += blockLength + 1;
        at += blockLength + 1;
        if (blockLength == 0)
            return at <= m_nDataSize && length <= std::numeric_limits<int>::max() ? static_cast<int>(length)
                                                                                  : -1;
    }
    return -1;
}

int CPictureEx::GetNextBlockLen() const
{
    long long length = -1;
    auto withSubBlocks = [&](UINT head)
    {
        const long long start = static_cast<long long>(m_nCurrOffset) + head;
        if (start >= m_nDataSize)
            return -1LL;
        const int chain = GetSubBlocksLen(static_cast<UINT>(start));
        return chain < 0 ? -1LL : head + static_cast<long long>(chain);
    };
    switch (GetNextBlock())
    {
    case BLOCK_APPEXT:
        // 14 covers the introducer, the label, the size byte and the 11-byte application block
        // before the sub-blocks.
        length = withSubBlocks(14);
        break;
    case BLOCK_COMMEXT:
        length = withSubBlocks(2);
        break;
    case BLOCK_CONTROLEXT:
        // The graphic control extension has a fixed length: introducer, label, size, packed byte,
        // 2-byte delay, transparent index and terminator.
        length = 8;
        break;
    case BLOCK_PLAINTEXT:
        // 15 covers the introducer, the label, the size byte and the 12-byte plain-text header.
        length = withSubBlocks(15);
        break;
    case BLOCK_IMAGE:
        // The packed byte at +9 must be in range before it is read to size the local colour table.
        if (static_cast<long long>(m_nCurrOffset) + 10 <= m_nDataSize)
        {
            const BYTE packed = m_pRawData[m_nCurrOffset + 9];
            const UINT colourTable = (packed & 0x80) ? 3u * (1u << ((packed & 7) + 1)) : 0u;
            // 11 covers the 10-byte image descriptor and the LZW minimum code size byte that comes
            // before the image data.
            length = withSubBlocks(11 + colourTable);
        }
        break;
    case BLOCK_TRAILER:
        length = 1;
        break;
    case BLOCK_UNKNOWN:
        break;
    }
    // A block that does not end inside the data ends the parse.
    if (length <= 0 || static_cast<long long>(m_nCurrOffset) + length > m_nDataSize)
        return -1;
    return static_cast<int>(length);
}

BOOL CPictureEx::SkipNextBlock()
{
    const int length = GetNextBlockLen();
    if (length <= 0)
        return FALSE;
    m_nCurrOffset += static_cast<UINT>(length);
    return TRUE;
}

bool CPictureEx::SkipAppAndCommentExtensions()
{
    for (GIFBlockTypes type = GetNextBlock(); type == BLOCK_APPEXT || type == BLOCK_COMMEXT;
         type = GetNextBlock())
        if (!SkipNextBlock())
            return false;
    return true;
}

// Does the same walk as GetNextGraphicBlock without copying anything, so LoadGif can count the
// frames cheaply.
BOOL CPictureEx::SkipNextGraphicBlock()
{
    if (!m_pRawData)
        return FALSE;
    if (!SkipAppAndCommentExtensions())
        return FALSE;
    // Extensions may sit between the control extension and the image as well as before it.
    if (GetNextBlock() == BLOCK_CONTROLEXT && (!SkipNextBlock() || !SkipAppAndCommentExtensions()))
        return FALSE;
    const GIFBlockTypes type = GetNextBlock();
    if (type != BLOCK_IMAGE && type != BLOCK_PLAINTEXT)
        return FALSE;
    return SkipNextBlock();
}

HGLOBAL CPictureEx::GetNextGraphicBlock(UINT* blockLen, UINT* delay, SIZE* blockSize, SIZE* blockOffset,
                                        UINT* disposal)
{
    if (!m_pRawData)
        return nullptr;
    *delay = kNoDelay;
    *disposal = 0;
    *blockSize = SIZE{};
    *blockOffset = SIZE{};
    if (!SkipAppAndCommentExtensions())
        return nullptr;
    // The copy starts here, after the leading extensions, so it includes the control extension and
    // anything up to the image.
    const UINT start = m_nCurrOffset;
    if (GetNextBlock() == BLOCK_CONTROLEXT)
    {
        if (GetNextBlockLen() <= 0)
            return nullptr;
        const BYTE* control = m_pRawData + m_nCurrOffset;
        *disposal = (control[3] >> 2) & 7;
        *delay = static_cast<UINT>(Word(control + 4));
        if (!SkipNextBlock() || !SkipAppAndCommentExtensions())
            return nullptr;
    }
    const GIFBlockTypes type = GetNextBlock();
    if (type != BLOCK_IMAGE && type != BLOCK_PLAINTEXT)
        return nullptr;
    if (GetNextBlockLen() <= 0)
        return nullptr;
    if (type == BLOCK_IMAGE)
    {
        const BYTE* image = m_pRawData + m_nCurrOffset;
        *blockOffset = SIZE{Word(image + 1), Word(image + 3)};
        *blockSize = SIZE{Word(image + 5), Word(image + 7)};
    }
    if (!SkipNextBlock())
        return nullptr;

    // Every frame carries the original header and global colour table, so it decodes as a valid
    // one-image GIF; e.g. a 768-byte table gives a 781-byte header.
    const UINT header = 13 + m_nGlobalCTSize;
    const UINT body = m_nCurrOffset - start;
    // The extra byte holds the trailer that ends the copied GIF.
    const UINT length = header + body + 1;
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, length);
    auto* out = static_cast<BYTE*>(GlobalLock(block));
    if (!out)
    {
        if (block)
            GlobalFree(block);
        return nullptr;
    }
    std::memcpy(out, m_pRawData, header);
    std::memcpy(out + header, m_pRawData + start, body);
    out[header + body] = kTrailer;
    GlobalUnlock(block);
    *blockLen = length;
    return block;
}

BOOL CPictureEx::PrepareDC(int width, int height)
{
    // The same limits as DecodedPixels, applied again to the size the bitmap will really have,
    // including one taken from a non-GIF picture.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        static_cast<long long>(width) * height > kMaxPixels)
        return FALSE;
    if (m_hWnd)
        SetWindowPos(nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
    HDC window = ::GetDC(m_hWnd);
    if (!window)
        return FALSE;
    m_hMemDC = CreateCompatibleDC(window);
    // The bitmap is made compatible with the window DC; a bitmap made from a fresh memory DC would
    // be monochrome.
    if (m_hMemDC)
        m_hBitmap = CreateCompatibleBitmap(window, width, height);
    ::ReleaseDC(m_hWnd, window);
    if (!m_hBitmap)
    {
        if (m_hMemDC)
            DeleteDC(m_hMemDC);
        m_hMemDC = nullptr;
        return FALSE;
    }
    m_hOldBitmap = SelectObject(m_hMemDC, m_hBitmap);
    m_nPictureWidth = width;
    m_nPictureHeight = height;
    m_clrBackground = GetSysColor(COLOR_BTNFACE);
    const RECT all{0, 0, width, height};
    FillRect(m_hMemDC, &all, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_MENU + 1)));
    // Draw, OnPaint and SetBkColor do nothing until this is set.
    m_bIsInitialized = TRUE;
    return TRUE;
}

BOOL CPictureEx::RenderPicture(IPicture* picture, const SIZE& offset, const SIZE& size)
{
    if (!picture || size.cx <= 0 || size.cy <= 0)
        return FALSE;
    // The frame's full rectangle on the screen; it may start at a negative offset or run past the
    // bitmap.
    const RECT full{offset.cx, offset.cy, offset.cx + size.cx, offset.cy + size.cy};
    // Only the part inside the picture is drawn, with the matching part of the frame as the source.
    const RECT shown = Intersect(full, RECT{0, 0, m_nPictureWidth, m_nPictureHeight});
    if (Empty(shown))
        return FALSE;
    OLE_XSIZE_HIMETRIC hmWidth = 0;
    OLE_YSIZE_HIMETRIC hmHeight = 0;
    picture->get_Width(&hmWidth);
    picture->get_Height(&hmHeight);
    // Maps a picture x to the matching HIMETRIC source x in proportion; e.g. a 20-pixel frame at x
    // -10 shown from x 0 starts half-way across the source.
    auto sourceX = [&](LONG x)
    { return std::lround(static_cast<double>(hmWidth) * (x - full.left) / size.cx); };
    // HIMETRIC runs upwards, so a y counted from the top is subtracted from the height, and the
    // source height passed to Render comes out negative.
    auto sourceY = [&](LONG y)
    { return hmHeight - std::lround(static_cast<double>(hmHeight) * (y - full.top) / size.cy); };
    const LONG left = sourceX(shown.left);
    const LONG top = sourceY(shown.top);
    return SUCCEEDED(picture->Render(m_hMemDC, shown.left, shown.top, shown.right - shown.left,
                                     shown.bottom - shown.top, left, top, sourceX(shown.right) - left,
                                     sourceY(shown.bottom) - top, nullptr));
}

BOOL CPictureEx::Draw()
{
    if (!m_bIsInitialized)
        return FALSE;
    if (!m_arrFrames.empty())
    {
        // The gate lives until Stop, so a second Draw while the thread runs finds it.
        if (!m_gate)
        {
            // The heap copy of the shared pointer carries a reference to the thread through the
            // void* argument; the thread takes it over and deletes the copy.
            m_gate = std::make_shared<AnimationGate>(this);
            m_bIsPlaying = TRUE;
            auto* shared = new std::shared_ptr<AnimationGate>(m_gate);
            unsigned id = 0;
            const UINT_PTR thread = _beginthreadex(nullptr, 0, _ThreadAnimation, shared, 0, &id);
            // The thread handle is not kept: nothing ever waits on the thread.
            if (thread)
                CloseHandle(reinterpret_cast<HANDLE>(thread));
            else
            {
                delete shared;
                m_gate.reset();
                m_bIsPlaying = FALSE;
            }
        }
        // Starting an animation returns FALSE whether or not a thread started; frames reach the
        // screen through RequestRepaint.
        return FALSE;
    }
    BOOL drawn = FALSE;
    {
        std::lock_guard lock(m_drawLock);
        // A one-frame GIF is drawn at its image rectangle on the screen-sized bitmap; any other
        // picture fills the whole bitmap.
        drawn = m_bIsGIF ? RenderPicture(m_pPicture, m_singleOffset, m_singleSize)
                         : RenderPicture(m_pPicture, SIZE{0, 0}, SIZE{m_nPictureWidth, m_nPictureHeight});
    }
    if (!drawn)
        return FALSE;
    // FALSE skips erasing the background, which the bitmap copy in OnPaint covers.
    Invalidate(FALSE);
    return TRUE;
}

void CPictureEx::Stop()
{
    m_bIsPlaying = FALSE;
    if (!m_gate)
        return;
    {
        // At most a frame being drawn into the off-screen bitmap holds the gate; after it the thread no
        // longer touches the frames and bitmaps that UnLoad and the destructor release right after.
        std::lock_guard lock(m_gate->lock);
        // Taking the lock waits for at most the current frame's drawing or disposing to finish.
        m_gate->open = false;
    }
    // Wakes the thread from its frame delay; it then sees the closed gate and returns.
    if (m_gate->exitEvent)
        SetEvent(m_gate->exitEvent);
    // The thread's own reference keeps the gate alive until the thread ends; a later Draw makes a
    // new one.
    m_gate.reset();
}

void CPictureEx::UnLoad()
{
    // The thread has to be shut out before the frames and the DCs it draws into are released.
    Stop();
    if (m_pPicture)
        m_pPicture->Release();
    m_pPicture = nullptr;
    for (TFrame& frame : m_arrFrames)
        if (frame.m_pPicture)
            frame.m_pPicture->Release();
    m_arrFrames.clear();
    FreeMemoryDC(m_hMemDC, m_hBitmap, m_hOldBitmap);
    DeleteSavedArea();
    SetRectEmpty(&m_PaintRect);
    m_nPictureWidth = m_nPictureHeight = 0;
    m_singleOffset = m_singleSize = SIZE{};
    m_nCurrFrame = m_nDataSize = m_nCurrOffset = m_nGlobalCTSize = 0;
    m_bIsGIF = FALSE;
    m_bIsPlaying = FALSE;
    m_bIsInitialized = FALSE;
    // UnLoad leaves the background white, whatever colour was set before.
    m_clrBackground = 0xFFFFFF;
}

void CPictureEx::SetBkColor(COLORREF color)
{
    if (!m_bIsInitialized)
        return;
    // The animation thread may be drawing into the bitmap at the same time, so the fill is done
    // under the draw lock.
    std::lock_guard lock(m_drawLock);
    m_clrBackground = color;
    // Covers everything drawn so far; an animation draws its next frame over it.
    FillWithBackground(RECT{0, 0, m_nPictureWidth, m_nPictureHeight});
}

void CPictureEx::SetPaintRect(const RECT* rect)
{
    if (rect)
        m_PaintRect = *rect;
    else
        SetRectEmpty(&m_PaintRect);
}

void CPictureEx::GetPaintRect(RECT* rect) const
{
    if (rect)
        *rect = m_PaintRect;
}

void CPictureEx::FillWithBackground(const RECT& rect)
{
    HBRUSH brush = CreateSolidBrush(m_clrBackground);
    FillRect(m_hMemDC, &rect, brush);
    DeleteObject(brush);
}

RECT CPictureEx::FrameRect(const TFrame& frame) const
{
    const RECT rect{frame.m_frameOffset.cx, frame.m_frameOffset.cy,
                    frame.m_frameOffset.cx + frame.m_frameSize.cx,
                    frame.m_frameOffset.cy + frame.m_frameSize.cy};
    // Clipped to the bitmap, so disposal never fills or saves outside it.
    return Intersect(rect, RECT{0, 0, m_nPictureWidth, m_nPictureHeight});
}

void CPictureEx::DeleteSavedArea()
{
    FreeMemoryDC(m_hDispMemDC, m_hDispMemBM, m_hDispOldBM);
}

void CPictureEx::DisposeFrame(const TFrame& frame)
{
    const RECT rect = FrameRect(frame);
    switch (frame.m_nDisposal)
    {
    // Disposal 2 restores the frame's area to the background colour.
    case 2:
        FillWithBackground(rect);
        break;
    // Disposal 3 puts back the area saved before the frame was drawn; the saved bitmap's origin
    // matches the top-left of the clipped frame rectangle.
    case 3:
        if (m_hDispMemDC && !Empty(rect))
            BitBlt(m_hMemDC, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                   m_hDispMemDC, 0, 0, SRCCOPY);
        DeleteSavedArea();
        break;
    default:
        break;
    }
}

// Copies the shared pointer before deleting the heap copy, so the gate stays alive while
// ThreadAnimation runs.
unsigned CPictureEx::_ThreadAnimation(void* gate)
{
    const std::shared_ptr<AnimationGate> own = *static_cast<std::shared_ptr<AnimationGate>*>(gate);
    delete static_cast<std::shared_ptr<AnimationGate>*>(gate);
    ThreadAnimation(*own);
    return 0;
}

void CPictureEx::ThreadAnimation(AnimationGate& gate)
{
    CPictureEx* const self = gate.control;
    UINT count = 0;
    {
        std::lock_guard open(gate.lock);
        if (!gate.open)
            return;
        // The frame count is read once: the frames change only in UnLoad, which closes the gate
        // first.
        count = static_cast<UINT>(self->m_arrFrames.size());
        if (count == 0)
        {
            self->m_bIsPlaying = FALSE;
            return;
        }
        if (self->m_nCurrFrame >= count)
            self->m_nCurrFrame = 0;
        std::lock_guard lock(self->m_drawLock);
        // The frame about to be drawn is disposed first, so a restart after Stop undoes what that
        // frame left behind before drawing it again.
        self->DisposeFrame(self->m_arrFrames[self->m_nCurrFrame]);
    }
    for (;;)
    {
        DWORD waitMs = kDefaultFrameMs;
        {
            // The gate lock is always taken before the draw lock; painting takes only the draw
            // lock and Stop only the gate lock, so the threads cannot deadlock.
            std::lock_guard open(gate.lock);
            if (!gate.open)
                return;
            const TFrame& frame = self->m_arrFrames[self->m_nCurrFrame];
            if (frame.m_pPicture)
            {
                BOOL drawn = FALSE;
                {
                    std::lock_guard lock(self->m_drawLock);
                    if (frame.m_nDisposal == 3)
                    {
                        // A saved area left by a stop between drawing and disposing is replaced, not leaked.
                        self->DeleteSavedArea();
                        const RECT rect = self->FrameRect(frame);
                        if (!Empty(rect))
                        {
                            // Before the frame is drawn, the area it covers is copied aside so
                            // that DisposeFrame can restore it.
                            self->m_hDispMemDC = CreateCompatibleDC(self->m_hMemDC);
                            self->m_hDispMemBM = CreateCompatibleBitmap(
                                self->m_hMemDC, rect.right - rect.left, rect.bottom - rect.top);
                            if (self->m_hDispMemDC && self->m_hDispMemBM)
                            {
                                self->m_hDispOldBM = SelectObject(self->m_hDispMemDC, self->m_hDispMemBM);
                                BitBlt(self->m_hDispMemDC, 0, 0, rect.right - rect.left,
                                       rect.bottom - rect.top, self->m_hMemDC, rect.left, rect.top, SRCCOPY);
                            }
                            else
                                self->DeleteSavedArea();
                        }
                    }
                    drawn = self->RenderPicture(frame.m_pPicture, frame.m_frameOffset, frame.m_frameSize);
                }
                if (drawn)
                    self->RequestRepaint();
            }
            // The delay of a frame without one is all ones; times ten it would overflow, so it gets the
            // default.
            if (frame.m_nDelay != kNoDelay && frame.m_nDelay >= 5)
                waitMs = static_cast<DWORD>(frame.m_nDelay) * 10;
        }
        // The wait happens outside both locks, so painting and Stop are not held up for the length
        // of the delay.
        WaitForSingleObject(gate.exitEvent, waitMs);
        std::lock_guard open(gate.lock);
        if (!gate.open)
            return;
        std::lock_guard lock(self->m_drawLock);
        self->DisposeFrame(self->m_arrFrames[self->m_nCurrFrame]);
        if (++self->m_nCurrFrame >= count)
        {
            self->m_nCurrFrame = 0;
            // After the last frame the whole bitmap goes back to the background before the
            // animation starts over.
            self->FillWithBackground(RECT{0, 0, self->m_nPictureWidth, self->m_nPictureHeight});
        }
    }
}

void CPictureEx::RequestRepaint()
{
    // One request at a time: a window that is not painted for a while gets one, not a queue full.
    HWND hwnd = m_hWnd;
    if (!hwnd)
        return;
    // The flag is set before posting and cleared again if the post fails, so a later frame can try
    // again.
    if (!m_repaintPosted.exchange(true) && !::PostMessage(hwnd, g_frameReady, 0, 0))
        m_repaintPosted = false;
}

LRESULT CPictureEx::OnFrameReady(WPARAM, LPARAM)
{
    // Cleared before invalidating, so a frame drawn during the repaint posts a new request.
    m_repaintPosted = false;
    Invalidate(FALSE);
    return 0;
}

void CPictureEx::OnPaint()
{
    // The paint DC is created even when nothing is loaded; it validates the window's update
    // region, without which Windows keeps sending WM_PAINT.
    CPaintDC dc(this);
    if (!m_bIsInitialized)
        return;
    std::lock_guard lock(m_drawLock);
    // An empty paint rectangle shows the whole picture; otherwise the chosen part is copied to the
    // control's top-left corner.
    if (IsRectEmpty(&m_PaintRect))
        BitBlt(dc.GetSafeHdc(), 0, 0, m_nPictureWidth, m_nPictureHeight, m_hMemDC, 0, 0, SRCCOPY);
    else
        BitBlt(dc.GetSafeHdc(), 0, 0, m_PaintRect.right - m_PaintRect.left,
               m_PaintRect.bottom - m_PaintRect.top, m_hMemDC, m_PaintRect.left, m_PaintRect.top, SRCCOPY);
}

void CPictureEx::OnDestroy()
{
    // The gate is closed before the window goes away, so the thread posts no more repaint requests
    // to it.
    Stop();
    Default();
}
