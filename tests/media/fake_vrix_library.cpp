// A stand-in for the capture library (libVRIX.so) with its two exports. Its
// behaviour is read from QV_FAKE_VRIX when VRIX_Create is called:
//   "null"                         VRIX_Create fails
//   "silent"                       a handle that never delivers a frame
//   "frames W H BGRA MS [STOP]"    frames of W x H pixels of one colour
//                                  (0xAARRGGBB as B, G, R, A bytes), rows
//                                  padded by 64 bytes, every 20 ms, for MS
//                                  milliseconds (0: until destroyed) or
//                                  until the file STOP exists
// The frame is made before VRIX_Create returns: the first one goes out as
// soon as the thread runs, however slowly a loaded machine fills it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using FrameCallback = void (*)(int, int, int, const void*, void*);

struct FakeSession {
    FrameCallback onFrame = nullptr;
    void* user = nullptr;
    std::atomic<bool> stop {false};
    std::thread reader;
};

std::vector<uint8_t> makeFrame(int width, int height, int linesize, uint32_t colour)
{
    std::vector<uint8_t> frame(static_cast<size_t>(linesize) * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = frame.data() + static_cast<size_t>(y) * linesize + x * 4;
            p[0] = colour & 0xFF;
            p[1] = (colour >> 8) & 0xFF;
            p[2] = (colour >> 16) & 0xFF;
            p[3] = colour >> 24;
        }
    return frame;
}

void deliver(FakeSession* session, int width, int height, int linesize, std::vector<uint8_t> frame, int durationMs,
             std::string stopFile)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(durationMs);
    while (!session->stop.load() && (durationMs == 0 || std::chrono::steady_clock::now() < end) &&
           (stopFile.empty() || !std::filesystem::exists(stopFile))) {
        session->onFrame(width, height, linesize, frame.data(), session->user);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* VRIX_Create(int, FrameCallback onFrame, void* user)
{
    const char* mode = std::getenv("QV_FAKE_VRIX");
    std::istringstream words(mode ? mode : "null");
    std::string kind;
    words >> kind;
    if (kind != "silent" && kind != "frames")
        return nullptr;
    auto* session = new FakeSession;
    session->onFrame = onFrame;
    session->user = user;
    if (kind == "frames") {
        int width = 0, height = 0, durationMs = 0;
        std::string colour, stopFile;
        words >> width >> height >> colour >> durationMs >> stopFile;
        uint32_t bgra = static_cast<uint32_t>(std::stoul(colour, nullptr, 16));
        const int linesize = width * 4 + 64;
        session->reader = std::thread(deliver, session, width, height, linesize,
                                      makeFrame(width, height, linesize, bgra), durationMs, stopFile);
    }
    return session;
}

extern "C" __attribute__((visibility("default"))) void VRIX_Destroy(void** handle)
{
    if (!handle || !*handle)
        return;
    auto* session = static_cast<FakeSession*>(*handle);
    session->stop.store(true);
    if (session->reader.joinable())
        session->reader.join();
    delete session;
    *handle = nullptr;
}
