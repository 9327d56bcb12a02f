#pragma once
// The about page: the descriptor's product texts, the program's version, a
// web link, an optional picture, and the "检查更新" link. The check runs on
// the worker pool with the link disabled; its boxes open on the UI thread
// once it is done. Nothing is downloaded or run: an offered update opens
// its download folder in the desktop's browser. UI thread only.
#include "ui/settings/set_page.h"
#include "ui/settings/settings_config.h"
#include "ui/settings/update_check.h"

#include <memory>
#include <string>

class CImageStatic;
class QLabel;
class SettingsHost;

constexpr int kSetAboutWndTemplateId = 159;

enum SetAboutWndControl {
    kSetAboutPicture = 1007,
    kSetAboutProduct = 1008,
    kSetAboutUpdate = 1010,
    kSetAboutComment = 1025,
    kSetAboutWeb = 1026,
    kSetAboutCopyright = 1033,
    kSetAboutHelp = 1034,
    kSetAboutVersion = 1035,
    kSetAboutPictureLabel = 1043,
};

class SetAboutWnd : public SetPage {
public:
    SetAboutWnd(SettingsHost& host, const SettingsConfig& config, QWidget* parent);
    ~SetAboutWnd() override;

    // The manifest transfer's settings (the CA bundle and time-outs).
    void setHttpOptions(const HttpGetOptions& options) { http_ = options; }
    // Runs the check as the update link does; returns at once.
    void checkForUpdate();
    bool checking() const { return checking_; }

private:
    struct Alive;

    void openWeb();
    void showResult(const UpdateCheckResult& result);
    void box(const QString& text);

    SettingsHost& host_;
    const SettingsConfig config_;
    std::shared_ptr<Alive> alive_;
    HttpGetOptions http_;
    bool checking_ = false;
    std::string web_;
    QLabel* update_ = nullptr;
};
