/*
 * Gives every settings page its white background, its numbered controls and its handling of Enter.
 * An id is kept as a dynamic property on the widget, so finding a control means walking the page's
 * descendants. A derived page creates its controls first and calls finishControls() afterwards,
 * since that only reaches children that already exist.
 */
#include "ui/settings/set_page.h"

#include "platform/ylvero.h"
#include "ui/settings/text_fit.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

void setControlId(QWidget* control, int id)
{
    control->setProperty(kControlIdProperty, id);
}

int controlId(const QWidget* control)
{
    // toInt() sets ok to false for a missing property, so a widget without an id reads as 0; 0
    // therefore can't serve as a real id.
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
    ::fitControlsToTexts(this, pageWidth);
}

QString SetPage::translated(const char* text, const char* section)
{
    return QString::fromStdString(translateUtf8(text, section));
}

int SetPage::scaled(double length) const
{
    // Truncates toward zero: a length of 101 at scale 1.25 is 126.25 and becomes 126.
    return static_cast<int>(length * scale_);
}

void SetPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // An accepted key event does not travel on to the parent widget, so the dialog around the
        // page doesn't see it either.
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
