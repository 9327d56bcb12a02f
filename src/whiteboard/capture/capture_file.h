#pragma once
// The desktop capture's picture file: "desktopcapture.png" in the board's
// private temporary folder, overwritten by every capture. A picture of the
// desktop can show secrets: the file is written with mode 0600. Any thread.
#include <QImage>

#include <filesystem>

// getTempFolder() / "desktopcapture.png"; empty when the folder cannot be
// made.
std::filesystem::path captureFilePath();

// Writes `picture` as PNG to `path` through a new file of mode 0600 in the
// same folder that then replaces `path`; false (and `path` untouched) when
// the picture is null or anything fails.
bool saveCapturePicture(const QImage& picture, const std::filesystem::path& path);
