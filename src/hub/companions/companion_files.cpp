#include "hub/companions/companion_files.h"

#include "platform/runtime_dir.h"
#include "platform/settings_file.h"

#include <json/json.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace companions {

namespace {

fs::path vantrelConfig() { return userConfigFolder() / "Vantrel"; }

// A double-quoted nginx string: backslash and quote escaped.
std::string nginxQuoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

bool makePrivateFolder(const fs::path& folder)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        ::chmod(folder.c_str(), 0700);
    }
    return fs::is_directory(folder, ec);
}

}  // namespace

fs::path httpConfigFile() { return vantrelConfig() / "httpd" / "nginx.conf"; }
fs::path ftpConfigFile() { return vantrelConfig() / "ftpd" / "Fernquill.conf"; }
fs::path ftpServiceRecord() { return vantrelConfig() / "ftpd" / "service"; }

fs::path httpRuntimeFolder()
{
    const fs::path runtime = runtimeFolder();
    return runtime.empty() ? fs::path() : runtime / "Vantrel" / "httpd";
}

std::optional<std::string> readFtpServiceRecord()
{
    std::ifstream in(ftpServiceRecord());
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    return line;
}

bool publishableFolder(const std::string& folder)
{
    if (folder.empty() || folder[0] != '/')
        return false;
    for (unsigned char c : folder)
        if (c < 0x20 || c == 0x7F || c == '$')
            return false;
    return true;
}

std::string nginxConfigText(const HttpSettings& s)
{
    const fs::path& rt = s.runtimeFolder;
    std::string t;
    t += "# The documents folder over HTTP; written by the process manager at each start of the hub.\n";
    const std::string workerConnections = std::to_string(kHttpWorkerConnections);
    t += "worker_processes " + std::to_string(kHttpWorkers) + ";\n";
    // Each connection may have a file open beside its socket.
    t += "worker_rlimit_nofile " + std::to_string(2 * kHttpWorkerConnections + 64) + ";\n";
    t += "pid " + nginxQuoted((rt / "nginx.pid").string()) + ";\n";
    t += "events {\n    worker_connections " + workerConnections + ";\n}\n";
    t += "http {\n";
    t += "    include " + nginxQuoted(kNginxMimeTypes) + ";\n";
    t += "    types {\n        application/vnd.android.package-archive apk;\n    }\n";
    t += "    default_type application/octet-stream;\n";
    t += "    sendfile on;\n    tcp_nopush on;\n";
    t += "    server_tokens off;\n    access_log off;\n";
    // Holders are ended by deadlines: a header must arrive whole within
    // kHttpHeaderSeconds, a body read or a write that makes no progress for
    // its time ends the request, an idle kept-alive connection closes, and a
    // timed-out connection is reset so that its buffers go at once.
    const std::string header = std::to_string(kHttpHeaderSeconds) + "s";
    t += "    client_header_timeout " + header + ";\n";
    t += "    client_body_timeout " + header + ";\n";
    t += "    send_timeout 10s;\n    keepalive_timeout 10s;\n";
    t += "    lingering_time 5s;\n    lingering_timeout 2s;\n";
    t += "    reset_timedout_connection on;\n";
    // What a header may take while it arrives: 1 KiB, and for a long one
    // two more of 4 KiB (a request line or a header field fits in one).
    t += "    client_header_buffer_size 1k;\n    large_client_header_buffers 2 4k;\n";
    // One address's share of the requests in progress: a small fraction of
    // the connections, so that a few addresses cannot take them all.
    t += "    limit_conn_zone $binary_remote_addr zone=per_address:1m;\n";
    t += "    limit_conn per_address " + std::to_string(kHttpRequestsPerAddress) + ";\n";
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        t += std::string("    ") + kind + "_temp_path " + nginxQuoted((rt / kind).string()) + ";\n";
    t += "    server {\n";
    t += "        listen 0.0.0.0:" + std::to_string(s.port) + ";\n";
    t += "        root " + nginxQuoted(s.documentsFolder) + ";\n";
    t += "        autoindex off;\n";
    // Links below the root are refused; the root itself may lie behind one.
    t += "        disable_symlinks on from=$document_root;\n";
    t += "        location / {\n            limit_except GET {\n                deny all;\n            }\n        }\n";
    // A file still being received or downloaded is written under a hidden
    // temporary name ".<name>.<16 hex digits>.part": never served.
    t += "        location ~ \"/\\.[^/]*\\.[0-9a-f]{16}\\.part$\" {\n            return 404;\n        }\n";
    t += "    }\n}\n";
    return t;
}

std::string ftpConfigText(const FtpSettings& s)
{
    Json::Value root(Json::objectValue);
    root["root"] = s.documentsFolder;
    root["port"] = s.port;
    root["user"] = kFtpUser;
    root["password"] = s.password;
    root["passiveFirst"] = kFtpPassiveFirst;
    root["passiveLast"] = kFtpPassiveLast;
    root["maxConnections"] = kFtpMaxConnections;
    root["maxConnectionsPerAddress"] = kFtpMaxConnectionsPerAddress;
    root["loginSeconds"] = kFtpLoginSeconds;
    root["idleSeconds"] = kFtpIdleSeconds;
    root["stallSeconds"] = kFtpStallSeconds;
    root["floorBytesPerSecond"] = kFtpFloorBytesPerSecond;
    root["rateWindowSeconds"] = kFtpRateWindowSeconds;
    Json::StreamWriterBuilder writer;
    writer["emitUTF8"] = true;
    return Json::writeString(writer, root) + "\n";
}

bool writePrivateFile(const fs::path& file, const std::string& text, std::string& why)
{
    if (!makePrivateFolder(file.parent_path())) {
        why = "cannot create " + file.parent_path().string();
        return false;
    }
    std::string temp = file.string() + ".XXXXXX";
    int fd = ::mkstemp(temp.data());  // mode 0600
    if (fd < 0) {
        why = "cannot write in " + file.parent_path().string() + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    const bool written = done == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
        why = "cannot write " + file.string() + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace companions
