#pragma once
// Runs a render of many items on a thread of Qt's global thread pool and
// waits for it. The raster engine hands every batch of spans of a blended
// fill (a translucent brush: the tapered pen's body) to that pool and waits
// for the pieces; with hundreds of strokes the hand-offs cost more than the
// fills. Drawn from a thread of the pool itself, the batches run in place:
// the same span functions, the same pixels.
//
// Any thread. `work` must paint only QImages (no widgets, no QPixmap) and
// must not wait for the calling thread, which is blocked meanwhile. From a
// thread of the pool, or when the pool is gone (at exit), `work` runs in
// place.
#include <functional>

void renderOnPoolThread(const std::function<void()>& work);
