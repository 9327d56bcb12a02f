#pragma once
// Small shared helpers of the configuration: JSON member getters, version
// comparison, the APK download link, and two byte helpers. Thread-safe.
#include <json/value.h>

#include <QImage>

#include <cstddef>
#include <string>

// When `object` is an object holding `name`, converts the member and stores
// it in `out`: strings as they are, booleans as "true"/"false", null as "".
// False (and `out` untouched) when absent, or for a number, object or array.
bool getJsonString(const char* name, const Json::Value& object, std::string& out);

// The same for integers: integral numbers within 32 bits, other numbers
// truncated toward zero when in range, booleans as 0/1, null as 0. False for
// strings, objects, arrays and numbers out of range. Never throws.
bool getJsonInt(const char* name, const Json::Value& object, int& out);

// Compares dotted versions part by part (each part a decimal integer). At
// the first difference: part(b) - part(a); when b has more parts there: 1,
// when a has more: -1; equal: 0. Positive means b is newer.
int compareVersions(const std::string& a, const std::string& b);

// The first "*.apk" of the current folder (by name; the suffix compared
// without case), copied over DOC_DIR/Recv/<name>, as the link
// "http://<bound address>:27272/Recv/<percent-encoded name>". "" when there
// is no APK or the copy failed.
std::string getApkDownloadUrl(const std::string& boundAddress);

// A picture of the whole primary monitor (null without an X server); the
// caller owns it.
QImage captureDesktopBitmap();

// Writes `length` bytes to a new file (replacing one that exists).
bool writeFile(const std::string& path, const void* data, size_t length);

// Copies the pixels when both pictures have the same width and row size;
// as many rows as both hold. False otherwise.
bool copyBitmapBits(QImage& destination, const QImage& source);
