/*
 * Widens controls at fixed places until their texts fit, moving their right-hand neighbours along
 * and shrinking edits and lists where a row would run out of its box. fitControlsToTexts first
 * records the design rectangles, then widens caption columns, then sorts the controls into boxes
 * and rows and hands each row to fitRow. textWidthNeeded is the common measure for growing and
 * shrinking. Places and gaps are worked out from the recorded rectangles, so these must be taken
 * before the first resize. Only x and width change, never y or height.
 */
#include "ui/settings/text_fit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <QToolButton>

#include <algorithm>
#include <map>
#include <vector>

namespace {

// An edit keeps at least this much of its width for what is typed into it.
constexpr int kMinEditWidth = 48;
// A row keeps at most this much of its left margin free at its right end.
constexpr int kMaxRowMargin = 16;

bool isWrapped(const QWidget* w)
{
    auto* label = qobject_cast<const QLabel*>(w);
    return label && label->wordWrap();
}

// One line of controls high: taller ones (pictures, wrapped texts) stay put.
bool isRowControl(const QWidget* w)
{
    // With a font 16 pixels high, controls up to 36 pixels count as one line.
    return !isWrapped(w) && w->height() <= 2 * QFontMetrics(w->font()).height() + 4;
}

// The inside of a group box's frame, in its parent's coordinates.
QRect groupInside(const QGroupBox* g)
{
    QStyleOptionGroupBox opt;
    opt.initFrom(g);
    // The title goes into the option because the style may lower the frame to make room for it.
    // The rectangle comes back in the box's own coordinates, hence the translation at the end.
    opt.text = g->title();
    opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    opt.lineWidth = 1;
    QRect frame = g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxFrame, g);
    return frame.adjusted(1, 1, -1, -1).translated(g->pos());
}

// What a row may shrink: edits and lists, and labels that follow another
// control (values, not captions).
int spareWidth(const QWidget* w, int width, bool first)
{
    // An edit's text does not count here: one 120 pixels wide can give 72, whatever it holds.
    if (qobject_cast<const QLineEdit*>(w))
        return std::max(0, width - kMinEditWidth);
    // The leftmost label of a row is its caption and gives nothing. An empty label or list needs
    // 0, so it can give its whole width.
    if (qobject_cast<const QComboBox*>(w) || (!first && qobject_cast<const QLabel*>(w)))
        return std::max(0, width - textWidthNeeded(w));
    return 0;
}

struct Row {
    QRect inside;                  // the box's inside, or the page
    std::vector<QWidget*> controls;
};

// Lays out one row from left to right. The row must hold at least one control, and each needs an
// entry in `design`. Example: a caption at x 10, 50 wide, needs 65, and an edit stands at x 70,
// 100 wide. The edit moves to 85, which keeps the gap of 10, and the row ends at 185.
void fitRow(const Row& row, const std::map<QWidget*, QRect>& design)
{
    std::vector<QWidget*> c = row.controls;
    std::sort(c.begin(), c.end(), [&](QWidget* a, QWidget* b) { return design.at(a).x() < design.at(b).x(); });
    std::vector<int> widths;
    // The current width, not the design width, is the lower bound here, so a caption keeps what
    // its column gave it.
    for (QWidget* w : c)
        widths.push_back(std::max(w->width(), textWidthNeeded(w)));
    // Each control keeps its design place plus what the controls left of it grew.
    auto place = [&](std::vector<int>& xs) {
        int shift = 0;
        xs.clear();
        for (size_t i = 0; i < c.size(); ++i) {
            xs.push_back(design.at(c[i]).x() + shift);
            shift += widths[i] - design.at(c[i]).width();
        }
        return xs.back() + widths.back();
    };
    std::vector<int> xs;
    int end = place(xs);
    const QRect first = design.at(c.front());
    const int margin = std::clamp(first.x() - row.inside.x(), 0, kMaxRowMargin);
    const QRect last = design.at(c.back());
    // A row that already ran past the margin in the design may keep its old end. In the example, a
    // box inside from 0 to 180 gives a margin of 10 and a limit of 170.
    const int limit = std::max(last.x() + last.width(), row.inside.x() + row.inside.width() - margin);
    // Each round takes from the control with the most to spare, the leftmost on a tie. It ends
    // when the row fits or nothing is left to take. In the example the edit has 52 to spare, gives
    // 15 and ends up 85 wide.
    while (end > limit) {
        size_t widest = c.size();
        int spare = 0;
        for (size_t i = 0; i < c.size(); ++i) {
            const int s = spareWidth(c[i], widths[i], i == 0);
            if (s > spare) {
                spare = s;
                widest = i;
            }
        }
        if (widest == c.size())
            break;  // nothing left to give: the box is too small for the texts
        widths[widest] -= std::min(spare, end - limit);
        end = place(xs);
    }
    for (size_t i = 0; i < c.size(); ++i)
        c[i]->setGeometry(xs[i], c[i]->y(), widths[i], c[i]->height());
}

}  // namespace

QString withoutMnemonic(QString text)
{
    // Doubled ampersands are parked as a control character first, or the removal of single ones
    // would take them too: "Save && &Exit" becomes "Save & Exit".
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

QString plain(const QString& text, Qt::TextFormat format)
{
    // Tags must not be measured as text, so rich text goes through a document first; other formats
    // are returned as they are.
    const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich)
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

int textWidthNeeded(const QWidget* w)
{
    QStyle* style = w->style();
    const QFontMetrics fm(w->font());
    if (auto* push = qobject_cast<const QPushButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(push);
        const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, &opt, push);
        const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, push);
        const int icon = push->icon().isNull() ? 0 : push->iconSize().width() + 4;
        return fm.horizontalAdvance(withoutMnemonic(push->text())) + icon + 2 * (margin + frame);
    }
    if (auto* tool = qobject_cast<const QToolButton*>(w)) {
        const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, tool);
        return fm.horizontalAdvance(withoutMnemonic(tool->text())) + 2 * (frame + 1);
    }
    if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w)) {
        auto* b = static_cast<const QAbstractButton*>(w);
        QStyleOptionButton opt;
        opt.initFrom(b);
        const bool check = qobject_cast<const QCheckBox*>(w) != nullptr;
        const int indicator =
            style->pixelMetric(check ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth, &opt, b);
        const int spacing = style->pixelMetric(
            check ? QStyle::PM_CheckBoxLabelSpacing : QStyle::PM_RadioButtonLabelSpacing, &opt, b);
        return indicator + spacing + fm.horizontalAdvance(withoutMnemonic(b->text())) + 2;  // the focus frame
    }
    if (auto* label = qobject_cast<const QLabel*>(w)) {
        // 0 asks for no room: callers take the larger of this and the present width, so the label
        // is not widened.
        if (label->wordWrap() || label->text().isEmpty())
            return 0;
        const QMargins m = label->contentsMargins();
        return fm.horizontalAdvance(plain(label->text(), label->textFormat())) + m.left() + m.right() +
               2 * (label->frameWidth() + label->margin());
    }
    if (auto* combo = qobject_cast<const QComboBox*>(w)) {
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        opt.editable = combo->isEditable();
        // The combo's width less its edit field is what the arrow and frame take. Example: 120
        // wide with a field of 96 leaves 24, so a longest item of 80 needs 80 + 4 + 24 = 108.
        const int field = style->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo).width();
        int text = 0;
        for (int i = 0; i < combo->count(); ++i) {
            const int icon = combo->itemIcon(i).isNull() ? 0 : combo->iconSize().width() + 4;
            text = std::max(text, fm.horizontalAdvance(combo->itemText(i)) + icon + 4);  // two pixels a side
        }
        return text == 0 ? 0 : text + combo->width() - field;
    }
    return 0;
}

void fitControlsToTexts(QWidget* page, int pageWidth)
{
    std::vector<QGroupBox*> boxes;
    std::vector<QWidget*> controls;
    std::map<QWidget*, QRect> design;
    // Controls and group boxes are siblings on the page, so a control's box is found by geometry
    // further down, not by parentage.
    for (QWidget* w : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (auto* g = qobject_cast<QGroupBox*>(w)) {
            boxes.push_back(g);
        } else if (isRowControl(w)) {
            controls.push_back(w);
            design[w] = w->geometry();
        }
    }

    // Caption columns: labels of one design place and width widen together.
    std::map<std::pair<int, int>, std::vector<QLabel*>> columns;
    for (QWidget* w : controls)
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty())
            columns[{label->x(), label->width()}].push_back(label);
    // Columns run across the whole page, whatever box the labels are in. Two labels 60 wide that
    // need 55 and 82 both become 82.
    for (const auto& [place, labels] : columns) {
        int width = place.second;
        for (QLabel* label : labels)
            width = std::max(width, textWidthNeeded(label));
        for (QLabel* label : labels)
            label->resize(width, label->height());
    }

    // Rows: controls of one box (the last one listed holding the control's
    // centre) whose heights overlap the row's first control.
    std::map<int, std::vector<QWidget*>> byBox;  // box index, -1 for the page
    for (QWidget* w : controls) {
        int box = -1;
        // No break here: when boxes overlap or nest, the last match wins.
        for (size_t i = 0; i < boxes.size(); ++i)
            if (boxes[i]->geometry().contains(design[w].center()))
                box = static_cast<int>(i);
        byBox[box].push_back(w);
    }
    for (auto& [box, members] : byBox) {
        const QRect inside = box < 0 ? QRect(0, 0, pageWidth, page->height()) : groupInside(boxes[size_t(box)]);
        // Sorting by design y makes the topmost control not yet taken the seed of the next row.
        std::sort(members.begin(), members.end(),
                  [&](QWidget* a, QWidget* b) { return design[a].y() < design[b].y(); });
        std::vector<bool> taken(members.size(), false);
        for (size_t i = 0; i < members.size(); ++i) {
            if (taken[i])
                continue;
            Row row{inside, {}};
            const QRect seed = design[members[i]];
            for (size_t j = i; j < members.size(); ++j) {
                const QRect r = design[members[j]];
                // Overlap is tested against the seed alone and does not chain. With a seed from 10
                // to 29, a control from 25 to 44 joins the row, but one from 40 to 59 starts its
                // own.
                if (!taken[j] && r.top() <= seed.bottom() && r.bottom() >= seed.top()) {
                    taken[j] = true;
                    row.controls.push_back(members[j]);
                }
            }
            fitRow(row, design);
        }
    }
}
