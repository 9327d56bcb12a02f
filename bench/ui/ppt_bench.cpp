// The presentation controller with the real companion and LibreOffice on an
// X display (DISPLAY, or QV_TEST_DISPLAY): open until the clients hear of it,
// slide jumps until the screen shows the slide, slide pictures of 3 and 30
// slides beside soffice --convert-to pdf plus pdftoppm of the same file, and
// the companion's cost at idle beside its office's.
#include "../latency_series.h"
#include "fake_companion.h"
#include "platform/logger.h"
#include "platform/process_table.h"
#include "platform/quendra.h"
#include "platform/spawn.h"
#include "platform/x11_windows.h"
#include "ui/ppt/ppt_desktop.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The two arrays run in parallel: kPixels[i] is what rootPixel reads where a slide is filled with
// kColours[i]. makeDeck gives slide i, from 0, the colour i % 3, so neighbouring slides always
// differ and one root pixel tells which slide is up. Slide numbers in main start at 1, hence
// kPixels[slide - 1] for the three-slide deck.
const char* const kColours[] = {"#ff0000", "#00ff00", "#0000ff"};
const long kPixels[] = {0xFF0000, 0x00FF00, 0x0000FF};

// True only when the process started, ended within the timeout and exited with 0. The call blocks,
// so a caller that times it gets the program's whole run.
bool run(const std::string& program, std::vector<std::string> arguments, uint32_t timeoutMs = 120000) {
    SpawnRequest r;
    r.program = program;
    r.arguments = std::move(arguments);
    auto p = spawnProcess(r);
    return p && p->waitFor(timeoutMs) && p->exitCode() == 0;
}

// Writes a flat ODP of empty slides, each just a full background colour, and has soffice turn it
// into the .pptx that the controller opens. With 3 slides the pages p0, p1 and p2 are red, green
// and blue; with 30 the pattern repeats ten times.
fs::path makeDeck(const fs::path& folder, const std::string& name, int slides) {
    const fs::path flat = folder / (name + ".fodp");
    std::ofstream out(flat);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document"
           " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
           " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
           " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
           " xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\""
           " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" office:version=\"1.2\""
           " office:mimetype=\"application/vnd.oasis.opendocument.presentation\">\n<office:automatic-styles>"
           "<style:page-layout style:name=\"PM1\"><style:page-layout-properties fo:page-width=\"28cm\""
           " fo:page-height=\"15.75cm\"/></style:page-layout>\n";
    for (int i = 0; i < 3; ++i)
        out << "<style:style style:name=\"s" << i << "\" style:family=\"drawing-page\"><style:drawing-page-properties"
            << " draw:fill=\"solid\" draw:fill-color=\"" << kColours[i]
            << "\" presentation:background-visible=\"true\"/></style:style>\n";
    out << "</office:automatic-styles><office:master-styles><style:master-page style:name=\"Default\""
           " style:page-layout-name=\"PM1\"/></office:master-styles><office:body><office:presentation>\n";
    for (int i = 0; i < slides; ++i)
        out << "<draw:page draw:name=\"p" << i << "\" draw:style-name=\"s" << i % 3
            << "\" draw:master-page-name=\"Default\"/>\n";
    out << "</office:presentation></office:body></office:document>\n";
    // Closed here rather than at the end of the function: soffice reads the file next, and
    // buffered text would not be on disk yet.
    out.close();
    // A profile folder of its own keeps this conversion apart from an office that already runs
    // under another profile, which would otherwise take the request over.
    run("/usr/bin/soffice", {"-env:UserInstallation=file://" + (folder / "convert-profile").string(), "--headless",
                             "--convert-to", "pptx", "--outdir", folder.string(), flat.string()});
    return folder / (name + ".pptx");
}

// Milliseconds since `start`: 2500 us gives 2.5.
double since(BenchClock::time_point start) { return microseconds(BenchClock::now() - start) / 1000.0; }

// Polls `done` every 2 ms until it holds or the time is up, so a measured time can be about 2 ms
// late plus the cost of one check. There is no further check after the last sleep; a condition
// that comes true during it still counts as a timeout.
bool waitFor(int timeoutMs, const std::function<bool()>& done) {
    const auto deadline = BenchClock::now() + std::chrono::milliseconds(timeoutMs);
    while (BenchClock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// utime + stime of a process, in clock ticks (0 when gone).
long long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The second field is the program's name in brackets, which may itself hold spaces or
    // brackets. Searching for the last ')' finds its true end; splitting the line at spaces from
    // the start would shift the later fields.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    // Skips ") ", so the first word read is field 3. From there the loop counts up to 14 (utime)
    // and 15 (stime).
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {  // from field 3 (state)
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) stime = std::atoll(field.c_str());
    }
    return utime + stime;
}

// Reads the same stat line as cpuTicks, where the parent's pid is the word after the state. Gives
// 0 when the process is gone, which matches no companion or bench pid.
pid_t parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

// Over `seconds` of idling: the share of a core that the companion and its
// observer used, and beside it the office they drive (what the room's PC
// spends anyway). After `settleS` without requests: the last request's
// work (a restarted office, its observer's connection) is not idling.
void printIdle(const char* what, int settleS, int seconds, const std::string& officeMark) {
    std::this_thread::sleep_for(std::chrono::seconds(settleS));
    std::vector<pid_t> ours, observer, office;
    pid_t companion = 0;
    // The executable's path alone could also match a companion that another program started; the
    // parent check keeps the one this bench launched through its controller.
    for (const auto& p : listOwnProcesses())
        if (p.exe == QV_PROGRAM_DIR "/ppt/Zentrovel" && parentOf(p.pid) == getpid()) companion = p.pid;
    if (companion) ours.push_back(companion);
    for (const auto& p : listOwnProcesses()) {
        // The observer is recognised as a child of the companion whose name starts with "python",
        // so "python3" counts too. Without a companion the list stays empty and its share prints
        // as 0.
        if (companion && parentOf(p.pid) == companion && p.name.rfind("python", 0) == 0) observer.push_back(p.pid);
        if (p.name == "soffice.bin") {
            for (const auto& argument : processArguments(p.pid))
                if (argument.find(officeMark) != std::string::npos) office.push_back(p.pid);
        }
    }
    const auto sum = [](const std::vector<pid_t>& pids) {
        long long ticks = 0;
        for (pid_t pid : pids) ticks += cpuTicks(pid);
        return ticks;
    };
    // The pids are fixed before the window and the same lists are summed again after it. A process
    // that starts during the window is not counted.
    const long long oursBefore = sum(ours), observerBefore = sum(observer), officeBefore = sum(office);
    const auto start = BenchClock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wallS = since(start) / 1000.0;
    // Turns ticks into per cent of one core over the time really slept. With 100 ticks a second
    // and 60 s, one tick is 100 / 100 / 60 = 0.0167 %, so the goal of 0.2 % allows about 12 ticks
    // in the whole window.
    const double perTick = 100.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / wallS;
    const double companionShare = static_cast<double>(sum(ours) - oursBefore) * perTick;
    const double observerShare = static_cast<double>(sum(observer) - observerBefore) * perTick;
    std::printf("idle %.0f s, %-22s companion %6.3f %% + observer (%zu) %6.3f %% = %6.3f %% of a core (goal < 0.2)"
                "   the office itself %6.3f %%\n",
                wallS, what, companionShare, observer.size(), observerShare, companionShare + observerShare,
                static_cast<double>(sum(office) - officeBefore) * perTick);
}

// The command line a user would run for the same pictures.
double commandLinePictures(const fs::path& deck, const fs::path& folder) {
    const auto start = BenchClock::now();
    run("/usr/bin/soffice", {"-env:UserInstallation=file://" + (folder / "cli-profile").string(), "--headless",
                             "--convert-to", "pdf", "--outdir", (folder / "cli").string(), deck.string()});
    const fs::path pdf = folder / "cli" / (deck.stem().string() + ".pdf");
    // A height of -1 keeps the page's proportions: 28 x 15.75 cm at 1280 pixels wide gives 720
    // high.
    run("/usr/bin/pdftoppm", {"-png", "-scale-to-x", "1280", "-scale-to-y", "-1", pdf.string(),
                              (folder / "cli" / "page").string()});
    return since(start);
}

}  // namespace

int main() {
    if (!std::getenv("DISPLAY")) {
        // QV_TEST_DISPLAY is only a fallback; a DISPLAY already set wins. It is copied into
        // DISPLAY because the child processes inherit that variable.
        if (const char* test = std::getenv("QV_TEST_DISPLAY")) setenv("DISPLAY", test, 1);
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "ppt_bench: needs an X display (DISPLAY or QV_TEST_DISPLAY)\n");
        return 1;
    }
    // The pid in the name keeps two runs at the same time apart. Decks, cache, log and profiles
    // all live below this folder, and printIdle also uses its path to recognise the office.
    const fs::path root = fs::temp_directory_path() / ("ppt-bench-" + std::to_string(getpid()));
    fs::create_directories(root / "docs");
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    const fs::path small = makeDeck(root, "three", 3);
    const fs::path large = makeDeck(root, "thirty", 30);

    Logger log(root / "hub.log", true);  // the companion's lines, printed at the end
    setAppLogger(&log);
    ppt_test::RecordingHost host;
    host.docs = (root / "docs").string();
    // Whole hours since the epoch: 7200 s would give 2.
    host.lastClear = static_cast<uint32_t>(std::time(nullptr) / 3600);
    ppt::LinuxPptDesktop desktop(QV_PROGRAM_DIR);
    ppt::PptConfig config;
    config.programFolder = QV_PROGRAM_DIR;
    config.openReplyMs = 60000;
    auto controller = std::make_unique<ppt::PptController>(config, host, desktop);
    // Waits up to two minutes for the host's newest message to carry `action`. The list must also
    // have grown beyond `after`, so that an older message with the same action does not end the
    // wait at once.
    const auto heard = [&](int action, size_t after) {
        return waitFor(120000, [&] { const auto all = host.all(); return all.size() > after && all.back()["action"] == action; });
    };

    // Warm-up open (the instance starts), then the measured one.
    controller->openFile(small.string());
    heard(6, 0);
    auto start = BenchClock::now();
    controller->openFile(small.string());
    heard(6, host.all().size());
    const double openMs = since(start);

    controller->startShow();
    // The show starts on slide 1, so red on the screen means it is up. The jumps wait for this, or
    // the first of them would include the start of the show.
    waitFor(15000, [] { return rootPixel(100, 100) == kPixels[0]; });
    LatencySeries jumps("goto until the slide is on the screen");
    for (int i = 0; i < 30; ++i) {
        // Alternates 2, 3, 2, 3, so each jump changes the colour. The first one leaves slide 1,
        // and the last one (i = 29) ends on 3, where the page keys take over.
        const int slide = 2 + i % 2;
        start = BenchClock::now();
        controller->gotoSlide(slide);
        if (waitFor(5000, [&] { return rootPixel(100, 100) == kPixels[slide - 1]; }))
            jumps.values.push_back(microseconds(BenchClock::now() - start));
        else
            ++jumps.lost;
    }

    // Page keys typed into the show (as the program types a phone's): the
    // office's own time until the screen shows the slide, beside the time
    // until the controller hears of it. A person's pace between keys: the
    // office takes a key during its settling after a change as the end of
    // that change.
    LatencySeries keyToScreen("page key until the slide is on the screen (the office)");
    LatencySeries keyToReport("page key until the controller hears the slide");
    LatencySeries screenToReport("slide on the screen until the controller hears it");
    // The slide the show is believed to be on. It picks the next key: from 3 "Prior" leads to 2,
    // from 2 "Next" leads back to 3.
    int at = 3;
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int slide = at == 3 ? 2 : 3;
        // Taken before the key is sent, so that only a message which arrives after it can count as
        // the report.
        const size_t before = host.all().size();
        start = BenchClock::now();
        sendKeys({slide > at ? "Next" : "Prior"});
        if (!waitFor(3000, [&] { return rootPixel(100, 100) == kPixels[slide - 1]; })) {
            ++keyToScreen.lost;
            // The slide may have come up just after the wait ended. Then `at` must follow, or the
            // next key would go the wrong way; otherwise the next round tries the same slide
            // again.
            if (rootPixel(100, 100) == kPixels[slide - 1]) at = slide;
            continue;
        }
        const auto shown = BenchClock::now();
        // Starts only once the colour was seen. If the report came first, the condition holds on
        // the first check and screenToReport gets a value near zero, not a negative one.
        const bool heardIt = waitFor(5000, [&] {
            const auto all = host.all();
            return all.size() > before && all.back()["action"] == 4 && all.back()["slideIndex"] == slide;
        });
        const auto reported = BenchClock::now();
        at = slide;
        keyToScreen.values.push_back(microseconds(shown - start));
        // The key did reach the screen, so keyToScreen keeps its value; only the report is counted
        // as lost.
        if (!heardIt) {
            ++keyToReport.lost;
            continue;
        }
        keyToReport.values.push_back(microseconds(reported - start));
        screenToReport.values.push_back(microseconds(reported - shown));
    }

    std::string md5;
    // The pictures are requested by the digest of the deck's file, so it is worked out before the
    // clock starts and again for the large deck.
    quendra::getMd5(small.string(), md5);
    start = BenchClock::now();
    controller->requestImages(host.docs + "/.temp", md5);
    heard(2, host.all().size());
    const double pictures3 = since(start);

    controller->openFile(large.string());
    heard(6, host.all().size());
    quendra::getMd5(large.string(), md5);
    start = BenchClock::now();
    controller->requestImages(host.docs + "/.temp", md5);
    heard(2, host.all().size());
    const double pictures30 = since(start);
    // Each of the two idle measurements takes 90 s: 30 s to settle, then 60 s measured.
    constexpr int kSettleS = 30, kIdleS = 60;
    printIdle("a presentation open:", kSettleS, kIdleS, root.string());
    controller->closeFile();
    // The second idle figure is for no open presentation, so the closing must be finished before
    // the settling time begins.
    controller->waitIdle();
    printIdle("none open:", kSettleS, kIdleS, root.string());
    // The controller goes before the command-line runs, so its work does not compete with theirs
    // for the processor.
    controller.reset();

    commandLinePictures(small, root);  // the command line's profile is made once
    const double cli3 = commandLinePictures(small, root);
    const double cli30 = commandLinePictures(large, root);

    std::printf("open until action 6 (3 slides, warm)       %8.1f ms\n", openMs);
    jumps.print();
    keyToScreen.print();
    keyToReport.print();
    screenToReport.print();
    std::printf("(goal: the controller hears each change within 500 ms)\n");
    std::printf("get-image 3 slides  %8.1f ms   command line %8.1f ms   ratio %.2f (goal <= 1.5)\n", pictures3, cli3,
                pictures3 / cli3);
    std::printf("get-image 30 slides %8.1f ms   command line %8.1f ms   ratio %.2f (goal <= 1.5)\n", pictures30, cli30,
                pictures30 / cli30);
    std::ifstream companionLog(root / "hub.log");
    for (std::string line; std::getline(companionLog, line);)
        if (line.find("Zentrovel") != std::string::npos) std::printf("log: %s\n", line.c_str());
    // Detaches the logger while it still exists; `log` is a local and is destroyed when main
    // returns.
    setAppLogger(nullptr);
    fs::remove_all(root);
    return 0;
}
