#pragma once
// The utility layer: text, file, profile-path and process helpers that the
// main program and the whiteboard share. Thread-safe unless a function says
// otherwise. Text is UTF-8 inside; wide text is std::wstring.
#include "capture/common/handle.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The functions live in namespace quendra: several share their names with
// C library calls (rmdir, mkdir) that would otherwise win overload resolution.
namespace quendra {

// ---- text ----
constexpr int CP_ACP = 0;      // the locale's code page: UTF-8 here
constexpr int CP_UTF8 = 65001;
// Conversions between narrow text in `codePage` and wide text. Code pages
// other than 0 and 65001 go through iconv ("CP<n>"); undecodable input gives
// the empty string.
std::wstring str2wstr(const std::string& text, int codePage);
std::string wstr2str(const std::wstring& text, int codePage);
std::string int2stringA(long long value);
std::wstring int2string(long long value);
// IPv4 address in network byte order <-> dotted text. string2ip of text that
// is not a dotted address gives INADDR_NONE (0xFFFFFFFF).
std::string ip2string(uint32_t addressNetworkOrder);
uint32_t string2ip(const std::string& dotted);
// Pieces between separators (empty pieces dropped); `out` is cleared first.
void strSplit(const std::string& text, const std::string& separator, std::vector<std::string>& out);
std::string strReplace(std::string text, const std::string& from, const std::string& to);
// Value of one hex digit, -1 for anything else.
int char2int(char c);

// ---- files ----
// Folder of the running executable, without a trailing separator.
std::string getAppDir();
// selector "name" or "": file name; "prefix": name without extension;
// "suffix": extension without the dot; "dir": the folder.
std::string getFileName(const std::string& path, const std::string& selector);
// 0 when `path` is an existing regular file, 1 for a folder, -1 when absent.
int getFileType(const std::string& path);
// Creates a folder with its parents; true when it exists afterwards.
bool mkdir(const std::string& path);
// Removes a folder with its content (symbolic links are removed, never
// followed). Refuses "", relative paths and "/".
bool rmdir(const std::string& path);
// MD5 of a file's bytes as 32 lower-case hex digits.
bool getMd5(const std::string& path, std::string& out);
// Local time as text fit for file names: "YYYYMMDDhhmmss".
std::string getCurrentTime();

// ---- time ----
// A second monotonic clock in milliseconds, unaffected by clock slewing
// (gettime is the first). For measuring waits and durations.
int64_t gettime2();

// ---- current-user profile paths ----
// A path "Vendor\App\Section" (relative to the user's software root) names
// group Section of the file $XDG_CONFIG_HOME/Vendor/App.conf (mode 0600).
// Absent values read as 0 or "".
int getCurrentUserRegInt(const std::string& path, const std::string& value);
std::string getCurrentUserRegString(const std::string& path, const std::string& value);
bool setCurrentUserRegInt(const std::string& path, const std::string& value, int data);
bool setCurrentUserRegString(const std::string& path, const std::string& value, const std::string& data);
// The file and group a current-user path maps to.
struct ProfileLocation {
    std::filesystem::path file;
    std::string group;
};
ProfileLocation profileLocationOf(const std::string& path);

// ---- processes ----
enum class ShowWindow { hidden, shown };
// Starts `file` (a path; relative paths are taken in `folder`) with `parameters`
// as its argument vector and `folder` as working folder. An executable is
// started directly; any other existing file or a URL is opened with
// xdg-open. Never through a shell. Null when nothing could be started.
// `show` is a hint only on X11.
Handle simpleShellExecute(const std::string& file, const std::string& folder,
                          const std::vector<std::string>& parameters, ShowWindow show);
// Runs a program and returns what it wrote to standard output (empty when it
// could not start). Waits for its end.
std::string runCmd(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& folder);

}  // namespace quendra
