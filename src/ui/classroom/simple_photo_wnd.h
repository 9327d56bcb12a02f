#pragma once
// The single-picture viewer: full screen on the primary monitor, on top,
// the picture fitted and centred on black, a close icon in the 64 x 64
// square at the top-right corner; a left-button release inside that square
// asks the owner to close it. UI thread only.
#include <QImage>
#include <QWidget>

#include <functional>
#include <string>

// Decodes a picture file for the viewer: only a regular file, at most
// 120 megapixels. A null image (and a log line) otherwise.
QImage loadViewerPicture(const std::string& path);

class SimplePhotoWnd final : public QWidget {
public:
    static constexpr int kCloseSquare = 64;

    explicit SimplePhotoWnd(std::function<void()> closeRequested);
    // Replaces the picture, shows the viewer full screen and repaints.
    void showImage(QImage picture);
    // True when a release at `point` (client pixels) lies in the close square.
    bool isInCloseSquare(const QPoint& point) const;
    const QImage& picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> closeRequested_;
    QImage picture_;
    QImage closeIcon_;
};
