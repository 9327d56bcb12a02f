#include "ui/ppt/zentrovel/companion.h"

#include "platform/process_table.h"
#include "platform/quendra.h"
#include "platform/x11_windows.h"
#include "ui/ppt/ppt_protocol.h"
#include "ui/ppt/zentrovel/slide_pictures.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace zentrovel {

namespace fs = std::filesystem;

namespace {

constexpr int kPollMs = 500;
constexpr int kWindowWaitMs = 20000;
constexpr int kShowWaitMs = 10000;
constexpr int kPictureWidth = 1280;
constexpr int kSteadyMs = 1000;
constexpr int kLayoutWaitMs = 30000;
constexpr const char* kShowTitle = "Presenting: ";

bool isPresentation(const std::string& file) {
    std::string extension = fs::path(file).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension == ".ppt" || extension == ".pptx" || extension == ".pps" || extension == ".ppsx" ||
           extension == ".odp";
}

Json::Value command(const char* cmd) {
    Json::Value m(Json::objectValue);
    m["cmd"] = cmd;
    return m;
}

bool waitUntil(int timeoutMs, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// Waits until `window` has shown one and the same picture for `steadyMs`:
// the office has laid the document out and painted it. A slide show
// started while the document window is still drawing stays unpainted, and
// on a loaded machine that drawing takes seconds. False when the window
// was still changing (or gone) at the deadline.
bool waitForSteadyPicture(unsigned long window, int steadyMs, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint64_t last = windowPictureDigest(window);
    auto since = Clock::now();
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const uint64_t now = windowPictureDigest(window);
        if (now == 0) return false;
        if (now != last) {
            last = now;
            since = Clock::now();
        } else if (Clock::now() - since >= std::chrono::milliseconds(steadyMs)) {
            return true;
        }
    }
    return false;
}

// A folder for the pictures: absolute, made when missing, ours, no link.
bool usableFolder(const std::string& dir) {
    if (dir.empty() || dir.front() != '/') return false;
    std::error_code ec;
    fs::create_directories(dir, ec);
    struct stat st {};
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

}  // namespace

Companion::Companion(CompanionConfig config) : config_(std::move(config)), office_(config_.profile) {}

Companion::~Companion() {
    office_.stop();
    if (socket_ >= 0) close(socket_);
}

bool Companion::run(const std::atomic<bool>& stop) {
    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(config_.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "Zentrovel: cannot bind 127.0.0.1:%d\n", config_.port);
        return false;
    }
    fs::create_directories(config_.work);
    chmod(config_.work.c_str(), 0700);
    OfficeInstance::endLeftovers(config_.profile);
    office_.start();
    std::string buffer(ppt::kMaxDatagram + 1, '\0');
    auto nextPoll = std::chrono::steady_clock::now();
    while (!stop) {
        pollfd p{socket_, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = recvfrom(socket_, buffer.data(), ppt::kMaxDatagram, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &length);
            // Requests only from the controller's socket.
            if (n > 0 && from.sin_addr.s_addr == htonl(INADDR_LOOPBACK) &&
                ntohs(from.sin_port) == config_.controllerPort) {
                if (const auto request = ppt::decode(std::string_view(buffer.data(), static_cast<size_t>(n))))
                    handle(*request);
            }
        }
        if (std::chrono::steady_clock::now() >= nextPoll) {
            poll();
            nextPoll = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollMs);
        }
    }
    return true;
}

void Companion::reply(const Json::Value& message) {
    const std::string text = ppt::encode(message);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(config_.controllerPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(socket_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

void Companion::handle(const Json::Value& request) {
    const std::string cmd = request["cmd"].asString();
    const auto text = [&](const char* key) { return request[key].isString() ? request[key].asString() : std::string(); };
    if (cmd == "open") {
        onOpen(text("file"));
    } else if (cmd == "f5") {
        onF5();
    } else if (cmd == "goto") {
        if (request["slide"].isInt()) onGoto(request["slide"].asInt());
    } else if (cmd == "get-image") {
        onGetImage(text("dir"), text("md5"));
    } else if (cmd == "get-slide-index") {
        Json::Value m = command("rep-get-slide-index");
        m["curSlide"] = current_;
        m["totalPages"] = pages_;
        reply(m);
    } else if (cmd == "close") {
        onClose();
    }
}

unsigned long Companion::documentWindow() const {
    if (!office_.pid() || title_.empty()) return 0;
    const auto windows = findClientWindows({office_.pid()}, {title_});
    return windows.empty() ? 0 : windows.front().id;
}

unsigned long Companion::showWindow() const {
    if (!office_.pid()) return 0;
    const auto windows = findClientWindows({office_.pid()}, {kShowTitle});
    return windows.empty() ? 0 : windows.front().id;
}

void Companion::notifySlide(int current) {
    current_ = current;
    Json::Value m = command("notify-slide-changed");
    m["curSlide"] = current;
    m["totalPages"] = pages_;
    reply(m);
}

void Companion::onOpen(const std::string& file) {
    Json::Value result = command("rep-open");
    result["ret"] = 0;
    std::error_code ec;
    std::string md5;
    if (!isPresentation(file) || !fs::is_regular_file(file, ec) || access(file.c_str(), R_OK) != 0 ||
        !quendra::getMd5(file, md5)) {
        reply(result);
        return;
    }
    if (!file_.empty()) onClose();
    title_ = fs::path(file).filename().string();
    std::string pdf;
    const bool opened = office_.open(file) &&
        waitUntil(kWindowWaitMs, [&] { return documentWindow() != 0 || showWindow() != 0; });
    const int pages = opened && office_.convertToPdf(file, config_.work, pdf) ? countPages(pdf) : -1;
    if (pages <= 0) {
        title_.clear();
        reply(result);
        return;
    }
    file_ = file;
    pdf_ = pdf;
    pages_ = pages;
    showUp_ = showWindow() != 0;  // a .pps/.ppsx starts as a show
    filesByMd5_[md5] = file;
    notifySlide(showUp_ ? 1 : 0);
    result["ret"] = 1;
    reply(result);
}

void Companion::onF5() {
    if (file_.empty()) return;
    if (!showUp_ && showWindow()) showUp_ = true;  // a .pps/.ppsx whose show came up late
    if (!showUp_) {
        const unsigned long window = documentWindow();
        if (!window) return;
        if (!waitForSteadyPicture(window, kSteadyMs, kLayoutWaitMs))
            std::fprintf(stderr, "Zentrovel: %s still drawing after %d s\n", title_.c_str(), kLayoutWaitMs / 1000);
        raiseAndActivate(window, 100);
        sendKeys({"F5"});
        if (!waitUntil(kShowWaitMs, [&] { return showWindow() != 0; })) {
            std::fprintf(stderr, "Zentrovel: no slide show window %d s after F5\n", kShowWaitMs / 1000);
            return;
        }
        showUp_ = true;
    }
    reply(command("notify-fullscreen"));
    notifySlide(1);
}

void Companion::onGoto(int slide) {
    if (!showUp_ || slide < 1 || slide > pages_) return;
    const unsigned long window = showWindow();
    if (!window) return;
    raiseAndActivate(window, 0);
    std::vector<std::string> keys;
    for (char digit : std::to_string(slide)) keys.emplace_back(1, digit);
    keys.emplace_back("Return");
    sendKeys(keys);
    notifySlide(slide);
}

void Companion::onGetImage(const std::string& dir, const std::string& md5) {
    Json::Value result = command("rep-get-image");
    result["md5"] = md5;
    result["ret"] = 0;
    const auto known = filesByMd5_.find(md5);
    if (!ppt::isMd5Text(md5) || known == filesByMd5_.end() || !usableFolder(dir)) {
        reply(result);
        return;
    }
    std::string pdf = known->second == file_ ? pdf_ : std::string();
    if (pdf.empty() && !office_.convertToPdf(known->second, config_.work, pdf)) {
        reply(result);
        return;
    }
    result["ret"] = renderPages(pdf, dir, md5, kPictureWidth);
    reply(result);
}

void Companion::forgetDocument() {
    file_.clear();
    title_.clear();
    pdf_.clear();
    pages_ = current_ = 0;
    showUp_ = false;
}

void Companion::onClose() {
    if (!file_.empty()) {
        // A closed document leaves LibreOffice's start centre up: end the
        // instance and warm a new one instead.
        forgetDocument();
        office_.stop();
        office_.start();
    }
    reply(command("rep-close"));
}

void Companion::poll() {
    if (!file_.empty()) {
        if (!office_.alive()) {
            forgetDocument();
            reply(command("notify-quit"));
            office_.start();
        } else if (showUp_ && !showWindow()) {
            showUp_ = false;
            current_ = 0;
            reply(command("notify-quit"));
        }
    } else if (!office_.alive()) {
        office_.start();
    }
    // A presentation opened in a LibreOffice of ours that is not our instance.
    const std::string ownProfile = office_.profileArgument();
    for (const auto& process : listOwnProcesses()) {
        if (process.exe.substr(process.exe.rfind('/') + 1) != "soffice.bin" || attachedPids_.count(process.pid))
            continue;
        const auto arguments = processArguments(process.pid);
        if (std::find(arguments.begin(), arguments.end(), ownProfile) != arguments.end()) continue;
        attachedPids_.insert(process.pid);
        // A conversion or a print (the board's document import runs one)
        // shows nothing to the room: only an office window is an open.
        const bool windowless = std::any_of(arguments.begin(), arguments.end(), [](const std::string& a) {
            return a == "--headless" || a == "--invisible" || a == "--convert-to" || a == "--print-to-file" ||
                   a == "--cat";
        });
        if (windowless) continue;
        for (size_t i = 1; i < arguments.size(); ++i) {
            if (!isPresentation(arguments[i])) continue;
            std::error_code ec;
            fs::path path = arguments[i];
            if (path.is_relative()) path = fs::read_symlink("/proc/" + std::to_string(process.pid) + "/cwd", ec) / path;
            std::string md5;
            if (!quendra::getMd5(path.string(), md5)) continue;
            filesByMd5_[md5] = path.string();
            Json::Value m = command("notify-ppt-attached");
            m["filePath"] = path.string();
            reply(m);
            break;
        }
    }
}

}  // namespace zentrovel
