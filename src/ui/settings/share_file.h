#pragma once
// The file work of the share page: the published copy's place, its link,
// and copying through a temporary name. The functions touch only the paths
// given; any thread.
#include <cstdint>
#include <string>

// The dotted form of an IPv4 address in network order.
std::string dottedAddress(uint32_t networkOrder);

// "<documents folder>/Recv/<file name of path>".
std::string shareTarget(const std::string& docDir, const std::string& path);

// "http://<address>:27272/Recv/<percent-encoded UTF-8 file name>"; "" when
// the name cannot be encoded.
std::string shareLinkText(const std::string& address, const std::string& path);

// The first "*.apk" (suffix without case) of `folder` by sorted name; "".
std::string firstApk(const std::string& folder);

// Copies `source` to a temporary name in the target's folder (created when
// missing), then renames it over `target`. On failure the temporary file is
// removed, `target` is untouched and `error` says why.
bool copyThroughTemporary(const std::string& source, const std::string& target, std::string& error);
