#pragma once
// Where the documents-folder servers keep their files, and the texts of
// their configurations. The process manager writes the configurations
// ("-cfg"), the HTTP launcher and the FTP server read them, the main program
// reads the FTP server's installation record. Paths follow the environment
// of the calling process: configurations under $XDG_CONFIG_HOME/Vantrel,
// pid files, logs and temporary folders under the runtime folder (private,
// 0700). No Qt, no threads.
#include "hub/net/share_limits.h"
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace companions {

constexpr uint16_t kHttpPort = 27272;
constexpr uint16_t kFtpPort = 17171;
constexpr uint16_t kFtpPassiveFirst = 17172;
constexpr uint16_t kFtpPassiveLast = 17191;
// FTP control connections at once, and one address's share of them: a few
// addresses cannot fill the total. Once it is full, a newcomer from an
// address that holds fewer than the most represented one is admitted, and
// one session of that address goes: the least useful first (idle or moving
// fewer than kFtpFloorBytesPerSecond over its last kFtpRateWindowSeconds,
// a transfer open or not), then the slowest; a session younger than the
// window (a phone logging in) goes last.
constexpr int kFtpMaxConnections = 32;
constexpr int kFtpMaxConnectionsPerAddress = 2;
constexpr int kFtpFloorBytesPerSecond = int(kProgressFloorBytesPerSecond);  // the hub's own floor
constexpr int kFtpRateWindowSeconds = 4;
// An FTP session must log in within kFtpLoginSeconds, is closed after
// kFtpIdleSeconds without a command outside a transfer, and a transfer (or a
// passive port nobody connects to) after kFtpStallSeconds without progress.
constexpr int kFtpLoginSeconds = 10;
constexpr int kFtpIdleSeconds = 30;
constexpr int kFtpStallSeconds = 10;
// The HTTP server: two worker processes of kHttpWorkerConnections each; a
// request header must arrive whole within kHttpHeaderSeconds; one address
// has at most kHttpRequestsPerAddress requests in progress.
constexpr int kHttpWorkers = 2;
constexpr int kHttpWorkerConnections = 4096;
constexpr int kHttpHeaderSeconds = 5;
constexpr int kHttpRequestsPerAddress = 32;
// Set by the main program when it starts the FTP server: the server ends
// when the process of this pid (its starter) ends.
constexpr const char* kFtpOwnerVariable = "FERNQUILL_OWNER_PID";
constexpr const char* kFtpUser = "ftpd";
// Debian's nginx and the MIME table it ships.
constexpr const char* kNginxProgram = "/usr/sbin/nginx";
constexpr const char* kNginxMimeTypes = "/etc/nginx/mime.types";

// $XDG_CONFIG_HOME/Vantrel/httpd/nginx.conf
std::filesystem::path httpConfigFile();
// $XDG_CONFIG_HOME/Vantrel/ftpd/Fernquill.conf (JSON, mode 0600: holds the password)
std::filesystem::path ftpConfigFile();
// $XDG_CONFIG_HOME/Vantrel/ftpd/service: the installed FTP server's path, one line.
std::filesystem::path ftpServiceRecord();
// <runtime folder>/Vantrel/httpd: nginx's prefix, pid file, log and temporary
// folders. Empty when the runtime folder is unusable.
std::filesystem::path httpRuntimeFolder();

// Reads the FTP server's installation record: nullopt when absent or unreadable.
std::optional<std::string> readFtpServiceRecord();

// True when `folder` can be published: absolute, and free of control
// characters and of "$" (nginx would take it for a variable).
bool publishableFolder(const std::string& folder);

struct HttpSettings {
    std::string documentsFolder;        // publishableFolder
    uint16_t port = kHttpPort;
    std::filesystem::path runtimeFolder;  // httpRuntimeFolder()
};
// The nginx configuration: every address on `port`, the documents folder as
// root, GET and HEAD only, no folder listings, no symbolic links below the
// root, sendfile, pid and temporary files in the runtime folder; the workers,
// per-address share and time-outs above.
std::string nginxConfigText(const HttpSettings& settings);

struct FtpSettings {
    std::string documentsFolder;
    uint16_t port = kFtpPort;
    std::string password;
};
// The FTP server's configuration as JSON text.
std::string ftpConfigText(const FtpSettings& settings);

// Writes `text` to `file` through a temporary file of mode 0600 in the same
// folder (created 0700 when missing) and a rename. False with `why` on failure.
bool writePrivateFile(const std::filesystem::path& file, const std::string& text, std::string& why);

}  // namespace companions
