#include "hub/dispatch/client_dispatcher.h"

#include "hub/dispatch/action_handler.h"
#include "capture/common/clock.h"
#include "hub/protocol/field_reader.h"
#include "hub/input/input_context.h"
#include "hub/input/input_messages.h"
#include "platform/logger.h"
#include "hub/net/message_server.h"
#include "hub/dispatch/pending_handlers.h"
#include "platform/window_message.h"

#include <QString>

#include <atomic>
#include <optional>

namespace {

struct Dispatch {
    const Json::Value& message;
    const char* payload;
    int payloadLength;
    ClientId client;
    ActionHandler& handler;
    const DispatchTargets& targets;

    void post(int number, intptr_t wParam = 0, intptr_t lParam = 0, std::any payload = {}) const
    {
        postWindowMessage(targets.mainWindow ? targets.mainWindow() : nullptr, number, wParam, lParam, std::move(payload));
    }
};

using Result = std::optional<FieldError>;
using Handler = Result (*)(const Dispatch&);

Result done(const FieldReader& r) { return r.error(); }

// Handlers whose subsystem is not part of this build: the fields are not read.
template <const char* Name>
Result notYet(const Dispatch&)
{
    pending_handlers::notCarriedOut(Name);
    return std::nullopt;
}

Result input(const Dispatch& d, std::optional<FieldError> (*routine)(const Json::Value&, InputContext&))
{
    if (!d.targets.input)
        return std::nullopt;
    return routine(d.message, *d.targets.input);
}

Result msgOpenURL(const Dispatch& d)
{
    FieldReader r(d.message);
    int32_t resType = r.readInt("resType");
    std::string url = r.readString("url");
    if (r.has("anim"))
        r.readInt("anim");
    if (!r.ok())
        return done(r);
    if (resType == 2)
        d.post(UM_OPEN_MEDIA, 0, 0, url);
    else if (resType == 0 || resType == 1)
        pending_handlers::notCarriedOut("MsgOpenURL");
    return std::nullopt;
}

Result msgMediaPlay(const Dispatch& d)
{
    FieldReader r(d.message);
    int32_t action = r.readInt("action");
    int64_t position = r.readInt64("position");
    if (!r.ok())
        return done(r);
    switch (action) {
    case 0: d.post(UM_CLOSE_PLAYER); break;
    case 2: d.post(UM_PAUSE_PLAYER, 1); break;
    case 3: d.post(UM_PAUSE_PLAYER, 0); break;
    case 4: d.post(UM_SEEK_PLAYER, 0, 0, position); break;
    default: break;
    }
    return std::nullopt;
}

Result msgLiveOpen(const Dispatch& d)
{
    FieldReader r(d.message);
    int32_t width = r.readInt("width");
    int32_t height = r.readInt("height");
    int32_t pixelFormat = r.has("pixelFormat") ? r.readInt("pixelFormat") : 0;
    int32_t codecId = r.has("codecId") ? r.readInt("codecId") : 0;
    if (!r.ok())
        return done(r);
    const intptr_t wParam = static_cast<intptr_t>(static_cast<uint32_t>(width) + (static_cast<uint32_t>(height) << 16));
    const intptr_t lParam = (pixelFormat & 1) + 2 * (codecId & 3);
    d.post(UM_OPEN_LIVE_VIDEO, wParam, lParam);
    if (d.targets.liveVideoSender)
        d.targets.liveVideoSender->store(d.client);
    return std::nullopt;
}

Result msgLiveClose(const Dispatch& d)
{
    d.post(UM_CLOSE_PLAYER);
    if (d.targets.liveVideoSender)
        d.targets.liveVideoSender->store(-1);
    return std::nullopt;
}

Result msgBrush(const Dispatch& d)
{
    FieldReader r(d.message);
    int32_t action = r.readInt("action");
    int32_t color = r.readInt("color");
    double radius = r.readReal("pointRadius");
    std::vector<double> points = r.readRealList("pointList");
    int32_t size = r.readInt("size");
    if (!r.ok())
        return done(r);
    switch (action) {
    case 0: d.post(UM_BRUSH_COMMAND, 0); break;
    case 1: d.post(UM_BRUSH_COMMAND, 1); break;
    case 2: d.post(UM_BRUSH_COMMAND, 3); break;
    case 3: d.post(UM_BRUSH_COMMAND, 2, color); break;
    case 4: {
        if (points.size() < 2 || points.size() % 2 != 0)
            break;
        EraseRecord record;
        record.push_back(static_cast<int32_t>(radius * 2));
        record.push_back(static_cast<int32_t>(points.size() / 2));
        for (double p : points)
            record.push_back(roundCoordinate(p));
        d.post(UM_BRUSH_COMMAND, 5, 0, std::move(record));
        break;
    }
    case 5: d.post(UM_BRUSH_COMMAND, 6, size); break;
    default: break;
    }
    return std::nullopt;
}

Result msgSpot(const Dispatch& d)
{
    FieldReader r(d.message);
    int32_t action = r.readInt("action");
    if (!r.ok())
        return done(r);
    if (action >= 0 && action <= 3)
        d.post(UM_SPOT_COMMAND, action);
    return std::nullopt;
}

Result msgDrawingBoard(const Dispatch& d)
{
    FieldReader r(d.message);
    int32_t action = r.readInt("action");
    if (!r.ok())
        return done(r);
    d.post(UM_DRAWING_BOARD, 1, action);
    return std::nullopt;
}

Result msgMediaPlayer(const Dispatch& d)
{
    FieldReader r(d.message);
    int32_t action = r.readInt("action");
    std::string fileName = r.readString("fileName");
    int64_t fileSize = r.readInt64("fileSize");
    bool hasSession = r.has("session");
    int64_t session = hasSession ? r.readInt64("session") : 0;
    bool hasOffset = r.has("offset");
    if (hasOffset)
        r.readInt64("offset");
    if (!r.ok())
        return done(r);
    if (action == 0) {
        RemoteOpenRecord record;
        record.fileName = QString::fromStdString(fileName).left(255).toStdU16String();
        record.fileSize = fileSize;
        record.session = session;
        d.post(UM_OPEN_REMOTE_FILE, 0, 0, std::move(record));
    } else if ((action == 2 && hasSession) || (action == 5 && hasOffset)) {
        pending_handlers::notCarriedOut("MsgMediaPlayer");
    }
    return std::nullopt;
}

Result msgGlass(const Dispatch& d)
{
    FieldReader r(d.message);
    int32_t action = r.readInt("action");
    if (!r.ok())
        return done(r);
    d.post(UM_MAGNIFIER, action);
    return std::nullopt;
}

Result msgPCCamera(const Dispatch& d)
{
    d.post(UM_CAMERA_NEXT);
    return std::nullopt;
}

Result msgPPT(const Dispatch& d)
{
    FieldReader r(d.message);
    int32_t action = r.readInt("action");
    r.readInt("slideIndex");
    if (!r.ok())
        return done(r);
    if (action == 0 && acceptSlideShowStart(gettime()))
        pending_handlers::notCarriedOut("MsgPPT start");
    else if (action == 1)
        pending_handlers::notCarriedOut("MsgPPT goto");
    return std::nullopt;
}

Result msgScreen(const Dispatch& d)
{
    FieldReader r(d.message);
    int32_t action = r.readInt("action");
    if (!r.ok())
        return done(r);
    if (d.targets.runOnUiThread)
        d.targets.runOnUiThread([](int on, int) { pending_handlers::notCarriedOut(on ? "black screen on" : "black screen off"); },
                                action != 0 ? 1 : 0);
    return std::nullopt;
}

Result msgPhotos(const Dispatch& d)
{
    FieldReader r(d.message);
    bool hasAction = r.has("action");
    int32_t action = hasAction ? r.readInt("action") : 1;
    r.readInt("index");
    r.readStringList("urls");
    if (!r.ok())
        return done(r);
    if (action == 1)
        pending_handlers::notCarriedOut("MsgPhotos");
    return std::nullopt;
}

constexpr char kMsgLive[] = "MsgLive";
constexpr char kMsgLiveData[] = "MsgLiveData";
constexpr char kMsgAudioPlayStart[] = "MsgAudioPlayStart";
constexpr char kMsgAudioPlayData[] = "MsgAudioPlayData";
constexpr char kMsgAudioPlayStop[] = "MsgAudioPlayStop";
constexpr char kMsgMediaRecord[] = "MsgMediaRecord";
constexpr char kMsgVoiceData[] = "MsgVoiceData";
constexpr char kMsgFile[] = "MsgFile";
constexpr char kMsgScreenshot[] = "MsgScreenshot";
constexpr char kMsgRequestScreenshot[] = "MsgRequestScreenshot";
constexpr char kMsgPelmoraAutoLogin[] = "MsgPelmoraAutoLogin";
constexpr char kMsgOpenEbook[] = "MsgOpenEbook";
constexpr char kMsgMiracastDisplay[] = "MsgMiracastDisplay";

struct Entry {
    const char* shortName;
    Handler handler;
};

// The client classes, in the order they are compared.
const Entry kTable[] = {
    {"MsgMouseEvent", [](const Dispatch& d) { return input(d, handleMsgMouseEvent); }},
    {"MsgMotionEvent", [](const Dispatch& d) { return input(d, handleMsgMotionEvent); }},
    {"MsgRotateEvent", [](const Dispatch& d) { return input(d, handleMsgRotateEvent); }},
    {"MsgKeyEvent", [](const Dispatch& d) { return input(d, handleMsgKeyEvent); }},
    {"MsgKeyEventEx", [](const Dispatch& d) { return input(d, handleMsgKeyEventEx); }},
    {kMsgLive, notYet<kMsgLive>},
    {"MsgOpenURL", msgOpenURL},
    {"MsgMediaPlay", msgMediaPlay},
    {"MsgLiveOpen", msgLiveOpen},
    {kMsgLiveData, notYet<kMsgLiveData>},
    {"MsgLiveClose", msgLiveClose},
    {kMsgAudioPlayStart, notYet<kMsgAudioPlayStart>},
    {kMsgAudioPlayData, notYet<kMsgAudioPlayData>},
    {kMsgAudioPlayStop, notYet<kMsgAudioPlayStop>},
    {kMsgMediaRecord, notYet<kMsgMediaRecord>},
    {kMsgVoiceData, notYet<kMsgVoiceData>},
    {kMsgFile, notYet<kMsgFile>},
    {"MsgBrush", msgBrush},
    {"MsgSpot", msgSpot},
    {"MsgDrawingBoard", msgDrawingBoard},
    {"MsgEditText", [](const Dispatch& d) { return input(d, handleMsgEditText); }},
    {"MsgMediaPlayer", msgMediaPlayer},
    {"MsgGlass", msgGlass},
    {"MsgPCCamera", msgPCCamera},
    {"MsgVolume", [](const Dispatch& d) { return input(d, handleMsgVolume); }},
    {"MsgPPT", msgPPT},
    {kMsgScreenshot, notYet<kMsgScreenshot>},
    {kMsgRequestScreenshot, notYet<kMsgRequestScreenshot>},
    {"MsgInputText", [](const Dispatch& d) { return input(d, handleMsgInputText); }},
    {"MsgPhotos", msgPhotos},
    {kMsgPelmoraAutoLogin, notYet<kMsgPelmoraAutoLogin>},
    {kMsgOpenEbook, notYet<kMsgOpenEbook>},
    {"MsgScreen", msgScreen},
    {kMsgMiracastDisplay, notYet<kMsgMiracastDisplay>},
};

std::atomic<int64_t> g_lastSlideShowStart{0};

}  // namespace

bool acceptSlideShowStart(int64_t nowMs)
{
    int64_t last = g_lastSlideShowStart.load();
    while (nowMs - last > 1000) {
        if (g_lastSlideShowStart.compare_exchange_weak(last, nowMs))
            return true;
    }
    return false;
}

bool dispatchClientMessage(const std::string& className, const Json::Value& message, const char* payload,
                           int payloadLength, ClientId client, ActionHandler& handler,
                           const DispatchTargets& targets)
{
    const std::string prefix = kMessageClassPrefix;
    const Entry* match = nullptr;
    if (className.compare(0, prefix.size(), prefix) == 0) {
        const std::string shortName = className.substr(prefix.size());
        for (const Entry& e : kTable)
            if (shortName == e.shortName) {
                match = &e;
                break;
            }
    }
    if (!match) {
        logout("unknown msg: %s", className.c_str());
        return true;
    }
    try {
        Dispatch d{message, payload, payloadLength, client, handler, targets};
        if (Result error = match->handler(d))
            logout("%s dropped: field \"%s\" is not %s", className.c_str(), error->field.c_str(),
                   error->expected.c_str());
    } catch (const std::exception& e) {
        logout("%s dropped: %s", className.c_str(), e.what());
    }
    return true;
}
