#include "platform/office_user_profile.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

struct ProfileItem {
    const char* path;
    const char* name;
    const char* value;  // null: an empty value (an empty list)
};

// clang-format off
constexpr ProfileItem kProfileItems[] = {
    // A quiet start: no tips, no first-run or presentation wizard.
    {"/org.openoffice.Office.Common/Misc", "ShowTipOfTheDay", "false"},
    {"/org.openoffice.Office.Common/Misc", "FirstRun", "false"},
    // The tip is shown only on a later day than this one.
    {"/org.openoffice.Office.Common/Misc", "LastTipOfTheDayShown", "2147483647"},
    {"/org.openoffice.Setup/Office", "ooSetupInstCompleted", "true"},
    {"/org.openoffice.Setup/Product", "ooSetupLastVersion", "7.4"},
    {"/org.openoffice.Office.Impress/Misc/Start", "EnableWizard", "false"},
    // No macros, whatever the document asks: security "very high" (only
    // signed macros from trusted places), no trusted places, execution off,
    // Basic never run, no plug-ins.
    {"/org.openoffice.Office.Common/Security/Scripting", "MacroSecurityLevel", "3"},
    {"/org.openoffice.Office.Common/Security/Scripting", "DisableMacrosExecution", "true"},
    {"/org.openoffice.Office.Common/Security/Scripting", "OfficeBasic", "0"},
    {"/org.openoffice.Office.Common/Security/Scripting", "ExecutePlugins", "false"},
    {"/org.openoffice.Office.Common/Security/Scripting", "SecureURL", nullptr},
    // A link is loaded only for a document in a trusted place, and there is
    // none: linked pictures (http, file or any other scheme) stay blank.
    {"/org.openoffice.Office.Common/Security/Scripting", "BlockUntrustedRefererLinks", "true"},
    // Links (OLE, DDE, linked sections and sheets) never updated, neither
    // on load nor later; Writer counts 0 as never, Calc 1. Writer's fields
    // keep the results stored in the document.
    {"/org.openoffice.Office.Writer/Content/Update", "Link", "0"},
    {"/org.openoffice.Office.Writer/Content/Update", "Field", "false"},
    {"/org.openoffice.Office.Calc/Content/Update", "Link", "1"},
};
// clang-format on

bool writeItems(const fs::path& file)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
           "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
    for (const ProfileItem& item : kProfileItems) {
        out << "<item oor:path=\"" << item.path << "\"><prop oor:name=\"" << item.name << "\" oor:op=\"fuse\">";
        if (item.value)
            out << "<value>" << item.value << "</value>";
        else
            out << "<value/>";
        out << "</prop></item>\n";
    }
    out << "</oor:items>\n";
    out.close();
    return bool(out);
}

// The office's program folder: where `soffice` resolves to (Debian links
// /usr/bin/soffice to the program folder's launcher).
fs::path programFolder(const std::string& soffice)
{
    std::error_code error;
    if (soffice.find('/') != std::string::npos)
        return fs::canonical(soffice, error).parent_path();
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const fs::path candidate = fs::path(rest.substr(0, colon)) / soffice;
        if (fs::exists(candidate, error))
            return fs::canonical(candidate, error).parent_path();
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return {};
}

// "buildid=..." of the program folder's version file.
std::string buildId(const fs::path& folder)
{
    std::ifstream in(folder / "versionrc");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("buildid=", 0) == 0)
            return line.substr(8);
    return {};
}

}  // namespace

bool markOfficeProfileBuild(const fs::path& profile, const std::string& soffice)
{
    const fs::path file = profile / "user" / "extensions" / "buildid";
    std::error_code error;
    if (fs::exists(file, error))
        return true;
    const fs::path folder = programFolder(soffice);
    const std::string build = folder.empty() ? std::string() : buildId(folder);
    if (build.empty())
        return false;
    fs::create_directories(file.parent_path(), error);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << build;
    out.close();
    return bool(out);
}

bool writeOfficeProfile(const fs::path& profile, const std::string& soffice)
{
    std::error_code error;
    fs::create_directories(profile / "user", error);
    if (error || chmod(profile.c_str(), 0700) != 0)
        return false;
    if (!writeItems(profile / "user" / "registrymodifications.xcu"))
        return false;
    markOfficeProfileBuild(profile, soffice);
    return true;
}

ChildNetwork officeNetwork(const char* program)
{
    static std::once_flag once;
    static ChildNetwork network = ChildNetwork::callers;
    std::call_once(once, [program] {
        if (childNetworkIsolationWorks()) {
            network = ChildNetwork::isolated;
        } else {
            std::fprintf(stderr,
                         "%s: no network namespace can be made here: the office runs in this machine's network, "
                         "and its profile alone keeps it from following links\n",
                         program);
            std::fflush(stderr);
        }
    });
    return network;
}
