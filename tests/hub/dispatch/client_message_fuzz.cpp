// libFuzzer target: a registered client's messages through the dispatcher's
// whole table, against recording fakes of the components and the input
// context. An input is a sequence of messages separated by a line "@@":
//
//   <class name>\n<message JSON text>[\0<payload bytes>]
//
// so that a begin, its chunks and its finish (or a live open and its data)
// meet in one run. Whatever the messages, the dispatcher returns, the files
// it receives stay plain files directly inside the documents folder's
// "Recv", and nothing is left open once the handler ends the client's
// activity. Work the dispatcher posts to the worker pool is counted and
// dropped (it would open files on the desktop); window messages are taken
// by a recording window, whose "run on the UI thread" requests run at once.
#include "capture/common/framed_packet.h"
#include "fakes/recording_components.h"
#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/client_dispatcher.h"
#include "hub/dispatch/main_window_link.h"
#include "hub/net/message_server.h"
#include "input/recording_context.h"
#include "platform/logger.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSeparator = "\n@@\n";
constexpr ClientId kClient = 7;

// Runs what the dispatcher queues to the UI thread; drops the rest.
class UiWindow : public QObject {
protected:
    bool event(QEvent* e) override
    {
        if (!WindowMessage::isWindowMessage(e))
            return QObject::event(e);
        auto* m = static_cast<WindowMessage*>(e);
        if (m->message() == UM_RUN_ON_UI) {
            if (const auto* run = std::any_cast<RunOnUiRequest>(&m->payload()))
                run->function(run->value, 0);
        }
        return true;
    }
};

// An encoder that is ready at once, so that a live push does not wait for it.
class ReadyEncoder : public fakes::ScreenEncodeService {
public:
    using fakes::ScreenEncodeService::ScreenEncodeService;
    bool getHeader(Json::Value& header) override
    {
        header["width"] = 640;
        header["height"] = 360;
        return true;
    }
};

struct World {
    World()
    {
        static int argc = 1;
        static char name[] = "client_message_fuzz";
        static char* argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        std::string pattern = (fs::temp_directory_path() / "qv-dispatch-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        scratch = pattern;
        documents = scratch / "docs";
        // What the companion messages write (the classroom server's
        // settings) and the channels they try stay in the scratch folder.
        const fs::path home = scratch / "home";
        fs::create_directories(documents);
        fs::create_directories(home);
        for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
            setenv(v, home.c_str(), 1);
        std::atexit([] { std::error_code ec; fs::remove_all(world().scratch, ec); });
        // Every log line is formatted, then thrown away.
        setAppLogger(&logger);
        fakes::installAll(parts, calls);
        parts.screenEncoder = std::make_unique<ReadyEncoder>(calls);
        link.attachWindow(&window);
        targets.mainWindow = &link;
        targets.input = &input;
        targets.components = &parts;
        targets.liveVideoSender = &liveSender;
        targets.documentsFolder = [this] { return documents.string(); };
        targets.postJob = [this](std::function<void()>) { ++droppedJobs; };
    }
    static World& world();

    QCoreApplication* app = nullptr;  // lives as long as the process
    fs::path scratch;
    fs::path documents;  // scratch/docs
    Logger logger{"/dev/null", true};
    CallLog calls;
    HubComponents parts;
    RecordingContext input;
    UiWindow window;
    MainWindowLink link;
    std::atomic<int64_t> liveSender{-1};
    DispatchTargets targets;
    size_t droppedJobs = 0;
};

World& World::world()
{
    static World* w = new World;
    return *w;
}

World& world() { return World::world(); }

void dispatchOne(std::string_view record, ActionHandler& handler, World& w)
{
    const size_t lineEnd = record.find('\n');
    const std::string className(record.substr(0, lineEnd));
    std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : record.substr(lineEnd + 1);
    const size_t jsonEnd = rest.find('\0');
    const std::string_view json = rest.substr(0, jsonEnd);
    const std::string_view payload = jsonEnd == std::string_view::npos ? std::string_view() : rest.substr(jsonEnd + 1);
    // As the frame reader hands them over: the message is an object.
    Json::Value message;
    if (!parseJsonText(json.data(), json.size(), message) || !message.isObject())
        return;
    // A payload of its own block, so that a read past its end is seen.
    std::unique_ptr<char[]> exact(new char[payload.size() + 1]);
    if (!payload.empty())
        std::memcpy(exact.get(), payload.data(), payload.size());
    dispatchClientMessage(className, message, payload.empty() ? nullptr : exact.get(),
                          static_cast<int>(payload.size()), kClient, handler, w.targets);
    QCoreApplication::sendPostedEvents();
}

// Received files are plain files directly in "Recv".
void checkDocumentsFolder(const fs::path& documents)
{
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(documents, ec)) {
        if (e.path().filename() != "Recv" || !e.is_directory() || e.is_symlink())
            std::abort();
        for (const fs::directory_entry& f : fs::directory_iterator(e.path(), ec)) {
            if (!f.is_regular_file() || f.is_symlink())
                std::abort();
        }
    }
    fs::remove_all(documents / "Recv", ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World& w = world();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    {
        ActionHandler handler(*w.parts.screenEncoder, *w.parts.recorder, *w.parts.clientAudio);
        clientConnected(handler, kClient, 0x010012c6);  // 198.18.0.1
        size_t start = 0;
        for (int records = 0; records < 64 && start <= input.size(); ++records) {
            const size_t end = input.find(kSeparator, start);
            dispatchOne(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start),
                        handler, w);
            if (end == std::string_view::npos)
                break;
            start = end + kSeparator.size();
        }
        // What the client began ends with it.
        clientRemoved(handler, w.targets, kClient);
        if (!handler.fileReceives.empty() || handler.livePushCount != 0)
            std::abort();
        handler.stopClientActivity();
    }
    QCoreApplication::sendPostedEvents();
    checkDocumentsFolder(w.documents);
    w.calls.clear();
    w.input.log.clear();
    w.input.fakeInjector.cursor = ScreenPoint{0, 0};
    w.liveSender.store(-1);
    return 0;
}
