/*
 * Switches the hosted Wi-Fi network on and off without blocking the UI thread. A click posts a
 * pool job, and the job's outcome returns through onUiThread(), which drops it if the page has
 * gone. A successful open also starts a second job that waits for the network's address, stores it
 * as the bind address and restarts the program. That job holds no reference to the page, so
 * closing the settings doesn't stop it.
 */
#include "ui/settings/set_vap_wnd.h"

#include "hub/app/profile.h"
#include "platform/logger.h"
#include "platform/thread_handoff.h"
#include "ui/settings/set_main_wnd.h"
#include "ui/settings_host.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>

namespace {

// Runs `call` on the UI thread unless `page` has gone by then.
template <class Page, class Call>
void onUiThread(QPointer<Page> page, Call call)
{
    // The pointer is tested inside the queued call, on the thread that also destroys widgets, so
    // the page can't disappear between the test and the call.
    queueCall(
        QCoreApplication::instance(),
        [page, call = std::move(call)] {
            if (page)
                call(page.data());
        });
}

// Each "%s" of `format` in turn takes the next value; values are not searched.
QString fillIn(QString format, const QStringList& values)
{
    // The search resumes behind the inserted value. With "A %s B %s" and the values "x%s" and "k",
    // the first lands at 2 and the search goes on from 5, giving "A x%s B k"; a network name
    // containing "%s" is thus left as it is.
    qsizetype from = 0;
    for (const QString& value : values) {
        const qsizetype at = format.indexOf(QStringLiteral("%s"), from);
        if (at < 0)
            break;
        format.replace(at, 2, value);
        from = at + value.size();
    }
    return format;
}

}  // namespace

SetVAPWnd::SetVAPWnd(SettingsHost& host, const SettingsConfig& config, QWidget* parent, HostedAddressWaits waits)
    : SetPage(kSetVapWndTemplateId, config.uiScale, parent), host_(host), waits_(waits)
{
    buildControls();
    finishControls();
    connect(open_, &QPushButton::clicked, this, [this] { onOpen(); });
    connect(close_, &QPushButton::clicked, this, [this] { onClose(); });
}

void SetVAPWnd::buildControls()
{
    auto at = [this](QWidget* w, int x, int y, int width, int height) {
        w->setGeometry(scaled(x), scaled(y), scaled(width), scaled(height));
    };
    open_ = new QPushButton(QStringLiteral("打开虚拟AP"), this);
    setControlId(open_, kSetVapOpen);
    at(open_, 20, 20, 120, 28);
    close_ = new QPushButton(QStringLiteral("关闭虚拟AP"), this);
    setControlId(close_, kSetVapClose);
    at(close_, 160, 20, 120, 28);
    network_ = new QLabel(this);
    setControlId(network_, kSetVapNetwork);
    at(network_, 20, 64, 440, 24);
    network_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    network_->hide();
    bindHint_ = new QLabel(QStringLiteral("虚拟AP打开后需要在“基本设置”中绑定IP"), this);
    setControlId(bindHint_, kSetVapBindHint);
    at(bindHint_, 20, 96, 440, 24);
    bindHint_->hide();  // never shown
}

void SetVAPWnd::onOpen()
{
    components::HostedNetwork* network = host_.hostedNetwork();
    if (!network) {
        // Takes the same failure path as a real attempt, only directly, since there is no job to
        // wait for.
        onOpened(false, std::string(), std::string());
        return;
    }
    // Both buttons go off before the job is posted, so no second open or close can be started from
    // here meanwhile; onOpened() turns them on again on success and failure alike.
    open_->setEnabled(false);
    close_->setEnabled(false);
    host_.postToPool([network, page = QPointer<SetVAPWnd>(this)] {
        std::string ssid;
        std::string key;
        const bool ok = network->openHostedNetwork(ssid, key);
        // The strings are captured by value because the job's locals are gone by the time the UI
        // thread runs the call.
        onUiThread(page, [ok, ssid, key](SetVAPWnd* p) { p->onOpened(ok, ssid, key); });
    });
}

void SetVAPWnd::onOpened(bool ok, const std::string& ssid, const std::string& key)
{
    open_->setEnabled(true);
    close_->setEnabled(true);
    if (!ok) {
        network_->hide();
        QMessageBox::information(this, QString(), translated("打开虚拟AP失败", "SetVAPWnd"));
        return;
    }
    // The job outlives the page: it holds the component and the host, both
    // of which outlive the pool.
    components::HostedNetwork* network = host_.hostedNetwork();
    SettingsHost* host = &host_;
    // Host and waits are copied to locals so that the lambda captures them and not this, which may
    // be deleted while the job waits.
    const HostedAddressWaits waits = waits_;
    host_.postToPool([network, host, waits] {
        waitHostedAddressJob(
            *network,
            [host](const std::string& address) {
                // Stored before the restart is requested, so that the next run finds the new
                // address in the profile.
                profile::setString("NET", "bindIp", address);
                host->restartProgram();
            },
            waits);
    });
    network_->setText(fillIn(translated("网络名称：%s，密码： %s", "SetVAPWnd"),
                             {QString::fromStdString(ssid), QString::fromStdString(key)}));
    network_->show();
}

void SetVAPWnd::onClose()
{
    bindHint_->hide();
    network_->hide();
    components::HostedNetwork* network = host_.hostedNetwork();
    if (!network) {
        // instance() can return null, so the address list is refreshed only when there is a basic
        // page to refresh.
        if (SetMainWnd* basic = SetMainWnd::instance())
            basic->refreshAddressList();
        return;
    }
    close_->setEnabled(false);
    host_.postToPool([network, page = QPointer<SetVAPWnd>(this)] {
        network->closeHostedNetwork();
        // The list is refreshed from the result, not right after posting, so that it is read once
        // closeHostedNetwork() has returned.
        onUiThread(page, [](SetVAPWnd* p) {
            p->close_->setEnabled(true);
            if (SetMainWnd* basic = SetMainWnd::instance())
                basic->refreshAddressList();
        });
    });
}
