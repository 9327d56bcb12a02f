// The documents-folder servers as a desktop user runs them: the process
// manager's configuration, the FTP server's install and start, the HTTP
// launcher, then a client in the other namespace fetching over HTTP and FTP;
// and hosts that hold connections (from loopback addresses of the server's
// namespace) beside one that is still served.
#include "companion_sandbox.h"
#include "../../wait_until.h"
#include "netns.h"

#include "hub/companions/companion_files.h"

#include <curl/curl.h>
#include <json/json.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// SetUp writes it into the hub's profile, and ftp() puts it into URLs unescaped, so it may hold
// only characters that are plain in a URL.
constexpr char kPassword[] = "pw-Of-this-test";
const std::string kFileName = "a b \xE4\xB8\xAD.txt";   // "a b 中.txt"
// The URL form of Recv/ and kFileName: a space becomes %20 and the three UTF-8 bytes of the last
// letter become %E4%B8%AD.
const std::string kFilePath = "Recv/a%20b%20%E4%B8%AD.txt";
// A file the hub is still receiving, under its hidden temporary name.
const std::string kTemporaryName = ".photo.jpg.0123456789abcdef.part";

// An HTTP refusal still leaves result at CURLE_OK, since libcurl is not told to fail on error
// codes; HTTP checks therefore look at responseCode, while FTP refusals show in result.
struct Transfer {
    CURLcode result = CURLE_OK;
    long responseCode = 0;
    std::string body;
};

// libcurl's write callback. Returning anything but the number of bytes handed over would abort the
// transfer.
size_t collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// libcurl's read callback. It takes bytes off the front of the caller's string, which is therefore
// used up by the upload; returning 0 once it is empty ends the upload.
size_t supply(char* buffer, size_t size, size_t count, void* in)
{
    auto* text = static_cast<std::string*>(in);
    const size_t n = std::min(size * count, text->size());
    std::copy_n(text->data(), n, buffer);
    text->erase(0, n);
    return n;
}

// One transfer from inside `ns`; an upload when `upload` is given; from the
// address `source` when one is given.
Transfer transfer(int ns, const std::string& url, std::string* upload = nullptr, const char* method = nullptr,
                  const char* source = nullptr)
{
    // Held until the function returns, because libcurl opens its sockets during
    // curl_easy_perform() and they belong to the namespace the thread is in at that moment.
    NetNamespaces::Enter inside(ns);
    Transfer t;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    const std::string interface = source ? std::string("host!") + source : std::string();
    if (source)
        curl_easy_setopt(curl, CURLOPT_INTERFACE, interface.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    // Keeps libcurl from using signals for its time-outs, as they would act on the whole test
    // process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (upload) {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, supply);
        curl_easy_setopt(curl, CURLOPT_READDATA, upload);
        // The size is read here, before supply() starts to shorten the string.
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload->size()));
    }
    if (method)
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    t.result = curl_easy_perform(curl);
    // Stays 0 when no reply came at all. For FTP it is the last reply code, such as 530.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.responseCode);
    curl_easy_cleanup(curl);
    return t;
}

// A file that cannot be opened gives an empty string, not an error.
std::string readAllOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test gets its own namespaces, sandbox and documents folder. SetUp starts no server, so a
// test can change the configuration or the files first.
class DocsServersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!ns_.create(why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(ns_.addPair(0));
        ASSERT_TRUE(box_.prepare(QV_PROGRAM_DIR, std::string("[SET]\nftpPassword=") + kPassword + "\n", why)) << why;
        fs::create_directories(box_.documents() / "Recv");
        // The factor 7 alone would repeat every 256 bytes; i / 251 shifts the pattern, so that
        // lost or repeated blocks show. Byte 0 is 0, while byte 256 is 1792 + 1 = 1793, which is 1
        // after the cast.
        for (int i = 0; i < 20000; ++i)
            content_ += static_cast<char>(i * 7 + i / 251);
        std::ofstream(box_.documents() / "Recv" / kFileName, std::ios::binary) << content_;
        // Two baits for the refusal checks: a half-received file, and below it a link that leads
        // out of the documents folder.
        std::ofstream(box_.documents() / "Recv" / kTemporaryName) << "half a file";
        fs::create_symlink("/etc/passwd", box_.documents() / "passwd");
        // The files were made by root after prepare() had handed over the home, so they need
        // handing over again.
        box_.handOver(box_.documents());
    }

    int run(const std::string& program, const std::vector<std::string>& arguments)
    {
        return box_.run(ns_.serverNs(), program, arguments);
    }

    // Everything a start-up does, in its order.
    void startServers()
    {
        // The arguments are the folder, the HTTP port and the FTP port. This comes first because
        // it writes the configuration that the servers then start from.
        ASSERT_EQ(run("Orvento", {"-cfg", box_.documents().string(), "27272", "17171"}), 0);
        ASSERT_EQ(run("ftpd/Fernquill", {"-install"}), 0);
        ASSERT_EQ(run("ftpd/Fernquill", {"-start"}), 0);
        ASSERT_EQ(run("httpd/nginx", {}), 0);
    }

    // big.bin: larger than every socket buffer, so that a download that is
    // not read stays in progress (sparse: it takes no room).
    void addBigFile()
    {
        const fs::path file = box_.documents() / "big.bin";
        // The file has to exist before resize_file() can extend it; the unnamed stream creates it
        // and closes at once.
        std::ofstream{file};
        // 256u << 20 is 268435456 bytes, 256 MiB.
        fs::resize_file(file, 256u << 20);
        box_.handOver(file);
    }

    static std::string http(const std::string& path) { return "http://198.18.0.1:27272/" + path; }
    static std::string ftp(const std::string& path, const std::string& password = kPassword)
    {
        return "ftp://ftpd:" + password + "@198.18.0.1:17171/" + path;
    }

    // Declared before box_ and so destroyed after it: the sandbox ends its processes while their
    // namespaces object still exists.
    NetNamespaces ns_;
    CompanionSandbox box_;
    std::string content_;
};

// Runs one full life of both servers: start, a fetch over each protocol, everything that has to be
// refused, then an orderly stop that frees the ports and leaves no process.
TEST_F(DocsServersTest, publishesTheDocumentsFolderReadOnlyAndStopsWithoutLeftovers)
{
    startServers();
    const auto ftpConfig = box_.config() / "Vantrel/ftpd/Fernquill.conf";
    struct stat st {};
    ASSERT_EQ(::stat(ftpConfig.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, kSandboxUid);

    const int client = ns_.clientNs();
    Transfer web = transfer(client, http(kFilePath));
    EXPECT_EQ(web.responseCode, 200);
    // Compared inside EXPECT_TRUE so that a failure prints a byte count and not 20000 bytes of
    // binary data.
    EXPECT_TRUE(web.body == content_) << "HTTP gave " << web.body.size() << " bytes";
    Transfer file = transfer(client, ftp(kFilePath));
    EXPECT_EQ(file.result, CURLE_OK) << curl_easy_strerror(file.result);
    EXPECT_TRUE(file.body == content_) << "FTP gave " << file.body.size() << " bytes";

    // What either server must refuse.
    struct Refusal {
        const char* what;
        std::string url;
        long code;
    };
    // The encoded entry matters because %2E is a dot: a rule matched against the raw URL would let
    // the hidden name through. The temporary file answers 404, as if it did not exist, while
    // folders and the link answer 403.
    const Refusal httpRefusals[] = {
        {"a folder", http("Recv/"), 403},
        {"the root folder", http(""), 403},
        {"a link out of the folder", http("passwd"), 403},
        {"a file still being received", http("Recv/" + kTemporaryName), 404},
        {"the same, encoded", http("Recv/%2Ephoto.jpg.0123456789abcdef.part"), 404},
    };
    for (const auto& r : httpRefusals) {
        Transfer t = transfer(client, r.url);
        EXPECT_EQ(t.responseCode, r.code) << r.what;
        // /etc/passwd has a line starting with "root:", so this catches the link's target leaking
        // into the body whatever the status is.
        EXPECT_EQ(t.body.find("root:"), std::string::npos) << r.what;
    }
    // A named string, as supply() consumes what it uploads.
    std::string posted = "x";
    EXPECT_EQ(transfer(client, http("Recv/new.txt"), &posted, "PUT").responseCode, 403);

    // The trailing slash makes libcurl ask for a folder listing, which arrives as the body.
    Transfer listing = transfer(client, ftp("Recv/"));
    EXPECT_EQ(listing.result, CURLE_OK);
    EXPECT_NE(listing.body.find(kFileName), std::string::npos) << listing.body;
    EXPECT_EQ(listing.body.find(".part"), std::string::npos) << listing.body;
    Transfer partial = transfer(client, ftp("Recv/" + kTemporaryName));
    EXPECT_NE(partial.result, CURLE_OK);
    EXPECT_EQ(partial.body.find("half"), std::string::npos);

    Transfer link = transfer(client, ftp("passwd"));
    EXPECT_NE(link.result, CURLE_OK);
    EXPECT_EQ(link.body.find("root:"), std::string::npos);
    Transfer wrong = transfer(client, ftp(kFilePath, "not-it"));
    // 530 is FTP's "not logged in", which libcurl reports as CURLE_LOGIN_DENIED. Checking both
    // tells a refused password from a broken connection.
    EXPECT_EQ(wrong.result, CURLE_LOGIN_DENIED);
    EXPECT_EQ(wrong.responseCode, 530);
    std::string upload = "written from outside";
    Transfer stored = transfer(client, ftp("Recv/up.txt"), &upload);
    EXPECT_NE(stored.result, CURLE_OK);
    // The disk is checked as well, since a failed transfer could still have left a file behind.
    EXPECT_FALSE(fs::exists(box_.documents() / "Recv/up.txt"));

    // The password is in the 0600 configuration only: not in the logs.
    for (const char* log : {"Vantrel/ftpd/Fernquill.log", "Vantrel/httpd/error.log"})
        EXPECT_EQ(readAllOf(box_.runtime() / log).find(kPassword), std::string::npos) << log;

    EXPECT_EQ(run("ftpd/Fernquill", {"-stop"}), 0);
    // "-s quit" only signals the running nginx and returns while it is still shutting down, which
    // is why the checks below wait up to 30 s each.
    EXPECT_EQ(run("httpd/nginx", {"-s", "quit"}), 0);
    EXPECT_TRUE(portFreeWithin(ns_.serverNs(), 17171, 30000));
    EXPECT_TRUE(portFreeWithin(ns_.serverNs(), 27272, 30000));
    EXPECT_TRUE(waitUntil([&] { return box_.leftovers().empty(); }, std::chrono::seconds(30)));
}

TEST_F(DocsServersTest, configurationRefusesARelativeFolderAndBadPorts)
{
    // In turn: a relative folder, a folder with '$', which starts a variable in nginx's
    // configuration, a port that is no number, and one above 65535. Each has to exit with 1, and
    // afterwards no nginx.conf may exist, so a refused call leaves nothing for nginx to start
    // from.
    const std::vector<std::vector<std::string>> refused = {
        {"-cfg", "Documents", "27272", "17171"},
        {"-cfg", box_.documents().string() + "/$x", "27272", "17171"},
        {"-cfg", box_.documents().string(), "http", "17171"},
        {"-cfg", box_.documents().string(), "27272", "70000"},
    };
    for (const auto& arguments : refused)
        EXPECT_EQ(run("Orvento", arguments), 1) << arguments[1] << " " << arguments[2] << " " << arguments[3];
    EXPECT_FALSE(fs::exists(box_.config() / "Vantrel/httpd/nginx.conf"));
}

TEST_F(DocsServersTest, aSecondStartKeepsTheRunningServerAndABusyPortFailsTheStart)
{
    startServers();
    EXPECT_EQ(run("ftpd/Fernquill", {"-start"}), 0);  // already running: nothing to do
    EXPECT_EQ(run("ftpd/Fernquill", {"-stop"}), 0);
    EXPECT_EQ(run("httpd/nginx", {"-s", "quit"}), 0);
    // The old server has to let go of the port first, or the bind() below would fail for the wrong
    // reason.
    ASSERT_TRUE(portFreeWithin(ns_.serverNs(), 17171, 30000));

    int holder = -1;
    {
        // The listener has to be in the server's namespace, as ports are counted per namespace.
        NetNamespaces::Enter inside(ns_.serverNs());
        holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(17171);
        ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(holder, 1), 0);
    }
    // Asked while holder still listens: the failure to take the port has to reach the caller as
    // the exit code of -start.
    EXPECT_EQ(run("ftpd/Fernquill", {"-start"}), 1);
    ::close(holder);
}

}  // namespace


namespace {

// A TCP connection made inside `ns` from the loopback address `source` (any
// of 127.0.0.0/8) to 127.0.0.1:`port`; reads lines of what the server sends.
class LineClient {
public:
    // A failed bind() or connect() leaves fd_ at -1. The other methods accept that: send() returns
    // false, line() gives "" and take() gives 0, so a test sees it as a missing reply.
    LineClient(int ns, const std::string& source, uint16_t port, int receiveBufferBytes = 0)
    {
        // Needed in the constructor only, since a socket stays in the namespace it was created in.
        NetNamespaces::Enter inside(ns);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connect(), because the TCP window scaling is agreed there. A small buffer
        // makes the server's sending stall soon when nobody reads.
        if (receiveBufferBytes > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
        // The local port stays 0, so the kernel picks a free one for the given source address.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = ipv4(source.c_str());
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~LineClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool send(const std::string& text)
    {
        // With MSG_NOSIGNAL a connection closed by the server gives false here and not a SIGPIPE
        // that would end the test. A partly sent text also counts as failure.
        return fd_ >= 0 && ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // The next line without its end; "" when the connection ended or nothing came within `timeoutMs`.
    std::string line(int timeoutMs = 5000)
    {
        std::string text;
        // One deadline for the whole line, not for each byte; the time left is worked out anew
        // before every poll().
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (fd_ >= 0 && text.size() < 1000) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            char c;
            // One byte at a time, so nothing after the line end is taken from the socket and the
            // next reader starts at the next line. On a time-out the part already read is dropped.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 || ::recv(fd_, &c, 1, 0) != 1)
                return {};
            if (c == '\n')
                return text.empty() || text.back() != '\r' ? text : text.substr(0, text.size() - 1);
            text += c;
        }
        return {};
    }
    // An FTP command and its reply's last line.
    std::string command(const std::string& text)
    {
        send(text + "\r\n");
        std::string reply;
        // A reply of several lines has '-' after the code on all but its last line: "211-Features"
        // goes on, "211 End" stops the loop. The "" of a closed or silent connection stops it too.
        do
            reply = line();
        while (reply.size() >= 4 && reply[3] == '-');
        return reply;
    }
    // True once the server closed the connection, within `timeoutMs`;
    // what it sent meanwhile goes to `lines`.
    bool endsWithin(int timeoutMs, std::vector<std::string>& lines)
    {
        // Waits in slices of 50 ms until the deadline. An fd_ of -1 is ignored by poll(), so a
        // client that never connected gives false.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char data[4096];
            const ssize_t n = ::recv(fd_, data, sizeof data, 0);
            // Both an orderly close (0) and an error such as a reset (-1) count as ended.
            if (n <= 0)
                return true;
            pending_.append(data, static_cast<size_t>(n));
            // Moves the complete lines out and keeps the rest for the next recv(): "421 a\r\n42"
            // yields "421 a" and leaves "42" in pending_.
            for (size_t at; (at = pending_.find("\r\n")) != std::string::npos; pending_.erase(0, at + 2))
                lines.push_back(pending_.substr(0, at));
        }
        return false;
    }
    // Reads and drops up to `bytes` within `timeoutMs`; what was read.
    size_t take(size_t bytes, int timeoutMs)
    {
        size_t got = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        char data[16384];
        while (fd_ >= 0 && got < bytes && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            // Asks for no more than is still wanted, so a caller that paces a download never takes
            // more than its share.
            const ssize_t n = ::recv(fd_, data, std::min(sizeof data, bytes - got), 0);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        return got;
    }
    bool connected() const { return fd_ >= 0; }
    // True when the server has closed the connection (what it sent before is read and dropped).
    bool closedByServer()
    {
        // Empties the socket without blocking. At the end 0 means an orderly close, while -1 means
        // that nothing is waiting, or an error, and gives false. Once closed it gives true on each
        // later call, so repeated counts include earlier closings. Waiting replies are lost, so a
        // following command() reads its own reply.
        char data[4096];
        ssize_t n;
        while ((n = ::recv(fd_, data, sizeof data, MSG_DONTWAIT)) > 0) {
        }
        return n == 0;
    }

private:
    int fd_ = -1;
    // An unfinished line between reads of endsWithin(); line() reads the socket directly and does
    // not look here.
    std::string pending_;
};

std::string loopback(int n) { return "127.0.0." + std::to_string(n); }

bool contains(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

}  // namespace

// Checks the generated text alone, without servers, namespaces or root. The tests below show the
// effect of these limits.
TEST(DocsServersConfiguration, theHttpServerHasPerAddressLimitsAndShortTimeOuts)
{
    companions::HttpSettings settings;
    settings.documentsFolder = "/srv/docs";
    settings.runtimeFolder = "/run/user/1000/Vantrel/httpd";
    const std::string text = companions::nginxConfigText(settings);
    // Compared literally, with the semicolon, so "32" cannot match "320". The descriptor limit
    // covers two for each of the 4096 connections, 8192, and 64 more.
    for (const char* directive : {
             "worker_processes 2;", "worker_connections 4096;", "worker_rlimit_nofile 8256;",
             "limit_conn_zone $binary_remote_addr zone=per_address:1m;", "limit_conn per_address 32;",
             "client_header_timeout 5s;", "client_body_timeout 5s;", "send_timeout 10s;", "keepalive_timeout 10s;",
             "reset_timedout_connection on;", "large_client_header_buffers 2 4k;"})
        EXPECT_NE(text.find(directive), std::string::npos) << directive;
}

TEST_F(DocsServersTest, oneAddressHoldingItsShareOfHttpDownloadsLeavesOthersServed)
{
    addBigFile();
    startServers();
    ASSERT_EQ(run("httpd/nginx", {"-t"}), 0);
    const int ns = ns_.serverNs();
    const auto local = [](const std::string& path) { return "http://127.0.0.1:27272/" + path; };
    Transfer first;
    // Retried because nginx may return from its start before its workers answer.
    ASSERT_TRUE(waitUntil([&] { return (first = transfer(ns, local(kFilePath))).responseCode == 200; },
                          std::chrono::seconds(10)));
    // Workers started on this configuration without a warning (descriptor limit, zone).
    const std::string log = readAllOf(box_.runtime() / "Vantrel/httpd/error.log");
    EXPECT_EQ(log.find("[warn]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[alert]"), std::string::npos) << log;

    // Owns the open downloads; a connection counts against its address for as long as it is in
    // here.
    std::vector<std::unique_ptr<LineClient>> held;
    const auto get = [&](const std::string& source) {
        // With a 4096 byte buffer and only the status line read, the server cannot finish sending
        // big.bin, so the download stays in progress and keeps its place.
        auto c = std::make_unique<LineClient>(ns, source, 27272, 4096);
        c->send("GET /big.bin HTTP/1.1\r\nHost: hub\r\n\r\n");
        const std::string status = c->line();
        held.push_back(std::move(c));
        return status;
    };
    for (int i = 0; i < companions::kHttpRequestsPerAddress; ++i)
        ASSERT_EQ(get(loopback(2)), "HTTP/1.1 200 OK") << "download " << i;
    // One more than the share, from the same address, while all the others are still open. 503 is
    // what nginx answers by default when limit_conn refuses.
    EXPECT_EQ(get(loopback(2)), "HTTP/1.1 503 Service Temporarily Unavailable") << "past the address's share";

    Transfer other = transfer(ns, local(kFilePath), nullptr, nullptr, loopback(3).c_str());
    EXPECT_EQ(other.responseCode, 200);
    EXPECT_TRUE(other.body == content_);
    // Closes all the sockets of the holding address.
    held.clear();
    Transfer again;
    // Retried, as a place comes back only once nginx has noticed that a connection closed.
    EXPECT_TRUE(waitUntil([&] {
        return (again = transfer(ns, local(kFilePath), nullptr, nullptr, loopback(2).c_str())).responseCode == 200;
    }, std::chrono::seconds(10))) << "the holder's share came back: " << again.responseCode;
}

TEST_F(DocsServersTest, oneAddressHoldingThousandsOfDrippingHttpHeadersLeavesOthersServed)
{
    // More than the 4096 connections that one worker may have, so both workers hold some, yet
    // below the 8192 of the two together.
    constexpr int kHeld = 4500;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // Each held connection takes a descriptor in this process; the 200 are room for everything
    // else it has open.
    if (files.rlim_max < kHeld + 200)
        GTEST_SKIP() << "descriptor limit " << files.rlim_max;
    const rlim_t before = files.rlim_cur;
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    startServers();
    const int ns = ns_.serverNs();
    const std::string url = "http://127.0.0.1:27272/" + kFilePath;
    ASSERT_TRUE(waitUntil([&] { return transfer(ns, url).responseCode == 200; }, std::chrono::seconds(10)));
    {
        std::vector<std::unique_ptr<LineClient>> drips;
        for (int i = 0; i < kHeld; ++i) {
            drips.push_back(std::make_unique<LineClient>(ns, loopback(4), 27272));
            // The header "X: " is never finished, so nginx keeps waiting for the rest. limit_conn
            // counts a connection only after its whole header was read, so the limit per address
            // does not apply here; the number of connections and the header time-out have to carry
            // it.
            ASSERT_TRUE(drips.back()->send("GET /" + kFilePath + " HTTP/1.1\r\nX: ")) << i;
        }
        for (int i = 0; i < 3; ++i) {
            Transfer t = transfer(ns, url, nullptr, nullptr, loopback(3).c_str());
            EXPECT_EQ(t.responseCode, 200) << "fetch " << i << " beside " << kHeld << " dripping headers";
        }
    }
    // Put back after the block above has closed its sockets, because the limit belongs to the
    // process and later tests share it.
    files.rlim_cur = before;
    ::setrlimit(RLIMIT_NOFILE, &files);
}

TEST_F(DocsServersTest, aFullFtpServerLetsANewAddressInAndOneAddressGetsOnlyItsShare)
{
    startServers();
    const int ns = ns_.serverNs();
    // A few addresses fill the total with idle connections, each holding its share.
    const int addresses = companions::kFtpMaxConnections / companions::kFtpMaxConnectionsPerAddress;
    std::vector<std::unique_ptr<LineClient>> holders;
    for (int a = 0; a < addresses; ++a)
        for (int i = 0; i < companions::kFtpMaxConnectionsPerAddress; ++i) {
            holders.push_back(std::make_unique<LineClient>(ns, loopback(2 + a), 17171));
            // Waiting for the greeting shows that this session was accepted before the next one is
            // opened.
            ASSERT_EQ(holders.back()->line().substr(0, 4), "220 ") << loopback(2 + a) << " connection " << i;
        }
    LineClient beyondShare(ns, loopback(2), 17171);
    // 421 is FTP's refusal of the service. It has to come although the greeting is all that the
    // earlier sessions have used.
    EXPECT_EQ(beyondShare.line().substr(0, 4), "421 ") << "a third connection of one address";

    // The server is full: a new address still logs in and downloads.
    Transfer newcomer = transfer(ns, "ftp://ftpd:" + std::string(kPassword) + "@127.0.0.1:17171/" + kFilePath, nullptr,
                                 nullptr, loopback(100).c_str());
    EXPECT_EQ(newcomer.result, CURLE_OK) << curl_easy_strerror(newcomer.result);
    EXPECT_TRUE(newcomer.body == content_) << "FTP gave " << newcomer.body.size() << " bytes";
    // It took the place of one idle holder; the others are still served.
    int closed = 0;
    // Looks at all the holders, so a server that dropped more than it needed to would fail as
    // well.
    for (auto& h : holders)
        closed += h->closedByServer() ? 1 : 0;
    EXPECT_EQ(closed, 1);
    // closedByServer() has emptied the socket, so the line read here is the answer to NOOP.
    EXPECT_EQ(holders.back()->command("NOOP").substr(0, 4), "200 ");
    EXPECT_EQ(run("ftpd/Fernquill", {"-stop"}), 0);
    EXPECT_EQ(run("httpd/nginx", {"-s", "quit"}), 0);
}

// Every session of the total runs a download that its client reads slowly
// (64 KiB every 2 s), one reads faster: a phone still logs in and downloads,
// 3 times of 3; the first time one slow session gives way, never the fast one.
TEST_F(DocsServersTest, aFullFtpServerOfSlowDownloadsLetsAPhoneIn)
{
    addBigFile();
    startServers();
    const int ns = ns_.serverNs();
    const int addresses = companions::kFtpMaxConnections / companions::kFtpMaxConnectionsPerAddress;
    // An FTP session uses two connections: commands and replies on control, the file's bytes on
    // data.
    struct Holder {
        std::unique_ptr<LineClient> control, data;
    };
    std::vector<Holder> holders;
    for (int a = 0; a < addresses; ++a)
        for (int i = 0; i < companions::kFtpMaxConnectionsPerAddress; ++i) {
            Holder h;
            h.control = std::make_unique<LineClient>(ns, loopback(2 + a), 17171);
            ASSERT_EQ(h.control->line().substr(0, 4), "220 ") << loopback(2 + a);
            ASSERT_EQ(h.control->command("USER ftpd").substr(0, 4), "331 ");
            ASSERT_EQ(h.control->command(std::string("PASS ") + kPassword).substr(0, 4), "230 ");
            ASSERT_EQ(h.control->command("TYPE I").substr(0, 4), "200 ");
            const std::string reply = h.control->command("PASV");
            int h1, h2, h3, h4, p1 = 0, p2 = 0;
            // The last two numbers are the port's high and low byte: (127,0,0,1,78,52) means 78 *
            // 256 + 52 = 20020. The address in the reply is parsed but not used, as LineClient
            // connects to 127.0.0.1.
            ASSERT_EQ(std::sscanf(reply.c_str(), "227 Entering passive mode (%d,%d,%d,%d,%d,%d)", &h1, &h2, &h3,
                                  &h4, &p1, &p2), 6) << reply;
            h.data = std::make_unique<LineClient>(ns, loopback(2 + a), static_cast<uint16_t>(p1 * 256 + p2));
            ASSERT_TRUE(h.data->connected());
            // A reply starting with 1 says that the transfer has begun; the final reply would come
            // after the last byte.
            ASSERT_EQ(h.control->command("RETR big.bin").substr(0, 1), "1");
            holders.push_back(std::move(h));
        }
    // The readers: holder 0 takes 256 KiB every 250 ms (1 MiB/s), the others 64 KiB every 2 s.
    std::atomic<bool> stop{false};
    // This thread touches only the data connections and the main thread only the control ones, and
    // holders no longer changes size, so no lock is needed. Up to the join() the checks are EXPECT
    // and not ASSERT: returning with the thread still joinable would end the whole process.
    std::thread readers([&] {
        for (int tick = 0; !stop; ++tick) {
            const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
            // 256 KiB four times a second is 1 MiB/s. The 200 ms limit leaves part of the 250 ms
            // tick for the others.
            holders[0].data->take(256 * 1024, 200);
            // Every eighth tick, 8 * 250 ms = 2 s, which makes 32 KiB/s for each slow session.
            if (tick % 8 == 0)
                for (size_t i = 1; i < holders.size() && !stop; ++i)
                    holders[i].data->take(64 * 1024, 20);
            std::this_thread::sleep_until(next);
        }
    });
    // Past the rate window, so that every session has its rate.
    std::this_thread::sleep_for(std::chrono::seconds(companions::kFtpRateWindowSeconds + 1));
    const auto phoneTries = 3;
    int closedBefore = 0;
    for (int t = 0; t < phoneTries; ++t) {
        Transfer phone = transfer(ns, "ftp://ftpd:" + std::string(kPassword) + "@127.0.0.1:17171/" + kFilePath,
                                  nullptr, nullptr, loopback(100).c_str());
        EXPECT_EQ(phone.result, CURLE_OK) << "try " << t << ": " << curl_easy_strerror(phone.result);
        EXPECT_TRUE(phone.body == content_) << "try " << t << ": " << phone.body.size() << " bytes";
        // Only the first try found the server full.
        int closed = 0;
        for (size_t i = 1; i < holders.size(); ++i)
            closed += holders[i].control->closedByServer() ? 1 : 0;
        // The count is cumulative: 1 after the first try and still 1 after the second and third,
        // since each later phone can use the place that the one before it left.
        EXPECT_EQ(closed, closedBefore + (t == 0 ? 1 : 0)) << "try " << t;
        closedBefore = closed;
    }
    stop = true;
    readers.join();
    // Asked after the readers have stopped. 256 MiB at 1 MiB/s takes over four minutes, so this
    // download is still running and the control connection has to answer during it.
    EXPECT_FALSE(holders[0].control->closedByServer()) << "the fast download";
    EXPECT_EQ(holders[0].control->command("NOOP").substr(0, 4), "200 ");
    EXPECT_EQ(run("ftpd/Fernquill", {"-stop"}), 0);
    EXPECT_EQ(run("httpd/nginx", {"-s", "quit"}), 0);
}

TEST_F(DocsServersTest, ftpSessionsThatDoNotAdvanceAreEnded)
{
    addBigFile();
    // Only the configuration step, so that the file can be edited before the FTP server first
    // reads it.
    ASSERT_EQ(run("Orvento", {"-cfg", box_.documents().string(), "27272", "17171"}), 0);
    // The deadlines made short in the server's configuration (the login's
    // before the idle one's, so that each case shows which one ended it).
    const fs::path file = box_.config() / "Vantrel/ftpd/Fernquill.conf";
    Json::Value config;
    std::ifstream(file) >> config;
    config["loginSeconds"] = 1;
    config["idleSeconds"] = 3;
    config["stallSeconds"] = 1;
    std::ofstream(file, std::ios::trunc) << config;  // keeps its owner and mode
    ASSERT_EQ(run("ftpd/Fernquill", {"-install"}), 0);
    ASSERT_EQ(run("ftpd/Fernquill", {"-start"}), 0);

    const std::string user = "USER ftpd", password = std::string("PASS ") + kPassword;
    // One way of not advancing, as a script for the client, together with the message that names
    // the deadline expected to end it.
    struct Case {
        const char* what;
        std::vector<std::string> commands;  // sent one by one, each answered
        std::string partial;                // then sent without a line end
        bool transfer;                      // then a passive download that is never read
        const char* ending;                 // what the server says before it closes
    };
    // With login at 1 s and idle at 3 s, the first two cases can only show the login message if
    // that deadline works on its own. The half commands check that bytes without a line end do not
    // count as progress.
    const Case cases[] = {
        {"never logs in", {}, "", false, "421 Login time-out."},
        {"half a command while logging in", {user}, "PA", false, "421 Login time-out."},
        {"logged in, then idle", {user, password}, "", false, "421 Control connection timed out."},
        {"logged in, then half a command", {user, password}, "NOO", false, "421 Control connection timed out."},
        {"a passive port nobody connects to", {user, password, "PASV"}, "", false,
         "421 Passive data channel timed out."},
        {"a download that is not read", {user, password, "TYPE I"}, "", true, "421 Data connection timed out."},
    };
    // All at once, each from an address of its own.
    const int ns = ns_.serverNs();
    // data keeps the unread download's connection open until the end; closing it would end the
    // transfer for another reason than the stall.
    std::vector<std::unique_ptr<LineClient>> controls, data;
    for (const Case& c : cases) {
        auto control = std::make_unique<LineClient>(ns, loopback(2 + static_cast<int>(controls.size())), 17171);
        ASSERT_EQ(control->line().substr(0, 4), "220 ") << c.what;
        // A code starting with 5 is a permanent refusal; anything else lets the script go on.
        for (const std::string& command : c.commands)
            EXPECT_NE(control->command(command).substr(0, 1), "5") << c.what << ": " << command;
        // An empty text sends nothing, so the cases without a partial command are not disturbed.
        control->send(c.partial);
        if (c.transfer) {
            const std::string reply = control->command("PASV");
            int h1, h2, h3, h4, p1 = 0, p2 = 0;
            ASSERT_EQ(std::sscanf(reply.c_str(), "227 Entering passive mode (%d,%d,%d,%d,%d,%d)", &h1, &h2, &h3, &h4,
                                  &p1, &p2), 6) << reply;
            // The 4096 byte buffer fills at once and nobody reads it, so the server's sending
            // stalls.
            data.push_back(std::make_unique<LineClient>(ns, loopback(2 + static_cast<int>(controls.size())),
                                                        static_cast<uint16_t>(p1 * 256 + p2), 4096));
            ASSERT_TRUE(data.back()->connected());
            EXPECT_EQ(control->command("RETR big.bin").substr(0, 1), "1") << c.what;  // 125 or 150: started
        }
        controls.push_back(std::move(control));
    }
    // The deadlines have all been running since the sessions were set up; a message that came
    // while an earlier case was checked waits in its socket and is still read.
    for (size_t i = 0; i < controls.size(); ++i) {
        std::vector<std::string> lines;
        EXPECT_TRUE(controls[i]->endsWithin(10000, lines)) << cases[i].what;
        // Searched in all the lines, as replies from before the ending may still come first.
        EXPECT_TRUE(contains(lines, cases[i].ending))
            << cases[i].what << ": " << (lines.empty() ? "nothing" : lines.back());
    }
    EXPECT_EQ(run("ftpd/Fernquill", {"-stop"}), 0);
}
