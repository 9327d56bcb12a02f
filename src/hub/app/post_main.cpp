// Quorvane3-post: sends one message to the running hub's main window, as
// other programs of the same user may.
//   Quorvane3-post [--window ID] NAME|NUMBER [WPARAM [LPARAM]]
//   Quorvane3-post [--window ID] copydata DWDATA TEXT     (TEXT sent as UTF-16)
// NAME is quit, show-welcome, close-screen-encoders, reset-edit-text or
// recording-state. Without --window the id comes from SET "MAINWND".
// Exit status 0 when the hub took the message, 1 when it refused it or
// nobody listens, 2 for bad usage.
#include "platform/local_message_channel.h"
#include "platform/quendra.h"
#include "platform/window_message.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: Quorvane3-post [--window ID] quit|show-welcome|close-screen-encoders|reset-edit-text|"
                 "recording-state|NUMBER [WPARAM [LPARAM]]\n"
                 "       Quorvane3-post [--window ID] copydata DWDATA TEXT\n");
    return 2;
}

bool toNumber(const char* text, long long& out)
{
    char* end = nullptr;
    out = std::strtoll(text, &end, 0);
    return end && *end == '\0' && end != text;
}

}  // namespace

int main(int argc, char** argv)
{
    int i = 1;
    long long window = 0;
    if (i + 1 < argc && std::strcmp(argv[i], "--window") == 0) {
        if (!toNumber(argv[i + 1], window))
            return usage();
        i += 2;
    } else {
        window = quendra::getCurrentUserRegInt("Vantrel\\Quorvane3\\SET", "MAINWND");
    }
    if (i >= argc)
        return usage();
    LocalMessage m;
    const std::string name = argv[i++];
    static const std::map<std::string, int> names = {{"quit", UM_QUIT},
                                                     {"show-welcome", UM_SHOW_WELCOME},
                                                     {"close-screen-encoders", UM_CLOSE_SCREEN_ENCODERS},
                                                     {"reset-edit-text", UM_RESET_EDIT_TEXT},
                                                     {"recording-state", UM_RECORDING_STATE}};
    long long number = 0;
    if (name == "copydata") {
        long long dwData = 0;
        if (i + 2 != argc || !toNumber(argv[i], dwData))
            return usage();
        m.message = WM_COPYDATA;
        m.dwData = static_cast<uint32_t>(dwData);
        QString text = QString::fromLocal8Bit(argv[i + 1]);
        const auto* units = reinterpret_cast<const uint8_t*>(text.utf16());
        m.data.assign(units, units + text.size() * 2);
    } else {
        if (auto it = names.find(name); it != names.end())
            m.message = it->second;
        else if (toNumber(name.c_str(), number))
            m.message = static_cast<int>(number);
        else
            return usage();
        long long value = 0;
        if (i < argc && toNumber(argv[i++], value))
            m.wParam = value;
        if (i < argc && toNumber(argv[i++], value))
            m.lParam = value;
    }
    if (window == 0) {
        std::fprintf(stderr, "Quorvane3-post: no running hub\n");
        return 1;
    }
    if (!sendLocalMessage(static_cast<uint32_t>(window), m)) {
        std::fprintf(stderr, "Quorvane3-post: the hub did not take the message\n");
        return 1;
    }
    return 0;
}
