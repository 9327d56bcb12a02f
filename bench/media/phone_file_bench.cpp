// A file held by the phone against the same file on the hub: from "opened"
// (openRemote or openPath returned, when the hub tells the clients the file
// plays) to its first sound at the PulseAudio default sink's monitor, and
// from "opened" to the player's close after the end, for MP3, ADTS AAC and
// M4A files of a 5.0 s tone (made by ffmpeg at run time); also the duration
// the player reports. The phone is a thread that answers each read and seek
// after a LAN's round trip plus the bytes' time on the link; with "hub" the
// phone is a scripted client of the running program in its network
// namespace (over the veth pair), which plays into the same sink.
//
// usage: phone_file_bench [runs] [round trip ms] [link Mbit/s] [hub]   (default 3 1 100)
// Needs PULSE_SERVER naming a server with a null default sink (scripts/test's);
// "hub" needs root and the built program.
#include "latency_series.h"
#include "sink_clicks.h"
#include "hub_harness.h"
#include "media/media_player.h"
#include "platform/spawn.h"

#include <QApplication>
#include <QElapsedTimer>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// openRemote() gets both numbers and the in-process phone repeats them with each answer; the
// messages sent to the running program carry the session alone.
constexpr int64_t kSession = 77;
constexpr int64_t kPhone = 5;
const char* kRemoteClass = "com.vantrel.tq.msg.MsgMediaPlayer";

// True when ffmpeg started and exited with 0. The call blocks until ffmpeg is done, so the file is
// complete when a play reads it.
bool makeTone(const std::string& path, const std::vector<std::string>& codec)
{
    SpawnRequest request;
    request.program = "ffmpeg";
    request.searchPath = true;
    // The 5 s length is tied to the 5000 ms that play() and playThroughHub() subtract to get the
    // close time; change them together.
    request.arguments = {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=5",
                         "-af", "volume=15dB", "-ac", "2"};
    // The codec arguments go after the common ones because ffmpeg lets the last of a repeated
    // output option win: the -af of quiet.aac replaces the plain 15 dB one here.
    request.arguments.insert(request.arguments.end(), codec.begin(), codec.end());
    request.arguments.push_back(path);
    auto child = spawnProcess(request);
    if (!child)
        return false;
    child->waitFor(kInfiniteWait);
    return child->exitCode() == 0;
}

// The phone: answers each request on its own thread after the link's delay.
class Phone : public PlayerClients {
public:
    Phone(std::vector<uint8_t> bytes, double roundTripMs, double linkMbps)
        : bytes_(std::move(bytes)), roundTripMs_(roundTripMs), linkMbps_(linkMbps), thread_([this] { run(); })
    {
    }
    // Stops and joins the thread. Requests still queued are left unanswered, while an answer
    // already in its delay is finished first, so this can block for that long.
    ~Phone() override
    {
        {
            // stop_ changes under the lock: otherwise the thread could test it, miss the notify
            // and then sleep for good, and join() would hang.
            std::lock_guard<std::mutex> locker(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // Must run before the player sends its first request, since run() uses player_ without a null
    // test.
    void attach(MediaPlayer* player) { player_ = player; }
    int requests() const { return requests_; }
    void sendToAll(const std::string&, const Json::Value&) override {}
    void sendToControllingClient(const std::string&, const Json::Value&) override {}
    // Only queues the request, so the player's calling thread does not sit through the link's
    // delay; run() answers later from the phone's own thread. Messages of other classes are
    // dropped, as play() polls the player for its state.
    void sendToClient(int64_t, const std::string& c, const Json::Value& m) override
    {
        if (c != kRemoteClass)
            return;
        {
            std::lock_guard<std::mutex> locker(lock_);
            pending_.push_back(m);
        }
        wake_.notify_all();
    }
    std::string controllingTag() override { return {}; }

private:
    void run()
    {
        // The phone keeps the read position itself: a read request names just a byte count, so
        // answers must go out in the order the requests came.
        int64_t position = 0;
        for (;;) {
            Json::Value m;
            {
                // The lock covers just the wait and the pop. Holding it through the delay below
                // would block sendToClient() for a whole round trip.
                std::unique_lock<std::mutex> locker(lock_);
                wake_.wait(locker, [this] { return stop_ || !pending_.empty(); });
                if (stop_)
                    return;
                m = pending_.front();
                pending_.pop_front();
            }
            ++requests_;
            // Action 4 is answered as a seek, with the new absolute position; whatever else
            // arrives is treated as a read.
            if (m["action"].asInt() == 4) {
                const int64_t offset = m["offset"].asInt64();
                const int whence = m["whence"].asInt();
                position = whence == SEEK_END ? int64_t(bytes_.size()) + offset
                                              : whence == SEEK_CUR ? position + offset : offset;
                // A seek moves no file bytes, so it costs the round trip alone.
                delay(0);
                player_->onRemoteSeekResult(position, kSession, kPhone);
                continue;
            }
            const int64_t want = m["bytes"].asInt64();
            // Cuts the read to what is left: in a file of 80000 bytes at position 65536, a request
            // for 32768 gives 14464. At the end it gives 0, and that empty answer is still sent.
            const int64_t n = std::max<int64_t>(0, std::min<int64_t>(want, int64_t(bytes_.size()) - position));
            delay(n);
            player_->onRemoteData(bytes_.data() + position, int(n), kSession, kPhone);
            position += n;
        }
    }
    void delay(int64_t bytes)
    {
        // Mbit/s times 1000 is bits per millisecond. With a 1 ms round trip and 100 Mbit/s, 40000
        // bytes take 1 + 320000 / 100000 = 4.2 ms.
        const double ms = roundTripMs_ + double(bytes) * 8.0 / (linkMbps_ * 1000.0);
        std::this_thread::sleep_for(std::chrono::microseconds(int64_t(ms * 1000)));
    }

    const std::vector<uint8_t> bytes_;
    const double roundTripMs_, linkMbps_;
    MediaPlayer* player_ = nullptr;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Json::Value> pending_;
    bool stop_ = false;
    // Atomic because the phone's thread counts while play() reads it from the main thread.
    std::atomic<int> requests_{0};
    // Declared last so that it starts last: run() uses the lock, the queue and stop_ at once, and
    // members are initialised in the order of declaration.
    std::thread thread_;
};

// Serves Qt's events until done() holds or `ms` have passed; with a predicate that stays false it
// is a pause that keeps the event loop alive. done() is called once more for the result, so it
// must bear repeated calls.
template <typename Done> bool spin(int ms, Done done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// The -1 in the sound and position fields means that the event was not seen.
struct Run {
    double firstSoundMs = -1; // "opened" -> the first onset at the monitor
    double closeAfterEndMs = -1; // "opened" + 5.0 s -> closed
    double openMs = 0;           // the open call itself
    double durationS = 0;
    double positionMovesMs = -1; // "opened" -> getPosition above 0
    int requests = 0;
};

// One play inside this process, with the phone or the local file as the source. Times count from
// the return of the open call.
Run play(sink_clicks::MonitorReader& monitor, const std::string& path, bool remote, double roundTripMs,
         double linkMbps)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Declared before the player, which holds a pointer to it through the links, so that it is
    // destroyed after the player.
    Phone phone(bytes, roundTripMs, linkMbps);
    MediaPlayerLinks links;
    links.clients = &phone;
    links.primaryScreen = [] { return QRect(0, 0, 1920, 1080); };
    MediaPlayer player(links);
    phone.attach(&player);
    spin(400, [] { return false; }); // quiet at the monitor between two plays
    monitor.takeOnsets();
    Run run;
    const auto before = BenchClock::now();
    const std::string name = fs::path(path).filename().string();
    // The name is widened byte by byte, which is right for the ASCII names used here but would
    // garble UTF-8.
    const bool opened = remote ? player.openRemote(std::u16string(name.begin(), name.end()), int64_t(bytes.size()),
                                                   kSession, kPhone)
                               : player.openPath(path, MediaSource::ownFile);
    const auto openedAt = BenchClock::now();
    if (!opened) {
        std::printf("  %s did not open\n", name.c_str());
        return run;
    }
    run.openMs = microseconds(openedAt - before) / 1000.0;
    run.durationS = double(player.getDuration()) / 1e6;
    // The predicate doubles as the position probe: the test for a negative value keeps the first
    // moment the position is above 0. The wait ends when the player closes itself, or after 15 s.
    spin(15000, [&] {
        if (run.positionMovesMs < 0 && player.getPosition() > 0)
            run.positionMovesMs = microseconds(BenchClock::now() - openedAt) / 1000.0;
        return !player.isOpen();
    });
    const auto closedAt = BenchClock::now();
    // A close 5120 ms after "opened" gives 120. A figure near 10000 means that the 15 s limit
    // ended the wait.
    run.closeAfterEndMs = microseconds(closedAt - openedAt) / 1000.0 - 5000.0;
    // Gives sound already on its way to the monitor time to be reported before the onsets are
    // read.
    spin(200, [] { return false; });
    // Onsets from before "opened" are passed over, so a remainder of the previous play is not
    // taken for this one's first sound.
    for (auto onset : monitor.takeOnsets())
        if (onset > openedAt) {
            run.firstSoundMs = microseconds(onset - openedAt) / 1000.0;
            break;
        }
    run.requests = phone.requests();
    player.close();
    return run;
}

// The phone as a client of the running program: opens `path`, answers the
// program's reads and seeks, and stamps the states it is told.
Run playThroughHub(sink_clicks::MonitorReader& monitor, TestClient& client, const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    spin(400, [] { return false; });
    monitor.takeOnsets();
    Run run;
    Json::Value open(Json::objectValue);
    open["action"] = 0;
    open["fileName"] = fs::path(path).filename().string();
    open["fileSize"] = static_cast<Json::Int64>(bytes.size());
    open["session"] = static_cast<Json::Int64>(kSession);
    const auto before = BenchClock::now();
    // The open message carries name and size but no content; the program fetches the bytes with
    // the requests answered in the loop below.
    if (!client.send(fullName("MsgMediaPlayer"), open))
        return run;
    std::optional<BenchClock::time_point> openedAt, closedAt;
    int64_t position = 0;
    const auto end = before + std::chrono::seconds(20);
    // This loop is also what feeds the program: reads are answered here, so leaving it early would
    // starve the play. The 20 s count from the open message.
    while (!closedAt && BenchClock::now() < end) {
        auto frame = client.next(200);
        if (!frame)
            continue;
        const Json::Value& m = frame->message;
        if (frame->className == fullName("MsgMediaPlayState")) {
            if (m["state"].asInt() == 1 && !openedAt)
                openedAt = BenchClock::now();
            // State 0 counts only after a state 1, so a stop reported before this file plays does
            // not end the loop.
            if (m["state"].asInt() == 0 && openedAt)
                closedAt = BenchClock::now();
        } else if (frame->className == fullName("MsgMediaPlayInfo")) {
            if (m.isMember("duration"))
                run.durationS = double(m["duration"].asInt64()) / 1e6;
            if (openedAt && run.positionMovesMs < 0 && m["position"].asInt64() > 0)
                run.positionMovesMs = microseconds(BenchClock::now() - *openedAt) / 1000.0;
        } else if (frame->className == fullName("MsgMediaPlayer")) {
            ++run.requests;
            const int64_t size = int64_t(bytes.size());
            Json::Value answer(Json::objectValue);
            answer["session"] = static_cast<Json::Int64>(kSession);
            if (m["action"].asInt() == 1) {
                // Answered at once, without Phone's delay: the round trip and link arguments have
                // no effect on hub runs.
                const int64_t n = std::max<int64_t>(0, std::min<int64_t>(m["bytes"].asInt64(), size - position));
                answer["action"] = 2;
                client.send(fullName("MsgMediaPlayer"), answer, bytes.data() + position, int(n));
                position += n;
            } else if (m["action"].asInt() == 4) {
                const int whence = m["whence"].asInt();
                const int64_t offset = m["offset"].asInt64();
                // Only the low two bits pick the origin, so higher flag bits in whence are
                // ignored. With 80000 bytes, whence 2 and offset -128 give 79872.
                position = (whence & 3) == 0 ? offset : (whence & 3) == 1 ? position + offset : size + offset;
                answer["action"] = 5;
                answer["offset"] = static_cast<Json::Int64>(position);
                client.send(fullName("MsgMediaPlayer"), answer);
            }
        }
    }
    if (!openedAt)
        return run;
    // Here "open" spans the message to the program, the reads it makes before it reports state 1,
    // and the way back, so it is not the same measure as in play().
    run.openMs = microseconds(*openedAt - before) / 1000.0;
    if (closedAt)
        run.closeAfterEndMs = microseconds(*closedAt - *openedAt) / 1000.0 - 5000.0;
    spin(200, [] { return false; });
    for (auto onset : monitor.takeOnsets())
        if (onset > *openedAt) {
            run.firstSoundMs = microseconds(onset - *openedAt) / 1000.0;
            break;
        }
    return run;
}

void print(const char* name, const char* how, int i, const Run& r)
{
    std::printf("%-9s %-6s run %d: open %6.1f ms, opened -> first sound %7.1f ms, position moves %7.1f ms, "
                "closed %7.1f ms after opened + 5.0 s, duration %.3f s, %d requests\n",
                name, how, i + 1, r.openMs, r.firstSoundMs, r.positionMovesMs, r.closeAfterEndMs, r.durationS,
                r.requests);
    // Shows each row as its run ends, also when the output goes to a pipe or file, where stdio
    // would hold it back.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const double roundTripMs = argc > 2 ? std::atof(argv[2]) : 1.0;
    const double linkMbps = argc > 3 ? std::atof(argv[3]) : 100.0;
    const bool throughHub = argc > 4 && std::string(argv[4]) == "hub";
    if (!std::getenv("PULSE_SERVER")) {
        std::printf("PULSE_SERVER is not set\n");
        return 1;
    }
    // Set before a player opens its sound; likewise the Qt platform must be in the environment
    // before QApplication is built.
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A writable array, because mkdtemp() replaces the X characters in place.
    char pattern[] = "/tmp/qv-phone-bench.XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    struct Kind { const char* name; std::vector<std::string> codec; };
    // quiet.aac is muted for its first second, so its first sound is due about 1000 ms later than
    // that of tone.aac. tone.m4a is made without faststart, so ffmpeg puts its index at the end
    // and a reader has to seek there.
    const Kind kinds[] = {{"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
                          {"tone.aac", {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}},
                          {"quiet.aac", {"-af", "volume=enable='lt(t,1)':volume=0,volume=15dB", "-c:a", "aac", "-b:a", "128k", "-f", "adts"}},
                          {"tone.m4a", {"-c:a", "aac", "-b:a", "128k"}}};
    QApplication app(argc, argv);
    // One reader for the whole run, as a room's recorder would be: its
    // stream is running before the first play.
    sink_clicks::MonitorReader monitor;
    if (!monitor.start()) {
        std::printf("parec did not start\n");
        return 1;
    }
    spin(1000, [] { return false; });
    // Declared before the client, so the client goes first at exit. It is built in each run, but
    // the program is started only for "hub".
    HubHarness harness(QV_PROGRAM_DIR);
    std::unique_ptr<TestClient> phone;
    if (throughHub) {
        std::string why;
        if (!harness.check({}, why) || !harness.startControlled({.profile = kMeasuringProfile}, phone, why, "PHONE")) {
            std::printf("the program did not start: %s\n", why.c_str());
            return 1;
        }
    }
    std::printf("phone: round trip %.1f ms, link %.0f Mbit/s; %d runs each\n", roundTripMs, linkMbps, runs);
    for (const Kind& kind : kinds) {
        const std::string path = (folder / kind.name).string();
        if (!makeTone(path, kind.codec)) {
            std::printf("ffmpeg failed for %s\n", kind.name);
            continue;
        }
        // throughHub sits in the loop condition because `phone` is null without it.
        for (int i = 0; i < runs && throughHub; ++i)
            print(kind.name, "hub", i, playThroughHub(monitor, *phone, path));
        // All phone runs of a kind come before its local runs, on the same file, so the rows can
        // be compared directly.
        for (const bool remote : {true, false})
            for (int i = 0; i < runs; ++i)
                print(kind.name, remote ? "phone" : "local", i, play(monitor, path, remote, roundTripMs, linkMbps));
    }
    fs::remove_all(folder);
    return 0;
}
