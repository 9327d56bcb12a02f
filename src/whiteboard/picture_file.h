#pragma once
// Reading a picture file into memory for decoding, with the limits every
// picture insert shares. Any thread.
#include <QByteArray>

#include <filesystem>

// A picture file larger than this is refused unread.
constexpr qint64 kMaxPictureFileBytes = 256ll << 20;

enum class PictureReadResult {
    Read,
    CannotOpen,  // missing, unreadable, or not a regular file
    TooLarge,    // above kMaxPictureFileBytes
};

// Reads the whole file into `bytes`. The file is opened without blocking and
// checked on the open descriptor, so a FIFO, a device or a file swapped in
// after a check is refused rather than read (a FIFO would block the reader
// until a writer came). `bytes` is empty unless the result is Read.
PictureReadResult readPictureFile(const std::filesystem::path& path, QByteArray& bytes);
