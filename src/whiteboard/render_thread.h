#pragma once
// Runs the item drawing of a render on a thread of Qt's global thread pool
// while the calling thread waits.
//
// The raster engine (Qt 6.4) hands every batch of spans of a blended fill
// (a translucent brush, such as the tapered pen's body) to the global pool
// and waits for the pieces; with hundreds of strokes the hand-offs cost
// more than the fills. Drawn from a thread of that pool, the batches run in
// place: the same span functions, the same pixels.
//
// The hand-off and the wait go through a std::mutex and condition variable
// of our own, so that ThreadSanitizer sees everything the caller did before
// the call happen before `work`, and everything `work` did happen before
// the return (Qt's own queue and semaphores are invisible to it).
//
// Any thread. `work` must paint only QImages (no widgets, no QPixmap), must
// not wait for the calling thread (blocked meanwhile) and must not throw.
// It runs in place when the caller is a thread of the pool already, or
// when there is no pool (at exit).
#include <functional>

void drawOnPoolThread(const std::function<void()>& work);
