#pragma once
// A control that shows one picture file, aspect-fitted and centred on
// white. UI thread only.
#include <QImage>
#include <QWidget>

#include <string>

class CImageStatic : public QWidget {
public:
    explicit CImageStatic(QWidget* parent = nullptr);

    // Loads the picture (a path in UTF-8) and repaints. On failure the
    // control holds no picture and false comes back.
    bool loadFile(const std::string& path);
    bool hasPicture() const { return !picture_.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};
