#pragma once
// Shared pieces of the settings dialog tests: a private configuration
// folder, values read back from the settings files with QSettings, a host
// that records what the pages ask of the program, and answering the modal
// box that a page opens.
#include "hub/app/profile.h"
#include "ui/settings_host.h"
#include "ui_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

// $XDG_CONFIG_HOME pointed at a fresh folder for the fixture's life.
class PrivateConfig {
public:
    PrivateConfig() : root_(makeTempFolder())
    {
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        std::filesystem::create_directories(root_ / "config");
    }
    ~PrivateConfig()
    {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path configFile(const std::string& app) const
    {
        return root_ / "config" / "Vantrel" / (app + ".conf");
    }
    // The value as another reader of the file sees it; invalid when absent.
    QVariant read(const std::string& app, const std::string& group, const std::string& key) const
    {
        QSettings s(QString::fromStdString(configFile(app).string()), QSettings::IniFormat);
        return s.value(QString::fromStdString(group + "/" + key));
    }
    QVariant profileValue(const std::string& group, const std::string& key) const
    {
        return read(profile::programName(), group, key);
    }
    // The permission bits of a settings file, -1 when it does not exist.
    int mode(const std::string& app) const
    {
        struct stat st {};
        if (stat(configFile(app).c_str(), &st) != 0)
            return -1;
        return static_cast<int>(st.st_mode & 0777);
    }

private:
    std::filesystem::path root_;
};

// A host that answers from fields and records the program-side calls.
class RecordingHost : public SettingsHost {
public:
    std::string name = "hub";
    uint32_t bound = 0;
    std::vector<uint32_t> local;
    std::vector<uint32_t> clients;
    bool answerYes = false;
    int restarts = 0;
    int disconnects = 0;
    std::vector<int> cursors;
    std::vector<std::string> questions;
    std::vector<std::string> opened;

    std::string serverName() override { return name; }
    void setServerName(const std::string& n) override { name = n; }
    uint32_t boundAddress() override { return bound; }
    std::vector<uint32_t> localAddresses() override { return local; }
    std::vector<uint32_t> clientAddresses() override { return clients; }
    void disconnectAll() override { ++disconnects; }
    void restartProgram() override { ++restarts; }
    void applyCursor(int choice) override { cursors.push_back(choice); }
    void postToPool(std::function<void()> job) override { job(); }
    bool askYesNo(QWidget*, const std::string& text, const std::string&) override
    {
        questions.push_back(text);
        return answerYes;
    }
    bool shellOpen(const std::string& file, const std::string&) override
    {
        opened.push_back(file);
        return true;
    }
};

// Answers the next modal message box with `button` once it is shown; the
// count of boxes answered goes to `answered`.
inline void answerNextBox(QMessageBox::StandardButton button, std::atomic<int>* answered = nullptr)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, button, answered] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (answered)
            ++*answered;
        if (QAbstractButton* b = box->button(button))
            b->click();
        poll->deleteLater();
    });
    poll->start(10);
}
