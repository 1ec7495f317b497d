/*
 * Tests the image-list functions and the CImageList wrapper: cutting bitmap strips into fixed-size
 * images, turning a mask colour transparent when adding or replacing, refusing bad input,
 * overlays, and icons fitted to the list's size. Each test builds its list from bitmaps or icons
 * made in memory. It draws onto a white Canvas and checks single pixels, then frees what it made.
 * Source bitmaps are deleted before drawing, so each draw reads only what the list took in when
 * the image was added.
 */
#include "platform/listview/ImageList.h"

#include "ViewTestSupport.h"

namespace
{
// Three distinct colours, so one pixel check tells image, mask and background apart. White is the
// canvas background, and blue serves as the mask colour in the strip tests.
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kWhite = RGB(255, 255, 255);

using testing_support::Canvas;

/// A strip of two 4 x 4 images: the first red with a blue corner pixel, the second blue.
HBITMAP Strip()
{
    // The whole 8 x 4 strip starts blue and only its left half is painted red, so the second image
    // stays blue throughout.
    HBITMAP strip = view_test::SolidBitmap(8, 4, kBlue);
    HDC dc = CreateCompatibleDC(nullptr);
    // GDI draws into a bitmap only while it is selected into a DC. The old object is selected back
    // before DeleteDC so the bitmap leaves the DC before it is returned.
    HGDIOBJ old = SelectObject(dc, strip);
    const RECT first{0, 0, 4, 4};
    HBRUSH red = CreateSolidBrush(kRed);
    FillRect(dc, &first, red);
    DeleteObject(red);
    // Image pixel (0,0) of the first image becomes blue, giving one masked pixel inside an
    // otherwise red image.
    SetPixel(dc, 0, 0, kBlue);
    SelectObject(dc, old);
    DeleteDC(dc);
    return strip;
}

TEST(ImageListTest, AStripIsCutIntoImagesAndTheMaskColourBecomesTransparent)
{
    HIMAGELIST list = ImageList_Create(4, 4, ILC_COLOR32 | ILC_MASK, 2, 2);
    ASSERT_NE(list, nullptr);
    HBITMAP strip = Strip();
    // The 8-pixel-wide strip yields two 4-pixel images. AddMasked returns the index of the first
    // one, 0.
    EXPECT_EQ(ImageList_AddMasked(list, strip, kBlue), 0);
    EXPECT_EQ(ImageList_GetImageCount(list), 2);
    // Adding the same strip again without a mask appends two more images at 2 and 3 and returns
    // the first index, 2.
    EXPECT_EQ(ImageList_Add(list, strip, nullptr), 2);
    DeleteObject(strip);

    Canvas canvas(20, 10, kWhite);
    // Image 0 is drawn at (2,2). Canvas (3,3) is image pixel (1,1), which is red. Canvas (2,2) is
    // image pixel (0,0), the blue corner.
    ASSERT_TRUE(ImageList_Draw(list, 0, canvas.dc(), 2, 2, ILD_NORMAL));
    EXPECT_EQ(canvas.at(3, 3), kRed);
    EXPECT_EQ(canvas.at(2, 2), kWhite); // the masked corner
    ASSERT_TRUE(ImageList_Draw(list, 1, canvas.dc(), 10, 2, ILD_NORMAL));
    EXPECT_EQ(canvas.at(11, 3), kWhite); // all blue: all transparent
    // Image 2 is the strip's blue half added with no mask bitmap. It is drawn over image 1's spot
    // at (10,2), so a blue pixel there can only come from it.
    ASSERT_TRUE(ImageList_DrawEx(list, 2, canvas.dc(), 10, 2, 0, 0, CLR_NONE, CLR_NONE, ILD_NORMAL));
    EXPECT_EQ(canvas.at(10, 2), kBlue); // added without a mask: opaque

    int cx = 0;
    int cy = 0;
    ASSERT_TRUE(ImageList_GetIconSize(list, &cx, &cy));
    EXPECT_EQ(cx, 4);
    // Removing image 0 shifts the other three down, taking the count from 4 to 3.
    EXPECT_TRUE(ImageList_Remove(list, 0));
    EXPECT_EQ(ImageList_GetImageCount(list), 3);
    // Index 5 lies beyond the three remaining images, so drawing is refused.
    EXPECT_FALSE(ImageList_Draw(list, 5, canvas.dc(), 0, 0, ILD_NORMAL));
    // Index -1 removes every image at once.
    EXPECT_TRUE(ImageList_Remove(list, -1));
    EXPECT_EQ(ImageList_GetImageCount(list), 0);
    EXPECT_TRUE(ImageList_Destroy(list));
}

TEST(ImageListTest, AnImageReplacedWithAMaskColourKeepsItsPlaceAndTheColourBecomesTransparent)
{
    // A list without ILC_MASK, as the file list's: the colour still masks, as it does when adding.
    HIMAGELIST list = ImageList_Create(4, 4, ILC_COLOR24, 0, 2);
    HBITMAP red = view_test::SolidBitmap(4, 4, kRed);
    HBITMAP strip = Strip();
    ASSERT_EQ(ImageList_Add(list, red, nullptr), 0);
    ASSERT_EQ(ImageList_Add(list, red, nullptr), 1);
    // The strip is 8 wide, yet the count stays 2 and the drawn pixels match the strip's first
    // image: red with a blue corner. Image 0 therefore takes one image's width from the strip's
    // left.
    EXPECT_TRUE(platform::listview::ReplaceImageMasked(list, 0, strip, kBlue));
    EXPECT_EQ(ImageList_GetImageCount(list), 2);
    Canvas canvas(10, 10, kWhite);
    ASSERT_TRUE(ImageList_Draw(list, 0, canvas.dc(), 0, 0, ILD_NORMAL));
    EXPECT_EQ(canvas.at(0, 0), kWhite); // the blue corner, masked
    EXPECT_EQ(canvas.at(2, 2), kRed);
    ASSERT_TRUE(ImageList_Draw(list, 1, canvas.dc(), 5, 0, ILD_NORMAL));
    EXPECT_EQ(canvas.at(5, 0), kRed); // the other image untouched

    // Index 2 is one past the last image. Together with a null list and a null bitmap, these three
    // calls are all refused.
    EXPECT_FALSE(platform::listview::ReplaceImageMasked(list, 2, strip, kBlue));
    EXPECT_FALSE(platform::listview::ReplaceImageMasked(nullptr, 0, strip, kBlue));
    EXPECT_FALSE(platform::listview::ReplaceImageMasked(list, 0, nullptr, kBlue));
    DeleteObject(red);
    DeleteObject(strip);
    ImageList_Destroy(list);
}

TEST(ImageListTest, BadInputIsRefusedWithoutHarm)
{
    // A zero image width gives no list.
    EXPECT_EQ(ImageList_Create(0, 4, ILC_COLOR32, 0, 0), nullptr);
    HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32, 0, 0);
    HBITMAP narrow = view_test::SolidBitmap(8, 16, kRed);
    // An 8-wide bitmap cannot supply even one 16-wide image, so nothing is added and -1 comes
    // back.
    EXPECT_EQ(ImageList_Add(list, narrow, nullptr), -1); // narrower than one image
    EXPECT_EQ(ImageList_Add(list, nullptr, nullptr), -1);
    EXPECT_EQ(ImageList_Add(nullptr, narrow, nullptr), -1);
    // Replacing index 0 of the still empty list is refused.
    EXPECT_FALSE(ImageList_Replace(list, 0, narrow, nullptr));
    DeleteObject(narrow);
    EXPECT_EQ(ImageList_GetImageCount(list), 0);
    EXPECT_FALSE(ImageList_Destroy(nullptr));
    ImageList_Destroy(list);
}

TEST(ImageListTest, TheObjectOwnsItsListAndTemporariesDoNot)
{
    HIMAGELIST raw = nullptr;
    {
        CImageList owner;
        ASSERT_TRUE(owner.Create(4, 4, ILC_COLOR32, 0, 1));
        // m_hImageList is the handle the owner created. FromHandle below wraps that same handle.
        raw = owner.m_hImageList;
        CImageList* temporary = CImageList::FromHandle(raw);
        ASSERT_NE(temporary, nullptr);
        EXPECT_EQ(temporary->GetSafeHandle(), raw);
        // A null handle gives a null pointer rather than a wrapper.
        EXPECT_EQ(CImageList::FromHandle(nullptr), nullptr);
    }
    // The owner destroyed the list; the temporary never does (the sanitizer build checks both).
    SUCCEED();
}
} // namespace

namespace
{
TEST(ImageListTest, AnOverlayIsDrawnOverTheImageThatAsksForIt)
{
    HIMAGELIST list = ImageList_Create(4, 4, ILC_COLOR32 | ILC_MASK, 2, 2);
    HBITMAP red = view_test::SolidBitmap(4, 4, kRed);
    ImageList_Add(list, red, nullptr);
    DeleteObject(red);
    HBITMAP corner = view_test::SolidBitmap(4, 4, kWhite);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, corner);
    SetPixel(dc, 0, 0, kBlue);
    SelectObject(dc, old);
    DeleteDC(dc);
    // The corner bitmap is white with one blue pixel at (0,0). Masking by white leaves only that
    // pixel opaque, and the image lands at index 1.
    ASSERT_EQ(ImageList_AddMasked(list, corner, kWhite), 1); // only the corner pixel is opaque
    DeleteObject(corner);
    // Overlay number 16 is refused, and so is image 7, which this two-image list lacks.
    EXPECT_FALSE(ImageList_SetOverlayImage(list, 1, 16));
    EXPECT_FALSE(ImageList_SetOverlayImage(list, 7, 1));
    // Image 1 becomes overlay 1, which INDEXTOOVERLAYMASK(1) in the draw flags then selects.
    ASSERT_TRUE(ImageList_SetOverlayImage(list, 1, 1));

    Canvas canvas(10, 10, kWhite);
    ImageList_Draw(list, 0, canvas.dc(), 0, 0, ILD_NORMAL);
    EXPECT_EQ(canvas.at(0, 0), kRed);
    // With overlay 1 requested, (0,0) takes the overlay's opaque blue pixel. At (2,2) the overlay
    // is masked, so the red base shows through.
    ImageList_Draw(list, 0, canvas.dc(), 0, 0, ILD_NORMAL | INDEXTOOVERLAYMASK(1));
    EXPECT_EQ(canvas.at(0, 0), kBlue);
    EXPECT_EQ(canvas.at(2, 2), kRed);
    // Overlay 2 was never set, so only the base image is drawn.
    ImageList_Draw(list, 0, canvas.dc(), 5, 5, ILD_NORMAL | INDEXTOOVERLAYMASK(2)); // no such overlay
    EXPECT_EQ(canvas.at(5, 5), kRed);

    // Asking for overlay 1 after its image is removed draws plain red.
    ImageList_Remove(list, 1); // the overlay goes with its image
    ImageList_Draw(list, 0, canvas.dc(), 0, 0, ILD_NORMAL | INDEXTOOVERLAYMASK(1));
    EXPECT_EQ(canvas.at(0, 0), kRed);
    ImageList_Destroy(list);
}
} // namespace

namespace
{
/// An icon of `size` x `size` from its pixels (0xAARRGGBB, straight alpha).
HICON IconOf(int size, const std::function<DWORD(int x, int y)>& pixel)
{
    // TopDownBitmap stores row 0 first, so pixel (x,y) lands at p[y * size + x].
    void* bits = nullptr;
    HBITMAP colour = testing_support::TopDownBitmap(size, size, &bits);
    auto* p = static_cast<DWORD*>(bits);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            p[y * size + x] = pixel(x, y);
    // No mask bitmap is given. The transparent pixels the tests check rely only on the alpha byte
    // of each 0xAARRGGBB value.
    ICONINFO info{TRUE, 0, 0, nullptr, colour};
    HICON icon = CreateIconIndirect(&info);
    // The icon is built from the colour bitmap, which is then deleted. The caller owns only the
    // icon and frees it with DestroyIcon.
    DeleteObject(colour);
    return icon;
}

TEST(ImageListTest, IconsAreAddedOrReplacedAtTheListsSize)
{
    HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 4);
    // 0xFFFF0000 is opaque red and 0 is fully transparent, so columns 0 to 7 are red and columns 8
    // to 15 are clear.
    HICON red = IconOf(16, [](int x, int) { return x < 8 ? 0xFFFF0000u : 0u; }); // left half red
    HICON blue = IconOf(32, [](int, int) { return 0xFF0000FFu; });               // larger than the list's
    EXPECT_EQ(ImageList_AddIcon(list, red), 0);
    // The 32-pixel icon is accepted into the 16 x 16 list at index 1.
    EXPECT_EQ(ImageList_AddIcon(list, blue), 1);
    // ReplaceIcon returns the index it wrote. Index -1 appends instead, giving 2.
    EXPECT_EQ(ImageList_ReplaceIcon(list, 0, blue), 0);
    EXPECT_EQ(ImageList_ReplaceIcon(list, -1, red), 2);
    // Index 9 lies beyond the list and a null icon is refused. Neither changes the count of 3.
    EXPECT_EQ(ImageList_ReplaceIcon(list, 9, red), -1);
    EXPECT_EQ(ImageList_AddIcon(list, nullptr), -1);
    EXPECT_EQ(ImageList_GetImageCount(list), 3);

    Canvas canvas(60, 20, kWhite);
    ImageList_Draw(list, 0, canvas.dc(), 0, 0, ILD_NORMAL);
    ImageList_Draw(list, 1, canvas.dc(), 20, 0, ILD_NORMAL);
    // Image 2 is the half-red icon, drawn at x 40 with ILD_TRANSPARENT.
    ImageList_Draw(list, 2, canvas.dc(), 40, 0, ILD_TRANSPARENT);
    EXPECT_EQ(canvas.at(12, 12), kBlue); // replaced
    // Image 1 drawn at x 20 covers x 20 to 35. (35,15) is its last column and row and is blue, so
    // the whole 32-pixel icon was shrunk into 16. (36,0) lies just outside.
    EXPECT_EQ(canvas.at(35, 15), kBlue); // scaled down, whole
    EXPECT_EQ(canvas.at(36, 0), kWhite);
    // (42,8) is column 2 of image 2, in the red half. (52,8) is column 12, where alpha 0 leaves
    // the canvas white.
    EXPECT_EQ(canvas.at(42, 8), kRed);
    EXPECT_EQ(canvas.at(52, 8), kWhite); // transparent half
    DestroyIcon(red);
    DestroyIcon(blue);
    ImageList_Destroy(list);
}

TEST(ImageListTest, ALinkOverlayIconIsDrawnOverAnItemsIcon)
{
    HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 4);
    HICON file = IconOf(16, [](int, int) { return 0xFFFF0000u; });
    // The link arrow: a blue 6 x 6 corner at the bottom left, the rest transparent.
    HICON link = IconOf(16, [](int x, int y) { return x < 6 && y >= 10 ? 0xFF0000FFu : 0u; });
    ASSERT_EQ(ImageList_AddIcon(list, file), 0);
    ASSERT_EQ(ImageList_AddIcon(list, link), 1);
    // Image 1, the link arrow, becomes overlay 2.
    ASSERT_TRUE(ImageList_SetOverlayImage(list, 1, 2));

    Canvas canvas(40, 20, kWhite);
    // (2,13) lies in the arrow's blue corner (x < 6, y >= 10), while (10,4) lies outside it and
    // shows the red file icon.
    ImageList_Draw(list, 0, canvas.dc(), 0, 0, ILD_NORMAL | INDEXTOOVERLAYMASK(2));
    EXPECT_EQ(canvas.at(2, 13), kBlue);
    EXPECT_EQ(canvas.at(10, 4), kRed);
    // Drawn without the overlay flag at x 20, the same corner spot (22,13) stays red.
    ImageList_Draw(list, 0, canvas.dc(), 20, 0, ILD_NORMAL);
    EXPECT_EQ(canvas.at(22, 13), kRed);

    // The list's icon of an item carries the overlay too.
    HICON combined = ImageList_GetIcon(list, 0, INDEXTOOVERLAYMASK(2));
    ASSERT_NE(combined, nullptr);
    Canvas again(20, 20, kWhite);
    // Zero width and height make DrawIconEx use the icon's own size, so the pixel positions match
    // the list draw above.
    ASSERT_TRUE(DrawIconEx(again.dc(), 0, 0, combined, 0, 0, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(again.at(2, 13), kBlue);
    EXPECT_EQ(again.at(10, 4), kRed);
    // Index 5 names no image, so no icon is made.
    EXPECT_EQ(ImageList_GetIcon(list, 5, ILD_NORMAL), nullptr);
    // The icon from ImageList_GetIcon is destroyed like the two the test made, so the caller owns
    // it.
    for (HICON icon : {file, link, combined})
        DestroyIcon(icon);
    ImageList_Destroy(list);
}
} // namespace
