// The about page and the update check against a loopback HTTPS server
// (openssl s_server with a certificate made for the test).
#include "share_pages_test_support.h"
#include "ui/image_static.h"
#include "ui/settings/set_about_wnd.h"
#include "ui/settings/update_check.h"
#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A host whose pool runs every job on a thread of its own.
class ThreadedHost : public RecordingHost {
public:
    // Destroying a std::thread that is still joinable ends the program, so each job is waited for
    // here. The tests declare the page after the host, so the page is destroyed before this join.
    ~ThreadedHost() override
    {
        for (std::thread& t : threads_)
            t.join();
    }
    // The list has no lock: jobs must be posted from one thread at a time.
    void postToPool(std::function<void()> job) override { threads_.emplace_back(std::move(job)); }

private:
    std::vector<std::thread> threads_;
};

// Records the text of every message box shown while it lives and answers OK.
class BoxRecorder {
public:
    // A modal box blocks the code that opened it but runs an event loop of its own. This timer
    // goes on firing inside that loop, so the box can be read and closed from the same thread.
    BoxRecorder()
    {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            // The cast gives null when no modal widget is up or when it is not a message box; a
            // box not yet visible is left for a later tick.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            // Read before the click, which closes the box and may end its life.
            texts.push_back(box->text().toStdString());
            captions.push_back(box->windowTitle().toStdString());
            box->button(QMessageBox::Ok)->click();
        });
        poll_.start(5);
    }
    std::vector<std::string> texts;
    std::vector<std::string> captions;

private:
    QTimer poll_;
};

// A listening loopback socket on a free port that never accepts.
class SilentListener {
public:
    // The kernel completes connections into the listen queue by itself. A client therefore
    // connects but never gets a byte back, which is how a stalled server looks.
    SilentListener()
    {
        // Non-blocking, so that accept() in connectionSeen() returns at once when the queue is
        // empty.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the address is still 0, which lets the kernel choose a free one;
        // getsockname() below reads back which.
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 8);
        socklen_t n = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~SilentListener() { close(fd_); }
    // True when a connection waits in the queue.
    bool connectionSeen() const
    {
        // Takes the connection out of the queue, so a second call answers for the next one.
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0)
            return false;
        close(c);
        return true;
    }
    int port = 0;

private:
    int fd_ = -1;
};

// openssl s_server -WWW on 127.0.0.1 serving the files of `www`.
class HttpsServer {
public:
    // Makes a key and certificate under `root`, starts the server and waits until it accepts
    // connections. A step that fails returns early with ready_ still false, which the fixture
    // turns into a skipped test.
    explicit HttpsServer(const fs::path& root) : www_(root / "www"), cert_((root / "cert.pem").string())
    {
        fs::create_directories(www_);
        const std::string key = (root / "key.pem").string();
        QProcess req;
        // The certificate is self-signed, so the same file serves as the CA file for the client.
        // The subjectAltName carries the IP because the URLs name the server by address, not by
        // host name.
        req.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", QString::fromStdString(key),
                              "-out", QString::fromStdString(cert_), "-days", "1", "-subj", "/CN=127.0.0.1",
                              "-addext", "subjectAltName=IP:127.0.0.1"});
        if (!req.waitForFinished(30000) || req.exitCode() != 0)
            return;
        int port = 0;
        {
            // The inner block closes the probe at its end; while it was open the server could not
            // bind the port.
            SilentListener probe;  // a free port, released for the server
            port = probe.port;
        }
        // -WWW resolves requested names against the working directory, so this decides which files
        // are served.
        server_.setWorkingDirectory(QString::fromStdString(www_.string()));
        server_.start("openssl", {"s_server", "-quiet", "-accept", QString("127.0.0.1:%1").arg(port), "-cert",
                                  QString::fromStdString(cert_), "-key", QString::fromStdString(key), "-WWW"});
        if (!server_.waitForStarted(30000))
            return;
        // A started process is not yet a listening one. A plain TCP connect is enough to find out;
        // no TLS is spoken here.
        ready_ = waitUntil([port] {
            const int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool listening = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(s);
            return listening;
        }, 30s, 25ms);
        base_ = "https://127.0.0.1:" + std::to_string(port) + "/";
    }
    ~HttpsServer()
    {
        // s_server runs until it is killed; the wait then reaps it before the QProcess member is
        // destroyed.
        server_.kill();
        server_.waitForFinished(3000);
    }
    bool ready() const { return ready_; }
    const std::string& caFile() const { return cert_; }
    // The file is read when it is requested, so a test can add files while the server runs.
    // Returns the address to fetch it by.
    std::string serve(const std::string& name, const std::string& body)
    {
        writeText(www_ / name, body);
        return base_ + name;
    }

private:
    fs::path www_;
    std::string cert_;
    QProcess server_;
    bool ready_ = false;
    std::string base_;
};

// Each test gets a fresh program folder and a server of its own, whose certificate options_
// trusts. Without a working openssl the tests are skipped rather than failed.
class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server_.ready())
            GTEST_SKIP() << "needs openssl";
        options_.caFile = server_.caFile();
    }
    // The order matters: server_ is built from folder_.root(), and being declared later it is
    // stopped before the folder goes.
    ProgramFolder folder_;
    HttpsServer server_{folder_.root()};
    HttpGetOptions options_;
};

// Serves each manifest under a name of its own and compares the outcome, then the log where a line
// is given. An equal or older version offers nothing; a versionName that is not a string, a
// missing dir, text that is not JSON or an installer folder without https counts as no
// information.
TEST_F(UpdateCheckTest, ManifestAgainstTheRunningVersion)
{
    struct Case {
        const char* manifest;
        const char* current;
        UpdateOutcome outcome;
        const char* logged;  // a line the check logs, or null
    } cases[] = {
        {R"({"versionName":"3.2.3","dir":"https://dl.test/files"})", "3.2.2.0", UpdateOutcome::offered,
         "update: installer https://dl.test/files/qarl_v3.2.3.exe"},
        {R"({"versionName":"3.2.5","dir":"https://dl.test/f/","x":1})", "3.2.2.0", UpdateOutcome::offered,
         "update: installer https://dl.test/f/qarl_v3.2.5.exe"},
        {R"({"versionName":"3.2.3","dir":"https://dl.test/files"})", "3.2.3", UpdateOutcome::upToDate, nullptr},
        {R"({"versionName":"3.2.3","dir":"https://dl.test/files"})", "3.2.4.0", UpdateOutcome::upToDate, nullptr},
        {R"({"versionName":"3.2.3"})", "3.2.2.0", UpdateOutcome::noInformation, "update: manifest unreadable"},
        {R"({"versionName":3,"dir":"https://d.test/"})", "1.0", UpdateOutcome::noInformation, nullptr},
        {"versionName=3.2.3", "3.2.2.0", UpdateOutcome::noInformation, "update: manifest unreadable"},
        {R"({"versionName":"9","dir":"http://dl.test/files"})", "1.0", UpdateOutcome::noInformation,
         "update: installer folder is not an https address"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        const std::string url = server_.serve("m" + std::to_string(n++) + ".json", c.manifest);
        const UpdateCheckResult r = checkForUpdate(url, c.current, "qarl", options_);
        EXPECT_EQ(r.outcome, c.outcome);
        if (c.logged) {
            // The newline pins the match to the end of a logged line, so an address with something
            // after it would not pass; what stands before the text is left open.
            EXPECT_NE(folder_.log().find(std::string(c.logged) + "\n"), std::string::npos) << folder_.log();
        }
    }
    EXPECT_EQ(folder_.log().find("//qarl"), std::string::npos);
}

// The first request succeeds, which shows that the server and file are in order; the HTTPS
// refusals after it then come from the changed options alone.
TEST_F(UpdateCheckTest, TransportRefusals)
{
    const std::string url = server_.serve("m.json", R"({"versionName":"9","dir":"https://d.test/"})");
    std::string text, error;
    ASSERT_TRUE(httpGetToString(url, text, options_, &error)) << error;
    EXPECT_EQ(text, R"({"versionName":"9","dir":"https://d.test/"})");

    EXPECT_FALSE(httpGetToString(url, text, HttpGetOptions{}, &error));  // the test CA is not trusted
    // text still held the manifest from the request before, so this shows that a failed request
    // clears it.
    EXPECT_TRUE(text.empty());
    HttpGetOptions small = options_;
    // The manifest has 43 bytes, well over this limit.
    small.maxBytes = 10;
    EXPECT_FALSE(httpGetToString(url, text, small, &error));
    EXPECT_EQ(error, "reply too long");
    EXPECT_EQ(checkForUpdate("", "1.0", "q", options_).outcome, UpdateOutcome::noInformation);

    // Plain HTTP is refused before any connection.
    SilentListener plain;
    EXPECT_FALSE(httpGetToString("http://127.0.0.1:" + std::to_string(plain.port) + "/m.json", text, options_));
    // Even an unaccepted connection would wait in the listener's queue, so an empty queue shows
    // that none was made.
    EXPECT_FALSE(plain.connectionSeen());
}

TEST(UpdateCheck, InstallerAddressHasOneSlash)
{
    EXPECT_EQ(installerAddress("https://h/a", "qarl", "3.2.5"), "https://h/a/qarl_v3.2.5.exe");
    EXPECT_EQ(installerAddress("https://h/a/", "qarl", "3.2.5"), "https://h/a/qarl_v3.2.5.exe");
}

// The running program is the project's version: a manifest of that version,
// written with four numbers or with the three the clients see, offers
// nothing; the next revision or build does.
TEST_F(UpdateCheckTest, RunningVersionIsTheProjects)
{
    const std::string running = fileVersionString();
    ASSERT_EQ(running, QV_EXPECTED_VERSION);
    int v[4] = {};
    // All four numbers must be there, since the cases below are built from them; a missing one
    // would stay 0.
    ASSERT_EQ(std::sscanf(running.c_str(), "%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3]), 4);
    // Joins numbers with dots: {3, 2, 3} gives "3.2.3". The dot is left out while the text is
    // still empty.
    auto dotted = [](std::initializer_list<int> parts) {
        std::string t;
        for (int p : parts)
            t += (t.empty() ? "" : ".") + std::to_string(p);
        return t;
    };
    const struct {
        std::string offered;
        UpdateOutcome outcome;
    } cases[] = {
        {running, UpdateOutcome::upToDate},
        {dotted({v[0], v[1], v[2]}), UpdateOutcome::upToDate},
        {dotted({v[0], v[1], v[2], v[3] + 1}), UpdateOutcome::offered},
        {dotted({v[0], v[1], v[2] + 1}), UpdateOutcome::offered},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        const std::string url = server_.serve("v" + std::to_string(n++) + ".json",
                                              R"({"versionName":")" + c.offered + R"(","dir":"https://dl.test/"})");
        EXPECT_EQ(checkForUpdate(url, running, "qarl", options_).outcome, c.outcome);
    }
}

TEST(AboutPage, TextsLinksAndPicture)
{
    ProgramFolder folder;
    RecordingHost host;
    // An empty web address and about:blank hide their labels, as does a missing update line. The
    // file: address is the odd case: its label is shown, yet activating it must open nothing.
    struct Case {
        std::string info;
        bool picture;
        bool webShown, updateShown;
    } cases[] = {
        {"product=Hub Pro\ncomment=c1\ncopyright=(c) 2026\nhelp=call 1\nweb=https://e.test/\nupdate=https://u.test/m\n",
         true, true, true},
        {"product=Hub Pro\nweb=\nupdate=about:blank\n", false, false, false},
        {"product=Hub Pro\nweb=file:///etc/passwd\n", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        folder.descriptor(c.info);
        // Removes the picture an earlier case left behind; a folder that does not exist is no
        // error.
        fs::remove_all(folder.program() / "data");
        if (c.picture) {
            fs::create_directories(folder.program() / "data");
            // The pixels are left unset: the checks ask only whether a picture was loaded.
            QImage(20, 20, QImage::Format_RGB32)
                .save(QString::fromStdString((folder.program() / "data" / "wechat_qr.jpg").string()), "JPG");
        }
        SetAboutWnd page(host, folder.settings(), nullptr);
        EXPECT_EQ(page.control<QLabel>(kSetAboutProduct)->text(), "Hub Pro");
        // The page itself is never shown, so isVisible() would be false for every label;
        // isHidden() tells what the page set explicitly.
        EXPECT_EQ(page.control<QLabel>(kSetAboutWeb)->isHidden(), !c.webShown);
        EXPECT_EQ(page.control<QLabel>(kSetAboutUpdate)->isHidden(), !c.updateShown);
        EXPECT_EQ(page.control<QLabel>(kSetAboutPictureLabel)->isHidden(), !c.picture);
        EXPECT_EQ(page.control<CImageStatic>(kSetAboutPicture)->isHidden(), !c.picture);
        EXPECT_EQ(page.control<CImageStatic>(kSetAboutPicture)->hasPicture(), c.picture);
        EXPECT_EQ(page.control<QLabel>(kSetAboutVersion)->text(), QV_EXPECTED_VERSION);
        // The case with the picture is also the only one whose descriptor has these three texts.
        if (c.picture) {
            EXPECT_EQ(page.control<QLabel>(kSetAboutComment)->text(), "c1");
            EXPECT_EQ(page.control<QLabel>(kSetAboutCopyright)->text(), "(c) 2026");
            EXPECT_EQ(page.control<QLabel>(kSetAboutHelp)->text(), "call 1");
        }
        host.opened.clear();
        // Stands for a click on the link. The argument is just "web", so the address that opens
        // has to come from the descriptor.
        if (c.webShown)
            emit page.control<QLabel>(kSetAboutWeb)->linkActivated("web");
        // Only the first descriptor has an https web address, so the other two expect an empty
        // list.
        EXPECT_EQ(host.opened, c.info.find("web=https") != std::string::npos
                                   ? std::vector<std::string>{"https://e.test/"}
                                   : std::vector<std::string>{});
    }
    // The UI language's section comes first, then "info".
    folder.descriptor("product=Hub Pro\ncomment=会议室\n[info-en-US]\ncomment=Meeting room\n");
    SettingsConfig english = folder.settings();
    english.uiLanguage = "en-US";
    SetAboutWnd page(host, english, nullptr);
    EXPECT_EQ(page.control<QLabel>(kSetAboutComment)->text(), "Meeting room");
    // The [info-en-US] section has no product, so this one falls back to the general section.
    EXPECT_EQ(page.control<QLabel>(kSetAboutProduct)->text(), "Hub Pro");
}

// Goes through the link with the question answered no, then yes, and last through checkForUpdate()
// with the running version on offer. The host outlives all the pages and joins its job threads at
// the end of the test.
TEST_F(UpdateCheckTest, PageOffersTheUpdateAndOpensItsFolder)
{
    ThreadedHost host;
    const std::string url = server_.serve("m.json", R"({"versionName":"999.1","dir":"https://dl.test/files/"})");
    const std::string same =
        server_.serve("same.json", R"({"versionName":")" QV_EXPECTED_VERSION R"(","dir":"https://dl.test/"})");
    for (bool yes : {false, true}) {
        folder_.descriptor("update=" + url + "\n");
        host.answerYes = yes;
        host.opened.clear();
        // One recorder per round, gone before the next is made, so two never click the same box
        // and the texts start empty.
        BoxRecorder boxes;
        SetAboutWnd page(host, folder_.settings("qarl"), nullptr);
        page.setHttpOptions(options_);
        emit page.control<QLabel>(kSetAboutUpdate)->linkActivated("check");
        // Tested before any event is processed: the link must be off from the click on, so that a
        // second check cannot start.
        EXPECT_FALSE(page.control<QLabel>(kSetAboutUpdate)->isEnabled());
        // qWaitFor() processes events while it waits; a blocking wait would stop the recorder's
        // timer and leave a message box open.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page.checking(); }, 20000));
        EXPECT_TRUE(page.control<QLabel>(kSetAboutUpdate)->isEnabled());
        EXPECT_EQ(host.questions.back(), "确认更新?");
        if (yes) {
            EXPECT_EQ(host.opened, std::vector<std::string>{"https://dl.test/files/"});
            // The box may come after checking() has turned false, so it gets a wait of its own.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.texts.empty(); }, 30000));
            EXPECT_NE(boxes.texts[0].find("999.1"), std::string::npos);
            EXPECT_EQ(boxes.captions[0], "Hub Pro");
        } else {
            EXPECT_TRUE(host.opened.empty());
            EXPECT_TRUE(boxes.texts.empty());
        }
    }
    folder_.descriptor("update=" + same + "\n");
    BoxRecorder boxes;
    SetAboutWnd page(host, folder_.settings("qarl"), nullptr);
    page.setHttpOptions(options_);
    page.checkForUpdate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.checking(); }, 20000));
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"无可用更新"});
}

// The TCP connection succeeds but the TLS handshake is never answered, so only the time limits can
// end the check. The page must then report the failure in a box.
TEST_F(UpdateCheckTest, StalledServerEndsInABoxWhileTheUiRuns)
{
    ThreadedHost host;
    SilentListener stalled;
    folder_.descriptor("update=https://127.0.0.1:" + std::to_string(stalled.port) + "/m.json\n");
    // Short limits keep the test quick, and both lie far below the 15 s allowed for the check to
    // end.
    options_.connectTimeoutMs = 500;
    options_.totalTimeoutMs = 1500;
    BoxRecorder boxes;
    SetAboutWnd page(host, folder_.settings("qarl"), nullptr);
    page.setHttpOptions(options_);
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(50);
    page.checkForUpdate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.checking(); }, 15000));
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"无法获取更新信息"});
    // At 50 ms a tick, more than 5 ticks take about 300 ms, which fits within even the 500 ms
    // connect limit. A check that blocked this thread would hold the timer back until it was over.
    EXPECT_GT(ticks, 5);  // the UI thread served its timer during the wait
}

}  // namespace
