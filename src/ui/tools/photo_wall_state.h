#pragma once
// What the photo wall shows, without the window: the list of pictures, the
// current index, zoom and pan, behind one lock, so that client receive
// threads, load jobs on the worker pool and the UI thread's paint and mouse
// share it. Every method takes the lock itself and may run on any thread.
//
// An index outside the list means "no current item": nothing is painted,
// zoomed, dragged or rotated until a page turn clamps it.
#include "capture/common/my_mutex.h"

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One picture. Held by shared pointer: a load job keeps its item while the
// list is replaced. Fields other than url and index change under the
// state's lock only.
struct PhotoItem {
    std::string url;  // UTF-8, as the client sent it
    std::filesystem::path localPath;
    int width = 0;    // of the shown (rotated) picture
    int height = 0;
    int rotation = 0; // clockwise degrees: 0, 90, 180, 270
    QImage picture;   // as loaded (Format_RGB32); null until loaded
    QImage rotated;   // the picture turned by `rotation`; null at 0 degrees
    uint64_t version = 0;  // counts picture and rotation changes (texture cache key)
    int index = 0;    // position in the list

    const QImage& shown() const { return rotation == 0 ? picture : rotated; }
};
using PhotoItemRef = std::shared_ptr<PhotoItem>;

class PhotoWallState {
public:
    // What a paint or a mouse handler needs, copied under the lock.
    struct View {
        PhotoItemRef item;  // the current item; null when the index is outside the list
        QImage picture;     // its shown picture; null when not loaded
        uint64_t version = 0;
        int index = -1;
        double zoom = -1.0;
        double panX = 0.5;
        double panY = 0.5;
    };

    // Replaces the list (one item per URL, in order) and the current index.
    // Returns the items to load: those at index, index + 1 and index - 1
    // that exist and have no picture, in that order. Zoom and pan stay.
    std::vector<PhotoItemRef> setPhotos(const std::vector<std::string>& urls, int index);
    // Moves one page, clamped to the list. When the index changes: zoom
    // fitted, pan centred, `moved` true, and the items to load are the ones
    // without a picture from the new index up to three positions on in the
    // direction of travel. `moved` false: nothing changed.
    std::vector<PhotoItemRef> turnPage(bool next, bool& moved);
    // The first item with this URL when it has no picture yet (a load job's look-up).
    PhotoItemRef itemToLoad(const std::string& url) const;
    // Stores a loaded picture; returns the item's index.
    int storePicture(const PhotoItemRef& item, QImage picture, const std::filesystem::path& localPath);
    // Drops every item.
    void clear();

    // Zoom fitted, pan centred (a show).
    void resetView();
    // Zoom fitted only (a hide).
    void resetZoom();
    // A zoom key: from the fit view the zoom becomes the fit scale (when the
    // current item has a picture; nothing otherwise), after that +-0.05
    // without limits. Returns the current index (for the repaint).
    int zoomStep(bool in);
    // Turns the current item's picture 90 degrees clockwise from the loaded
    // one, zoom fitted, pan centred. False when there is no loaded current item.
    bool rotateCurrent();
    // A drag of the zoomed view from the press point to (x, y) with the pan
    // at press; false (nothing moved) unless the current picture shows zoomed.
    bool dragTo(int pressX, int pressY, int x, int y, double panAtPressX, double panAtPressY);

    // The client area the zoom's fit scale and the drag use; UI thread writes.
    void setClientSize(int width, int height);
    View view() const;
    int currentIndex() const;
    size_t size() const;

private:
    PhotoItemRef currentLocked() const;

    mutable MyMutex lock_;
    std::vector<PhotoItemRef> items_;
    int current_ = 0;
    double zoom_ = -1.0;
    double panX_ = 0.5;
    double panY_ = 0.5;
    int clientWidth_ = 0;
    int clientHeight_ = 0;
};
