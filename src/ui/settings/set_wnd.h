#pragma once
// The settings dialog: a tree of page titles on the left (the product's
// display name as root) and the selected page on the right. Run modally by
// the program's settings component; pages live exactly as long as the
// dialog. The Esc key and button 1001 close it; Enter does nothing.
// UI thread only.
#include "ui/settings/settings_config.h"

#include <QDialog>

#include <string>
#include <vector>

class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class SetPage;
class SettingsHost;

// The pages in tree order.
enum class SettingsPageKind { basic, functions, assist, recording, hostedNetwork, download, share, about };

struct SettingsPageEntry {
    SettingsPageKind kind;
    const char* text;  // the item text before translation
    int image;         // index into the icons 137-143
};

// The pages present for an edition (descriptor "id") and the descriptor's
// [info] "hideQR", in tree order.
std::vector<SettingsPageEntry> settingsPages(const std::string& edition, int hideQr);

// [info] "hideQR" of the descriptor as the plain profile read gives it:
// its leading decimal number, 1 when absent or empty.
int readHideQr(const std::string& descriptorPath);

constexpr int kSetWndTemplateId = 132;
constexpr int kSetWndTree = 1000;
constexpr int kSetWndClose = 1001;
// The tree's icons: icon resources 137 to 143, images 0 to 6.
constexpr int kSetWndFirstIcon = 137;
constexpr int kSetWndIconCount = 7;

class SetWnd : public QDialog {
public:
    SetWnd(SettingsHost& host, SettingsConfig config, QWidget* parent = nullptr);
    ~SetWnd() override;  // pages destroyed last to first

    QTreeWidget* tree() const { return tree_; }
    QPushButton* closeButton() const { return close_; }
    const std::vector<SettingsPageEntry>& entries() const { return entries_; }
    // Page k (1-based, tree order), null outside 1..pageCount().
    SetPage* page(int k) const;
    int pageCount() const { return static_cast<int>(pages_.size()); }
    // The page shown now (1-based).
    int currentPage() const;
    // Shows page k; k <= 0 shows page 1, k above the count the last.
    void showPage(int k);
    // Tells every page that the message server's state changed.
    void serverStateChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    SetPage* createPage(const SettingsPageEntry& entry);
    void onItemChanged(QTreeWidgetItem* item);

    SettingsHost& host_;
    const SettingsConfig config_;
    std::vector<SettingsPageEntry> entries_;
    QTreeWidget* tree_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QPushButton* close_ = nullptr;
    std::vector<SetPage*> pages_;  // children of the stack, in tree order
};
