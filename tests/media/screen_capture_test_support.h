#pragma once
// Shared pieces of the capture and encode tests: reading pixels of the
// service's picture, and a temporary program folder with stand-ins for the
// capture program, the capture library and Orvento.
#include "media_test_support.h"
#include "media/screen_capture_service.h"

#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

// 0xRRGGBB of the picture at (x, y); 0xFFFFFFFF while there is no picture.
inline uint32_t pixelAt(ScreenPictureSource& source, int x, int y)
{
    ScreenPicture picture = source.lockPicture();
    uint32_t rgb = 0xFFFFFFFFu;
    if (picture.data) {
        const uint8_t* p = picture.data + static_cast<size_t>(y) * picture.linesize + static_cast<size_t>(x) * 4;
        rgb = (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
    source.unlockPicture();
    return rgb;
}

// Channel by channel within `tolerance` (the scaler rounds).
inline bool nearColour(uint32_t a, uint32_t b, int tolerance = 2)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

inline uint64_t generationOf(ScreenPictureSource& source)
{
    uint64_t generation = source.lockPicture().generation;
    source.unlockPicture();
    return generation;
}

// A program folder in a temporary folder.
class StandInFolder {
public:
    // A capture program that sleeps until it is ended.
    void addCaptureProgram() { script("VRIXWin10Impl", "exec sleep 600\n"); }
    // An Orvento that writes its arguments into orvento.args.
    void addOrvento() { script("Orvento", "echo \"$@\" > \"" + folder_.file("orvento.args") + "\"\n"); }
    void addLibrary()
    {
        std::filesystem::copy_file(QV_FAKE_VRIX_PATH, folder_.file("libVRIX.so"),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::string path() const { return folder_.path().string(); }
    std::string read(const std::string& name) const
    {
        std::ifstream in(folder_.file(name));
        std::string text;
        std::getline(in, text);
        return text;
    }

private:
    void script(const std::string& name, const std::string& body)
    {
        std::string file = folder_.file(name);
        std::ofstream(file) << "#!/bin/sh\n" << body;
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }
    TempFolder folder_;
};
