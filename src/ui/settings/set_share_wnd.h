#pragma once
// The share page: one chosen file copied into the documents folder's "Recv"
// folder, which the program's HTTP server publishes, and a QR code of its
// link. Digests and copies run on the worker pool; their results come back
// to the UI thread, and the QR code shows only once "Recv" holds the file.
// UI thread only.
#include "ui/settings/set_page.h"
#include "ui/settings/settings_config.h"

#include <memory>
#include <string>

class CQRStatic;
class QLineEdit;
class QToolButton;
class SettingsHost;

constexpr int kSetShareWndTemplateId = 187;

enum SetShareWndControl {
    kSetShareFile = 1016,
    kSetShareBrowse = 1017,
    kSetShareQr = 1007,
};

class SetShareWnd : public SetPage {
public:
    SetShareWnd(SettingsHost& host, const SettingsConfig& config, QWidget* parent);
    ~SetShareWnd() override;

    // The QR control's link for `path` (cleared first, then set and shown).
    void shareLink(const std::string& path);
    // True while a digest or copy of this page runs on the pool.
    bool busy() const { return pending_ > 0; }

private:
    struct Alive;

    void buildControls();
    void browse();
    void onFileChanged(const std::string& path);
    // Compares and copies `path` into Recv, then shows or hides the QR code.
    void publish(const std::string& path);
    void copyThenShow(const std::string& path, const std::string& target, unsigned generation);
    void finish(const std::string& path, bool present, unsigned generation);

    SettingsHost& host_;
    const SettingsConfig config_;
    std::shared_ptr<Alive> alive_;  // cleared on destruction; guards late results
    unsigned generation_ = 0;       // the latest publish; older results are dropped
    std::string publishedName_;     // the name in Recv that holds this page's last share
    int pending_ = 0;
    QLineEdit* file_ = nullptr;
    QToolButton* browse_ = nullptr;
    CQRStatic* qr_ = nullptr;
};
