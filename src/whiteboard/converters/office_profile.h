#pragma once
// The private office profile Varnocet gives each conversion: a fresh folder,
// so that an office program already running under the user's own profile
// cannot take the job (it would return at once, with no file), set up so
// that documents run no macros and update no links. Any thread.
#include <filesystem>
#include <string>

// Writes the profile's settings below `folder` (created by the caller);
// false when they cannot be written.
bool writeOfficeProfile(const std::filesystem::path& folder);

// The "-env:UserInstallation=" argument naming `folder` as a file URL.
std::string userInstallationArgument(const std::filesystem::path& folder);
