/*
 * Decodes a local-channel record to UTF-8 text and, by its dwData, runs it as a timer, roll-call,
 * picture or second-window request. The two JSON requests are parsed and have all their fields
 * read before any window is touched, so a malformed one changes nothing. Dropped JSON requests are
 * logged rather than reported to the caller.
 */
#include "hub/app/classroom_requests.h"

#include "hub/components/classroom_windows.h"
#include "hub/protocol/field_reader.h"
#include "platform/local_message_channel.h"
#include "platform/logger.h"

#include <json/json.h>

#include <QString>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// Valid JSON that is not an object, such as an array or a bare number, is refused too. The second
// argument only names the request in the log.
std::optional<Json::Value> parseObject(const std::string& text, const char* what)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject()) {
        logout("%s request dropped: not a JSON object", what);
        return std::nullopt;
    }
    return root;
}

// Called once after all fields are read, and before their values are used; the reader keeps the
// error until then.
bool readFailed(const FieldReader& reader, const char* what)
{
    if (reader.ok())
        return false;
    logout("%s request dropped: field \"%s\" is not %s", what, reader.error()->field.c_str(),
           reader.error()->expected.c_str());
    return true;
}

}  // namespace

std::string classroomRequestText(const LocalMessage& record)
{
    // Halving drops an odd last byte. The cap counts UTF-16 units, so 9000 bytes give 4500 units,
    // cut to 4096, and a character outside the basic plane uses two.
    const size_t units = std::min(record.data.size() / 2, kClassroomTextMaxCharacters);
    QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(record.data.data()),
                                      static_cast<qsizetype>(units));
    // The length passed above is explicit, so conversion does not stop at a NUL; the terminator
    // and whatever follows it are cut here.
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    return text.toStdString();
}

void runTimerRequest(const std::string& json, components::ClassroomWindows& windows)
{
    std::optional<Json::Value> root = parseObject(json, "timer");
    if (!root)
        return;
    FieldReader reader(*root);
    const int32_t action = reader.readInt("action");
    const bool reverse = reader.readBool("reverse");
    const int32_t minute = reader.readInt("minute");
    const int32_t second = reader.readInt("second");
    if (readFailed(reader, "timer"))
        return;
    // Closing comes before the range check, so a close request works with any minute and second,
    // provided the fields have the right types.
    if (action == 0) {
        windows.closeTimer();
        return;
    }
    // Both limits are inclusive: 5999:59 is shown, while 6000:00 and 0:60 are dropped.
    if (minute < 0 || minute > 5999 || second < 0 || second > 59) {
        logout("timer request dropped: %d:%d is out of range", minute, second);
        return;
    }
    windows.showTimer(minute, second, reverse);
}

void runRollCallRequest(const std::string& json, components::ClassroomWindows& windows)
{
    std::optional<Json::Value> root = parseObject(json, "roll-call");
    if (!root)
        return;
    FieldReader reader(*root);
    const int32_t action = reader.readInt("action");
    const std::string name = reader.readString("name");
    if (readFailed(reader, "roll-call"))
        return;
    // Every action other than 0 shows the name.
    if (action == 0)
        windows.closeName();
    else
        windows.showName(name);
}

bool handleClassroomRequest(const LocalMessage& record, components::ClassroomWindows& windows)
{
    // True means the record was recognised, not that it succeeded: a dropped request still returns
    // true, so the caller does not take it for another kind of record.
    switch (record.dwData) {
    case kCopyDataTimer:
        runTimerRequest(classroomRequestText(record), windows);
        return true;
    case kCopyDataRollCall:
        runRollCallRequest(classroomRequestText(record), windows);
        return true;
    case kCopyDataPicture:
        windows.showPicture(classroomRequestText(record));
        return true;
    case kCopyDataSecondStart: {
        const std::string text = classroomRequestText(record);
        // The match is exact; "1" followed by a blank is dropped.
        if (text == "1" || text == "0")
            windows.showSecondStartWindow(text == "1");
        else
            logout("second start window request dropped: \"%s\" is neither 1 nor 0", text.c_str());
        return true;
    }
    default:
        return false;
    }
}
