/*
 * Holds the photo wall's list, current page, zoom and pan behind one lock, so that loading and
 * painting can share them. setPhotos and turnPage return the items whose pictures are wanted,
 * storePicture fills an item in once it is loaded, and view hands out what a paint needs. Items
 * are shared, so one still held by a load outlives its removal from the list.
 */
#include "ui/tools/photo_wall_state.h"

#include "ui/tools/photo_wall_geometry.h"

#include <QTransform>

#include <algorithm>

std::vector<PhotoItemRef> PhotoWallState::setPhotos(const std::vector<std::string>& urls, int index)
{
    MyMutexLocker locker(lock_);
    items_.clear();
    items_.reserve(urls.size());
    for (size_t i = 0; i < urls.size(); ++i) {
        auto item = std::make_shared<PhotoItem>();
        item->url = urls[i];
        item->index = static_cast<int>(i);
        items_.push_back(std::move(item));
    }
    std::vector<PhotoItemRef> load;
    const int count = static_cast<int>(items_.size());
    // The order is the load order: the current page, the next, the previous. Index 0 of 5 gives
    // items 0 and 1.
    for (int at : {index, index + 1, index - 1})
        if (at >= 0 && at < count && items_[at]->picture.isNull())
            load.push_back(items_[at]);
    // Not limited to the list; currentLocked answers null for an index outside it. Zoom and pan
    // are left as they were.
    current_ = index;
    return load;
}

std::vector<PhotoItemRef> PhotoWallState::turnPage(bool next, bool& moved)
{
    MyMutexLocker locker(lock_);
    moved = false;
    std::vector<PhotoItemRef> load;
    const int count = static_cast<int>(items_.size());
    if (count == 0)
        return load;
    int target = next ? current_ + 1 : current_ - 1;
    target = std::max(0, std::min(target, count - 1));
    // At either end the page stays, and so do its zoom and pan.
    if (target == current_)
        return load;
    zoom_ = kPhotoZoomFit;
    panX_ = panY_ = 0.5;
    const int step = next ? 1 : -1;
    // Looks ahead in the direction of travel: going on from page 4 of a long list asks for 5, 6
    // and 7, going back for 3, 2 and 1, less those already loaded.
    for (int k = 0, at = target; k < 3 && at >= 0 && at < count; ++k, at += step)
        if (items_[at]->picture.isNull())
            load.push_back(items_[at]);
    current_ = target;
    moved = true;
    return load;
}

// Null means there is nothing to load: the URL is not in the list, or the first item with it has
// its picture.
PhotoItemRef PhotoWallState::itemToLoad(const std::string& url) const
{
    MyMutexLocker locker(lock_);
    for (const PhotoItemRef& item : items_)
        if (item->url == url)
            return item->picture.isNull() ? item : nullptr;
    return nullptr;
}

// The item may have left the list meanwhile; the write then reaches just its remaining holders,
// and the index returned is its place in the old list. A null picture leaves the item still to be
// loaded.
int PhotoWallState::storePicture(const PhotoItemRef& item, QImage picture, const std::filesystem::path& localPath)
{
    MyMutexLocker locker(lock_);
    item->picture = std::move(picture);
    item->rotated = QImage();
    item->rotation = 0;
    item->width = item->picture.width();
    item->height = item->picture.height();
    item->localPath = localPath;
    // Rises here and on each turn, so a holder of an earlier view can tell that the picture
    // changed.
    ++item->version;
    return item->index;
}

void PhotoWallState::clear()
{
    std::vector<PhotoItemRef> dropped;
    {
        MyMutexLocker locker(lock_);
        // current_ keeps its value; with no items currentLocked returns null.
        dropped.swap(items_);
    }
    // The pictures go here, outside the lock (or with the last load job).
}

void PhotoWallState::resetView()
{
    MyMutexLocker locker(lock_);
    zoom_ = kPhotoZoomFit;
    panX_ = panY_ = 0.5;
}

// Unlike resetView this keeps the pan, which counts again at the next zoomed view.
void PhotoWallState::resetZoom()
{
    MyMutexLocker locker(lock_);
    zoom_ = kPhotoZoomFit;
}

// Call with lock_ held; it takes no lock itself.
PhotoItemRef PhotoWallState::currentLocked() const
{
    if (current_ < 0 || current_ >= static_cast<int>(items_.size()))
        return nullptr;
    return items_[current_];
}

int PhotoWallState::zoomStep(bool in)
{
    MyMutexLocker locker(lock_);
    if (zoom_ < 0) {
        const PhotoItemRef item = currentLocked();
        // The first step, in or out, just replaces the fit value by the actual fit scale; the next
        // ones change it by 0.05. For 2000 x 1000 in 1000 x 800 that is 0.5, then 0.55, where 1100
        // x 550 does not cover the area yet and the view stays fitted.
        if (item && !item->picture.isNull())
            zoom_ = photoFitScale(item->width, item->height, clientWidth_, clientHeight_);
    } else {
        zoom_ += in ? kPhotoZoomStep : -kPhotoZoomStep;
    }
    return current_;
}

bool PhotoWallState::rotateCurrent()
{
    MyMutexLocker locker(lock_);
    const PhotoItemRef item = currentLocked();
    if (!item || item->picture.isNull())
        return false;
    item->rotation = (item->rotation + 90) % 360;
    // Every turn starts from the picture as loaded; quarter turns are exact.
    item->rotated = item->rotation == 0 ? QImage() : item->picture.transformed(QTransform().rotate(item->rotation));
    // A quarter turn swaps the sides, 4000 x 3000 becoming 3000 x 4000, so the old zoom and pan no
    // longer fit and are reset below.
    item->width = item->shown().width();
    item->height = item->shown().height();
    ++item->version;
    zoom_ = kPhotoZoomFit;
    panX_ = panY_ = 0.5;
    return true;
}

// The caller passes the pan as it was at the press, so every move is computed from there and a
// limited pan does not shift the starting point.
bool PhotoWallState::dragTo(int pressX, int pressY, int x, int y, double panAtPressX, double panAtPressY)
{
    MyMutexLocker locker(lock_);
    const PhotoItemRef item = currentLocked();
    if (!item || item->picture.isNull())
        return false;
    // In the fitted view the pan means nothing (and zoom -1 would divide).
    if (placePhoto(item->width, item->height, clientWidth_, clientHeight_, zoom_, panX_, panY_).fitted)
        return false;
    panX_ = dragPan(pressX, x, item->width, zoom_, panAtPressX);
    panY_ = dragPan(pressY, y, item->height, zoom_, panAtPressY);
    return true;
}

// zoomStep and dragTo reckon with this size; an outdated one gives a wrong fit scale and a wrong
// choice between fitted and zoomed.
void PhotoWallState::setClientSize(int width, int height)
{
    MyMutexLocker locker(lock_);
    clientWidth_ = width;
    clientHeight_ = height;
}

PhotoWallState::View PhotoWallState::view() const
{
    // One lock for the whole set: read by separate calls, the item and the zoom could come from
    // either side of a page turn.
    MyMutexLocker locker(lock_);
    View v;
    v.item = currentLocked();
    if (v.item) {
        v.picture = v.item->shown();
        v.version = v.item->version;
    }
    v.index = current_;
    v.zoom = zoom_;
    v.panX = panX_;
    v.panY = panY_;
    return v;
}

int PhotoWallState::currentIndex() const
{
    MyMutexLocker locker(lock_);
    return current_;
}

size_t PhotoWallState::size() const
{
    // A count read here and an index from currentIndex are two separate looks; the list may change
    // in between.
    MyMutexLocker locker(lock_);
    return items_.size();
}
