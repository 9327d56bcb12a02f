// The share page's start with a large shared file: the first start copies
// it into "Recv", the second finds the digests equal. Beside `cp` of the
// same file and two `md5sum` runs over it, in the same run. The files live
// in a fresh folder under the given folder (default /tmp).
//   share_copy_bench [folder] [MiB]
#include "hub/app/profile.h"
#include "platform/logger.h"
#include "ui/settings/set_share_wnd.h"
#include "ui/settings_host.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Differs from a purely passive host in two answers: postToPool runs the job at once on the
// calling thread, and each question is answered with yes, so no dialog waits for a user during a
// measurement.
class BenchHost : public SettingsHost {
public:
    std::string serverName() override { return "ROOM-PC"; }
    void setServerName(const std::string&) override {}
    uint32_t boundAddress() override { return 0x0100000a; }
    std::vector<uint32_t> localAddresses() override { return {}; }
    std::vector<uint32_t> clientAddresses() override { return {}; }
    void disconnectAll() override {}
    void restartProgram() override {}
    void applyCursor(int) override {}
    void postToPool(std::function<void()> job) override { job(); }
    bool askYesNo(QWidget*, const std::string&, const std::string&) override { return true; }
    bool shellOpen(const std::string&, const std::string&) override { return false; }
};

// Wall time in seconds on a steady clock, which a change of the system time does not disturb.
double secondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times one whole life of the page: construction, events until it is no longer busy, and
// destruction, since the page is local to the timed lambda. Both the copying and the matching
// start go through here, so their figures cover the same steps.
double pageStart(BenchHost& host, const SettingsConfig& config)
{
    return secondsOf([&] {
        SetShareWnd page(host, config, nullptr);
        while (page.busy())
            QApplication::processEvents(QEventLoop::AllEvents, 5);
    });
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string base = argc > 1 ? argv[1] : "/tmp";
    const long mib = argc > 2 ? std::atol(argv[2]) : 256;
    std::string pattern = base + "/share-bench.XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = pattern;
    // Set before the first profile call, so the keys stored below stay within the temporary
    // folder.
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Logger logger(root / "log.txt", true);
    setAppLogger(&logger);

    fs::create_directories(root / "program");
    fs::create_directories(root / "docs" / "Recv");
    const fs::path file = root / "program" / "share.bin";
    {
        // The inner block closes the stream, so the file is complete before anything reads it.
        std::ofstream out(file, std::ios::binary);
        // A fixed seed gives the same bytes in every run of the same size, and random content
        // leaves nothing to gain from sparse or compressed storage.
        std::mt19937_64 random(7);
        // 131072 values of 8 bytes are 1048576 bytes, so `mib` rounds write exactly that many MiB.
        std::vector<uint64_t> block(1 << 17);  // 1 MiB
        for (long i = 0; i < mib; ++i) {
            for (uint64_t& v : block)
                v = random();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
    }
    profile::setString("SET", "DOC_DIR", (root / "docs").string());
    profile::setString("SET", "ShareFile", file.string());
    SettingsConfig config;
    config.programDir = (root / "program").string();
    config.productName = "Hub";
    BenchHost host;

    {
        // Fonts and styles load with the first widgets; not part of the figures.
        profile::setString("SET", "ShareFile", (root / "none").string());
        pageStart(host, config);
        profile::setString("SET", "ShareFile", file.string());
    }
    // The quotes keep a folder name with spaces as one word for the shell.
    const std::string q = "'" + file.string() + "'";
    // The copy goes beside the "docs" folder and not into "Recv", so the page's first start does
    // not find it there.
    const double cp = secondsOf([&] {
        if (std::system(("cp " + q + " '" + (root / "cp-copy").string() + "'").c_str()) != 0)
            std::fprintf(stderr, "cp failed\n");
    });
    // The order matters: this start leaves the copy that the second one compares with. Both use
    // the same host, configuration and folder.
    const double first = pageStart(host, config);
    // Two runs over one file stand for reading two files of equal size, the shared one and its
    // copy, as comparing digests requires.
    const double md5sum = secondsOf([&] {
        const std::string c = "md5sum " + q + " >/dev/null";
        if (std::system(c.c_str()) != 0 || std::system(c.c_str()) != 0)
            std::fprintf(stderr, "md5sum failed\n");
    });
    const double second = pageStart(host, config);

    std::printf("share file %ld MiB in %s\n", mib, root.c_str());
    std::printf("%-34s %8.3f s\n", "cp", cp);
    // Each start is shown as a multiple of its own yardstick: 3 s beside a cp of 2 s prints 1.50x.
    std::printf("%-34s %8.3f s   %.2fx cp\n", "share page, first start (copy)", first, first / cp);
    std::printf("%-34s %8.3f s\n", "md5sum twice", md5sum);
    std::printf("%-34s %8.3f s   %.2fx md5sum twice\n", "share page, second start (match)", second,
                second / md5sum);
    std::fflush(stdout);
    // The logger is a local of main, so it is detached before it is destroyed.
    setAppLogger(nullptr);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
