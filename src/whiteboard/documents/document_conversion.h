#pragma once
// The import worker's part: the converter runs that turn one document into
// page pictures in <temporary folder>/Pagrelt. Runs on the import worker
// thread; touches no page. The board lists the pictures afterwards.
#include <QSize>

#include <cstdint>
#include <filesystem>

struct ConversionRequest {
    std::filesystem::path document;         // absolute, a regular file
    std::filesystem::path tempFolder;       // the board's private temporary folder
    std::filesystem::path converterFolder;  // where Varnocet and Pagrelt lie (absolute)
    uint32_t limitMs = 0;                   // per converter run
    QSize boardSize;                        // passed to Pagrelt, which fits pages into it
    bool office = false;                    // through Varnocet to a PDF first
};

enum class ConversionEnd {
    Converted,         // the converters ran; the folder holds what they left
    ConverterMissing,  // a converter could not be started
    TimedOut,          // a converter was killed at the limit: the folder must not be used
    FolderError,       // an output folder could not be emptied: its old content must not be used
};

// The folder Pagrelt writes into.
std::filesystem::path pictureFolderOf(const std::filesystem::path& tempFolder);

ConversionEnd convertDocument(const ConversionRequest& request);
