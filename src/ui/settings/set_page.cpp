#include "ui/settings/set_page.h"

#include "platform/ylvero.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

#include <algorithm>
#include <map>
#include <vector>

void setControlId(QWidget* control, int id)
{
    control->setProperty(kControlIdProperty, id);
}

int controlId(const QWidget* control)
{
    bool ok = false;
    int id = control->property(kControlIdProperty).toInt(&ok);
    return ok ? id : 0;
}

SetPage::SetPage(int templateId, double scale, QWidget* parent)
    : QWidget(parent), templateId_(templateId), scale_(scale > 0 ? scale : 1.0)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setAutoFillBackground(true);
}

void SetPage::finishControls()
{
    setDialogLanguage(this, templateId_);
    for (QLabel* label : findChildren<QLabel*>())
        label->setAutoFillBackground(false);  // statics drawn on the page's white
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
}

void SetPage::fitControlsToTexts(int pageWidth)
{
    const QList<QWidget*> children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Labels that start at the same x form a column and widen together, so
    // that the fields right of them stay aligned.
    std::map<int, std::vector<QLabel*>> columns;
    for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (!label->wordWrap() && !label->text().isEmpty())
            columns[label->x()].push_back(label);
    for (const auto& [x, labels] : columns) {
        int delta = 0;
        for (QLabel* label : labels)
            delta = std::max(delta, label->sizeHint().width() - label->width());
        if (delta <= 0)
            continue;
        for (QLabel* label : labels) {
            const QRect was = label->geometry();
            label->resize(label->width() + delta, label->height());
            for (QWidget* other : children) {
                const QRect g = other->geometry();
                const bool sameRow = g.top() < was.bottom() && g.bottom() > was.top();
                if (other != label && sameRow && g.left() >= was.right() - 1)
                    other->setGeometry(g.left() + delta, g.top(), std::max(g.width() - delta, 0), g.height());
            }
        }
    }
    for (QWidget* w : children) {
        if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QComboBox*>(w))
            continue;
        const int need = w->sizeHint().width();
        if (need <= w->width())
            continue;
        int x = w->x();
        if (x + need > pageWidth)
            x = std::max(0, pageWidth - need);
        w->setGeometry(x, w->y(), need, w->height());
    }
}

QString SetPage::translated(const char* text, const char* section)
{
    return QString::fromStdString(translateUtf8(text, section));
}

int SetPage::scaled(double length) const
{
    return static_cast<int>(length * scale_);
}

void SetPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();  // no default action inside a page
        return;
    }
    QWidget::keyPressEvent(event);
}

QWidget* SetPage::findControl(int id) const
{
    for (QWidget* w : findChildren<QWidget*>())
        if (controlId(w) == id)
            return w;
    return nullptr;
}
