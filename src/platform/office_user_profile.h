#pragma once
// A new LibreOffice user profile, marked as made by the installed office.
// LibreOffice restarts its soffice.bin once on the first start of a profile
// that does not name the office's build (it clears the extension cache,
// then starts again); a profile that names it starts once. Any thread.
#include <filesystem>
#include <string>

// Writes "<profile>/user/extensions/buildid" with the build of the office
// that `soffice` (a path or a name looked up on PATH) starts, unless the
// file exists. False when the build cannot be read or the file written:
// the office then starts as it always does, restart included.
bool markOfficeProfileBuild(const std::filesystem::path& profile, const std::string& soffice = "soffice");
