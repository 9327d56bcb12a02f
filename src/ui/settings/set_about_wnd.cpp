/*
 * Builds a settings page with product texts, a web link, a version and an update check. The
 * constructor reads the texts from the descriptor file and hides a link that has no address. A
 * click on the update link runs checkForUpdate(), which hands the request to the host's pool and
 * has the result queued back to showResult(), which reports it and enables the link again.
 * checking_ spans that whole round, and the shared Alive block lets a late result find out that
 * the page has gone.
 */
#include "ui/settings/set_about_wnd.h"

#include "hub/app/product_descriptor.h"
#include "platform/logger.h"
#include "platform/thread_handoff.h"
#include "ui/image_static.h"
#include "ui/settings_host.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>

#include <filesystem>

namespace {

constexpr const char* kAboutSection = "SetAboutWnd";
constexpr size_t kMaxManifestAddress = 512;

// Matches the start of the text exactly, so a scheme in capitals is refused too.
bool isWebAddress(const std::string& url)
{
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

}  // namespace

// Can outlive the page: the page and a pending check share it, so a result can test `page` without
// touching a deleted widget.
struct SetAboutWnd::Alive {
    QPointer<SetAboutWnd> page;
};

SetAboutWnd::SetAboutWnd(SettingsHost& host, const SettingsConfig& config, QWidget* parent)
    : SetPage(kSetAboutWndTemplateId, config.uiScale, parent), host_(host), config_(config),
      alive_(std::make_shared<Alive>())
{
    alive_->page = this;
    // Positions are given unscaled; each number goes through scaled() here.
    auto at = [this](QWidget* w, int x, int y, int width, int height) {
        w->setGeometry(scaled(x), scaled(y), scaled(width), scaled(height));
    };
    auto label = [this, &at](int id, int x, int y, int width, int height) {
        auto* l = new QLabel(this);
        setControlId(l, id);
        l->setWordWrap(true);
        at(l, x, y, width, height);
        return l;
    };
    const std::string& pd = config_.descriptorPath;
    QLabel* product = label(kSetAboutProduct, 12, 8, 300, 28);
    QFont big = product->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    product->setFont(big);
    QLabel* comment = label(kSetAboutComment, 12, 44, 300, 40);
    QLabel* copyright = label(kSetAboutCopyright, 12, 92, 300, 24);
    QLabel* help = label(kSetAboutHelp, 12, 120, 300, 40);
    at(new QLabel(QStringLiteral("软件版本："), this), 12, 168, 80, 24);
    QLabel* version = label(kSetAboutVersion, 96, 168, 216, 24);
    QLabel* web = label(kSetAboutWeb, 12, 196, 300, 24);
    update_ = label(kSetAboutUpdate, 12, 224, 120, 24);
    // The href is only a token: the label opens nothing by itself, and a click just emits
    // linkActivated.
    update_->setText(QStringLiteral("<a href=\"check\">检查更新</a>"));
    QLabel* pictureLabel = label(kSetAboutPictureLabel, 340, 8, 120, 24);
    pictureLabel->setText(QStringLiteral("关注我们"));
    pictureLabel->hide();
    auto* picture = new CImageStatic(this);
    setControlId(picture, kSetAboutPicture);
    at(picture, 330, 36, 140, 140);
    picture->hide();
    finishControls();

    const std::string& language = config_.uiLanguage;
    product->setText(QString::fromStdString(editionDisplayName(productInfo(pd, "product", language))));
    comment->setText(QString::fromStdString(productInfo(pd, "comment", language)));
    copyright->setText(QString::fromStdString(productInfo(pd, "copyright", language)));
    help->setText(QString::fromStdString(productInfo(pd, "help", language)));
    web_ = productInfo(pd, "web", language);
    if (web_.empty()) {
        web->hide();
    } else {
        web->setTextFormat(Qt::RichText);
        // Escaped so that a '<' or '&' in the address shows as text; the link itself carries the
        // fixed word "web", and openWeb() uses web_.
        web->setText(QStringLiteral("<a href=\"web\">%1</a>").arg(QString::fromStdString(web_).toHtmlEscaped()));
        connect(web, &QLabel::linkActivated, this, [this] { openWeb(); });
    }
    const std::string updateUrl = IniFile(pd).value("info", "update");
    if (updateUrl.empty() || updateUrl == "about:blank")
        update_->hide();
    connect(update_, &QLabel::linkActivated, this, [this] { checkForUpdate(); });
    version->setText(QString::fromStdString(fileVersionString()));
    const std::string wechat = (std::filesystem::path(config_.programDir) / "data" / "wechat_qr.jpg").string();
    std::error_code ec;
    if (std::filesystem::is_regular_file(wechat, ec)) {
        pictureLabel->show();
        picture->show();
        if (!picture->loadFile(wechat))
            logout("about: %s could not be read", wechat.c_str());
    }
}

SetAboutWnd::~SetAboutWnd()
{
    // A QPointer would clear itself only in a base class's destructor; this cuts the page off
    // before its own members go.
    alive_->page = nullptr;
}

void SetAboutWnd::openWeb()
{
    if (!isWebAddress(web_)) {
        logout("about: web link refused (http and https only)");
        return;
    }
    if (!host_.shellOpen(web_, config_.programDir))
        logout("about: web link could not be opened");
}

void SetAboutWnd::checkForUpdate()
{
    if (checking_)
        return;
    // Stays set until showResult() is done, so a click while a message box is open starts no
    // second check.
    checking_ = true;
    update_->setEnabled(false);
    std::string url = IniFile(config_.descriptorPath).value("info", "update");
    // A longer address is cut to its first 512 bytes, not refused.
    if (url.size() > kMaxManifestAddress)
        url.resize(kMaxManifestAddress);
    const std::string current = fileVersionString();
    const std::string id = config_.edition;
    const HttpGetOptions options = http_;
    std::shared_ptr<Alive> alive = alive_;
    // The worker gets copies and `alive`, not `this`, as the page may be closed before the answer
    // comes.
    host_.postToPool([alive, url, current, id, options] {
        UpdateCheckResult result = ::checkForUpdate(url, current, id, options);
        queueCall(
            qApp,
            [alive, result] {
                // Null once the page was destroyed; the result is then dropped.
                if (SetAboutWnd* page = alive->page)
                    page->showResult(result);
            });
    });
}

void SetAboutWnd::showResult(const UpdateCheckResult& result)
{
    switch (result.outcome) {
    case UpdateOutcome::noInformation:
        box(translated("无法获取更新信息", kAboutSection));
        break;
    case UpdateOutcome::upToDate:
        box(translated("无可用更新", kAboutSection));
        break;
    case UpdateOutcome::offered:
        if (host_.askYesNo(this, translated("确认更新?", kAboutSection).toStdString(), config_.productName)) {
            if (host_.shellOpen(result.dir, config_.programDir))
                box(translated("请在打开的网页中下载并安装版本", kAboutSection) + QLatin1Char(' ') +
                    QString::fromStdString(result.versionName));
            else
                logout("update: the download page could not be opened");
        }
        break;
    }
    // Reached for each outcome, also when the user declines; otherwise the link would stay
    // disabled and later clicks would be ignored.
    checking_ = false;
    update_->setEnabled(true);
}

void SetAboutWnd::box(const QString& text)
{
    QMessageBox b(QMessageBox::Information, QString::fromStdString(config_.productName), text, QMessageBox::Ok, this);
    b.exec();
}
