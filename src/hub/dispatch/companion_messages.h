#pragma once
// Where the companion programs are found. Pure file reading; any thread.
#include <string>
#include <vector>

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
