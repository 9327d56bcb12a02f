// The controller with the real companion and LibreOffice Impress on an X
// server of its own: a three-slide presentation in red, green and blue.
#include "fake_companion.h"
#include "test_deck.h"
#include "platform/process_table.h"
#include "platform/quendra.h"
#include "platform/spawn.h"
#include "platform/x11_windows.h"
#include "ui/ppt/ppt_desktop.h"
#include "../../own_namespaces.h"

#include <QImage>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

// Last: Xlib's macros (Status, None) break the Qt and GoogleTest headers.
#include "../../private_x_server.h"

using namespace ppt_test;
namespace fs = std::filesystem;

namespace {

// The controller's fixed ports and the companion and office processes that
// are counted and taken up by name: this run's alone. The X server runs in
// here too (private_x_server.h): the companion knows its office's windows
// by the process ids the server names.
[[maybe_unused]] const bool kOwnNamespaces = own_namespaces::enter();

constexpr long kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;

bool waitUntil(int timeoutMs, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

long centreColour(const QImage& image) {
    return static_cast<long>(image.pixel(image.width() / 2, image.height() / 2) & 0xFFFFFF);
}

bool ourOfficeRuns(const std::string& cache) {
    for (const auto& process : listOwnProcesses()) {
        const auto name = process.exe.substr(process.exe.rfind('/') + 1);
        // Our own companion only: another run's has another program folder.
        if (name == "Zentrovel" && process.exe.rfind(QV_PROGRAM_DIR "/", 0) == 0) return true;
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

TEST(PptOffice, OpenShowGotoPicturesCloseOnLibreOffice) {
    PrivateXServer server;
    std::string why;
    ASSERT_TRUE(server.start(false, why)) << why;
    const fs::path root = own_namespaces::freshTempFolder("ppt-office-");
    fs::create_directories(root / "docs");
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    const fs::path deck = makeDeck(root);
    ASSERT_TRUE(fs::exists(deck));

    RecordingHost host;
    host.docs = (root / "docs").string();
    host.lastClear = static_cast<uint32_t>(std::time(nullptr) / 3600);
    ppt::LinuxPptDesktop desktop(QV_PROGRAM_DIR);
    ppt::PptConfig config;
    config.programFolder = QV_PROGRAM_DIR;
    config.openReplyMs = 90000;  // the first open also waits for LibreOffice to start
    auto controller = std::make_unique<ppt::PptController>(config, host, desktop);
    ASSERT_TRUE(controller->isBound());

    controller->openFile(deck.string());
    ASSERT_TRUE(waitUntil(120000, [&] { return !host.all().empty() && host.all().back()["action"] == 6; }));
    EXPECT_EQ(host.all().back()["pages"].asInt(), 3);
    EXPECT_EQ(host.all().back()["fileName"].asString(), "deck.pptx");

    controller->startShow();
    EXPECT_TRUE(waitUntil(60000, [] { return rootPixel(100, 100) == kRed; }))
        << std::hex << rootPixel(100, 100) << " " << officeWindows();
    controller->gotoSlide(3);
    EXPECT_TRUE(waitUntil(30000, [] { return rootPixel(100, 100) == kBlue; })) << std::hex << rootPixel(100, 100);
    EXPECT_TRUE(waitUntil(30000, [&] {
        const auto all = host.all();
        return all.back()["action"] == 4 && all.back()["slideIndex"] == 3 && all.back()["slideCount"] == 3;
    }));

    std::string md5;
    ASSERT_TRUE(quendra::getMd5(deck.string(), md5));
    const size_t before = host.all().size();
    controller->requestImages(host.docs + "/.temp", md5);
    ASSERT_TRUE(waitUntil(60000, [&] { return host.all().size() > before && host.all().back()["action"] == 2; }));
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
    EXPECT_TRUE(waitUntil(30000, [] {
        std::vector<pid_t> pids;
        for (const auto& p : listOwnProcesses())
            if (p.exe.substr(p.exe.rfind('/') + 1) == "soffice.bin") pids.push_back(p.pid);
        return findClientWindows(pids, {"deck"}).empty();
    }));

    controller.reset();
    EXPECT_TRUE(waitUntil(30000, [&] { return !ourOfficeRuns((root / "cache").string()); }));
    fs::remove_all(root);
}

}  // namespace
