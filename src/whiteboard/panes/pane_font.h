#pragma once
// The text-style pane: alignment (a radio group), bold and italic toggles, a
// size slider (8 .. 72), the pen pane's palette at alpha 0xFE and a preview
// of the style over a diagonal hatch. Every change hands the whole record to
// the sink (the board's setTextStyle, which discards it). The board makes it
// with the other panes; nothing opens it. A child of the board, destroyed
// with it; UI thread only.
#include "whiteboard/crayvo_main_wnd.h"
#include "whiteboard/panes/fake_controls.h"
#include "whiteboard/panes/pane_pictures.h"
#include "whiteboard/panes/pane_wnd.h"

#include <functional>
#include <string>
#include <vector>

class PaneFont : public PaneWnd {
public:
    // The pen pane's sizes: the gap, a palette cell and the bottom margin.
    static constexpr int kGap = 6;
    static constexpr int kCell = 33;
    static constexpr int kBottom = 16;
    static constexpr int kMinSize = 8;
    static constexpr int kMaxSize = 72;
    enum Alignment : int32_t { LEFT = 0, CENTRE = 1, RIGHT = 2 };

    using StyleSink = std::function<void(const TextStyle&)>;
    PaneFont(QWidget* board, const PanePictures& pictures, StyleSink sink);

    const TextStyle& style() const { return style_; }
    // The nine family names, the Chinese ones translated; no control offers them.
    const std::vector<std::wstring>& families() const { return families_; }
    const FakeButtonBox& alignmentBox() const { return alignmentBox_; }
    const FakeButton& boldButton() const { return bold_; }
    const FakeButton& italicButton() const { return italic_; }
    const FakeSlider& slider() const { return slider_; }
    const FakeButtonBox& paletteBox() const { return paletteBox_; }
    QRect previewRect() const { return preview_; }

    // trunc(8 + value x 64).
    static int32_t sizeForValue(float value);

protected:
    void paintPane(QPainter& painter, const QRect& area) override;
    void paneMouseDown(int x, int y) override;
    void paneMouseUp(int x, int y) override;
    void paneMouseMove(int x, int y) override;
    void paneMessage(int message, intptr_t wParam, intptr_t lParam) override;
    bool controlTimer(uint64_t controlId) override;

private:
    void buildPalette(int w, int h);
    void buttonClicked(uint64_t id);
    void boxSelected(uint64_t boxId, int index);
    void changed();
    void paintPreview(QPainter& painter);

    StyleSink sink_;
    TextStyle style_;
    std::vector<std::wstring> families_;
    std::vector<uint32_t> palette_;
    FakeButtonBox alignmentBox_;
    FakeButton bold_;
    FakeButton italic_;
    FakeSlider slider_;
    FakeButtonBox paletteBox_;
    QRect preview_;
    QImage background_;
    std::wstring sample_;
};
