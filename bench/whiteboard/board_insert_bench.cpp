// Prints the time from UM_INSERT_IMAGE posted to the board to the first
// canvas frame that shows the picture, for a 12-megapixel JPEG made at run
// time, beside a bare QImageReader decode of the same file in the same run.
// The board is 1920 x 1080. A third line shows the floor of an insert: the
// picture item's own decode and its first draw at the board size, which
// scales the picture once. Run with QT_QPA_PLATFORM=offscreen.
#include "latency_series.h"

#include "whiteboard/board_messages.h"
#include "whiteboard/crayvo_main_wnd.h"
#include "whiteboard/graphics_page.h"
#include "whiteboard/graphics_view.h"
#include "whiteboard/image_item.h"
#include "platform/window_message.h"

#include <QApplication>
#include <QImageReader>
#include <QPainter>
#include <QScreen>
#include <qpa/qwindowsysteminterface.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr int kRuns = 7;

// A photo-like 4000 x 3000 picture: gradients with fine texture, so the
// JPEG is of a camera's size (a few MB) rather than a flat colour's.
std::filesystem::path writePhoto(const std::filesystem::path& folder)
{
    const int w = 4000, h = 3000;
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const uint32_t n = (uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u) >> 27;
            row[x] = 0xFF000000u | uint32_t((x * 255 / w + n) & 0xFF) << 16 | uint32_t((y * 255 / h + n) & 0xFF) << 8 |
                     uint32_t(((x ^ y) >> 3) & 0xFF);
        }
    }
    const auto path = folder / "photo12mp.jpg";
    img.save(QString::fromStdString(path.string()), "JPG", 90);
    return path;
}

// Notes the canvas paints that start while the current page holds a picture.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(GraphicsView& canvas) : canvas_(canvas) { canvas.installEventFilter(this); }
    bool paintedWithPicture = false;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && canvas_.page() && !canvas_.page()->items().empty())
            paintedWithPicture = true;
        return false;
    }

private:
    GraphicsView& canvas_;
};

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    char folderName[] = "/tmp/board-bench-XXXXXX";
    if (!mkdtemp(folderName))
        return 1;
    const std::filesystem::path folder(folderName);
    const auto photo = writePhoto(folder);
    std::error_code ec;
    std::printf("board insert of a 4000 x 3000 JPEG (%.1f MB) at 1920 x 1080\n",
                double(std::filesystem::file_size(photo, ec)) / 1048576.0);

    QScreen* screen = QGuiApplication::primaryScreen();
    QWindowSystemInterface::handleScreenGeometryChange(screen, QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080));
    QCoreApplication::processEvents();
    CrayvoState state;
    CrayvoMainWnd board(state);
    board.showBoard(false, true);
    QCoreApplication::processEvents();
    PaintWatch watch(board.canvas());

    LatencySeries bare("bare QImageReader decode");
    LatencySeries item("picture item decode and first draw");
    LatencySeries insert("UM_INSERT_IMAGE to first frame");
    QImage target(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    const std::wstring path = photo.wstring();
    for (int run = 0; run < kRuns; ++run) {
        auto t = BenchClock::now();
        QImageReader reader(QString::fromStdString(photo.string()));
        const QImage decoded = reader.read();
        if (decoded.isNull())
            return 1;
        bare.values.push_back(microseconds(BenchClock::now() - t));

        t = BenchClock::now();
        {
            ImageItem picture(RectF(0, 0, 10, 10), board.canvas().page());
            if (!picture.load(photo))
                return 1;
            picture.fitInto({-928, -508, 1856, 1016});
            QPainter painter(&target);
            const RectF viewport(-960, -540, 1920, 1080);
            GraphicsPage::setPageTransform(painter, {1920, 1080}, viewport);
            picture.draw(painter, viewport);
        }
        item.values.push_back(microseconds(BenchClock::now() - t));

        board.canvas().page()->clearAll();
        board.canvas().refresh();
        QCoreApplication::processEvents();
        watch.paintedWithPicture = false;
        t = BenchClock::now();
        postWindowMessage(&board, UM_INSERT_IMAGE, 0, 0, path);
        while (!watch.paintedWithPicture)
            QCoreApplication::processEvents();
        insert.values.push_back(microseconds(BenchClock::now() - t));
    }
    bare.print();
    item.print();
    insert.print();
    std::sort(bare.values.begin(), bare.values.end());
    std::sort(insert.values.begin(), insert.values.end());
    std::printf("  ratio of medians: %.2f (goal: within 1.5)\n",
                insert.values[kRuns / 2] / bare.values[kRuns / 2]);
    std::filesystem::remove_all(folder, ec);
    return 0;
}
