/*
 * Publishes one file for download by copying it into the Recv folder and showing a QR code of its
 * link. A new choice hides the code, then one pool job compares digests and, if the copy is absent
 * or differs, a second job copies the file. Both report back through calls queued to the UI
 * thread, which alone touches the page's members. Each publish takes a new generation number, and
 * a result carrying an older one is dropped. The jobs share the Alive record with the page, so
 * they can outlast it.
 */
#include "ui/settings/set_share_wnd.h"

#include "hub/app/doc_dir.h"
#include "hub/app/profile.h"
#include "platform/logger.h"
#include "platform/quendra.h"
#include "platform/thread_handoff.h"
#include "ui/qr_static.h"
#include "ui/settings/share_file.h"
#include "ui/settings_host.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr const char* kShareSection = "SetShareWnd";

bool isFile(const std::string& path)
{
    // With an error_code the check doesn't throw; a path that can't be examined counts as no file.
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

}  // namespace

// Shared with the pool jobs: they post their results only while it is set.
struct SetShareWnd::Alive {
    QPointer<SetShareWnd> page;
};

SetShareWnd::SetShareWnd(SettingsHost& host, const SettingsConfig& config, QWidget* parent)
    : SetPage(kSetShareWndTemplateId, config.uiScale, parent), host_(host), config_(config),
      alive_(std::make_shared<Alive>())
{
    // Must be set before publish() runs below, because its results look the page up here.
    alive_->page = this;
    buildControls();
    finishControls();

    const std::string fallback = firstApk(config_.programDir);
    std::string path = profile::getString("SET", "ShareFile");
    // A missing or vanished share is replaced by the fallback and stored at once; the fallback may
    // itself be empty, in which case the field stays blank and finish() hides the code.
    if (!isFile(path)) {
        path = fallback;
        if (!profile::setString("SET", "ShareFile", path))
            logout("share: SET ShareFile could not be stored");
    }
    if (!path.empty())
        file_->setText(QString::fromStdString(path));
    if (isFile(path)) {
        // The stored share's copy in Recv is this page's own.
        publishedName_ = fs::path(path).filename().string();
        publish(path);
    }
    else
        finish(path, !path.empty() && isFile(shareTarget(getDocDir(), path)), generation_);

    // Connected only after the field is filled, otherwise the initial setText() would run
    // onFileChanged() and publish the file a second time.
    connect(file_, &QLineEdit::textChanged, this, [this](const QString& t) { onFileChanged(t.toStdString()); });
    connect(browse_, &QToolButton::clicked, this, [this] { browse(); });
}

SetShareWnd::~SetShareWnd()
{
    // Jobs still running keep the record alive through their shared_ptr. Their queued calls find a
    // null page and return before touching any member.
    alive_->page = nullptr;
}

void SetShareWnd::buildControls()
{
    auto at = [this](QWidget* w, int x, int y, int width, int height) {
        w->setGeometry(scaled(x), scaled(y), scaled(width), scaled(height));
    };
    at(new QLabel(QStringLiteral("分享文件："), this), 12, 12, 80, 24);
    file_ = new QLineEdit(this);
    setControlId(file_, kSetShareFile);
    file_->setReadOnly(true);
    at(file_, 96, 12, 336, 24);
    browse_ = new QToolButton(this);
    setControlId(browse_, kSetShareBrowse);
    browse_->setText(QStringLiteral("..."));
    at(browse_, 436, 12, 28, 24);

    qr_ = new CQRStatic(this);
    setControlId(qr_, kSetShareQr);
    at(qr_, 123, 52, 234, 234);

    auto* hint = new QLabel(QStringLiteral("请先确认平板电脑的网络与本机连通！再使用平板的浏览器扫描下载。"), this);
    hint->setWordWrap(true);
    at(hint, 12, 300, 456, 48);
}

void SetShareWnd::browse()
{
    const QString chosen = QFileDialog::getOpenFileName(this, QString(), file_->text());
    if (!chosen.isEmpty())
        file_->setText(chosen);
}

void SetShareWnd::onFileChanged(const std::string& path)
{
    if (!profile::setString("SET", "ShareFile", path))
        logout("share: SET ShareFile could not be stored");
    // The old code goes away before the new file is checked, so a link to the previous choice
    // isn't on show while digests and copies run.
    qr_->clear();
    qr_->hide();
    if (!isFile(path)) {
        // Nothing to copy: an earlier copy in Recv is still offered.
        ++generation_;
        // Raising the number first makes a publish still in progress stale, so its late result
        // can't bring back the earlier file's code. finish() gets the new number and thus passes
        // its own test.
        finish(path, !path.empty() && isFile(shareTarget(getDocDir(), path)), generation_);
        return;
    }
    publish(path);
}

void SetShareWnd::publish(const std::string& path)
{
    const unsigned generation = ++generation_;
    const std::string target = shareTarget(getDocDir(), path);
    // Counted up here on the UI thread and down in the queued result, ahead of the generation
    // test, so that stale results still bring busy() back to false.
    ++pending_;
    std::shared_ptr<Alive> alive = alive_;
    host_.postToPool([alive, path, target, generation] {
        std::string a, b;
        // Without a copy in Recv the source's digest is not needed.
        const bool haveTarget = quendra::getMd5(target, b);
        // The && chain stops early: without a target the source is not read, and a digest that
        // fails counts as different, which leads to a copy.
        const bool same = haveTarget && quendra::getMd5(path, a) && a == b;
        queueCall(
            qApp,
            [alive, path, target, generation, haveTarget, same] {
                SetShareWnd* page = alive->page;
                if (!page)
                    return;
                --page->pending_;
                if (generation != page->generation_)
                    return;
                if (same) {
                    logout("MD5 Matched");
                    page->finish(path, true, generation);
                    return;
                }
                // A same-named file of someone else (a client's upload) is
                // replaced only on the user's word.
                const std::string name = fs::path(target).filename().string();
                // If publishedName_ is "a.apk", a different "a.apk" from another folder replaces
                // the copy without a question. A differing "b.apk" already in Recv is foreign and
                // needs a yes.
                const bool foreign = haveTarget && name != page->publishedName_;
                if (foreign &&
                    !page->host_.askYesNo(page, translated("接收文件夹中已有同名的其他文件，是否替换？", kShareSection).toStdString(),
                                          page->config_.productName)) {
                    // With the name forgotten, choosing a differing file of that name again asks
                    // again instead of overwriting.
                    page->publishedName_.clear();  // Recv keeps the other file under that name
                    page->finish(path, false, generation);
                    return;
                }
                page->copyThenShow(path, target, generation);
            });
    });
}

void SetShareWnd::copyThenShow(const std::string& path, const std::string& target, unsigned generation)
{
    // The copy is a second job with its own count; the compare job's count was already taken back
    // before this call.
    ++pending_;
    std::shared_ptr<Alive> alive = alive_;
    host_.postToPool([alive, path, target, generation] {
        std::string error;
        const bool ok = copyThroughTemporary(path, target, error);
        if (!ok)
            logout("share copy failed: %s", error.c_str());
        queueCall(
            qApp,
            [alive, path, generation, ok] {
                SetShareWnd* page = alive->page;
                if (!page)
                    return;
                --page->pending_;
                if (generation == page->generation_)
                    page->finish(path, ok, generation);
            });
    });
}

void SetShareWnd::finish(const std::string& path, bool present, unsigned generation)
{
    if (generation != generation_)
        return;
    if (path.empty() || !present) {
        qr_->clear();
        qr_->hide();
        return;
    }
    // Recorded only once the file is known to be in Recv; publish() relies on this name to tell
    // the page's own copy from a foreign file.
    publishedName_ = fs::path(path).filename().string();
    shareLink(path);
}

void SetShareWnd::shareLink(const std::string& path)
{
    // The address is fetched anew for each link, so a later call picks up a changed binding.
    const std::string address = dottedAddress(host_.boundAddress());
    qr_->clear();
    qr_->setText(shareLinkText(address, path));
    qr_->show();
    qr_->update();
}
