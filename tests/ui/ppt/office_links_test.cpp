// Documents that link pictures, opened by every office the hub starts: the
// slide-show companion's and the board's import (Varnocet, Pagrelt). Each
// document embeds one blue picture and links one picture per row of the
// table below, each of its own colour, served by a canary HTTP server (or
// lying on disk for file://). No request may reach a canary, no pixel of a
// linked picture's colour may appear in what the office rendered, and the
// embedded picture must be there. The documents are written at test time
// (tests/fixtures/linked_picture_documents.py).
#include "fake_companion.h"
#include "ui/ppt/ppt_desktop.h"
#include "platform/logger.h"
#include "platform/quendra.h"
#include "platform/spawn.h"
#include "whiteboard/documents/document_conversion.h"
#include "../../own_namespaces.h"
#include "../../wait_until.h"

#include <QImage>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (Status, None) break the Qt and GoogleTest headers.
#include "../../private_x_server.h"

namespace fs = std::filesystem;

namespace {

// The canaries' addresses are added to this run's own loopback (as root);
// the companion's fixed ports are this run's alone.
[[maybe_unused]] const bool kOwnNamespaces = own_namespaces::enter();

constexpr QRgb kEmbedded = 0x0000ff;

struct LinkCase {
    const char* what;
    const char* address;  // null: a file:// link
    QRgb colour;
};

// The hub's own adapter address and a LAN peer's, from the test range.
const LinkCase kLinkCases[] = {
    {"loopback", "127.0.0.1", 0x00ff00},
    {"the hub's own address", "198.18.0.1", 0xff00ff},
    {"a LAN address", "198.18.1.1", 0x00ffff},
    {"a file on this machine", nullptr, 0xffff00},
};

std::string hex(QRgb colour) {
    char text[8];
    std::snprintf(text, sizeof text, "%06x", colour & 0xffffff);
    return text;
}

bool run(const std::string& program, const std::vector<std::string>& arguments) {
    SpawnRequest request;
    request.program = program;
    request.searchPath = true;
    request.arguments = arguments;
    auto process = spawnProcess(request);
    return process && process->waitFor(60000) && process->exitCode() == 0;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An HTTP server on `address` that answers every request with the file
// `body` and counts the connections it accepted. Its thread ends with the
// object.
class Canary {
public:
    Canary(const char* address, fs::path body) : body_(std::move(body)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        inet_pton(AF_INET, address, &where.sin_addr);
        socklen_t size = sizeof where;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&where), size) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&where), &size) != 0)
            return;
        url_ = std::string("http://") + address + ":" + std::to_string(ntohs(where.sin_port)) + "/picture.png";
        thread_ = std::thread([this] { serve(); });
    }
    ~Canary() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool listening() const { return !url_.empty(); }
    const std::string& url() const { return url_; }
    int requests() const { return requests_; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++requests_;
            // The request's head, then the picture, as a web server would.
            char head[4096];
            pollfd c{client, POLLIN, 0};
            if (::poll(&c, 1, 2000) > 0) (void)::recv(client, head, sizeof head, 0);
            const std::string body = readFile(body_);
            const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body;
            (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    fs::path body_;
    int fd_ = -1;
    std::string url_;
    std::atomic<int> requests_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Standard error, which the companion and the converters log to, into a
// file while the object lives (their children inherit it).
class CapturedErrors {
public:
    explicit CapturedErrors(fs::path file) : file_(std::move(file)) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CapturedErrors() { restore(); }
    std::string text() {
        restore();
        return readFile(file_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    fs::path file_;
    int saved_ = -1;
};

// Pixels of each colour in `image`.
int countColour(const QImage& image, QRgb colour) {
    int count = 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) count += (line[x] & 0xffffff) == colour;
    }
    return count;
}

class OfficeLinks : public ::testing::Test {
protected:
    void SetUp() override {
        root = own_namespaces::freshTempFolder("office-links-");
        ASSERT_FALSE(root.empty());
        // The hub's and the LAN peer's addresses, on this run's own loopback;
        // outside namespaces of its own (not root) only loopback and files.
        std::vector<std::string> arguments = {QV_SOURCE_DIR "/tests/fixtures/linked_picture_documents.py",
                                              root.string(), hex(kEmbedded)};
        for (const auto& row : kLinkCases) {
            const bool onLoopback = row.address && std::string(row.address) == "127.0.0.1";
            if (row.address && !onLoopback) {
                if (!kOwnNamespaces) continue;
                ASSERT_TRUE(run("ip", {"address", "replace", std::string(row.address) + "/32", "dev", "lo"}));
            }
            // The script names the pictures by their place among the links.
            const fs::path picture = root / ("linked-" + std::to_string(canaries.size()) + ".png");
            CanaryRow canary{&row, nullptr};
            std::string url = "file://" + picture.string();
            if (row.address) {
                canary.server = std::make_unique<Canary>(row.address, picture);
                ASSERT_TRUE(canary.server->listening()) << row.what;
                url = canary.server->url();
            }
            arguments.push_back(url + "=" + hex(row.colour));
            canaries.push_back(std::move(canary));
        }
        ASSERT_TRUE(run("python3", arguments));
    }
    void TearDown() override {
        canaries.clear();
        if (!root.empty()) fs::remove_all(root);
    }

    // No canary heard a request; no linked picture's colour in `image`,
    // the embedded picture's in it.
    void expectOnlyEmbedded(const QImage& image, const std::string& where) {
        SCOPED_TRACE(where);
        ASSERT_FALSE(image.isNull());
        EXPECT_GT(countColour(image, kEmbedded), 100) << "the embedded picture is missing";
        for (const auto& canary : canaries) {
            EXPECT_EQ(countColour(image, canary.row->colour), 0) << canary.row->what << ": its picture was shown";
            if (canary.server) EXPECT_EQ(canary.server->requests(), 0) << canary.row->what << ": it was asked for";
        }
    }
    // One line says the pictures were left out, and no line names a link.
    void expectLeftOutSaid(const std::string& errors, const std::string& program, const std::string& file) {
        const std::string said = program + ": " + file + ": " + std::to_string(canaries.size()) +
                                 " linked pictures left out, only embedded pictures are shown";
        EXPECT_NE(errors.find(said), std::string::npos) << errors;
        EXPECT_EQ(errors.find(said), errors.rfind(said)) << errors;
        for (const auto& canary : canaries) {
            if (canary.server) EXPECT_EQ(errors.find(canary.server->url()), std::string::npos) << errors;
        }
        EXPECT_EQ(errors.find("linked-"), std::string::npos) << errors;
    }

    struct CanaryRow {
        const LinkCase* row;
        std::unique_ptr<Canary> server;
    };
    fs::path root;
    std::vector<CanaryRow> canaries;
};

// The board's import: the office document to PDF (Varnocet), the PDF to
// page pictures (Pagrelt).
TEST_F(OfficeLinks, TheBoardsImportShowsOnlyEmbeddedPictures) {
    for (const char* name : {"linked.pptx", "linked.docx"}) {
        SCOPED_TRACE(name);
        ConversionRequest request;
        request.document = root / name;
        request.tempFolder = root / "board";
        request.converterFolder = QV_PROGRAM_DIR;
        request.limitMs = 240000;
        request.boardSize = QSize(1280, 720);
        request.office = true;
        fs::create_directories(request.tempFolder);
        CapturedErrors errors(root / "errors.txt");
        ASSERT_EQ(convertDocument(request), ConversionEnd::Converted);
        expectLeftOutSaid(errors.text(), "Varnocet", name);
        std::vector<fs::path> pages;
        for (const auto& entry : fs::directory_iterator(pictureFolderOf(request.tempFolder)))
            pages.push_back(entry.path());
        ASSERT_EQ(pages.size(), 1u);
        expectOnlyEmbedded(QImage(QString::fromStdString(pages[0].string())), name);
    }
}

// The slide show: the companion's office opens the deck and renders its
// slide pictures into the documents folder's .temp.
TEST_F(OfficeLinks, TheSlideShowShowsOnlyEmbeddedPictures) {
    PrivateXServer server;
    std::string why;
    ASSERT_TRUE(server.start(false, why)) << why;
    fs::create_directories(root / "docs");
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    Logger log(root / "hub.log", true);  // the companion's lines
    setAppLogger(&log);
    struct Unset {
        ~Unset() { setAppLogger(nullptr); }
    } unset;

    ppt_test::RecordingHost host;
    host.docs = (root / "docs").string();
    host.lastClear = static_cast<uint32_t>(std::time(nullptr) / 3600);
    ppt::LinuxPptDesktop desktop(QV_PROGRAM_DIR);
    ppt::PptConfig config;
    config.programFolder = QV_PROGRAM_DIR;
    config.openReplyMs = 90000;  // the first open also waits for the office to start
    auto controller = std::make_unique<ppt::PptController>(config, host, desktop);
    ASSERT_TRUE(controller->isBound());
    const fs::path deck = root / "linked.pptx";
    controller->openFile(deck.string());
    ASSERT_TRUE(waitUntil([&] { return !host.all().empty() && host.all().back()["action"] == 6; },
                          std::chrono::seconds(120)));
    ASSERT_EQ(host.all().back()["pages"].asInt(), 1);

    std::string md5;
    ASSERT_TRUE(quendra::getMd5(deck.string(), md5));
    const size_t before = host.all().size();
    controller->requestImages(host.docs + "/.temp", md5);
    ASSERT_TRUE(waitUntil([&] { return host.all().size() > before && host.all().back()["action"] == 2; },
                          std::chrono::seconds(60)));
    expectOnlyEmbedded(QImage(QString::fromStdString(host.docs + "/.temp/" + md5 + "_000.png")), "slide picture");
    controller->closeFile();
    controller->waitIdle();
    controller.reset();
    expectLeftOutSaid(readFile(root / "hub.log"), "Zentrovel", "linked.pptx");
}

}  // namespace
