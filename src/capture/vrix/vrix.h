#pragma once
// The capture library's C interface. A host loads libVRIX.so from the
// program folder with dlopen and looks both functions up by name.
//
// VRIX_Create connects to the capture program on the loopback link (waiting
// up to 3 s for it to listen), opens the per-user frame memory read-only and
// the frame mutex, asks for `frameRate` frames per second and returns a
// handle, or null. From then on the library's reader thread calls `onFrame`
// once per announced frame, while it holds the frame mutex: `data` points at
// `height` rows of `linesize` bytes, pixels B,G,R,X, valid only during the
// call. The callback must return quickly (the capture program waits at most
// 500 ms for the mutex before it skips a tick). When the capture program
// goes away, frames stop; the handle stays valid.
//
// VRIX_Destroy ends the capture: it closes the link, joins the library's
// threads, unmaps and frees, and sets *handle to null. A null *handle only
// stays null. Called from inside `onFrame`, it stops the capture without
// joining the calling thread; the handle is freed when that thread ends.
// Neither function throws or raises SIGPIPE; no thread runs before the first
// VRIX_Create.
#ifdef __cplusplus
extern "C" {
#endif

typedef void (*VRIX_FrameCallback)(int width, int height, int linesize, const void* data, void* user);

void* VRIX_Create(int frameRate, VRIX_FrameCallback onFrame, void* user);
void VRIX_Destroy(void** handle);

typedef void* (*VRIX_CreateFunction)(int, VRIX_FrameCallback, void*);
typedef void (*VRIX_DestroyFunction)(void**);

#ifdef __cplusplus
}
#endif
