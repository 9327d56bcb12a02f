/*
 * Builds the settings dialog: a tree of page names on the left, a stack of pages on the right and
 * a close button below. One list of entries, chosen by edition and descriptor, drives everything:
 * its order gives the tree items, the page numbers from 1 and the stack indices from 0. Selecting
 * an item reads the number stored on it and passes it to showPage(). All pages are created up
 * front and live as long as the dialog, so server changes are passed on to hidden pages too.
 */
#include "ui/settings/set_wnd.h"

#include "hub/app/product_descriptor.h"
#include "platform/ylvero.h"
#include "ui/settings/set_about_wnd.h"
#include "ui/settings/set_down_wnd.h"
#include "ui/settings/set_func2_wnd.h"
#include "ui/settings/set_func_wnd.h"
#include "ui/settings/set_main_wnd.h"
#include "ui/settings/set_page.h"
#include "ui/settings/set_record_wnd.h"
#include "ui/settings/set_vap_wnd.h"
#include "ui/settings/set_share_wnd.h"
#include "ui/ui_fonts.h"

#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>

#include <cctype>
#include <cstdlib>

namespace {

// The dialog's design at scale 1: 456 x 330 dialog units.
constexpr int kDialogWidth = 684;
constexpr int kDialogHeight = 536;
constexpr int kMargin = 10;
constexpr int kTreeWidth = 160;
constexpr int kButtonWidth = 90;
constexpr int kButtonHeight = 28;
constexpr int kPageGap = 16;

// Item data: the page number (0 for the root).
constexpr int kPageRole = Qt::UserRole + 1;

// createPage() uses the number only for a placeholder page; the real page classes bring their own.
// A kind outside the list gives 0.
int templateOf(SettingsPageKind kind)
{
    switch (kind) {
    case SettingsPageKind::basic: return kSetMainWndTemplateId;
    case SettingsPageKind::functions: return kSetFuncWndTemplateId;
    case SettingsPageKind::assist: return kSetFunc2WndTemplateId;
    case SettingsPageKind::recording: return 153;
    case SettingsPageKind::hostedNetwork: return 186;
    case SettingsPageKind::download: return 158;
    case SettingsPageKind::share: return 187;
    case SettingsPageKind::about: return 159;
    }
    return 0;
}

// Decoded once per process (pictures, not pixmaps: these outlive the
// application object); UI thread.
QIcon treeIcon(int image)
{
    static std::vector<QImage> pictures;
    // The first call loads the whole set and later calls only index into it.
    if (pictures.empty())
        for (int i = 0; i < kSetWndIconCount; ++i)
            pictures.emplace_back(QStringLiteral(":/icon/%1.png").arg(kSetWndFirstIcon + i));
    // An image number outside the set yields an empty icon instead of reading past the vector.
    if (image < 0 || image >= kSetWndIconCount)
        return QIcon();
    return QIcon(QPixmap::fromImage(pictures[static_cast<size_t>(image)]));
}

}  // namespace

std::vector<SettingsPageEntry> settingsPages(const std::string& edition, int hideQr)
{
    // The position here becomes the page number, so leaving out an entry moves the later ones up.
    // With both optional pages, share is 7 and about is 8; with neither, they are 5 and 6. Code
    // that needs a certain page can't rely on a fixed number beyond the first four.
    std::vector<SettingsPageEntry> pages = {
        {SettingsPageKind::basic, "基本设置", 1},
        {SettingsPageKind::functions, "功能设置", 2},
        {SettingsPageKind::assist, "辅助功能", 6},
        {SettingsPageKind::recording, "微课录制", 3},
    };
    if (edition != "brevo")
        pages.push_back({SettingsPageKind::hostedNetwork, "虚拟AP", 2});
    if (hideQr == 0)
        pages.push_back({SettingsPageKind::download, "软件下载", 2});
    pages.push_back({SettingsPageKind::share, "文件分享", 2});
    pages.push_back({SettingsPageKind::about, "关于", 5});
    return pages;
}

int readHideQr(const std::string& descriptorPath)
{
    const std::string text = IniFile(descriptorPath).value("info", "hideQR");
    size_t i = 0;
    // Reads one optional sign and then digits up to the first other character: "-12abc" gives -12.
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    // An absent or empty value gives 1, which hides the download page, while "abc" or a lone "-"
    // gives 0, which shows it.
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        return text.empty() ? 1 : 0;  // a value without digits reads as 0
    long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && value < 1000000000L; ++i)
        value = value * 10 + (text[i] - '0');
    return static_cast<int>(negative ? -value : value);
}

SetWnd::SetWnd(SettingsHost& host, SettingsConfig config, QWidget* parent)
    : QDialog(parent), host_(host), config_(std::move(config))
{
    ensureUiFontSubstitutes();
    // The same fallback as in SetPage, so dialog and pages agree on the scale when the configured
    // one is zero or negative.
    const double s = config_.uiScale > 0 ? config_.uiScale : 1.0;
    auto px = [s](int length) { return static_cast<int>(length * s); };
    setWindowTitle(QString::fromStdString(config_.productName));
    setFixedSize(px(kDialogWidth), px(kDialogHeight));

    tree_ = new QTreeWidget(this);
    setControlId(tree_, kSetWndTree);
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(true);
    tree_->setMouseTracking(true);  // hot tracking
    tree_->setAttribute(Qt::WA_Hover);
    tree_->setDragEnabled(false);
    tree_->setDragDropMode(QAbstractItemView::NoDragDrop);
    tree_->setIconSize(QSize(16, 16));
    // Three margins are taken off: above the tree, between tree and button, and below the button.
    // At scale 1 that is 536 - 30 - 28 = 478.
    const int treeHeight = px(kDialogHeight) - 3 * px(kMargin) - px(kButtonHeight);
    tree_->setGeometry(px(kMargin), px(kMargin), px(kTreeWidth), treeHeight);

    close_ = new QPushButton(QStringLiteral("关闭"), this);
    setControlId(close_, kSetWndClose);
    // QDialog makes push buttons auto-default, which would let Enter press this one.
    close_->setAutoDefault(false);
    close_->setGeometry(px(kDialogWidth) - px(kMargin) - px(kButtonWidth), px(kDialogHeight) - px(kMargin) -
                        px(kButtonHeight), px(kButtonWidth), px(kButtonHeight));
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);

    auto* root = new QTreeWidgetItem(tree_);
    root->setText(0, QString::fromStdString(config_.productName));
    root->setIcon(0, treeIcon(0));
    // The root has no page of its own; showPage() turns its 0 into page 1.
    root->setData(0, kPageRole, 0);
    entries_ = settingsPages(config_.edition, readHideQr(config_.descriptorPath));
    for (size_t i = 0; i < entries_.size(); ++i) {
        auto* item = new QTreeWidgetItem(root);
        item->setText(0, QString::fromStdString(translateUtf8(entries_[i].text, "SetWnd")));
        item->setIcon(0, treeIcon(entries_[i].image));
        // One more than the index in entries_, and so the number that page() and showPage() take.
        item->setData(0, kPageRole, static_cast<int>(i + 1));
    }
    // Has to come before the width is measured below, because the size hint covers only items that
    // are laid out, not those in a collapsed branch.
    tree_->expandAll();

    // The dialog's own controls; each page localises its own.
    setDialogLanguage(this, kSetWndTemplateId);

    // A tree whose items need more room than the design's width widens the
    // dialog by the difference; the pages keep theirs.
    const int treeNeed = static_cast<QAbstractItemView*>(tree_)->sizeHintForColumn(0) + 2 * tree_->frameWidth() + px(4);
    // If a tree 160 wide needs 190, delta is 30: the dialog grows from 684 to 714 and the button
    // moves right by 30. This must precede the stack's geometry, which is derived from both
    // widths.
    if (treeNeed > tree_->width()) {
        const int delta = treeNeed - tree_->width();
        tree_->resize(treeNeed, tree_->height());
        setFixedSize(width() + delta, height());
        close_->move(close_->x() + delta, close_->y());
    }

    // Pages right of the tree, as tall as it.
    const QRect t = tree_->geometry();
    stack_ = new QStackedWidget(this);
    // QRect::right() is the last column inside, hence the + 1. At scale 1 the tree ends at 170,
    // the stack starts at 186 and is 684 - 170 - 16 - 10 = 488 wide; widening tree and dialog by
    // the same delta leaves that 488 unchanged.
    stack_->setGeometry(t.right() + 1 + kPageGap, t.top(), width() - (t.right() + 1) - kPageGap - t.left(),
                        t.height());
    // Pages enter the stack and pages_ in entry order, which keeps stack index, vector index and
    // page number in step.
    for (const SettingsPageEntry& entry : entries_) {
        SetPage* page = createPage(entry);
        page->fitControlsToTexts(stack_->width());
        stack_->addWidget(page);
        pages_.push_back(page);
    }
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { onItemChanged(current); });
    // Opens on the basic page with its item selected.
    tree_->setCurrentItem(root->child(0));
    // The selection above normally shows page 1 through onItemChanged() already; the direct call
    // makes the first page independent of that signal.
    showPage(1);
    tree_->setFocus();
}

SetWnd::~SetWnd()
{
    // The pages are children of stack_ and would otherwise be deleted by the QWidget destructor,
    // after this class's members are gone. Deleting them here lets their destructors run while
    // host_ and config_ still exist. A deleted child leaves its parent, so nothing is deleted
    // twice.
    for (auto it = pages_.rbegin(); it != pages_.rend(); ++it)
        delete *it;
    pages_.clear();
}

SetPage* SetWnd::createPage(const SettingsPageEntry& entry)
{
    const int templateId = templateOf(entry.kind);
    // The pages take stack_ as parent, so the stack has to exist before the first call.
    switch (entry.kind) {
    case SettingsPageKind::basic:
        return new SetMainWnd(host_, config_, stack_);
    case SettingsPageKind::functions:
        return new SetFuncWnd(host_, config_, stack_);
    case SettingsPageKind::assist:
        return new SetFunc2Wnd(host_, config_, stack_);
    case SettingsPageKind::recording:
        return new SetRecordWnd(host_, config_, stack_);
    case SettingsPageKind::hostedNetwork:
        return new SetVAPWnd(host_, config_, stack_);
    case SettingsPageKind::download:
        return new SetDownWnd(host_, config_, stack_);
    case SettingsPageKind::share:
        return new SetShareWnd(host_, config_, stack_);
    case SettingsPageKind::about:
        return new SetAboutWnd(host_, config_, stack_);
    default:
        break;
    }
    // Pages of later work: empty white pages until they are built.
    auto* placeholder = new SetPage(templateId, config_.uiScale, stack_);
    placeholder->setObjectName(QString::fromUtf8(entry.text));
    return placeholder;
}

SetPage* SetWnd::page(int k) const
{
    // Numbers start at 1. Unlike showPage(), an invalid one is refused with null, not moved into
    // range.
    if (k < 1 || k > pageCount())
        return nullptr;
    return pages_[static_cast<size_t>(k - 1)];
}

int SetWnd::currentPage() const
{
    // An empty stack has index -1, so the result is then 0, which is no page.
    return stack_->currentIndex() + 1;
}

void SetWnd::showPage(int k)
{
    if (pages_.empty())
        return;
    // Out-of-range numbers go to the nearest page: 0 from the root item shows the first, and 99
    // shows the last.
    if (k <= 0)
        k = 1;
    if (k > pageCount())
        k = pageCount();
    stack_->setCurrentIndex(k - 1);
}

void SetWnd::serverStateChanged()
{
    for (SetPage* page : pages_)
        page->serverStateChanged();
}

void SetWnd::onItemChanged(QTreeWidgetItem* item)
{
    // The current item is null when the tree loses its selection target; the page on show then
    // stays.
    if (item)
        showPage(item->data(0, kPageRole).toInt());
}

void SetWnd::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Covers Enter when the focus is outside a page, for instance in the tree. QDialog would
        // otherwise look for a default button to press.
        event->accept();  // Enter does nothing
        return;
    }
    QDialog::keyPressEvent(event);  // Esc rejects
}
