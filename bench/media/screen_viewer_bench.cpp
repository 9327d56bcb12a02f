// Screen to viewer latency: a change on the X screen to the decoded picture
// at a viewer, the running program's live stream (TCP 37374) beside ffmpeg's
// x11grab + libx264 at the program's own settings, both at once on one
// private Xvfb (1920 x 1080), in each run.
//
// A probe thread keeps a full-screen override-redirect window repainted about
// 60 times a second: a textured picture scrolling sideways (every row
// changes at every paint) and, over it, a counter of the paints in black and
// white blocks. Its period, 16.5 ms, is no divisor of a 20 fps capture's
// 50 ms, so the paints' phase against either capture sweeps every value
// about every two seconds: neither path gets a lucky or an unlucky phase for
// a whole run. The probe notes the time of each counter value as it sends the
// paint that shows it. Each path decodes its pictures here with
// libavcodec (one thread, low delay, the same for both) and reads the counter
// back from the decoded picture; its latency is the decode time less the
// counter's paint time, on the one monotonic clock of this process.
//  - hub: the program (a copy of the build's, in a network namespace of its
//    own, on this Xvfb; default profile: FRAME_RATE 20, QUALITY 1, so 1366 x
//    768, veryfast, crf 35) streams to a viewer connected from the clients'
//    namespace;
//  - ffmpeg: x11grab at 20 fps -> scale to 1366 x 768 (fast bilinear) ->
//    libx264 veryfast, zerolatency, crf 35, no B-frames, gop 200 -> NUT on a
//    pipe, one packet a write.
// Printed per run: p50, p99 and max of both in milliseconds, pictures read,
// pictures whose counter could not be read, the ratios (goal <= 1.2) and the
// load average.
//
// usage: screen_viewer_bench [seconds a run] [runs]   (default 20, 3)
// Needs root (namespaces), Xvfb, ffmpeg and the built program.
#include "hub_harness.h"
#include "live_viewer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
// Xlib last: its macros clash with the headers above.
#include "bench_moving_painter.h"
#include "bench_x_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kScreenWidth = 1920, kScreenHeight = 1080;
// The counter: a white and a black reference block, 16 bits (most
// significant first) and an even-parity block, kBlock pixels each, in one row.
constexpr int kBlock = 48, kBits = 16, kBlocks = kBits + 3;
constexpr int kCounterX = 48, kCounterY = 48;
constexpr std::chrono::microseconds kPaintPeriod {16500};
constexpr const char* kServer = "198.18.0.1";
constexpr uint16_t kLivePort = 37374;

int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// The probe: paints every kPaintPeriod until stopped; paintUs(n) is when the
// server had counter value n (0 until then).
class CounterProbe {
public:
    explicit CounterProbe(const std::string& display) : display_(display)
    {
        for (auto& s : stamps_)
            s.store(0);
        thread_ = std::thread([this] { run(); });
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (painted_.load() == 0 && !failed_.load() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~CounterProbe()
    {
        stop_.store(true);
        thread_.join();
    }
    bool ok() const { return painted_.load() > 0 && !failed_.load(); }
    int64_t paintUs(int counter) const { return stamps_[size_t(counter) & 0xFFFF].load(); }
    int64_t paints() const { return painted_.load(); }

private:
    void run()
    {
        Display* d = XOpenDisplay(display_.c_str());
        if (!d) {
            failed_.store(true);
            return;
        }
        const int screen = DefaultScreen(d);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = 0;
        Window window = XCreateWindow(d, RootWindow(d, screen), 0, 0, kScreenWidth, kScreenHeight, 0,
                                      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                      &attributes);
        XMapRaised(d, window);
        Pixmap texture = makeScrollTexture(d, window, kScreenWidth, kScreenHeight);
        GC copy = XCreateGC(d, window, 0, nullptr);
        XGCValues white{}, black{};
        white.foreground = WhitePixel(d, screen);
        black.foreground = BlackPixel(d, screen);
        // The counter is drawn into a pixmap of its own and copied to the
        // window in one request, so a grab never sees half of it; the
        // texture's copy leaves the counter's place out, so no grab sees the
        // texture without it.
        const int stripWidth = kBlocks * kBlock;
        XRectangle around[] = {
            {0, 0, kScreenWidth, kCounterY},
            {0, kCounterY + kBlock, kScreenWidth, kScreenHeight - kCounterY - kBlock},
            {0, kCounterY, kCounterX, kBlock},
            {short(kCounterX + stripWidth), kCounterY, (unsigned short)(kScreenWidth - kCounterX - stripWidth),
             kBlock}};
        GC scroll = XCreateGC(d, window, 0, nullptr);
        XSetClipRectangles(d, scroll, 0, 0, around, 4, Unsorted);
        Pixmap strip = XCreatePixmap(d, window, kBlocks * kBlock, kBlock, unsigned(DefaultDepth(d, screen)));
        GC on = XCreateGC(d, strip, GCForeground, &white), off = XCreateGC(d, strip, GCForeground, &black);
        int offset = 0;
        uint32_t counter = 0;
        auto due = Clock::now();
        while (!stop_.load()) {
            const uint32_t value = counter & 0xFFFF;
            int parity = 0;
            for (int i = 0; i < kBlocks; ++i) {
                bool lit;
                if (i == 0)
                    lit = true;
                else if (i == 1)
                    lit = false;
                else if (i < kBits + 2)
                    lit = (value >> (kBits + 1 - i)) & 1;
                else
                    lit = parity & 1;
                parity += (i >= 2 && i < kBits + 2 && lit) ? 1 : 0;
                XFillRectangle(d, strip, lit ? on : off, i * kBlock, 0, kBlock, kBlock);
            }
            // The change starts here: the time of the request, which the
            // server carries out after it.
            stamps_[value].store(nowUs());
            offset = (offset + 7) % kScreenWidth;
            XCopyArea(d, strip, window, copy, 0, 0, stripWidth, kBlock, kCounterX, kCounterY);
            XCopyArea(d, texture, window, scroll, offset, 0, kScreenWidth, kScreenHeight, 0, 0);
            if (counter % 30 == 0)
                XRaiseWindow(d, window);  // above any window the program maps later
            XSync(d, False);
            ++counter;
            painted_.store(int64_t(counter));
            due += kPaintPeriod;
            const auto now = Clock::now();
            if (now - due > std::chrono::milliseconds(100))
                due = now;  // far behind (a busy machine): no burst to catch up
            std::this_thread::sleep_until(due);
        }
        XFreePixmap(d, strip);
        XFreeGC(d, scroll);
        XFreeGC(d, copy);
        XFreeGC(d, on);
        XFreeGC(d, off);
        XFreePixmap(d, texture);
        XDestroyWindow(d, window);
        XCloseDisplay(d);
    }

    std::string display_;
    std::array<std::atomic<int64_t>, 65536> stamps_;
    std::atomic<int64_t> painted_{0};
    std::atomic<bool> stop_{false}, failed_{false};
    std::thread thread_;
};

// The counter in a decoded picture (luma), -1 when it cannot be read.
int readCounter(const AVFrame* f)
{
    const double sx = double(f->width) / kScreenWidth, sy = double(f->height) / kScreenHeight;
    auto luma = [&](int block) {
        const int cx = int((kCounterX + block * kBlock + kBlock / 2) * sx);
        const int cy = int((kCounterY + kBlock / 2) * sy);
        int sum = 0;
        for (int y = cy - 3; y < cy + 3; ++y)
            for (int x = cx - 3; x < cx + 3; ++x)
                sum += f->data[0][size_t(y) * size_t(f->linesize[0]) + size_t(x)];
        return sum / 36;
    };
    const int white = luma(0), black = luma(1);
    if (white - black < 100)
        return -1;
    const int threshold = (white + black) / 2;
    int value = 0, ones = 0;
    for (int i = 2; i < kBits + 2; ++i) {
        const bool lit = luma(i) > threshold;
        value = (value << 1) | (lit ? 1 : 0);
        ones += lit ? 1 : 0;
    }
    const bool parity = luma(kBits + 2) > threshold;
    return (ones & 1) == (parity ? 1 : 0) ? value : -1;
}

// One path's figures over the measured window.
struct Path {
    explicit Path(const char* n) : name(n) {}
    const char* name;
    std::mutex lock;
    bool measuring = false;
    std::vector<double> latencyMs;
    int pictures = 0, unreadable = 0;
    std::atomic<int64_t> decoded{0};

    void picture(const CounterProbe& probe, const AVFrame* frame)
    {
        const int64_t now = nowUs();
        ++decoded;
        const int counter = readCounter(frame);
        std::lock_guard<std::mutex> guard(lock);
        if (!measuring)
            return;
        ++pictures;
        const int64_t painted = counter < 0 ? 0 : probe.paintUs(counter);
        if (painted <= 0 || now - painted > 10'000'000) {
            ++unreadable;
            return;
        }
        latencyMs.push_back(double(now - painted) / 1000.0);
    }
    double at(double q)
    {
        std::sort(latencyMs.begin(), latencyMs.end());
        return latencyMs.empty() ? 0 : latencyMs[size_t(q * double(latencyMs.size() - 1))];
    }
};

// libavcodec's H.264 decoder, one thread, low delay.
class Decoder {
public:
    explicit Decoder(const AVCodecParameters* parameters = nullptr)
    {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        context_ = avcodec_alloc_context3(codec);
        if (parameters)
            avcodec_parameters_to_context(context_, parameters);
        context_->thread_count = 1;
        context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        ok_ = avcodec_open2(context_, codec, nullptr) == 0;
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~Decoder()
    {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }
    bool ok() const { return ok_; }
    void decode(const AVPacket* packet, const std::function<void(const AVFrame*)>& each)
    {
        if (avcodec_send_packet(context_, packet) < 0)
            return;
        while (avcodec_receive_frame(context_, frame_) == 0) {
            each(frame_);
            av_frame_unref(frame_);
        }
    }
    void decode(const std::string& bytes, const std::function<void(const AVFrame*)>& each)
    {
        if (av_new_packet(packet_, int(bytes.size())) < 0)
            return;
        std::copy(bytes.begin(), bytes.end(), packet_->data);
        decode(packet_, each);
        av_packet_unref(packet_);
    }

private:
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    bool ok_ = false;
};

// The program's stream at a viewer in the clients' namespace, until `stop`.
void watchHub(NetNamespaces& ns, const CounterProbe& probe, Path& path, const std::atomic<bool>& stop)
{
    LiveViewer viewer;
    {
        NetNamespaces::Enter inside(ns.clientNs());
        if (!viewer.connectTo(kServer, kLivePort)) {
            std::printf("hub: cannot connect to %s:%u\n", kServer, kLivePort);
            return;
        }
    }
    Decoder decoder;
    LiveFrame frame;
    while (!stop.load()) {
        if (!viewer.next(frame, 1000))
            continue;
        if (frame.className == "MsgLiveData")
            decoder.decode(frame.payload, [&](const AVFrame* f) { path.picture(probe, f); });
    }
}

// ffmpeg writing NUT to a pipe: its pid and the pipe's reading end.
pid_t startFfmpeg(const std::string& display, int* readFd)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const std::vector<std::string> arguments = {
        "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0",
        "-framerate", "20", "-video_size", "1920x1080", "-i", display, "-vf", "scale=1366:768:flags=fast_bilinear",
        "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-crf", "35",
        "-g", "200", "-bf", "0", "-flush_packets", "1", "-f", "nut", "pipe:1"};
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    *readFd = fds[0];
    return pid;
}

// ffmpeg's stream, read from `fd` until it ends.
void watchFfmpeg(int fd, const CounterProbe& probe, Path& path)
{
    AVFormatContext* input = nullptr;
    const std::string url = "pipe:" + std::to_string(fd);
    if (avformat_open_input(&input, url.c_str(), av_find_input_format("nut"), nullptr) < 0) {
        std::printf("ffmpeg: its stream cannot be read\n");
        return;
    }
    if (input->nb_streams < 1) {
        avformat_close_input(&input);
        return;
    }
    Decoder decoder(input->streams[0]->codecpar);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        decoder.decode(packet, [&](const AVFrame* f) { path.picture(probe, f); });
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
}

void row(Path& p)
{
    std::printf("  %-8s p50 %6.1f ms   p99 %6.1f ms   max %6.1f ms   (%d pictures, %d unreadable)\n", p.name,
                p.at(0.5), p.at(0.99), p.latencyMs.empty() ? 0 : p.latencyMs.back(), p.pictures, p.unreadable);
}

double load()
{
    double l[3] = {};
    getloadavg(l, 3);
    return l[0];
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    signal(SIGPIPE, SIG_IGN);
    av_log_set_level(AV_LOG_ERROR);
    BenchXServer x;
    if (!x.ok()) {
        std::printf("screen_viewer_bench: cannot start Xvfb\n");
        return 1;
    }
    HubHarness harness(QV_PROGRAM_DIR);
    std::string why;
    if (!harness.check({.display = true}, why)) {
        std::printf("screen_viewer_bench: %s\n", why.c_str());
        return 1;
    }
    CounterProbe probe(x.display());
    if (!probe.ok()) {
        std::printf("screen_viewer_bench: the probe cannot paint\n");
        return 1;
    }
    std::unique_ptr<TestClient> controller;
    HubOptions options;
    options.profile = kMeasuringProfile;
    options.display = x.display();
    if (!harness.startControlled(options, controller, why)) {
        std::printf("screen_viewer_bench: %s\n", why.c_str());
        return 1;
    }
    std::printf("screen to viewer, Xvfb %s %dx%d, a paint every %.1f ms, %d s a run, load %.1f\n",
                x.display().c_str(), kScreenWidth, kScreenHeight, double(kPaintPeriod.count()) / 1000, seconds, load());
    std::printf("hub: the program's live stream at a viewer on %s:%u; ffmpeg: x11grab 20 fps -> 1366x768 -> "
                "libx264 veryfast zerolatency crf 35\n",
                kServer, kLivePort);
    for (int run = 1; run <= runs; ++run) {
        Path hub("hub"), ff("ffmpeg");
        std::atomic<bool> stop{false};
        std::thread hubThread([&] { watchHub(harness.namespaces(), probe, hub, stop); });
        int fd = -1;
        const pid_t ffmpeg = startFfmpeg(x.display(), &fd);
        std::thread ffThread([&] {
            if (fd >= 0)
                watchFfmpeg(fd, probe, ff);
        });
        // Both streaming, then a settling second.
        const auto until = Clock::now() + std::chrono::seconds(30);
        while ((hub.decoded.load() == 0 || ff.decoded.load() == 0) && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double loadBefore = load();
        for (Path* p : {&hub, &ff}) {
            std::lock_guard<std::mutex> guard(p->lock);
            p->measuring = true;
        }
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        for (Path* p : {&hub, &ff}) {
            std::lock_guard<std::mutex> guard(p->lock);
            p->measuring = false;
        }
        stop.store(true);
        if (ffmpeg > 0) {
            kill(ffmpeg, SIGTERM);
            waitpid(ffmpeg, nullptr, 0);
        }
        ffThread.join();
        hubThread.join();
        if (fd >= 0)
            close(fd);
        std::printf("run %d (load %.1f -> %.1f):\n", run, loadBefore, load());
        row(hub);
        row(ff);
        const double p50 = ff.at(0.5) > 0 ? hub.at(0.5) / ff.at(0.5) : 0;
        const double p99 = ff.at(0.99) > 0 ? hub.at(0.99) / ff.at(0.99) : 0;
        std::printf("  hub / ffmpeg: p50 x%.2f, p99 x%.2f   (goal <= 1.2)\n", p50, p99);
    }
    return 0;
}
