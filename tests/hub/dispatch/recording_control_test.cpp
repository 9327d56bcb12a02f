// The recording, screenshot and companion requests of the dispatcher over
// recording fakes: the settings they read, what they post, the files they
// make, and the channels of the other programs.
#include "fakes/recording_components.h"
#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/client_dispatcher.h"
#include "hub/dispatch/companion_messages.h"
#include "hub/dispatch/main_window_link.h"
#include "../../wait_until.h"
#include "hub/dispatch/recording_control.h"
#include "platform/local_message_channel.h"
#include "platform/window_message.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class MemoryProfile : public components::Profile {
public:
    std::map<std::string, std::string> values;  // "SECTION/key"
    std::string folder, edition;
    int getInt(const std::string& s, const std::string& k) override
    {
        auto it = values.find(s + "/" + k);
        return it == values.end() ? 0 : std::atoi(it->second.c_str());
    }
    std::string getString(const std::string& s, const std::string& k) override
    {
        auto it = values.find(s + "/" + k);
        return it == values.end() ? std::string() : it->second;
    }
    bool setString(const std::string& s, const std::string& k, const std::string& v) override
    {
        values[s + "/" + k] = v;
        return true;
    }
    std::string docDir() override { return folder; }
    std::string editionId() override { return edition; }
};

class FileScreenshots : public components::ScreenshotService {
public:
    bool works = true;
    // Names of the folder's visible pictures while a screenshot was being
    // written: a reader must meet none of a picture not yet complete.
    std::vector<std::string> seenWhileWriting;
    bool saveScreenshot(const std::string& path) override
    {
        const fs::path folder = fs::path(path).parent_path();
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".jpg")
                seenWhileWriting.push_back(e.path().filename().string());
        if (works)
            std::ofstream(path, std::ios::binary) << "\xFF\xD8 picture";
        return works;
    }
};

class Window : public QObject {
public:
    std::vector<std::pair<int, std::any>> posted;

protected:
    bool event(QEvent* e) override
    {
        if (!WindowMessage::isWindowMessage(e))
            return QObject::event(e);
        auto* m = static_cast<WindowMessage*>(e);
        posted.emplace_back(m->message(), m->payload());
        return true;
    }
};

class RecordingRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "recording_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            app_ = std::make_unique<QCoreApplication>(argc, argv);
        char pattern[] = "/tmp/qv-record-requests.XXXXXX";
        root_ = mkdtemp(pattern);
        setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all);
        fakes::installAll(parts_, calls_);
        auto profile = std::make_unique<MemoryProfile>();
        profile_ = profile.get();
        profile_->folder = (root_ / "docs").string();
        parts_.profile = std::move(profile);
        auto shots = std::make_unique<FileScreenshots>();
        shots_ = shots.get();
        parts_.screenshots = std::move(shots);
        handler_ = std::make_unique<ActionHandler>(*parts_.screenEncoder, *parts_.recorder, *parts_.clientAudio);
        link_.attachWindow(&window_);
        targets_.mainWindow = &link_;
        targets_.components = &parts_;
    }
    void TearDown() override { fs::remove_all(root_); }

    void dispatch(const std::string& shortName, const std::string& json)
    {
        Json::Value message;
        Json::Reader().parse(json, message);
        window_.posted.clear();
        calls_.clear();
        dispatchClientMessage("com.vantrel.tq.msg." + shortName, message, nullptr, 0, 7, *handler_, targets_);
        QCoreApplication::sendPostedEvents();
    }

    std::unique_ptr<QCoreApplication> app_;
    fs::path root_;
    CallLog calls_;
    HubComponents parts_;
    MemoryProfile* profile_ = nullptr;
    FileScreenshots* shots_ = nullptr;
    std::unique_ptr<ActionHandler> handler_;
    Window window_;
    MainWindowLink link_;
    DispatchTargets targets_;
};

// Messages a named or numbered channel received, as "message,wParam,lParam".
class Channel {
public:
    explicit Channel(std::set<int> accepted)
        : server_(std::move(accepted), [this](const LocalMessage& m) {
              std::lock_guard<std::mutex> lock(mutex_);
              got_.push_back(std::to_string(m.message) + "," + std::to_string(m.wParam) + "," + std::to_string(m.lParam));
          })
    {
    }
    LocalMessageServer& server() { return server_; }
    std::vector<std::string> got()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return got_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> got_;
    LocalMessageServer server_;
};

TEST(RecordingParameters, FrameRateBitRateAndNames)
{
    struct Rate { int setting, width, fps; };
    for (const Rate& r : {Rate{60, 1920, 30}, Rate{2, 1920, 5}, Rate{10, 1920, 10}, Rate{20, 2560, 5}})
        EXPECT_EQ(r.fps, recordingFrameRate(r.setting, r.width)) << r.setting << " " << r.width;
    struct Bits { int quality, width, height, bitRate; };
    for (const Bits& b : {Bits{1, 1920, 1080, 1036800}, Bits{7, 1920, 1080, 4147200}, Bits{-1, 1920, 1080, 518400},
                          Bits{0, 1366, 768, 262272}})
        EXPECT_EQ(b.bitRate, recordingBitRate(b.quality, b.width, b.height)) << b.quality;
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 3;
    t.tm_sec = 7;
    EXPECT_EQ("20260105-09.03.07.MP4", recordingFileName(t));
}

TEST_F(RecordingRequests, TakenNamesGetANumber)
{
    const std::string folder = root_.string();
    EXPECT_EQ(folder + "/a.MP4", createExclusiveFile(folder, "a.MP4"));
    EXPECT_EQ(folder + "/a-1.MP4", createExclusiveFile(folder, "a.MP4"));
    EXPECT_EQ(folder + "/a-2.MP4", createExclusiveFile(folder, "a.MP4"));
    EXPECT_EQ("", createExclusiveFile(folder + "/missing", "a.MP4"));
}

TEST_F(RecordingRequests, StartReadsTheProfileAndStopTellsTheClassroomServer)
{
    profile_->values["SET/WATERMARK"] = "/some/mark.png";
    profile_->values["Interop/TRKHWND"] = "5151";
    Channel classroom({UM_RECORDING_STATE});
    ASSERT_TRUE(classroom.server().start(5151u));

    dispatch("MsgMediaRecord", R"({"action":1,"enableClientVoice":true})");
    EXPECT_EQ((std::vector<std::string>{"ScreenRecorder.start", "ScreenRecorder.setWatermark /some/mark.png",
                                        "ScreenRecorder.run"}),
              calls_.texts());
    const std::string lastfile = profile_->values["SET/lastfile"];
    EXPECT_EQ(0u, lastfile.find(profile_->folder + "/Record/"));
    EXPECT_TRUE(fs::exists(lastfile));
    dispatch("MsgMediaRecord", R"({"action":2})");
    dispatch("MsgMediaRecord", R"({"action":3})");
    EXPECT_EQ((std::vector<std::string>{"ScreenRecorder.setPaused 0"}), calls_.texts());
    dispatch("MsgMediaRecord", R"({"action":0})");
    EXPECT_EQ((std::vector<std::string>{"ScreenRecorder.stop"}), calls_.texts());
    waitUntil([&] { return !classroom.got().empty(); }, std::chrono::seconds(30));
    EXPECT_EQ((std::vector<std::string>{"1366,0,0"}), classroom.got());  // the fake wrote nothing
    dispatch("MsgMediaRecord", R"({"action":9})");
    EXPECT_TRUE(calls_.texts().empty());
    dispatch("MsgMediaRecord", R"({"action":"one"})");  // wrongly typed: dropped
    EXPECT_TRUE(calls_.texts().empty());
}

TEST_F(RecordingRequests, ReplayOpensOnlyAReadableLastRecording)
{
    dispatch("MsgMediaRecord", R"({"action":4})");
    EXPECT_TRUE(window_.posted.empty());
    profile_->values["SET/lastfile"] = (root_ / "gone.MP4").string();
    dispatch("MsgMediaRecord", R"({"action":4})");
    EXPECT_TRUE(window_.posted.empty());
    const std::string file = (root_ / "there.MP4").string();
    std::ofstream(file) << "x";
    profile_->values["SET/lastfile"] = file;
    dispatch("MsgMediaRecord", R"({"action":4})");
    ASSERT_EQ(1u, window_.posted.size());
    EXPECT_EQ(UM_OPEN_MEDIA, window_.posted[0].first);
    const auto* request = std::any_cast<components::MediaOpenRequest>(&window_.posted[0].second);
    ASSERT_TRUE(request);
    EXPECT_EQ(file, request->text);
    EXPECT_TRUE(request->ownFile);
}

TEST_F(RecordingRequests, ScreenshotsGoToTheSnapshotFolderAndTheBoardOfOneEdition)
{
    struct Case { const char* edition; bool works; size_t posts; };
    for (const Case& c : {Case{"rqe", true, 1}, Case{"std", true, 0}, Case{"rqe", false, 0}}) {
        SCOPED_TRACE(std::string(c.edition) + (c.works ? " saved" : " not saved"));
        fs::remove_all(root_ / "docs");
        profile_->edition = c.edition;
        shots_->works = c.works;
        dispatch("MsgScreenshot", "{}");
        ASSERT_EQ(c.posts, window_.posted.size());
        size_t files = 0;
        for (const auto& e : fs::directory_iterator(root_ / "docs" / "Snapshot")) {
            ++files;
            EXPECT_EQ(".jpg", e.path().extension());
            if (c.posts) {
                EXPECT_EQ(e.path().string(), *std::any_cast<std::string>(&window_.posted[0].second));
            }
        }
        EXPECT_EQ(c.works ? 1u : 0u, files);  // a failed save leaves nothing
        EXPECT_TRUE(shots_->seenWhileWriting.empty()) << "a picture named before it was complete";
        shots_->seenWhileWriting.clear();
    }
}

// The screenshots kept in .temp for the clients stay within their count and
// bytes, the oldest going first; the folder's other files stay.
TEST_F(RecordingRequests, ScreenshotsKeptForClientsAreBounded)
{
    const fs::path temp = root_ / "docs" / ".temp";
    fs::create_directories(temp);
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (const char* name : {"20200101000000.jpg", "20200101000000-1.jpg", "photo.jpg", "20200101000000.png"}) {
        std::ofstream(temp / name) << "old";
        fs::last_write_time(temp / name, old);
    }
    for (size_t i = 0; i < kKeptScreenshots + 4; ++i)
        dispatch("MsgRequestScreenshot", "{}");
    size_t shots = 0;
    for (const auto& e : fs::directory_iterator(temp)) {
        const std::string name = e.path().filename().string();
        shots += name.ends_with(".jpg") && name != "photo.jpg" ? 1 : 0;
        EXPECT_FALSE(name.starts_with("20200101000000.jpg") || name.starts_with("20200101000000-1"))
            << "the old screenshots go first";
    }
    EXPECT_EQ(shots, kKeptScreenshots);
    EXPECT_TRUE(fs::exists(temp / "photo.jpg"));
    EXPECT_TRUE(fs::exists(temp / "20200101000000.png"));

    // The bytes: the oldest go until the rest fits; the newest always stays.
    const fs::path folder = root_ / "bytes";
    fs::create_directories(folder);
    for (int i = 0; i < 4; ++i) {
        const fs::path file = folder / ("2024010100000" + std::to_string(i) + ".jpg");
        std::ofstream(file) << std::string(1000, 'j');
        fs::last_write_time(file, old + std::chrono::minutes(i));
    }
    boundScreenshotTemporaries(folder, 10, 2500);
    EXPECT_TRUE(fs::exists(folder / "20240101000003.jpg"));
    EXPECT_TRUE(fs::exists(folder / "20240101000002.jpg"));
    EXPECT_FALSE(fs::exists(folder / "20240101000001.jpg"));
    boundScreenshotTemporaries(folder, 10, 10);
    EXPECT_TRUE(fs::exists(folder / "20240101000003.jpg"));
    EXPECT_FALSE(fs::exists(folder / "20240101000002.jpg"));
}

// On a file system with less free than the reserve no screenshot is taken:
// a small file system on the documents folder in a mount namespace of a
// child process.
TEST_F(RecordingRequests, AScreenshotNeverFillsTheDisk)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a mount namespace";
    fs::create_directories(root_ / "docs");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("qv-small", (root_ / "docs").c_str(), "tmpfs", 0, "size=4m") != 0)
            _exit(3);
        dispatch("MsgScreenshot", "{}");
        dispatch("MsgRequestScreenshot", "{}");
        std::error_code error;
        const bool none =
            fs::is_empty(root_ / "docs" / "Snapshot", error) && fs::is_empty(root_ / "docs" / ".temp", error);
        _exit(none && shots_->works ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "no mount namespace with a tmpfs here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a screenshot was saved on a nearly full disk";
    dispatch("MsgScreenshot", "{}");
    EXPECT_FALSE(fs::is_empty(root_ / "docs" / "Snapshot")) << "with room, it is";
}

TEST_F(RecordingRequests, CompanionProgramsAreFoundAndTold)
{
    // The uninstall entries: InstallLocation first, else UninstallString's folder.
    fs::create_directories(root_ / "app1");
    fs::create_directories(root_ / "app2");
    std::ofstream(root_ / "app1" / "Brenvik") << "x";
    std::ofstream(root_ / "app2" / "Brenvik") << "x";
    const std::string machine = (root_ / "machine.conf").string(), user = (root_ / "user.conf").string();
    std::ofstream(machine) << "[%7BKEY%7D_is1]\nUninstallString=" << (root_ / "app2" / "unins000").string() << "\n";
    std::ofstream(user) << "[%7BKEY%7D_is1]\nInstallLocation=" << (root_ / "app1").string() << "\n";
    EXPECT_EQ((root_ / "app2" / "Brenvik").string(), findInstallLocation("Brenvik", "{KEY}_is1", {machine, user}));
    EXPECT_EQ((root_ / "app1" / "Brenvik").string(), findInstallLocation("Brenvik", "{KEY}_is1", {user, machine}));
    EXPECT_EQ("", findInstallLocation("Other", "{KEY}_is1", {machine, user}));
    EXPECT_EQ("", findInstallLocation("Brenvik", "{NONE}", {machine, user}));

    // The e-book program is started from where the user's entry puts it.
    dispatch("MsgOpenEbook", "{}");  // not installed: nothing
    const fs::path ebook = root_ / "ebook";
    fs::create_directories(ebook);
    std::ofstream(ebook / "Brenvik") << "#!/bin/sh\ntouch started\n";
    fs::permissions(ebook / "Brenvik", fs::perms::owner_all);
    fs::create_directories(root_ / "config" / "Vantrel");
    std::ofstream(root_ / "config" / "Vantrel" / "Uninstall.conf")
        << "[%7BD212B4D2-0BE7-4FF2-A131-8EFFB6E9A260%7D_is1]\nInstallLocation=" << ebook.string() << "\n";
    dispatch("MsgOpenEbook", "{}");
    waitUntil([&] { return fs::exists(ebook / "started"); }, std::chrono::seconds(30));
    EXPECT_TRUE(fs::exists(ebook / "started"));  // run in its own folder

    // Miracast: a running companion hears 1125.
    Channel miracast({UM_TOLVANA_NOTIFY});
    ASSERT_TRUE(miracast.server().start(std::string("{8381FF7D-74D0-41BB-B880-DC2DB510A394}")));
    dispatch("MsgMiracastDisplay", "{}");
    waitUntil([&] { return !miracast.got().empty(); }, std::chrono::seconds(30));
    EXPECT_EQ((std::vector<std::string>{"1125,0,0"}), miracast.got());
    miracast.server().stop();
    dispatch("MsgMiracastDisplay", "{}");  // none and no program: nothing happens
    EXPECT_EQ(1u, miracast.got().size());
}

}  // namespace
