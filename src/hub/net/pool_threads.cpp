/*
 * Reaps listed threads by id: each handle found is joined, then erased; an id without a handle is
 * skipped.
 */
#include "hub/net/pool_threads.h"

#include <algorithm>

void PoolThreads::joinExited()
{
    for (std::thread::id id : exited_) {
        auto it = std::find_if(threads_.begin(), threads_.end(), [id](const std::thread& t) { return t.get_id() == id; });
        if (it != threads_.end()) {
            it->join();
            threads_.erase(it);
        }
    }
    exited_.clear();
}
