// The hosted Wi-Fi page's open: from the click to the name-and-key text being
// shown, against the NetworkManager mock, beside a bare OpenWirfyn of the
// same library in the same run; and the longest stall of the UI thread
// during the page's opens (the largest gap between ticks of a 1 ms timer).
//   hosted_open_bench [opens]
#include "../latency_series.h"
#include "hub/app/hosted_network.h"
#include "nm_mock.h"
#include "ui/settings/set_vap_wnd.h"
#include "ui/settings_host.h"
#include "wifryn/wifryn_api.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// Runs each pool job on a thread of its own, joined at the end.
class BenchHost : public SettingsHost {
public:
    explicit BenchHost(components::HostedNetwork& network) : network_(network) {}
    ~BenchHost() override
    {
        for (auto& t : threads_)
            t.join();
    }
    std::string serverName() override { return "ROOM-PC"; }
    void setServerName(const std::string&) override {}
    uint32_t boundAddress() override { return 0; }
    std::vector<uint32_t> localAddresses() override { return {}; }
    std::vector<uint32_t> clientAddresses() override { return {}; }
    void disconnectAll() override {}
    void restartProgram() override {}
    void applyCursor(int) override {}
    void postToPool(std::function<void()> job) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.emplace_back(std::move(job));
    }
    bool askYesNo(QWidget*, const std::string&, const std::string&) override { return false; }
    bool shellOpen(const std::string&, const std::string&) override { return false; }
    components::HostedNetwork* hostedNetwork() override { return &network_; }

private:
    components::HostedNetwork& network_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

}  // namespace

int main(int argc, char** argv)
{
    const int opens = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    if (!std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char folder[] = "/tmp/qv-hosted-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    setenv("XDG_CONFIG_HOME", folder, 1);

    wifryn_test::NmMock mock;
    const std::string error = mock.start();
    if (!error.empty() || mock.addWifiDevice("mock_WiFi", "qvap0", 30).empty()) {
        std::fprintf(stderr, "hosted_open_bench: mock: %s\n", error.c_str());
        return 1;
    }
    QApplication app(argc, argv);
    HostedNetworkControl network(QV_PROGRAM_DIR, [] { return std::string("ROOM-PC"); });
    LatencySeries page("page: click to 1047 shown");
    LatencySeries bare("bare OpenWirfyn");
    double longestStallMs = 0;
    {
        BenchHost host(network);
        SettingsConfig config;
        SetVAPWnd wnd(host, config, nullptr);
        wnd.show();
        auto* text = wnd.control<QLabel>(kSetVapNetwork);
        auto* open = wnd.control<QPushButton>(kSetVapOpen);

        QTimer tick;
        auto last = BenchClock::now();
        bool measuring = false;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const auto now = BenchClock::now();
            if (measuring)
                longestStallMs = std::max(longestStallMs, microseconds(now - last) / 1000.0);
            last = now;
        });
        tick.start(1);
        for (int i = 0; i < opens; ++i) {
            text->hide();
            QCoreApplication::processEvents();
            last = BenchClock::now();
            measuring = true;
            const auto start = BenchClock::now();
            open->click();
            const auto deadline = start + std::chrono::seconds(30);
            while (!text->isVisible() && BenchClock::now() < deadline)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            measuring = false;
            if (text->isVisible())
                page.values.push_back(microseconds(BenchClock::now() - start));
            else
                ++page.lost;
        }
        network.stopWaits();  // the address waits end; the host joins them
    }

    void* library = dlopen((std::string(QV_PROGRAM_DIR) + "/libWifryn.so").c_str(), RTLD_NOW | RTLD_NODELETE);
    auto openFn = library ? reinterpret_cast<WifrynOpenFn>(dlsym(library, "OpenWirfyn")) : nullptr;
    auto closeFn = library ? reinterpret_cast<WifrynCloseFn>(dlsym(library, "CloseWifryn")) : nullptr;
    if (!openFn || !closeFn) {
        std::fprintf(stderr, "hosted_open_bench: libWifryn.so not usable\n");
        return 1;
    }
    for (int i = 0; i < opens; ++i) {
        char ssid[33] = "Virtual_AP_0d";
        char key[64] = "90817263";
        const auto start = BenchClock::now();
        closeFn();  // as the page's open does first
        if (openFn(ssid, key) == 1)
            bare.values.push_back(microseconds(BenchClock::now() - start));
        else
            ++bare.lost;
    }
    closeFn();
    page.print();
    bare.print();
    auto median = [](std::vector<double> v) { return v.empty() ? 0.0 : v[v.size() / 2]; };
    const double ratio = median(bare.values) > 0 ? median(page.values) / median(bare.values) : 0;
    std::printf("median ratio page / bare: %.2f (goal <= 1.5)\n", ratio);
    std::printf("longest UI-thread stall: %.1f ms (goal <= 20 ms)\n", longestStallMs);
    std::filesystem::remove_all(folder);
    return 0;
}
