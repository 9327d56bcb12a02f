#include "platform/office_user_profile.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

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
