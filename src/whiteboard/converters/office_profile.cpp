#include "whiteboard/converters/office_profile.h"

#include "platform/office_user_profile.h"

#include <cstdio>
#include <fstream>

namespace {

// Macro security "very high" (only signed macros from trusted places, and
// there are none) with macro execution off; links in text documents and
// spreadsheets never updated (Writer counts 0 as never, Calc 1).
constexpr char kSettings[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="MacroSecurityLevel" oor:op="fuse"><value>3</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="DisableMacrosExecution" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Writer/Content/Update"><prop oor:name="Link" oor:op="fuse"><value>0</value></prop></item>
<item oor:path="/org.openoffice.Office.Calc/Content/Update"><prop oor:name="Link" oor:op="fuse"><value>1</value></prop></item>
</oor:items>
)";

}  // namespace

bool writeOfficeProfile(const std::filesystem::path& folder)
{
    std::error_code error;
    const std::filesystem::path user = folder / "user";
    std::filesystem::create_directories(user, error);
    if (error)
        return false;
    std::ofstream out(user / "registrymodifications.xcu", std::ios::binary | std::ios::trunc);
    out << kSettings;
    out.close();
    if (!out)
        return false;
    // Without it every conversion's office starts twice.
    markOfficeProfileBuild(folder);
    return true;
}

std::string userInstallationArgument(const std::filesystem::path& folder)
{
    // Unreserved characters and '/' stand; every other byte is escaped.
    std::string url = "file://";
    for (const unsigned char c : folder.string()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            url += char(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            url += escaped;
        }
    }
    return "-env:UserInstallation=" + url;
}
