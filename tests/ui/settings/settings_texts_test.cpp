// What the settings dialog shows in each language: in English no Chinese
// text is left on any page; in both languages the tree holds its items, each
// control's text (measured with the control's own font and the style's
// margins) fits in the control, and each control lies inside its group box
// (or the page) without touching its neighbours. Writes a picture of the
// dialog on each page to tests/settings_<language>_<page>.png.
#include "settings_test_support.h"
#include "platform/ylvero.h"
#include "ui/settings/set_page.h"
#include "ui/settings/set_wnd.h"
#include "ui/settings/text_fit.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <fstream>

namespace {

// Builds the whole dialog in Chinese and in English, then checks its texts and its geometry. For
// the texts, shownTexts() gathers them with their places and hasCjk() looks for characters that
// English should not show. For the geometry, each page is made current through the tree, and its
// direct children are split into group boxes and controls. textFits() and wrappedFits() compare
// the text's need with the control's room, and groupInside() gives the area a control may fill.
// The language is loaded before the dialog is built and cleared by the fixture, since it outlives
// a single dialog.
bool hasCjk(const QString& text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // 设 (U+8BBE) falls in the first range and the full-width comma (U+FF0C) in the second.
        // Characters beyond U+FFFF arrive as surrogates and match neither.
        if ((u >= 0x3000 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF))
            return true;
    }
    return false;
}

// Names a control in failure messages. QAbstractButton covers push, tool, check and radio buttons;
// a widget of another kind gets empty quotes.
std::string describe(const QWidget* w, int page)
{
    QString text;
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        text = b->text();
    else if (auto* l = qobject_cast<const QLabel*>(w))
        text = plain(l->text());
    else if (auto* g = qobject_cast<const QGroupBox*>(w))
        text = g->title();
    return "page " + std::to_string(page) + ": " + w->metaObject()->className() + " " +
           std::to_string(controlId(w)) + " \"" + text.toStdString() + "\"";
}

// Room that a control leaves for its text, and the text's width there; an
// empty result for controls without a text of their own.
struct TextFit {
    // Pixels the text takes, with icon, indicator, margins and frame added where the kind of
    // control has them.
    int need = 0;
    // Pixels available: the control's width, or for a combo box its text field alone.
    int room = 0;
    QString text;
};

// Tries the kinds of control in turn. A combo box gives one entry per item, the other kinds at
// most one.
std::vector<TextFit> textFits(QWidget* w)
{
    QStyle* style = w->style();
    const QFontMetrics fm(w->font());
    std::vector<TextFit> out;
    if (auto* push = qobject_cast<QPushButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(push);
        const QString text = withoutMnemonic(push->text());
        const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, &opt, push);
        const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, push);
        // The icon's width and a gap of 4 pixels before the text.
        const int icon = push->icon().isNull() ? 0 : push->iconSize().width() + 4;
        // Margin and frame count on both sides: a text of 40 pixels without an icon, margin 6 and
        // frame 2, needs 40 + 0 + 2 * 8 = 56.
        out.push_back({fm.horizontalAdvance(text) + icon + 2 * (margin + frame), push->width(), text});
    } else if (auto* tool = qobject_cast<QToolButton*>(w)) {
        const QString text = withoutMnemonic(tool->text());
        const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, tool);
        // One pixel more than the frame on each side: a text of 30 pixels with a frame of 2 needs
        // 36.
        out.push_back({fm.horizontalAdvance(text) + 2 * (frame + 1), tool->width(), text});
    } else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
        // Both classes derive from QAbstractButton, so the static cast holds for either.
        auto* b = static_cast<QAbstractButton*>(w);
        QStyleOptionButton opt;
        opt.initFrom(b);
        const bool check = qobject_cast<QCheckBox*>(w) != nullptr;
        // Styles may size the round indicator and its spacing differently from the square one, so
        // the matching metric is asked for.
        const int indicator =
            style->pixelMetric(check ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth, &opt, b);
        const int spacing = style->pixelMetric(
            check ? QStyle::PM_CheckBoxLabelSpacing : QStyle::PM_RadioButtonLabelSpacing, &opt, b);
        const QString text = withoutMnemonic(b->text());
        // Two pixels are added as slack: an indicator of 16, spacing 6 and text 50 need 74.
        out.push_back({indicator + spacing + fm.horizontalAdvance(text) + 2, b->width(), text});
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        const QString text = plain(label->text());
        // Wrapped labels have no single line to measure and are left to wrappedFits(); a label
        // with a pixmap shows no text.
        if (text.isEmpty() || label->wordWrap() || !label->pixmap().isNull())
            return out;
        const QMargins m = label->contentsMargins();
        const int frame = label->frameWidth();
        out.push_back({fm.horizontalAdvance(text) + m.left() + m.right() + 2 * (frame + label->margin()),
                       label->width(), text});
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        opt.editable = combo->isEditable();
        // The field leaves out the arrow and the frame; the full width would let a text run under
        // the arrow.
        const int field = style->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo).width();
        // Any item may become the current one, so the selected text alone is not enough.
        for (int i = 0; i < combo->count(); ++i) {
            const QString text = combo->itemText(i);
            const int icon = combo->itemIcon(i).isNull() ? 0 : combo->iconSize().width() + 4;
            // The frame keeps two pixels on each side of the text.
            out.push_back({fm.horizontalAdvance(text) + icon + 4, field, text});
        }
    }
    return out;
}

// A word-wrapped label holds all its lines.
bool wrappedFits(QLabel* label)
{
    const QString text = plain(label->text());
    const QFontMetrics fm(label->font());
    const QRect room = label->contentsRect();
    // The text is wrapped to the label's width, but the result may exceed the rectangle: too many
    // lines make it too high, and a single long word makes it too wide.
    const QRect need = fm.boundingRect(room, Qt::TextWordWrap | int(label->alignment()), text);
    return need.height() <= room.height() && need.width() <= room.width();
}

// The inside of a group box's frame, in its parent's coordinates.
QRect groupInside(QGroupBox* g)
{
    QStyleOptionGroupBox opt;
    opt.initFrom(g);
    opt.text = g->title();
    opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    opt.lineWidth = 1;
    QRect frame = g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxFrame, g);
    // Takes the frame's own line off each side, so a frame of 200 by 100 leaves 198 by 98.
    frame.adjust(1, 1, -1, -1);
    // The style answers in the box's own coordinates. The controls are siblings of the box, so
    // their geometry is in the page's coordinates and the two must match before comparing.
    return frame.translated(g->pos());
}

// One shown text of the dialog and where it is.
struct Shown {
    std::string where;
    QString text;
};

// Every text of the dialog and its pages, hidden controls included (they
// show in some state).
std::vector<Shown> shownTexts(SetWnd& w)
{
    std::vector<Shown> out;
    // Gives class, control id and parent class. The exception for the language list matches the
    // start of this string, so a change of format must be made there too.
    auto name = [](const QWidget* widget) {
        return std::string(widget->metaObject()->className()) + " " + std::to_string(controlId(widget)) + " on " +
               (widget->parentWidget() ? widget->parentWidget()->metaObject()->className() : "");
    };
    out.push_back({"title", w.windowTitle()});
    // The search is recursive, so labels on pages not currently shown are found as well.
    for (QLabel* l : w.findChildren<QLabel*>())
        if (!l->text().isEmpty())
            out.push_back({name(l), plain(l->text())});
    for (QAbstractButton* b : w.findChildren<QAbstractButton*>())
        if (!b->text().isEmpty())
            out.push_back({name(b), b->text()});
    for (QGroupBox* g : w.findChildren<QGroupBox*>())
        out.push_back({name(g), g->title()});
    for (QComboBox* c : w.findChildren<QComboBox*>())
        for (int i = 0; i < c->count(); ++i)
            out.push_back({name(c) + " item " + std::to_string(i), c->itemText(i)});
    // Walks the root and the items below it.
    for (QTreeWidgetItemIterator it(w.tree()); *it; ++it)
        out.push_back({"tree item", (*it)->text(0)});
    return out;
}

class SettingsTextsTest : public ::testing::Test {
protected:
    SettingsTextsTest() { ensureApplication(); }
    // The loaded language is shared by the whole process and would otherwise reach the tests that
    // follow.
    ~SettingsTextsTest() override { clearLanguage(); }

    // Every page present: an edition with the hosted network, the download page shown.
    SettingsConfig everyPage()
    {
        const std::string descriptor = (config_.root() / "qv.pd").string();
        std::ofstream(descriptor) << "[info]\nproduct=Hub Pro\nhideQR=0\nandroidUrl=https://example.invalid/a.apk\n";
        SettingsConfig c;
        c.programDir = config_.root().string();
        c.descriptorPath = descriptor;
        // This edition together with hideQR=0 gives the tree its eight items.
        c.edition = "marlo";
        c.productName = "Hub Pro";
        return c;
    }

    PrivateConfig config_;
    RecordingHost host_;
};

TEST_F(SettingsTextsTest, EnglishLeavesNoChineseAndTheTreeHoldsItsItemsInBothLanguages)
{
    for (const char* language : {"zh-CN", "en-US"}) {
        SCOPED_TRACE(language);
        // Starts from no language, so that texts of the previous round cannot stand in for missing
        // ones.
        clearLanguage();
        ASSERT_TRUE(loadLanguage(std::string(QV_SOURCE_DIR "/resources/language/Quorvane3.") + language + ".xml"));
        SetWnd w(host_, everyPage());
        w.show();  // lays the tree out
        QTreeWidget* tree = w.tree();
        // The cast is needed because QTreeView makes this method protected, while it is public in
        // QAbstractItemView.
        EXPECT_LE(static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(0), tree->viewport()->width());
        const std::vector<Shown> texts = shownTexts(w);
        // Guards the loop below, which would pass without checking anything if the search found no
        // texts.
        EXPECT_GT(texts.size(), 40u);
        for (const Shown& s : texts) {
            // The language list names each language in its own.
            const bool languageName = s.where.rfind("QComboBox 1024 ", 0) == 0;
            // Chinese texts are expected in the zh-CN round, which is there for the tree's width
            // and the count.
            if (std::string(language) == "en-US" && !languageName) {
                EXPECT_FALSE(hasCjk(s.text)) << s.where << ": \"" << s.text.toStdString() << "\"";
            }
        }
    }
}

TEST_F(SettingsTextsTest, EveryControlHoldsItsTextInsideItsBoxInBothLanguages)
{
    for (const char* language : {"zh-CN", "en-US"}) {
        SCOPED_TRACE(language);
        clearLanguage();
        ASSERT_TRUE(loadLanguage(std::string(QV_SOURCE_DIR "/resources/language/Quorvane3.") + language + ".xml"));
        SetWnd w(host_, everyPage());
        w.show();
        // Fatal: with a page missing, its controls would go unchecked without a word.
        ASSERT_GE(w.pageCount(), 8);
        for (int k = 1; k <= w.pageCount(); ++k) {
            // Goes through the tree as a user would, so the picture below shows the selected item
            // beside its page.
            w.tree()->setCurrentItem(w.tree()->topLevelItem(0)->child(k - 1));
            ASSERT_EQ(w.currentPage(), k);
            SetPage* page = w.page(k);
            w.grab().save(QStringLiteral(QV_BINARY_DIR "/tests/settings_%1_%2.png").arg(language).arg(k));
            const QRect pageRect = page->rect();
            std::vector<QGroupBox*> boxes;
            std::vector<QWidget*> controls;
            // Direct children only: the inner parts of a control, such as the line edit of a combo
            // box, would count as touching it. Hidden controls are included.
            for (QWidget* c : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (auto* g = qobject_cast<QGroupBox*>(c))
                    boxes.push_back(g);
                else
                    controls.push_back(c);
            }
            for (QGroupBox* g : boxes) {
                EXPECT_TRUE(pageRect.contains(g->geometry())) << describe(g, k) << " leaves the page";
                QStyleOptionGroupBox opt;
                opt.initFrom(g);
                opt.text = g->title();
                opt.subControls = QStyle::SC_GroupBoxLabel;
                const QRect title =
                    g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
                // QRect::right() is the last pixel inside, so in a box 200 wide a title ending at
                // 199 passes and one ending at 200 fails.
                EXPECT_LE(title.right(), g->width() - 1) << describe(g, k) << ": title past the frame";
            }
            for (QWidget* c : controls) {
                for (const TextFit& f : textFits(c))
                    EXPECT_LE(f.need, f.room) << describe(c, k) << ": \"" << f.text.toStdString() << "\" needs "
                                              << f.need << " px, has " << f.room;
                if (auto* l = qobject_cast<QLabel*>(c); l && l->wordWrap() && !l->text().isEmpty())
                    EXPECT_TRUE(wrappedFits(l)) << describe(c, k) << ": wrapped text cut";
                const QRect r = c->geometry();
                QGroupBox* inside = nullptr;
                // The centre decides which box a control belongs to. One that sticks out over the
                // edge is thus still assigned to its box and then fails the containment check,
                // instead of passing as a control of the page.
                for (QGroupBox* g : boxes)
                    if (g->geometry().contains(r.center()))
                        inside = g;
                if (inside)
                    EXPECT_TRUE(groupInside(inside).contains(r))
                        << describe(c, k) << " at " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height()
                        << " runs past " << describe(inside, k);
                else
                    EXPECT_TRUE(pageRect.contains(r)) << describe(c, k) << " leaves the page";
                // Looks at later controls only, so a pair is reported once. The rectangle grows by
                // one pixel to the left and right: beside a control covering x 10 to 59, a
                // neighbour starting at 60 fails and one at 61 passes. It does not grow up or
                // down, so stacked controls may adjoin but not overlap.
                for (auto other = std::find(controls.begin(), controls.end(), c) + 1; other != controls.end(); ++other)
                    if ((*other)->geometry().intersects(r.adjusted(-1, 0, 1, 0)))
                        ADD_FAILURE() << describe(c, k) << " touches " << describe(*other, k);
            }
        }
    }
}

}  // namespace
