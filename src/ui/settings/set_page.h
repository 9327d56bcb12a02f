#pragma once
// The common ground of the settings pages: a white child widget whose
// controls carry the ids of their template (property "ctrlId"), whose static
// texts are drawn transparently on white, and where the Enter key does
// nothing. A page reads its values once when it is built and stores each one
// on the user's action only. UI thread only.
#include <QWidget>

#include <string>

class QAbstractButton;

// The property that names a control's id.
constexpr const char* kControlIdProperty = "ctrlId";

void setControlId(QWidget* control, int id);
int controlId(const QWidget* control);

class SetPage : public QWidget {
public:
    // `templateId`: the page's dialog template (its texts' section);
    // `scale`: the UI scale factor of the layout.
    SetPage(int templateId, double scale, QWidget* parent);

    int templateId() const { return templateId_; }

    // Gives the controls the width their texts need (a translation is
    // longer than the Chinese), inside their group boxes and `pageWidth`;
    // the rules are fitControlsToTexts' of text_fit.h.
    void fitControlsToTexts(int pageWidth);

    // The message server started, stopped or took another address: a page
    // that shows the bound address reads it again. Others do nothing.
    virtual void serverStateChanged() {}

    // The child control with id `id`, null when there is none (or it is not a T).
    template <class T = QWidget>
    T* control(int id) const
    {
        return dynamic_cast<T*>(findControl(id));
    }

protected:
    // Localises the controls and takes the default role from every button;
    // pages call it once their controls exist.
    void finishControls();
    // `text` of the section `section` of the language layer.
    static QString translated(const char* text, const char* section);
    // A length of the page's design (pixels at scale 1), truncated.
    int scaled(double length) const;

    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* findControl(int id) const;

    int templateId_;
    double scale_;
};
