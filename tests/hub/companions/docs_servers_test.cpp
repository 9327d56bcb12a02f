// The documents-folder servers as a desktop user runs them: the process
// manager's configuration, the FTP server's install and start, the HTTP
// launcher, then a client in the other namespace fetching over HTTP and FTP.
#include "companion_sandbox.h"
#include "../../wait_until.h"
#include "netns.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr char kPassword[] = "pw-Of-this-test";
const std::string kFileName = "a b \xE4\xB8\xAD.txt";   // "a b 中.txt"
const std::string kFilePath = "Recv/a%20b%20%E4%B8%AD.txt";
// A file the hub is still receiving, under its hidden temporary name.
const std::string kTemporaryName = ".photo.jpg.0123456789abcdef.part";

struct Transfer {
    CURLcode result = CURLE_OK;
    long responseCode = 0;
    std::string body;
};

size_t collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

size_t supply(char* buffer, size_t size, size_t count, void* in)
{
    auto* text = static_cast<std::string*>(in);
    const size_t n = std::min(size * count, text->size());
    std::copy_n(text->data(), n, buffer);
    text->erase(0, n);
    return n;
}

// One transfer from the clients' namespace; an upload when `upload` is given.
Transfer transfer(int ns, const std::string& url, std::string* upload = nullptr, const char* method = nullptr)
{
    NetNamespaces::Enter inside(ns);
    Transfer t;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (upload) {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, supply);
        curl_easy_setopt(curl, CURLOPT_READDATA, upload);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload->size()));
    }
    if (method)
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    t.result = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.responseCode);
    curl_easy_cleanup(curl);
    return t;
}

std::string readAllOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
        for (int i = 0; i < 20000; ++i)
            content_ += static_cast<char>(i * 7 + i / 251);
        std::ofstream(box_.documents() / "Recv" / kFileName, std::ios::binary) << content_;
        std::ofstream(box_.documents() / "Recv" / kTemporaryName) << "half a file";
        fs::create_symlink("/etc/passwd", box_.documents() / "passwd");
        box_.handOver(box_.documents());
    }

    int run(const std::string& program, const std::vector<std::string>& arguments)
    {
        return box_.run(ns_.serverNs(), program, arguments);
    }

    // Everything a start-up does, in its order.
    void startServers()
    {
        ASSERT_EQ(run("Orvento", {"-cfg", box_.documents().string(), "27272", "17171"}), 0);
        ASSERT_EQ(run("ftpd/Fernquill", {"-install"}), 0);
        ASSERT_EQ(run("ftpd/Fernquill", {"-start"}), 0);
        ASSERT_EQ(run("httpd/nginx", {}), 0);
    }

    static std::string http(const std::string& path) { return "http://198.18.0.1:27272/" + path; }
    static std::string ftp(const std::string& path, const std::string& password = kPassword)
    {
        return "ftp://ftpd:" + password + "@198.18.0.1:17171/" + path;
    }

    NetNamespaces ns_;
    CompanionSandbox box_;
    std::string content_;
};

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
        EXPECT_EQ(t.body.find("root:"), std::string::npos) << r.what;
    }
    std::string posted = "x";
    EXPECT_EQ(transfer(client, http("Recv/new.txt"), &posted, "PUT").responseCode, 403);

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
    EXPECT_EQ(wrong.result, CURLE_LOGIN_DENIED);
    EXPECT_EQ(wrong.responseCode, 530);
    std::string upload = "written from outside";
    Transfer stored = transfer(client, ftp("Recv/up.txt"), &upload);
    EXPECT_NE(stored.result, CURLE_OK);
    EXPECT_FALSE(fs::exists(box_.documents() / "Recv/up.txt"));

    // The password is in the 0600 configuration only: not in the logs.
    for (const char* log : {"Vantrel/ftpd/Fernquill.log", "Vantrel/httpd/error.log"})
        EXPECT_EQ(readAllOf(box_.runtime() / log).find(kPassword), std::string::npos) << log;

    EXPECT_EQ(run("ftpd/Fernquill", {"-stop"}), 0);
    EXPECT_EQ(run("httpd/nginx", {"-s", "quit"}), 0);
    EXPECT_TRUE(portFreeWithin(ns_.serverNs(), 17171, 30000));
    EXPECT_TRUE(portFreeWithin(ns_.serverNs(), 27272, 30000));
    EXPECT_TRUE(waitUntil([&] { return box_.leftovers().empty(); }, std::chrono::seconds(30)));
}

TEST_F(DocsServersTest, configurationRefusesARelativeFolderAndBadPorts)
{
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
    ASSERT_TRUE(portFreeWithin(ns_.serverNs(), 17171, 30000));

    int holder = -1;
    {
        NetNamespaces::Enter inside(ns_.serverNs());
        holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(17171);
        ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(holder, 1), 0);
    }
    EXPECT_EQ(run("ftpd/Fernquill", {"-start"}), 1);
    ::close(holder);
}

}  // namespace

namespace {

// A control connection from the clients' namespace; its greeting line
// ("" when none came within 5 s). The socket stays open in `fd`.
std::string ftpGreeting(int ns, int& fd)
{
    NetNamespaces::Enter inside(ns);
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(17171);
    address.sin_addr.s_addr = htonl(0xC6120001);  // 198.18.0.1
    timeval limit {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return {};
    std::string line;
    char c;
    while (line.size() < 200 && recv(fd, &c, 1, 0) == 1 && c != '\n')
        line += c;
    return line;
}

}  // namespace

TEST_F(DocsServersTest, oneHostGetsOnlyItsShareOfTheFtpConnections)
{
    startServers();
    std::vector<int> sockets;
    for (int i = 0; i < 4; ++i) {
        int fd = -1;
        EXPECT_EQ(ftpGreeting(ns_.clientNs(), fd).substr(0, 4), "220 ") << "connection " << i;
        sockets.push_back(fd);
    }
    int refused = -1;
    EXPECT_EQ(ftpGreeting(ns_.clientNs(), refused).substr(0, 4), "421 ") << "a fifth connection of one host";
    sockets.push_back(refused);
    for (int fd : sockets)
        close(fd);
    // Once the host's connections are gone, it is served again.
    Transfer t;
    waitUntil([&] { return (t = transfer(ns_.clientNs(), ftp(kFilePath))).result == CURLE_OK; }, std::chrono::seconds(30));
    EXPECT_EQ(t.body, content_);
    EXPECT_EQ(run("ftpd/Fernquill", {"-stop"}), 0);
    EXPECT_EQ(run("httpd/nginx", {"-s", "quit"}), 0);
}
