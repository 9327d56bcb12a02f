#pragma once
// Where the companion programs are found, and the bound of the screenshots
// kept for clients. File work only; any thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The screenshots sent back to clients stay in the documents folder's
// ".temp": at most this many and bytes, the oldest removed first.
constexpr size_t kKeptScreenshots = 8;
constexpr uintmax_t kKeptScreenshotBytes = uintmax_t(32) << 20;
// A screenshot is not taken while its folder's file system has less free.
constexpr uintmax_t kScreenshotFreeSpaceReserve = uintmax_t(64) << 20;

// Removes the oldest screenshots in `folder` (the names the screenshot
// requests give: 14 digits of local time, maybe "-<n>", ".jpg"; other
// files stay) until at most `maxCount` files and `maxBytes` remain; the
// newest one always stays.
void boundScreenshotTemporaries(const std::filesystem::path& folder, size_t maxCount, uintmax_t maxBytes);

// The install location of `fileName` as the uninstall entry `keyName`
// records it: the group `keyName` of each settings file in turn (the
// machine's, then the user's), "InstallLocation" + "/" + fileName, else the
// folder of "UninstallString" + "/" + fileName; the first that names an
// existing file. "" when none does.
std::string findInstallLocation(const std::string& fileName, const std::string& keyName,
                                const std::vector<std::string>& uninstallFiles);
// The same over /etc/xdg/Vantrel/Uninstall.conf, then
// $XDG_CONFIG_HOME/Vantrel/Uninstall.conf.
std::string findInstallLocation(const std::string& fileName, const std::string& keyName);
