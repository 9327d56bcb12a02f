/*
 * Builds the office program's profile argument by percent-encoding the folder's path byte by byte.
 */
#include "whiteboard/converters/office_profile.h"

#include <cstdio>

std::string userInstallationArgument(const std::filesystem::path& folder)
{
    // Unreserved characters and '/' stand; every other byte is escaped.
    std::string url = "file://";
    // Unsigned matters for bytes above 0x7F: a negative char would be widened to an int and print
    // as FFFFFFC3 instead of C3.
    for (const unsigned char c : folder.string()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            url += char(c);
        } else {
            // Room for '%', two hex digits and the terminating zero; a space becomes %20.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            url += escaped;
        }
    }
    return "-env:UserInstallation=" + url;
}
