// Storing while the user types: a 100-character path typed into the
// documents-folder edit of the function settings page (each keystroke
// stores SET "DOC_DIR"), per keystroke, beside 100 setValue + sync calls on
// one QSettings of the same file, in the same run. Offscreen.
//   settings_store_bench [rounds [folder]]   (folder: where the files go, /tmp by default)
#include "../latency_series.h"
#include "hub/app/profile.h"
#include "ui/settings/set_func_wnd.h"
#include "ui/settings_host.h"

#include <QApplication>
#include <QLineEdit>
#include <QSettings>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// The least a settings page needs from its host: fixed or empty answers and no side effects. A job
// given to postToPool is dropped, so no work handed over that way adds to the keystroke times.
class BenchHost : public SettingsHost {
public:
    std::string serverName() override { return "ROOM-PC"; }
    void setServerName(const std::string&) override {}
    uint32_t boundAddress() override { return 0; }
    std::vector<uint32_t> localAddresses() override { return {}; }
    std::vector<uint32_t> clientAddresses() override { return {}; }
    void disconnectAll() override {}
    void restartProgram() override {}
    void applyCursor(int) override {}
    void postToPool(std::function<void()>) override {}
    bool askYesNo(QWidget*, const std::string&, const std::string&) override { return false; }
    bool shellOpen(const std::string&, const std::string&) override { return false; }
};

// Takes the vector by value, so sorting leaves the caller's series in the order of measurement.
// The index is rounded down: for 500 values the median is element 249 (0.5 * 499 = 249.5) and p99
// is element 494. An empty series gives 0.
double quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[size_t(q * double(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    // At least one round, even when the argument is not a number, as atoi then gives 0.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    // mkdtemp replaces the X's in place, so the string must be writable; afterwards it holds the
    // real folder name.
    std::string pattern = std::string(argc > 2 ? argv[2] : "/tmp") + "/qv-store-bench.XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "cannot make a folder in %s\n", argc > 2 ? argv[2] : "/tmp");
        return 1;
    }
    const std::filesystem::path root = pattern;
    // Set before the first profile call below, so that the keys go under the temporary folder and
    // not into the user's own configuration.
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("HOME", root.c_str(), 1);
    // A profile of the usual size: every key of the table stored.
    for (const profile::KeyInfo& k : profile::keyTable()) {
        if (k.type == profile::KeyType::integer)
            profile::setInt(k.section, k.key, k.intDefault);
        else
            profile::setString(k.section, k.key, k.textDefault ? k.textDefault : "");
    }
    std::string path = "/srv/meeting-room/documents";
    // Each added part is named after the length so far: 27 characters at first, then "/folder27"
    // makes 36, "/folder36" makes 45, and so on up to 108. The resize cuts that to exactly 100,
    // one keystroke per character.
    while (path.size() < 100)
        path += "/folder" + std::to_string(path.size());
    path.resize(100);

    SettingsConfig config;
    config.programDir = root.string();
    config.productName = "Quorvane";
    BenchHost host;
    LatencySeries typed("keystroke into 1016 (stores DOC_DIR)");
    LatencySeries plain("QSettings setValue + sync, one object");
    for (int r = 0; r < rounds; ++r) {
        SetFuncWnd page(host, config, nullptr);
        auto* edit = page.control<QLineEdit>(kSetFuncDocDir);
        // Emptied before the clock starts, so each round types the whole path from nothing and the
        // clearing is not in any figure.
        edit->clear();
        for (char c : path) {
            auto t0 = BenchClock::now();
            QTest::keyClick(edit, c);
            typed.values.push_back(microseconds(BenchClock::now() - t0));
        }
        // One object serves all 100 writes of a round, so opening the settings is not part of the
        // plain figures.
        QSettings settings(QString::fromStdString(profile::profileFile().string()), QSettings::IniFormat);
        // Stores growing prefixes, the same values the edit holds after each key: i = 4 stores
        // "/srv".
        for (size_t i = 1; i <= path.size(); ++i) {
            auto t0 = BenchClock::now();
            settings.setValue("SET/DOC_DIR", QString::fromStdString(path.substr(0, i)));
            settings.sync();
            plain.values.push_back(microseconds(BenchClock::now() - t0));
        }
    }
    if (profile::getString("SET", "DOC_DIR") != path)
        std::printf("warning: the last stored value is not the typed path\n");
    typed.print();
    plain.print();
    const double ratio = quantile(typed.values, 0.5) / quantile(plain.values, 0.5);
    std::printf("files in %s\n", root.parent_path().c_str());
    std::printf("ratio keystroke / setValue+sync (p50): %.2f   (goal: at most 3; keystroke p99 at most 5000 us: %.0f us)\n",
                ratio, quantile(typed.values, 0.99));
    std::error_code ec;
    // With an error code the removal does not throw, so a file that cannot be deleted does not
    // spoil a finished run.
    std::filesystem::remove_all(root, ec);
    return 0;
}
