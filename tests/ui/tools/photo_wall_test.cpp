// The photo wall on Qt's offscreen platform: its geometry as pure
// functions, the prefetch rules, zoom, rotation and the show/hide reports,
// with a recording downloader and a worker pool that the test runs by hand.
#include "tools_fixture.h"
#include "ui/tools/photo_loader.h"
#include "ui/tools/photo_wall_geometry.h"
#include "ui/tools/photo_wall_wnd.h"
#include "platform/logger.h"
#include "platform/window_message.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImageWriter>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <tuple>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Downloads "succeed" by writing the picture the test chose for the URL.
class FakeDownloader final : public PhotoDownloader {
public:
    bool download(const std::string& url, const std::filesystem::path& destination) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back({url, destination});
        auto it = served.find(url);
        if (it == served.end())
            return false;
        return it->second.save(QString::fromStdString(destination.string()), "PNG");
    }
    struct Request {
        std::string url;
        std::filesystem::path destination;
    };
    std::mutex mutex;
    std::vector<Request> requests;
    std::map<std::string, QImage> served;
};

QImage solid(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

class PhotoWallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.isValid());
        PhotoWallLinks links;
        links.broadcaster = &broadcaster_;
        links.flags = &flags_;
        links.downloader = &downloader_;
        links.postJob = [this](std::function<void()> job) { jobs_.push_back(std::move(job)); };
        links.tempFolder = [this] { return tempFolder(); };
        links.screen.monitorRect = [] { return screenRect(0); };
        links.screen.nowMs = [] { return int64_t(0); };
        links.drawing = SdlView::Drawing::softwareSurface;
        wall_ = std::make_unique<PhotoWallWnd>(std::move(links));
    }
    std::filesystem::path tempFolder() const { return std::filesystem::path(temp_.path().toStdString()) / ".temp"; }

    static std::vector<std::u16string> urls(int count)
    {
        std::vector<std::u16string> out;
        for (int i = 0; i < count; ++i)
            out.push_back(u"http://198.18.0.9/p" + QString::number(i).toStdU16String() + u".png");
        return out;
    }
    // The list indices of the jobs queued since the last call (each job's
    // item is found through the state), then the queue is emptied unrun.
    std::vector<int> queuedIndices()
    {
        std::vector<int> out;
        for (auto& job : jobs_) {
            const size_t before = downloader_.requests.size();
            job();
            if (downloader_.requests.size() > before) {
                const std::string& url = downloader_.requests.back().url;
                out.push_back(std::stoi(url.substr(url.rfind("/p") + 2)));
            }
        }
        jobs_.clear();
        return out;
    }
    void runJobs()
    {
        auto jobs = std::move(jobs_);
        jobs_.clear();
        for (auto& job : jobs)
            job();
    }
    QImage painted()
    {
        QApplication::processEvents();
        return wall_->grab().toImage();
    }
    void press(QPoint p)
    {
        QMouseEvent e(QEvent::MouseButtonPress, p, wall_->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
        QApplication::sendEvent(wall_.get(), &e);
        QMouseEvent r(QEvent::MouseButtonRelease, p, wall_->mapToGlobal(p), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(wall_.get(), &r);
    }
    std::vector<bool> reports() const
    {
        std::vector<bool> out;
        for (const auto& s : broadcaster_.of("com.vantrel.tq.msg.MsgPhotos")) {
            EXPECT_EQ(s.message["action"].asInt(), 2);
            out.push_back(s.message["isOpened"].asBool());
        }
        return out;
    }

    QTemporaryDir temp_;
    FakeBroadcaster broadcaster_;
    ToolModeFlags flags_;
    FakeDownloader downloader_;
    std::vector<std::function<void()>> jobs_;
    std::unique_ptr<PhotoWallWnd> wall_;
};

}  // namespace

TEST(PhotoWallGeometry, FitZoomAndPan)
{
    struct Case {
        int w, h, cw, ch;
        double zoom, panX, panY;
        bool fitted;
        QRect source, destination;
    };
    const Case cases[] = {
        {400, 300, 1920, 1080, -1.0, 0.5, 0.5, true, {0, 0, 400, 300}, {240, 0, 1440, 1080}},
        {4000, 3000, 1920, 1080, 1.0, 0.5, 0.5, false, {1040, 960, 1920, 1080}, {0, 0, 1920, 1080}},
        {4000, 3000, 1920, 1080, 1.0, 0.0, 0.0, false, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        {4000, 3000, 1920, 1080, 1.0, 1.0, 1.0, false, {2080, 1920, 1920, 1080}, {0, 0, 1920, 1080}},
        // Zoomed out below covering the area: the fitted view.
        {4000, 3000, 1920, 1080, 0.4, 0.5, 0.5, true, {0, 0, 4000, 3000}, {240, 0, 1440, 1080}},
        // A tall picture is bounded by the height, a wide one by the width.
        {1000, 4000, 1920, 1080, -1.0, 0.5, 0.5, true, {0, 0, 1000, 4000}, {825, 0, 270, 1080}},
        {4000, 1000, 1920, 1080, -1.0, 0.5, 0.5, true, {0, 0, 4000, 1000}, {0, 300, 1920, 480}},
    };
    for (const Case& c : cases) {
        const PhotoPlacement p = placePhoto(c.w, c.h, c.cw, c.ch, c.zoom, c.panX, c.panY);
        EXPECT_EQ(p.fitted, c.fitted) << c.w << "x" << c.h << " zoom " << c.zoom;
        EXPECT_EQ(p.source, c.source) << c.w << "x" << c.h << " zoom " << c.zoom << " pan " << c.panX;
        EXPECT_EQ(p.destination, c.destination) << c.w << "x" << c.h << " zoom " << c.zoom;
    }
    EXPECT_DOUBLE_EQ(photoFitScale(400, 300, 1920, 1080), 3.6);
    // The button's hit area includes both ends.
    for (auto [x, y, hit] : {std::tuple{8, 1000, true}, {80, 1072, true}, {7, 1000, false}, {81, 1040, false},
                             {40, 999, false}, {40, 1073, false}})
        EXPECT_EQ(hitsRotateButton(x, y, 1080), hit) << x << "," << y;
    // A drag follows the hand and stays within 0..1.
    EXPECT_DOUBLE_EQ(dragPan(1000, 600, 4000, 1.0, 0.5), 0.6);
    EXPECT_DOUBLE_EQ(dragPan(0, 4000, 4000, 1.0, 0.5), 0.0);
    EXPECT_DOUBLE_EQ(dragPan(4000, 0, 4000, 1.0, 0.5), 1.0);
}

TEST(PhotoLoaderRules, FileNameOfAUrl)
{
    struct Case {
        const char* url;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"http://h/a/b/c.jpg", "c.jpg"},
        {"http://h/a/c.jpg?size=2#top", "c.jpg"},
        {"https://h:8080/x%20y.png", "x%20y.png"},
        {"http://h", std::nullopt},
        {"http://h/", std::nullopt},
        {"http://h/a/..", std::nullopt},
        {"http://h/a/.", std::nullopt},
        {"http://h/a/.?x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(photoFileName(c.url), c.name) << c.url;
    EXPECT_EQ(photoFileName(std::string("http://h/a\0b", 12)), std::nullopt);
}

// A URL's user name and password never reach the log.
TEST(PhotoLoaderRules, FailureLinesShowNoCredentials)
{
    QTemporaryDir dir;
    const std::filesystem::path folder = dir.path().toStdString();
    {
        Logger logger(folder / "hub.log", true);
        setAppLogger(&logger);
        FakeDownloader nothing;
        EXPECT_TRUE(loadPhoto("http://user:pass@198.18.0.9/x.png?key=k", folder / ".temp", nothing).picture.isNull());
        EXPECT_TRUE(loadPhoto("http://user:pass@198.18.0.9/", folder / ".temp", nothing).picture.isNull());
        setAppLogger(nullptr);
    }
    std::ifstream in(folder / "hub.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("photo wall: http://198.18.0.9/x.png could not be fetched"), std::string::npos) << log;
    EXPECT_NE(log.find("photo wall: no usable file name in http://198.18.0.9/"), std::string::npos) << log;
    EXPECT_EQ(log.find("pass"), std::string::npos) << log;
    EXPECT_EQ(log.find("user"), std::string::npos) << log;
    EXPECT_EQ(log.find("key"), std::string::npos) << log;
}

TEST(PhotoLoaderRules, DecodeTurnsByExifAndRefusesNonPictures)
{
    QTemporaryDir dir;
    const std::filesystem::path folder = dir.path().toStdString();
    QImageWriter writer(QString::fromStdString((folder / "side.jpg").string()), "jpeg");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(solid(40, 20, qRgb(0, 0, 255))));
    const QImage turned = decodePhoto(folder / "side.jpg");
    EXPECT_EQ(turned.size(), QSize(20, 40));
    EXPECT_EQ(turned.format(), QImage::Format_RGB32);

    std::filesystem::create_directory(folder / "dir.png");
    EXPECT_TRUE(decodePhoto(folder / "dir.png").isNull());
    EXPECT_TRUE(decodePhoto(folder / "missing.png").isNull());
    {
        std::FILE* f = std::fopen((folder / "text.png").c_str(), "w");
        std::fputs("not a picture", f);
        std::fclose(f);
    }
    EXPECT_TRUE(decodePhoto(folder / "text.png").isNull());
}

TEST_F(PhotoWallTest, PrefetchFollowsTheIndexAndTheDirection)
{
    wall_->setPhotos(urls(10), 5);
    EXPECT_EQ(queuedIndices(), (std::vector<int>{5, 6, 4}));

    wall_->setPhotos(urls(10), 0);
    EXPECT_EQ(queuedIndices(), (std::vector<int>{0, 1}));
    // Forward from 0 of 10 asks for 1, 2 and 3, less those loaded.
    PhotoWallState& state = wall_->state();
    std::vector<std::string> plain;
    for (const std::u16string& u : urls(10))
        plain.push_back(QString::fromStdU16String(u).toStdString());
    for (bool loadedTwo : {false, true}) {
        state.setPhotos(plain, 0);
        if (loadedTwo)
            state.storePicture(state.itemToLoad(plain[2]), solid(8, 8, qRgb(0, 255, 0)), {});
        bool moved = false;
        std::vector<int> forward;
        for (const PhotoItemRef& item : state.turnPage(true, moved))
            forward.push_back(item->index);
        EXPECT_TRUE(moved);
        EXPECT_EQ(forward, loadedTwo ? std::vector<int>({1, 3}) : std::vector<int>({1, 2, 3}));
    }

    // From the last picture forward: nothing, no repaint asked.
    wall_->setPhotos(urls(10), 9);
    queuedIndices();
    wall_->turnPage(true);
    EXPECT_TRUE(jobs_.empty());
    EXPECT_EQ(wall_->state().currentIndex(), 9);

    // An index beyond the list loads nothing until a page back clamps it.
    wall_->setPhotos(urls(3), 7);
    EXPECT_TRUE(queuedIndices().empty());
    wall_->turnPage(false);
    EXPECT_EQ(wall_->state().currentIndex(), 2);
    EXPECT_EQ(queuedIndices(), (std::vector<int>{2, 1, 0}));

    // Empty lists and negative indices: nothing, and nothing breaks.
    for (auto [count, index] : {std::pair{0, 0}, {10, -5}}) {
        wall_->setPhotos(urls(count), index);
        EXPECT_TRUE(queuedIndices().empty()) << count << " " << index;
        wall_->show(true);
        wall_->turnPage(false);  // from -5 this clamps to 0 and loads 0
        queuedIndices();
        wall_->zoomIn();
        press(QPoint(40, 1040));  // the rotate button
        EXPECT_FALSE(painted().isNull());
        wall_->show(false);
    }
}

TEST_F(PhotoWallTest, CopiesInTempAreShownWithoutADownloadAndFailuresStayBlack)
{
    std::filesystem::create_directories(tempFolder());
    ASSERT_TRUE(solid(400, 300, qRgb(255, 0, 0)).save(QString::fromStdString((tempFolder() / "p0.png").string())));
    downloader_.served["http://198.18.0.9/p1.png"] = solid(400, 300, qRgb(0, 0, 255));

    wall_->setPhotos(urls(3), 0);
    wall_->show(true);
    runJobs();
    ASSERT_EQ(downloader_.requests.size(), 1u);  // 0 is in .temp
    EXPECT_EQ(downloader_.requests[0].url, "http://198.18.0.9/p1.png");
    EXPECT_EQ(downloader_.requests[0].destination, tempFolder() / "p1.png");
    EXPECT_TRUE(std::filesystem::exists(tempFolder() / "p1.png"));

    QImage frame = painted();
    EXPECT_EQ(frame.pixel(239, 540), qRgb(0, 0, 0));
    EXPECT_EQ(frame.pixel(240, 540), qRgb(255, 0, 0));
    wall_->turnPage(true);
    runJobs();  // 2: tried and refused
    EXPECT_EQ(downloader_.requests.size(), 2u);
    EXPECT_EQ(painted().pixel(960, 540), qRgb(0, 0, 255));
    wall_->turnPage(true);
    frame = painted();
    EXPECT_EQ(frame.pixel(960, 540), qRgb(0, 0, 0));  // black page...
    EXPECT_NE(frame.pixel(44, 1044), qRgb(0, 0, 0));  // ...with the button

    // A load that finishes after a new list finds nothing of its own.
    wall_->setPhotos(urls(2), 0);
    wall_->setPhotos({u"http://198.18.0.9/other.png"}, 0);
    const size_t before = downloader_.requests.size();
    runJobs();
    EXPECT_EQ(downloader_.requests.size(), before + 1);  // only the new list's item
}

TEST_F(PhotoWallTest, ZoomStartsAtTheFitScaleAndStepsWithoutLimits)
{
    std::filesystem::create_directories(tempFolder());
    ASSERT_TRUE(solid(400, 300, qRgb(255, 0, 0)).save(QString::fromStdString((tempFolder() / "p0.png").string())));
    wall_->setPhotos(urls(1), 0);
    wall_->zoomIn();  // hidden: nothing
    EXPECT_LT(wall_->state().view().zoom, 0);
    wall_->show(true);
    wall_->zoomIn();  // not loaded yet: stays fitted
    EXPECT_LT(wall_->state().view().zoom, 0);
    runJobs();
    wall_->zoomIn();
    EXPECT_DOUBLE_EQ(wall_->state().view().zoom, 3.6);
    wall_->zoomIn();
    EXPECT_NEAR(wall_->state().view().zoom, 3.65, 1e-9);
    for (int i = 0; i < 20; ++i)
        wall_->zoomOut();
    EXPECT_NEAR(wall_->state().view().zoom, 2.65, 1e-9);  // below the fit scale, no limit there
    const QImage frame = painted();  // below the fit scale: the fitted view
    EXPECT_EQ(frame.pixel(239, 540), qRgb(0, 0, 0));
    EXPECT_EQ(frame.pixel(240, 540), qRgb(255, 0, 0));
}

TEST_F(PhotoWallTest, RotateButtonTurnsClockwiseFromTheLoadedPicture)
{
    EXPECT_EQ(QImage(QStringLiteral(QV_SOURCE_DIR "/resources/images/tools/rotate_button_184.png")).size(),
              QSize(72, 72));
    EXPECT_EQ(QImage(QStringLiteral(":/tools/rotate_button_184.png")).size(), QSize(72, 72));
    QImage marked = solid(400, 200, qRgb(0, 0, 255));
    QPainter(&marked).fillRect(0, 0, 40, 40, QColor(255, 0, 0));
    std::filesystem::create_directories(tempFolder());
    ASSERT_TRUE(marked.save(QString::fromStdString((tempFolder() / "p0.png").string())));
    wall_->setPhotos(urls(1), 0);
    wall_->show(true);
    runJobs();
    // 400 x 200 fits as 1920 x 960 at y 60; turned, 200 x 400 fits as 540 x 1080 at x 690.
    struct Turn {
        QSize size;
        QPoint red;
        QPoint blue;
    };
    const Turn turns[] = {
        {{200, 400}, {690 + 540 - 20, 20}, {700, 1000}},     // marker top right
        {{400, 200}, {1920 - 20, 60 + 960 - 20}, {50, 100}}, // bottom right
        {{200, 400}, {700, 1060}, {1200, 40}},               // bottom left
        {{400, 200}, {20, 80}, {1900, 1000}},                // back at the top left
    };
    for (const Turn& t : turns) {
        wall_->zoomIn();
        press(QPoint(44, 1044));
        const PhotoWallState::View view = wall_->state().view();
        EXPECT_EQ(view.picture.size(), t.size);
        EXPECT_LT(view.zoom, 0);
        EXPECT_EQ(view.panX, 0.5);
        const QImage frame = painted();
        EXPECT_EQ(frame.pixel(t.red), qRgb(255, 0, 0)) << t.red.x() << "," << t.red.y();
        EXPECT_EQ(frame.pixel(t.blue), qRgb(0, 0, 255)) << t.blue.x() << "," << t.blue.y();
    }
    EXPECT_EQ(wall_->state().view().item->rotation, 0);
}

TEST_F(PhotoWallTest, ReportsOnlyEffectiveShowsAndHidesAndTheCloseKeyHides)
{
    wall_->setPhotos(urls(2), 0);
    wall_->show(true);
    wall_->show(true);
    EXPECT_TRUE(flags_.photoWallShown.get());
    EXPECT_TRUE(wall_->isShown());
    QApplication::processEvents();
    EXPECT_TRUE(wall_->isVisible());
    EXPECT_EQ(wall_->geometry(), screenRect(0));

    wall_->post(UM_QUIT, 0, 0);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_FALSE(wall_->isShown());
    EXPECT_FALSE(flags_.photoWallShown.get());
    EXPECT_FALSE(wall_->isVisible());
    EXPECT_EQ(wall_->state().size(), 0u);  // hiding drops the items
    wall_->show(false);
    EXPECT_EQ(reports(), (std::vector<bool>{true, false}));
}
