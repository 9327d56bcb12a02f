/*
 * Builds two QR codes side by side, each with a caption beneath, and fills them from links looked
 * up while the constructor runs. The controls come first; then each link either goes into its QR
 * control or, when empty, hides that control together with its caption. The class keeps no
 * reference to the host, so a code already shown does not follow a later change of the bound
 * address.
 */
#include "ui/settings/set_down_wnd.h"

#include "hub/app/config_helpers.h"
#include "hub/app/product_descriptor.h"
#include "ui/qr_static.h"
#include "ui/settings/share_file.h"
#include "ui/settings_host.h"

#include <QLabel>

SetDownWnd::SetDownWnd(SettingsHost& host, const SettingsConfig& config, QWidget* parent)
    : SetPage(kSetDownWndTemplateId, config.uiScale, parent)
{
    auto at = [this](QWidget* w, int x, int y, int width, int height) {
        w->setGeometry(scaled(x), scaled(y), scaled(width), scaled(height));
    };
    auto* android = new CQRStatic(this);
    setControlId(android, kSetDownAndroidQr);
    at(android, 8, 40, 220, 220);
    auto* androidLabel = new QLabel(QStringLiteral("Android"), this);
    setControlId(androidLabel, kSetDownAndroidLabel);
    androidLabel->setAlignment(Qt::AlignCenter);
    at(androidLabel, 8, 268, 220, 24);
    auto* ios = new CQRStatic(this);
    setControlId(ios, kSetDownIosQr);
    at(ios, 248, 40, 220, 220);
    auto* iosLabel = new QLabel(QStringLiteral("iOS"), this);
    setControlId(iosLabel, kSetDownIosLabel);
    iosLabel->setAlignment(Qt::AlignCenter);
    at(iosLabel, 248, 268, 220, 24);
    finishControls();

    auto showOrHide = [](CQRStatic* qr, QLabel* label, const std::string& link) {
        if (link.empty()) {
            qr->hide();
            label->hide();
        } else {
            qr->setText(link);
        }
    };
    // Returns before the general lookups, so this edition reads neither "androidUrl" nor "iosUrl".
    if (config.edition == "hwk") {
        // That edition's app address is deployment data of the descriptor;
        // the iOS code stays empty.
        showOrHide(android, androidLabel, IniFile(config.descriptorPath).value("info", "hwkAppUrl"));
        return;
    }
    // The descriptor's link wins; only when it is empty is one made from the address bound at this
    // moment.
    std::string androidUrl = productInfo(config.descriptorPath, "androidUrl", "");
    if (androidUrl.empty())
        androidUrl = getApkDownloadUrl(dottedAddress(host.boundAddress()));
    showOrHide(android, androidLabel, androidUrl);
    showOrHide(ios, iosLabel, productInfo(config.descriptorPath, "iosUrl", ""));
}
