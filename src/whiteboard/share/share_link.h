#pragma once
// The link a phone opens to fetch a shared board picture from the hub's HTTP
// server, which publishes the documents folder. Pure functions, any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// "http://<address>:<port>/.temp/<name>" with the file name's UTF-8 bytes
// percent-encoded as one path segment (everything but letters, digits and
// "-._~"); none when the address or the file name is empty.
std::optional<std::string> shareLinkFor(const std::string& address, int port, const std::filesystem::path& file);

// A QR symbol: `width` x `width` modules, row by row, true for dark.
struct QrSymbol {
    int width = 0;
    std::vector<bool> dark;
    bool empty() const { return width <= 0; }
};

// 8-bit mode, level L, the smallest version that holds the text, case kept;
// an empty symbol for empty text or when the text does not fit.
QrSymbol encodeQrSymbol(const std::string& text);
