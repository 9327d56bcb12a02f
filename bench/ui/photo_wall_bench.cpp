// The photo wall with a 12-megapixel JPEG (FFmpeg's testsrc2, 4000 x 3000)
// in the documents folder's ".temp":
//
//   show:    setPhotos of the picture's URL to the first frame presented
//            with the picture (the load job decodes the .temp copy on a
//            long-lived worker thread, the paint uploads the texture; from
//            the second round on into the texture of the same size)
//   repaint: one synchronous repaint of the shown picture
//   decode:  the load job's decode alone (for where the time goes)
//
// beside a bare QImageReader::read of the same file, in the same run, and
// their ratio. Qt's offscreen platform with SDL's software renderer unless
// QT_QPA_PLATFORM=xcb is set (then the renderer is bound to the window).
//   photo_wall_bench [rounds]   (default 10)
#include "../latency_series.h"
#include "media/sdl_setup.h"
#include "ui/tools/photo_loader.h"
#include "ui/tools/photo_wall_wnd.h"
#include "ui/tools/tool_mode_flags.h"

#include <QApplication>
#include <QImageReader>
#include <QTemporaryDir>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <sys/wait.h>

namespace {

class QuietBroadcaster final : public Broadcaster {
public:
    void broadcast(const std::string&, const Json::Value&) override {}
};

class NoDownloads final : public PhotoDownloader {
public:
    bool download(const std::string&, const std::filesystem::path&) override { return false; }
};

bool makePicture(const std::filesystem::path& path)
{
    const pid_t child = fork();
    if (child == 0) {
        execlp("ffmpeg", "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=4000x3000", "-frames:v",
               "1", "-q:v", "3", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(LatencySeries& s)
{
    std::sort(s.values.begin(), s.values.end());
    return s.values.empty() ? 0.0 : s.values[s.values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    initSdl();
    QTemporaryDir dir;
    const std::filesystem::path temp = std::filesystem::path(dir.path().toStdString()) / ".temp";
    std::filesystem::create_directories(temp);
    if (!makePicture(temp / "photo.jpg")) {
        std::fprintf(stderr, "photo_wall_bench: ffmpeg could not make the picture\n");
        return 1;
    }

    QuietBroadcaster broadcaster;
    ToolModeFlags flags;
    NoDownloads downloads;
    // One long-lived worker, as the program's pool has.
    std::mutex jobsLock;
    std::condition_variable jobsReady;
    std::deque<std::function<void()>> jobs;
    bool ending = false;
    std::thread worker([&] {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(jobsLock);
                jobsReady.wait(lock, [&] { return ending || !jobs.empty(); });
                if (jobs.empty())
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    });
    PhotoWallLinks links;
    links.broadcaster = &broadcaster;
    links.flags = &flags;
    links.downloader = &downloads;
    links.postJob = [&](std::function<void()> job) {
        std::lock_guard<std::mutex> lock(jobsLock);
        jobs.push_back(std::move(job));
        jobsReady.notify_one();
    };
    links.tempFolder = [temp] { return temp; };
    PhotoWallWnd wall(std::move(links));
    bool shownPicture = false;
    wall.setPresentedHook([&](bool picture) { shownPicture = shownPicture || picture; });
    wall.show(true);
    const std::u16string url = u"http://198.18.0.9/photo.jpg";

    LatencySeries bare("bare QImageReader::read");
    LatencySeries decode("decodePhoto (the load job's decode)");
    LatencySeries show("setPhotos to the first frame presented");
    LatencySeries repaint("repaint of the shown picture");
    for (int round = 0; round < rounds; ++round) {
        auto start = BenchClock::now();
        {
            QImageReader reader(QString::fromStdString((temp / "photo.jpg").string()));
            QImageReader::setAllocationLimit(512);
            const QImage picture = reader.read();
            if (picture.isNull())
                return 1;
        }
        bare.values.push_back(microseconds(BenchClock::now() - start));
        start = BenchClock::now();
        if (decodePhoto(temp / "photo.jpg").isNull())
            return 1;
        decode.values.push_back(microseconds(BenchClock::now() - start));

        shownPicture = false;
        start = BenchClock::now();
        wall.setPhotos({url}, 0);
        while (!shownPicture)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        show.values.push_back(microseconds(BenchClock::now() - start));

        for (int i = 0; i < 5; ++i) {
            start = BenchClock::now();
            wall.surface().repaint();
            repaint.values.push_back(microseconds(BenchClock::now() - start));
        }
    }
    std::printf("platform %s, renderer %s, 4000 x 3000 JPEG\n", qPrintable(QGuiApplication::platformName()),
                wall.surface().rendererName());
    bare.print();
    decode.print();
    show.print();
    repaint.print();
    std::printf("show / bare read (medians): %.2f (goal at most 1.5)\n", median(show) / median(bare));
    std::printf("repaint median %.1f ms (goal under 20)\n", median(repaint) / 1000.0);
    {
        std::lock_guard<std::mutex> lock(jobsLock);
        ending = true;
        jobsReady.notify_one();
    }
    worker.join();
    wall.show(false);
    QApplication::processEvents();
    quitSdl();
    return 0;
}
