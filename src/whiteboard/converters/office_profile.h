#pragma once
// Varnocet gives each conversion a fresh private office profile (written by
// writeOfficeProfile, platform/office_user_profile.h), so that an office
// program already running under the user's own profile cannot take the job
// (it would return at once, with no file). Any thread.
#include <filesystem>
#include <string>

// The "-env:UserInstallation=" argument naming `folder` as a file URL.
std::string userInstallationArgument(const std::filesystem::path& folder);
