#pragma once
// Settings of the board's document import. UI thread (the import copies them
// for its worker).
#include <cstdint>
#include <filesystem>

struct DocumentSettings {
    // Where Varnocet and Pagrelt lie; empty: the program folder (the folder
    // of the running executable).
    std::filesystem::path converterFolder;
    // Longest wait for one converter run; then its process group is killed
    // and nothing is imported. Above Varnocet's own 240 s limit, so that it
    // can end the office program itself first.
    uint32_t converterLimitMs = 360'000;
};
