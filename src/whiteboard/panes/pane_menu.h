#pragma once
// The menu pane: save the board, insert a picture or a document, change the
// background, close the board. Four captioned buttons on a 340 x 273 panel;
// the pane does not capture the mouse, so a release outside it cancels the
// press. A child of the board, destroyed with it; UI thread only.
#include "whiteboard/panes/document_actions.h"
#include "whiteboard/panes/fake_controls.h"
#include "whiteboard/panes/file_chooser.h"
#include "whiteboard/panes/pane_pictures.h"
#include "whiteboard/panes/pane_wnd.h"

#include <array>
#include <memory>

class CrayvoMainWnd;
struct CrayvoState;

class PaneMenu : public PaneWnd {
public:
    enum Command : int { SAVE, INSERT, CHANGE_BACKGROUND, CLOSE, COMMAND_COUNT };

    // The open and save dialogs' filters: each pattern in both cases, since
    // Linux dialogs match names case-sensitively.
    static QString insertFilter();
    static QString saveFilter();

    // `state` (the save folder) outlives the pane.
    PaneMenu(CrayvoMainWnd& board, const CrayvoState& state, const PanePictures& pictures,
             std::unique_ptr<DocumentActions> actions, std::unique_ptr<FileChooser> chooser);

    const FakeButton& button(Command which) const { return buttons_[size_t(which)]; }
    // Carries out a command as its button's click does.
    void run(Command which);

protected:
    void paintPane(QPainter& painter, const QRect& area) override;
    void paneMouseDown(int x, int y) override;
    void paneMouseUp(int x, int y) override;
    void paneMessage(int message, intptr_t wParam, intptr_t lParam) override;
    void cancelPresses() override;

private:
    void insert();
    void save();
    void changeBackground();

    CrayvoMainWnd& board_;
    const CrayvoState& state_;
    std::unique_ptr<DocumentActions> actions_;
    std::unique_ptr<FileChooser> chooser_;
    std::array<FakeButton, COMMAND_COUNT> buttons_;
    QImage background_;
};
