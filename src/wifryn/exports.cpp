// The exported C functions: argument checks, buffer copies and the guard that
// keeps exceptions inside the library.
#include "wifryn/wifryn_api.h"

#include "wifryn/hotspot.h"
#include "wifryn/last_error.h"
#include "wifryn/wide_text.h"

#include <cstring>

using namespace wifryn;

namespace {

// Room for 32 bytes and the terminator; OpenWirfyn checks it against kMaxSsidBytes at compile
// time.
constexpr size_t kSsidBufferBytes = 33;
constexpr size_t kSsidWideChars = 33;
constexpr size_t kDescriptionWideChars = 256;
constexpr size_t kTextBufferBytes = 1024;

// Per thread: the text of GetDefaultSSID and QueryWifryn, valid until the
// same thread's next call of either.
thread_local char tlsText[kTextBufferBytes];

// Text of 1024 bytes or more is cut to 1023 so that the terminator fits.
const char* keepText(const std::string& text) {
    const size_t n = std::min(text.size(), kTextBufferBytes - 1);
    std::memcpy(tlsText, text.data(), n);
    tlsText[n] = '\0';
    return tlsText;
}

// Turns a C++ exception into `failure`, since none may cross the C interface. The body's result
// converts to R, the type of `failure`, so a body must return a value even where the caller drops
// it.
template <typename F, typename R>
R guarded(F&& body, R failure) {
    try {
        return body();
    } catch (...) {
        setLastError("internal error");
        return failure;
    }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void CloseWifryn() {
    guarded([] {
        clearLastError();
        NmSession session;
        if (session.connect()) stopHotspot(session);
        return 0;
    }, 0);
}

__attribute__((visibility("default"))) int GetCurrentSSID(wchar_t* ssid, wchar_t* description) {
    return guarded([&] {
        clearLastError();
        if (!ssid || !description) {
            setLastError("null buffer");
            return 0;
        }
        NmSession session;
        std::string name, text;
        // Both buffers stay untouched unless a name was found; the caller must provide 33 and 256
        // wide characters.
        if (!session.connect() || !currentWifi(session, name, text)) return 0;
        utf8ToWide(name, ssid, kSsidWideChars);
        utf8ToWide(text, description, kDescriptionWideChars);
        return 1;
    }, 0);
}

__attribute__((visibility("default"))) const char* GetDefaultSSID() {
    // The failure value is evaluated before the body runs: it empties this thread's buffer and
    // points to it, so a failing call gives an empty string, not null.
    return guarded([] {
        clearLastError();
        NmSession session;
        return keepText(session.connect() ? defaultSsid(session) : std::string());
    }, keepText(std::string()));
}

// Both buffers are in and out. An empty ssid is replaced by the default name and a key of unfit
// length by a generated one; the values in use are copied back once the hotspot runs. So ssid
// needs 33 bytes, and key needs room for a generated key even when it comes in empty.
__attribute__((visibility("default"))) int OpenWirfyn(char* ssid, char* key) {
    return guarded([&] {
        clearLastError();
        if (!ssid || !key) {
            setLastError("null buffer");
            return 0;
        }
        NmSession session;
        std::string s(ssid);
        std::string k(key);
        if (s.empty()) {
            if (!session.connect()) return 0;
            s = defaultSsid(session);
            if (s.empty()) return 0;
        }
        if (k.size() < kMinKeyChars || k.size() > kMaxKeyChars) {
            k = fallbackKey(s);
            if (k.empty()) {
                setLastError("no random bytes for the key");
                return 0;
            }
        }
        if (s.empty() || s.size() > kMaxSsidBytes) {
            setLastError("SSID must be 1 to 32 bytes");
            return 0;
        }
        // The session is already connected if the default SSID was looked up above; otherwise it
        // connects here, after the arguments have passed their checks.
        if (!session.client() && !session.connect()) return 0;
        if (!startHotspot(session, s, k)) return 0;
        std::memcpy(ssid, s.c_str(), s.size() + 1);
        std::memcpy(key, k.c_str(), k.size() + 1);
        static_assert(kMaxSsidBytes + 1 <= kSsidBufferBytes);
        return 1;
    }, 0);
}

__attribute__((visibility("default"))) const char* QueryWifryn() {
    // Null means failure; a hotspot that is not running still yields JSON, with enable false.
    return guarded([]() -> const char* {
        clearLastError();
        NmSession session;
        if (!session.connect()) return nullptr;
        const auto json = hotspotStateJson(session);
        return json ? keepText(*json) : nullptr;
    }, static_cast<const char*>(nullptr));
}

__attribute__((visibility("default"))) int GetWifrynInterface(char* iface, int size) {
    return guarded([&] {
        clearLastError();
        if (!iface || size <= 0) {
            setLastError("null buffer");
            return 0;
        }
        NmSession session;
        std::string name;
        if (!session.connect() || !hotspotInterface(session, name)) return 0;
        // The terminator counts: "wlan0" needs a size of 6. The cast keeps the value, as size is
        // above 0 here.
        if (name.size() + 1 > static_cast<size_t>(size)) {
            setLastError("buffer too small");
            return 0;
        }
        std::memcpy(iface, name.c_str(), name.size() + 1);
        return 1;
    }, 0);
}

__attribute__((visibility("default"))) const char* WifrynLastError() { return lastError(); }

}
