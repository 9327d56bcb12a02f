/*
 * Runs the settings dialog and answers what its pages ask of the program. The dialog pointer
 * belongs to the UI thread, so a close asked for elsewhere is queued there. Slow disconnects go to
 * the worker pool and reach the server through a shared, locked slot that can be emptied before
 * the server is destroyed; the other server calls use the plain reference and need a living
 * server.
 */
#include "hub/app/settings_component.h"

#include "hub/app/apply_cursor.h"
#include "hub/app/worker_pool.h"
#include "hub/dispatch/main_window_link.h"
#include "hub/net/local_ipv4.h"
#include "hub/net/message_server.h"
#include "platform/logger.h"
#include "platform/quendra.h"
#include "platform/thread_handoff.h"
#include "platform/window_message.h"
#include "ui/settings/set_wnd.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>

#include <cerrno>
#include <cstring>

SettingsComponent::SettingsComponent(MessageServer& server, WorkerPool& workers, MainWindowLink& link,
                                     std::function<void()> requestRestart, SettingsConfig config)
    : server_(server), slot_(std::make_shared<ServerSlot>()), workers_(workers), link_(link),
      requestRestart_(std::move(requestRestart)), config_(std::move(config))
{
    slot_->server = &server_;
}

SettingsComponent::~SettingsComponent() = default;

void SettingsComponent::open()
{
    // exec() below runs a nested event loop, so a second call can arrive while the first is still
    // on the stack; it must not create another dialog.
    if (window_) {
        window_->raise();
        window_->activateWindow();
        return;
    }
    auto* dialog = new SetWnd(*this, config_);
    // Opened from the full-screen second start window or over a tool window,
    // both kept on top: the dialog the user must act on goes over them.
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
    window_ = dialog;  // published once initialised
    dialog->exec();
    // Cleared before the delete, so that no later call reaches a dialog being destroyed.
    window_ = nullptr;
    delete dialog;
}

// reject() only ends the dialog's exec(); open() then resumes and deletes the dialog, so nothing
// is deleted here.
void SettingsComponent::closeIfOpen()
{
    if (QThread::currentThread() == uiContext_.thread()) {
        if (window_)
            window_->reject();
        return;
    }
    // window_ is tested inside the queued call, not before it: only the UI thread may read it, and
    // the dialog may have closed by the time the call runs.
    queueCall(
        &uiContext_,
        [this] {
            if (window_)
                window_->reject();
        });
}

void SettingsComponent::serverStateChanged()
{
    if (window_)
        window_->serverStateChanged();
}

void SettingsComponent::detachServer()
{
    // A running disconnect job holds this mutex for its whole duration, so taking it waits for
    // that job; later jobs find null.
    std::lock_guard<std::mutex> lock(slot_->mutex);
    slot_->server = nullptr;
}

std::string SettingsComponent::serverName()
{
    return server_.serverName();
}

void SettingsComponent::setServerName(const std::string& name)
{
    server_.setServerName(name);
}

uint32_t SettingsComponent::boundAddress()
{
    // 0 tells the pages that the server is not running.
    return server_.isRunning() ? server_.boundAddress() : 0;
}

std::vector<uint32_t> SettingsComponent::localAddresses()
{
    std::vector<uint32_t> list;
    if (getLocalIPv4List(list) < 0)
        logout("settings: the network adapters cannot be listed: %s", std::strerror(errno));
    return list;
}

std::vector<uint32_t> SettingsComponent::clientAddresses()
{
    std::vector<uint32_t> list;
    server_.getClientAddresses(list);
    return list;
}

void SettingsComponent::disconnectAll()
{
    // The server waits up to 3 s for its keep-alive thread: not on the UI thread.
    workers_.post([slot = slot_] {
        // The job owns a share of the slot and does not capture this, so it stays valid even if
        // the component is gone when it runs.
        std::lock_guard<std::mutex> lock(slot->mutex);
        if (slot->server)
            slot->server->disconnectAll();
    });
}

void SettingsComponent::restartProgram()
{
    logout("settings: restarting the program");
    // The restart is requested before the quit is posted, so it is already registered when
    // shutdown begins.
    if (requestRestart_)
        requestRestart_();
    link_.post(UM_QUIT);  // its handling closes the dialog
}

void SettingsComponent::applyCursor(int choice)
{
    ::applyCursor(choice);
}

void SettingsComponent::postToPool(std::function<void()> job)
{
    workers_.post(std::move(job));
}

bool SettingsComponent::askYesNo(QWidget* parent, const std::string& text, const std::string& caption)
{
    // No is the default button, and any result other than Yes counts as no.
    return QMessageBox::question(parent, QString::fromStdString(caption), QString::fromStdString(text),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

bool SettingsComponent::shellOpen(const std::string& file, const std::string& folder)
{
    Handle opener = quendra::simpleShellExecute(file, folder, {}, quendra::ShowWindow::shown);
    if (!opener)
        return false;
    waitForEvent(opener, 0);  // not waited for: the handle is only closed
    return true;
}
