#pragma once
// The LibreOffice user profile that every office this system starts runs
// with (the slide-show companion's instance, the board's converter), and how
// such an office process is started. Any thread.
//
// Documents come from clients. An office on this profile runs no macros and
// follows no link a document names: linked pictures, OLE objects, DDE and
// field links are neither fetched nor updated, on load or later; what a
// document embeds is shown as usual. Besides, the office runs where no
// network is reachable (officeNetwork), so that a link some import path
// follows without asking the profile still reaches nothing on loopback, on
// this machine's own addresses or on the LAN.
#include "platform/spawn.h"

#include <filesystem>
#include <string>

// Writes "<profile>/user/registrymodifications.xcu" afresh (the folders are
// made as needed, `profile` itself 0700) and marks the profile with the
// build of the office that `soffice` starts (markOfficeProfileBuild). False
// when the settings cannot be written: the caller must not start an office
// on that profile then.
bool writeOfficeProfile(const std::filesystem::path& profile, const std::string& soffice = "soffice");

// Where an office process runs: ChildNetwork::isolated when this machine
// lets us make a network namespace (as root, or as an ordinary user through
// a user namespace), else the caller's network; the first call finds out
// (one short child process) and, when the office must run with the profile
// alone, says so once on standard error as "<program>: ...". An office
// still reaches an X display through its socket file (not a TCP display),
// and the UNO and single-instance pipes are socket files too.
ChildNetwork officeNetwork(const char* program);

// Writes "<profile>/user/extensions/buildid" with the build of the office
// that `soffice` (a path or a name looked up on PATH) starts, unless the
// file exists. LibreOffice restarts its soffice.bin once on the first start
// of a profile that does not name the office's build (it clears the
// extension cache, then starts again); a profile that names it starts once.
// False when the build cannot be read or the file written: the office then
// starts as it always does, restart included.
bool markOfficeProfileBuild(const std::filesystem::path& profile, const std::string& soffice = "soffice");
