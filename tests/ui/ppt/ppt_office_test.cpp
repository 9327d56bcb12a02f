// The controller with the real companion and LibreOffice Impress on an X
// server of its own: a three-slide presentation in red, green and blue.
#include "fake_companion.h"
#include "test_deck.h"
#include "x_focus.h"
#include "platform/logger.h"
#include "platform/process_table.h"
#include "platform/quendra.h"
#include "platform/spawn.h"
#include "platform/x11_windows.h"
#include "ui/ppt/ppt_desktop.h"
#include "../../own_namespaces.h"
#include "../../wait_until.h"

#include <QImage>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

// Last: Xlib's macros (Status, None) break the Qt and GoogleTest headers.
#include "../../private_x_server.h"
#include <X11/extensions/XTest.h>

using namespace ppt_test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The controller's fixed ports and the companion and office processes that
// are counted and taken up by name: this run's alone. The X server runs in
// here too (private_x_server.h): the companion knows its office's windows
// by the process ids the server names.
[[maybe_unused]] const bool kOwnNamespaces = own_namespaces::enter();

constexpr long kRed = kSlideColours[0], kGreen = kSlideColours[1], kBlue = kSlideColours[2];

// The waits' pace: each look opens a display or reads /proc.
constexpr auto kLook = 100ms;

long centreColour(const QImage& image) {
    return static_cast<long>(image.pixel(image.width() / 2, image.height() / 2) & 0xFFFFFF);
}

bool ourOfficeRuns(const std::string& cache, const std::string& programFolder = QV_PROGRAM_DIR) {
    for (const auto& process : listOwnProcesses()) {
        const auto name = process.exe.substr(process.exe.rfind('/') + 1);
        // Our own companion only: another run's has another program folder.
        if (name == "Zentrovel" && process.exe.rfind(programFolder + "/", 0) == 0) return true;
        if (name != "soffice.bin") continue;
        for (const auto& argument : processArguments(process.pid))
            if (argument.find(cache) != std::string::npos) return true;
    }
    return false;
}

// The titles of LibreOffice's windows, for failure messages.
std::string officeWindows() {
    std::vector<pid_t> pids;
    for (const auto& p : listOwnProcesses())
        if (p.exe.substr(p.exe.rfind('/') + 1) == "soffice.bin") pids.push_back(p.pid);
    std::string out;
    for (const auto& w : findClientWindows(pids, {})) out += "[" + w.title + "] ";
    return out;
}

// A click of the first mouse button where the pointer is, through XTest.
bool click() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XTestFakeButtonEvent(display, 1, True, 0);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    XTestFakeButtonEvent(display, 1, False, 0);
    XCloseDisplay(display);  // flushes
    return true;
}

// Without its slide-show observer (a program folder without it, as an
// office without the UNO bridge for Python): the companion says so once and
// the slide numbers follow the requests.
TEST(PptOffice, OpenShowGotoPicturesCloseOnLibreOffice) {
    PrivateXServer server;
    std::string why;
    ASSERT_TRUE(server.start(false, why)) << why;
    const fs::path root = own_namespaces::freshTempFolder("ppt-office-");
    fs::create_directories(root / "docs");
    fs::create_directories(root / "program" / "ppt");
    fs::copy_file(QV_PROGRAM_DIR "/ppt/Zentrovel", root / "program" / "ppt" / "Zentrovel");
    const std::string program = (root / "program").string();
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    const fs::path deck = makeDeck(root);
    ASSERT_TRUE(fs::exists(deck));
    Logger log(root / "hub.log", true);
    setAppLogger(&log);
    struct Unset {
        ~Unset() { setAppLogger(nullptr); }
    } unset;

    RecordingHost host;
    host.docs = (root / "docs").string();
    host.lastClear = static_cast<uint32_t>(std::time(nullptr) / 3600);
    ppt::LinuxPptDesktop desktop(program);
    ppt::PptConfig config;
    config.programFolder = program;
    config.openReplyMs = 90000;  // the first open also waits for LibreOffice to start
    auto controller = std::make_unique<ppt::PptController>(config, host, desktop);
    ASSERT_TRUE(controller->isBound());

    controller->openFile(deck.string());
    ASSERT_TRUE(waitUntil([&] { return !host.all().empty() && host.all().back()["action"] == 6; }, 120s, kLook));
    EXPECT_EQ(host.all().back()["pages"].asInt(), 3);
    EXPECT_EQ(host.all().back()["fileName"].asString(), "deck.pptx");

    controller->startShow();
    EXPECT_TRUE(waitUntil([] { return rootPixel(100, 100) == kRed; }, 60s, kLook))
        << std::hex << rootPixel(100, 100) << " " << officeWindows();
    controller->gotoSlide(3);
    EXPECT_TRUE(waitUntil([] { return rootPixel(100, 100) == kBlue; }, 30s, kLook)) << std::hex << rootPixel(100, 100);
    EXPECT_TRUE(waitUntil([&] {
        const auto all = host.all();
        return all.back()["action"] == 4 && all.back()["slideIndex"] == 3 && all.back()["slideCount"] == 3;
    }, 30s, kLook));

    std::string md5;
    ASSERT_TRUE(quendra::getMd5(deck.string(), md5));
    const size_t before = host.all().size();
    controller->requestImages(host.docs + "/.temp", md5);
    ASSERT_TRUE(waitUntil([&] { return host.all().size() > before && host.all().back()["action"] == 2; }, 60s, kLook));
    EXPECT_EQ(host.all().back()["urls"].size(), 3u);
    const long colours[] = {kRed, kGreen, kBlue};
    for (int i = 0; i < 3; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s_%03d.png", md5.c_str(), i);
        const QImage picture(QString::fromStdString(host.docs + "/.temp/" + name));
        ASSERT_FALSE(picture.isNull()) << name;
        EXPECT_EQ(picture.width(), 1280);
        EXPECT_EQ(centreColour(picture), colours[i]) << name;
    }

    controller->closeFile();
    controller->waitIdle();
    EXPECT_TRUE(waitUntil([] {
        std::vector<pid_t> pids;
        for (const auto& p : listOwnProcesses())
            if (p.exe.substr(p.exe.rfind('/') + 1) == "soffice.bin") pids.push_back(p.pid);
        return findClientWindows(pids, {"deck"}).empty();
    }, 30s, kLook));

    controller.reset();
    EXPECT_TRUE(waitUntil([&] { return !ourOfficeRuns((root / "cache").string(), program); }, 30s, kLook));
    std::ifstream in(root / "hub.log");
    int said = 0;
    for (std::string line; std::getline(in, line);)
        said += line.find("the office cannot report its slide show") != std::string::npos;
    EXPECT_EQ(said, 1);
    fs::remove_all(root);
}

// Whatever moves the show -- the phone's page keys (the program types them
// with XTest), the PC's keyboard and mouse, its end -- the controller hears
// the slide the office shows, and a new start resumes where the show ended.
TEST(PptOffice, EverySlideChangeComesFromTheOfficeAndTheShowResumesThere) {
    PrivateXServer server;
    std::string why;
    ASSERT_TRUE(server.start(false, why)) << why;
    const fs::path root = own_namespaces::freshTempFolder("ppt-slides-");
    fs::create_directories(root / "docs");
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    const fs::path deck = makeDeck(root, 5);
    ASSERT_FALSE(deck.empty());
    Logger log(root / "hub.log", true);  // the companion's lines, shown on failure
    setAppLogger(&log);
    struct Unset {
        ~Unset() { setAppLogger(nullptr); }
    } unset;
    const auto logText = [&] {
        std::ifstream in(root / "hub.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    RecordingHost host;
    host.docs = (root / "docs").string();
    host.lastClear = static_cast<uint32_t>(std::time(nullptr) / 3600);
    ppt::LinuxPptDesktop desktop(QV_PROGRAM_DIR);
    ppt::PptConfig config;
    config.programFolder = QV_PROGRAM_DIR;
    config.openReplyMs = 90000;
    auto controller = std::make_unique<ppt::PptController>(config, host, desktop);
    controller->openFile(deck.string());
    ASSERT_TRUE(waitUntil([&] { return !host.all().empty() && host.all().back()["action"] == 6; }, 120s, kLook));
    ASSERT_EQ(host.all().back()["pages"].asInt(), 5);

    const auto isSlide = [](const Json::Value& m, int slide) {
        return m["action"] == 4 && m["slideIndex"] == slide && m["slideCount"] == 5;
    };
    controller->startShow();
    ASSERT_TRUE(waitUntil([] { return rootPixel(100, 100) == kSlideColours[0]; }, 60s, kLook)) << officeWindows();
    // The office's observer reports the show's first slide once it runs.
    ASSERT_TRUE(waitUntil([&] { return isSlide(host.all().back(), 1); }, 30s, kLook)) << host.all().back() << logText();
    // Keys go to the window with the focus: the show's, once it is raised
    // (the controller raises it when the companion says it is up).
    controller->waitIdle();
    ASSERT_TRUE(waitUntil([] { return focusTitle().find("Presenting: ") == 0; }, 30s, kLook)) << focusTitle();

    // Each change the screen shows is reported once, in order, from the
    // office (how soon: bench/ui/ppt_bench).
    constexpr auto kReport = std::chrono::milliseconds(10000);
    struct Step {
        const char* what;
        std::function<bool()> act;
        int slide;
    };
    const auto key = [](const char* name) { return [name] { return sendKeys({name}); }; };
    const Step steps[] = {
        {"phone page down", key("Next"), 2}, {"phone page down", key("Next"), 3},
        {"phone page down", key("Next"), 4}, {"phone page up", key("Prior"), 3},
        {"PC keyboard page down", key("Next"), 4}, {"PC mouse click", click, 5},
        {"PC keyboard page up", key("Prior"), 4}, {"PC keyboard page up", key("Prior"), 3},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const size_t before = host.all().size();
        const long colour = kSlideColours[step.slide - 1];
        // The office takes a key that comes while it settles after a
        // change as the end of that change (nothing moves, nothing is
        // reported): the key is then typed again.
        bool shown = false;
        for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
            ASSERT_TRUE(step.act());
            shown = waitUntil([&] { return rootPixel(100, 100) == colour; }, 3s);
            EXPECT_TRUE(shown || host.all().size() == before) << host.all().back();
        }
        ASSERT_TRUE(shown) << std::hex << rootPixel(100, 100);
        const auto got = host.waitFor(before + 1, static_cast<int>(kReport.count()));
        ASSERT_GT(got.size(), before) << "not reported\n" << logText();
        EXPECT_TRUE(isSlide(got[before], step.slide)) << got[before];
        EXPECT_EQ(host.all().size(), before + 1) << host.all().back();
    }

    // The end of the show: it ended, and the document stands at slide 3.
    const size_t beforeEnd = host.all().size();
    const auto showGone = [] { return officeWindows().find("[Presenting: ") == std::string::npos; };
    bool ended = false;
    for (int attempt = 0; attempt < 3 && !ended; ++attempt) {
        ASSERT_TRUE(sendKeys({"Escape"}));
        ended = waitUntil(showGone, 3s, 50ms);
    }
    ASSERT_TRUE(ended) << officeWindows();
    auto got = host.waitFor(beforeEnd + 2, static_cast<int>(kReport.count()));
    ASSERT_EQ(got.size(), beforeEnd + 2);
    EXPECT_EQ(got[beforeEnd]["action"].asInt(), 3);
    EXPECT_TRUE(isSlide(got[beforeEnd + 1], 3)) << got[beforeEnd + 1];
    EXPECT_EQ(controller->currentSlide(), 3);

    // A new start resumes at slide 3.
    controller->startShow();
    EXPECT_TRUE(waitUntil([] { return rootPixel(100, 100) == kSlideColours[2]; }, 60s, kLook))
        << std::hex << rootPixel(100, 100) << " " << officeWindows();
    EXPECT_TRUE(waitUntil([&] { return isSlide(host.all().back(), 3); }, 30s, kLook)) << host.all().back();

    controller->closeFile();
    controller->waitIdle();
    controller.reset();
    EXPECT_TRUE(waitUntil([&] { return !ourOfficeRuns((root / "cache").string()); }, 30s, kLook));
    fs::remove_all(root);
}

// Go-to n is the show's n-th slide, as its reports count: hidden slides
// are no part of the show, and never shown.
TEST(PptOffice, GotoCountsTheSlidesOfTheShowNotTheHiddenOnes) {
    PrivateXServer server;
    std::string why;
    ASSERT_TRUE(server.start(false, why)) << why;
    const fs::path root = own_namespaces::freshTempFolder("ppt-hidden-");
    fs::create_directories(root / "docs");
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    const std::set<int> hidden = {4, 8};
    const fs::path deck = makeDeck(root, 12, hidden);
    ASSERT_FALSE(deck.empty());
    std::vector<int> shown;  // the document slide of each show position
    for (int slide = 1; slide <= 12; ++slide)
        if (!hidden.count(slide)) shown.push_back(slide);
    Logger log(root / "hub.log", true);
    setAppLogger(&log);
    struct Unset {
        ~Unset() { setAppLogger(nullptr); }
    } unset;

    RecordingHost host;
    host.docs = (root / "docs").string();
    host.lastClear = static_cast<uint32_t>(std::time(nullptr) / 3600);
    ppt::LinuxPptDesktop desktop(QV_PROGRAM_DIR);
    ppt::PptConfig config;
    config.programFolder = QV_PROGRAM_DIR;
    config.openReplyMs = 90000;
    auto controller = std::make_unique<ppt::PptController>(config, host, desktop);
    controller->openFile(deck.string());
    ASSERT_TRUE(waitUntil([&] { return !host.all().empty() && host.all().back()["action"] == 6; }, 120s, kLook));
    ASSERT_EQ(host.all().back()["pages"].asInt(), 10);

    const auto isSlide = [](const Json::Value& m, int slide) {
        return m["action"] == 4 && m["slideIndex"] == slide && m["slideCount"] == 10;
    };
    bool hiddenSeen = false;
    const auto screenShows = [&](long colour) {
        const long now = rootPixel(100, 100);
        for (int slide : hidden) hiddenSeen |= now == slideColour(slide);
        return now == colour;
    };
    controller->startShow();
    ASSERT_TRUE(waitUntil([&] { return screenShows(slideColour(1)); }, 60s, kLook)) << officeWindows();
    ASSERT_TRUE(waitUntil([&] { return isSlide(host.all().back(), 1); }, 30s, kLook)) << host.all().back();

    // Every position once, the first after the last.
    const int order[] = {10, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (int position : order) {
        SCOPED_TRACE(position);
        const size_t before = host.all().size();
        controller->gotoSlide(position);
        EXPECT_TRUE(waitUntil([&] { return screenShows(slideColour(shown[position - 1])); }, 30s, kLook))
            << std::hex << rootPixel(100, 100);
        const auto got = host.waitFor(before + 1, 30000);
        ASSERT_GT(got.size(), before);
        EXPECT_TRUE(isSlide(got[before], position)) << got[before];
    }
    EXPECT_FALSE(hiddenSeen);

    // A show started again (it resumes where the last one stood) moves the
    // same way, also when the start comes before the end is reported.
    bool ended = false;
    for (int attempt = 0; attempt < 3 && !ended; ++attempt) {
        ASSERT_TRUE(sendKeys({"Escape"}));
        ended = waitUntil([] { return officeWindows().find("[Presenting: ") == std::string::npos; }, 3s, 50ms);
    }
    ASSERT_TRUE(ended) << officeWindows();
    controller->startShow();
    EXPECT_TRUE(waitUntil([&] { return screenShows(slideColour(shown[9 - 1])); }, 60s, kLook))
        << std::hex << rootPixel(100, 100);
    controller->waitIdle();
    controller->gotoSlide(6);
    EXPECT_TRUE(waitUntil([&] { return screenShows(slideColour(shown[6 - 1])); }, 30s, kLook))
        << std::hex << rootPixel(100, 100) << " " << officeWindows() << "\n"
        << std::ifstream(root / "hub.log").rdbuf();
    EXPECT_TRUE(waitUntil([&] { return isSlide(host.all().back(), 6); }, 30s, kLook)) << host.all().back();
    EXPECT_FALSE(hiddenSeen);

    controller->closeFile();
    controller->waitIdle();
    controller.reset();
    EXPECT_TRUE(waitUntil([&] { return !ourOfficeRuns((root / "cache").string()); }, 30s, kLook));
    fs::remove_all(root);
}

}  // namespace
