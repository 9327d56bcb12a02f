#pragma once
// The tray icon and its menu. Clicks on the icon arrive at the main dialog
// as UM_TRAY_NOTIFY with the mouse message as lParam; menu choices as the
// menu's command ids. Without a tray host there is no icon and no error;
// when a tray host appears later the icon is added again. UI thread only.
#include <QObject>

#include <functional>
#include <memory>
#include <string>

class QMenu;
class QSystemTrayIcon;
class QTimer;

constexpr int kTrayIconId = 128;
constexpr int kMenuAbout = 32773;
constexpr int kMenuSettings = 32779;
constexpr int kMenuDisconnect = 32778;
constexpr int kMenuQuit = 32777;
// Mouse messages of UM_TRAY_NOTIFY.
constexpr int kTrayLeftDown = 0x0201;
constexpr int kTrayLeftDoubleClick = 0x0203;
constexpr int kTrayRightDown = 0x0204;

class TrayIcon : public QObject {
public:
    // `target` receives UM_TRAY_NOTIFY; `onCommand` the menu's command ids.
    TrayIcon(QObject* target, std::function<void(int)> onCommand);
    ~TrayIcon() override;

    // Adds the icon with `tip` (cut to 127 characters) when a tray host runs.
    void add(const std::string& tip);
    void remove();
    bool isShown() const;
    // Pops the menu at `where` (global pixels), translated anew.
    void popupMenu(const QPoint& where);
    QMenu* menu() const { return menu_.get(); }

private:
    void onTrayHostCheck();

    QObject* target_;
    std::function<void(int)> onCommand_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    QTimer* hostWatch_ = nullptr;
    bool wanted_ = false;
    bool hostWasAvailable_ = false;
};

// Loads a picture of the program folder's "icons" folder ("128.png" ...).
class QIcon;
QIcon programIcon(const char* file);
