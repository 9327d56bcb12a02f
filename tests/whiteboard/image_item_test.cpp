/*
 * Exercises ImageItem on a GraphicsPage: loading picture files, fitting and zooming the item, and
 * drawing it into a QImage whose pixels are then probed. Test pictures are written to a scratch
 * folder first, either through QImage or, for very large ones, by a small PNG writer built on
 * zlib. The item loads them by path, and the tests read back its rectangle, its load result or the
 * rendered pixels. The item's scale count tells whether a draw made a scaled copy or used the full
 * picture.
 */
#include "whiteboard/graphics_page.h"
#include "whiteboard/image_item.h"
#include "wb_test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QFile>

#include <fstream>

namespace {

// Writes an RGB PNG of w x h black pixels, deflated row by row, so that huge
// pictures cost no memory to make. `rows` limits the image data written
// (0: all), which leaves a header that promises more than the file holds.
bool writeBlackPng(const std::filesystem::path& path, uint32_t w, uint32_t h, uint32_t rows = 0)
{
    std::ofstream out(path, std::ios::binary);
    // PNG stores its integers with the most significant byte first: 40000 is 0x9C40 and becomes
    // the bytes 00 00 9C 40.
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
    };
    // The length field counts the data alone, while the CRC covers the four type letters and the
    // data, so both are taken from different strings.
    auto chunk = [&](const char* type, const std::string& data) {
        const std::string body = std::string(type, 4) + data;
        out << be32(uint32_t(data.size())) << body
            << be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    };
    out << "\x89PNG\r\n\x1a\n";
    chunk("IHDR", be32(w) + be32(h) + std::string{8, 2, 0, 0, 0});
    z_stream z{};
    deflateInit(&z, 9);
    // A row is one filter byte, 0 for unfiltered, followed by three bytes per pixel: 8000 pixels
    // take 24001 bytes. The same zeroed row is fed again for every line of the picture.
    std::string compressed, row(size_t(w) * 3 + 1, '\0');
    std::vector<Bytef> buf(1 << 16);
    const uint32_t count = rows ? rows : h;
    // Runs one pass more than there are rows; that last pass has no input and flushes the stream
    // with Z_FINISH.
    for (uint32_t r = 0; r <= count; ++r) {
        const bool last = r == count;
        z.next_in = reinterpret_cast<Bytef*>(row.data());
        z.avail_in = last ? 0 : uInt(row.size());
        // A completely filled buffer may mean that deflate has more to give, so it is called again
        // until some room is left over.
        do {
            z.next_out = buf.data();
            z.avail_out = uInt(buf.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk("IDAT", compressed);
    chunk("IEND", "");
    return bool(out);
}

// The page keeps a pointer to ctx, and items keep one to the page, so ctx is declared before page,
// and items are locals of the tests that die before the fixture does.
struct ImageFixture : ::testing::Test {
    ScratchFolder folder;
    BoardContext ctx = makeContext(800, 600);
    GraphicsPage page{&ctx};

    std::filesystem::path save(const QImage& img, const std::string& name, const char* format = nullptr)
    {
        const auto path = folder / name;
        EXPECT_TRUE(img.save(QString::fromStdString(path.string()), format));
        return path;
    }
    std::unique_ptr<ImageItem> loaded(const std::filesystem::path& path)
    {
        auto item = std::make_unique<ImageItem>(RectF(0, 0, 10, 10), &page);
        EXPECT_TRUE(item->load(path)) << path;
        return item;
    }
    std::unique_ptr<ImageItem> plain(int w, int h)
    {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(0xFF20C040);
        // The size is part of the file name, so pictures of different sizes in one test do not
        // overwrite each other.
        return loaded(save(img, "plain" + std::to_string(w) + "x" + std::to_string(h) + ".png"));
    }
    // Draws the item at zoom 1 on an 800 x 600 board over `background`.
    QImage render(ImageItem& item, uint32_t background = 0xFFFF0000)
    {
        QImage img(800, 600, QImage::Format_ARGB32_Premultiplied);
        img.fill(background);
        QPainter p(&img);
        // The view is centred on the page origin, so page point (0, 0) lands on pixel (400, 300).
        // The probes in the tests below are written as offsets from there.
        const RectF vp(-400, -300, 800, 600);
        GraphicsPage::setPageTransform(p, {800, 600}, vp);
        item.draw(p, vp);
        return img;
    }
};

TEST_F(ImageFixture, FitIntoKeepsTheAspectRatioAndCentres)
{
    auto wide = plain(400, 300);
    wide->setAngle(12);
    wide->fitInto({0, 0, 800, 800});
    // 400 x 300 grows by 2 to 800 x 600, and the 200 units of height left over are split into 100
    // above and 100 below.
    EXPECT_EQ(wide->rect(), RectF(0, 100, 800, 600));
    EXPECT_EQ(wide->angle(), 12);
    auto tall = plain(300, 600);
    tall->fitInto({10, 20, 800, 400});
    // The height limits here: 300 x 600 shrinks to 200 x 400, and x becomes 10 + (800 - 200) / 2 =
    // 310.
    EXPECT_EQ(tall->rect(), RectF(310, 20, 200, 400));
}

TEST_F(ImageFixture, ZoomLimits)
{
    auto p = plain(100, 100);
    p->fitInto({-50, -50, 100, 100});
    // More steps than the bound needs, so the result shows the clamp and not the step size.
    for (int i = 0; i < 30; ++i)
        p->zoomBy(0.1f);
    EXPECT_EQ(p->rect(), RectF(-150, -150, 300, 300));  // 3 x the pixels, centre kept
    for (int i = 0; i < 60; ++i)
        p->zoomBy(-0.1f);
    EXPECT_EQ(p->rect(), RectF(-16, -16, 32, 32));
    auto small = plain(8, 8);
    small->fitInto({0, 0, 8, 8});
    small->zoomBy(0.1f);
    EXPECT_EQ(small->rect().width, 32);  // the lower bound wins over 3 x 8
}

TEST_F(ImageFixture, TransparentPngKeepsItsTransparency)
{
    QImage img(40, 20, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    for (int y = 0; y < 20; ++y)
        for (int x = 20; x < 40; ++x)
            img.setPixel(x, y, 0xFF0000FF);
    auto p = loaded(save(img, "alpha.png"));
    EXPECT_TRUE(p->hasAlpha());
    // The item covers pixels 360 to 440 across, its transparent half ending at 400, so the probes
    // at 380 and 420 sit in the middle of each half.
    p->fitInto({-40, -20, 80, 40});  // drawn at twice its size
    const QImage out = render(*p);
    EXPECT_TRUE(pixelNear(out, 400 - 20, 300, 0xFFFF0000, 2));  // background shows through
    EXPECT_TRUE(pixelNear(out, 400 + 20, 300, 0xFF0000FF, 2));
    EXPECT_EQ(p->scaleCount(), 0);  // drawn from the full picture
}

TEST_F(ImageFixture, JpegIsDrawnFromACopyScaledOncePerSize)
{
    QImage img(400, 200, QImage::Format_RGB32);
    img.fill(0xFF2080F0);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            img.setPixel(x, y, 0xFFF0F0F0);
    auto p = loaded(save(img, "photo.jpg", "JPG"));
    EXPECT_FALSE(p->hasAlpha());
    EXPECT_EQ(p->md5().size(), 32u);
    EXPECT_EQ(p->suffix(), "jpg");
    p->fitInto({-100, -50, 200, 100});
    // Ten draws at an unchanged size may scale the picture once; the later ones have to reuse that
    // copy.
    QImage out;
    for (int i = 0; i < 10; ++i)
        out = render(*p);
    EXPECT_EQ(p->scaleCount(), 1);
    // JPEG is lossy, hence the wide tolerance. The probe at 510 lies beyond the item's right edge
    // at 500 and must match the background exactly.
    EXPECT_TRUE(pixelNear(out, 400 - 50, 300, 0xFFF0F0F0, 12));
    EXPECT_TRUE(pixelNear(out, 400 + 50, 300, 0xFF2080F0, 12));
    EXPECT_TRUE(pixelNear(out, 400 + 110, 300, 0xFFFF0000, 0));
    p->setSize(300, 150);
    render(*p);
    render(*p);
    EXPECT_EQ(p->scaleCount(), 2);
}

TEST_F(ImageFixture, FilesThatAreNotPicturesLoadNothing)
{
    std::ofstream(folder / "note.png") << "this is not a picture";
    std::ofstream(folder / "empty.jpg");
    QImage img(50, 50, QImage::Format_RGB32);
    img.fill(0xFF102030);
    const auto good = save(img, "good.png");
    QFile::copy(QString::fromStdString(good.string()), QString::fromStdString((folder / "cut.png").string()));
    // The PNG signature and the header chunk take 33 bytes, so the cut file still states its size
    // but holds no image data.
    std::filesystem::resize_file(folder / "cut.png", 40);
    const struct {
        std::string name;
        PictureLoadResult result;
    } cases[] = {
        {"note.png", PictureLoadResult::NotAPicture}, {"empty.jpg", PictureLoadResult::NotAPicture},
        {"cut.png", PictureLoadResult::NotAPicture},  {"missing.png", PictureLoadResult::CannotOpen},
        {".", PictureLoadResult::CannotOpen},
    };
    for (const auto& c : cases) {
        ImageItem item(RectF(0, 0, 10, 10), &page);
        EXPECT_FALSE(item.load(folder / c.name)) << c.name;
        EXPECT_EQ(item.loadResult(), c.result) << c.name;
        EXPECT_FALSE(item.hasPicture());
        EXPECT_TRUE(item.md5().empty());
    }
    EXPECT_TRUE(page.items().empty());
}

TEST_F(ImageFixture, AbsurdPictureSizeIsRefusedBeforeDecoding)
{
    // The header promises 1.6 billion pixels but a single row follows. TooLarge instead of
    // NotAPicture shows that the stated size is judged before the missing data is noticed.
    ASSERT_TRUE(writeBlackPng(folder / "bomb.png", 40000, 40000, 1));
    ImageItem item(RectF(0, 0, 10, 10), &page);
    EXPECT_FALSE(item.load(folder / "bomb.png"));
    EXPECT_EQ(item.loadResult(), PictureLoadResult::TooLarge);
}

TEST_F(ImageFixture, FortyEightMegapixelPhotoLoads)
{
    ASSERT_TRUE(writeBlackPng(folder / "phone.png", 8000, 6000));
    ImageItem item(RectF(0, 0, 10, 10), &page);
    ASSERT_TRUE(item.load(folder / "phone.png"));
    EXPECT_EQ(item.pictureWidth(), 8000);
    EXPECT_EQ(item.pictureHeight(), 6000);
}

TEST_F(ImageFixture, TinyOrHugeItemsDrawSafely)
{
    auto p = plain(64, 64);
    // The item spans pixels 399.6 to 400.5. Nothing may be painted for it, not even a blended
    // edge, so the tolerance is 0.
    p->setRect({-0.4f, -20, 0.9f, 40});  // narrower than one page unit
    const QImage out = render(*p);
    for (int x = 395; x < 405; ++x)
        EXPECT_TRUE(pixelNear(out, x, 300, 0xFFFF0000, 0)) << x;
    // Too wide or too tall for a scaled copy: the painter scales the picture.
    p->setRect({-7000, -10, 14000, 20});
    EXPECT_TRUE(pixelNear(render(*p), 400, 300, 0xFF20C040, 2));
    p->setRect({-10, -7000, 20, 14000});
    EXPECT_TRUE(pixelNear(render(*p), 400, 300, 0xFF20C040, 2));
    // Covers all three draws above: neither the sliver nor the two oversized items produced a
    // scaled copy.
    EXPECT_EQ(p->scaleCount(), 0);
}

}  // namespace
