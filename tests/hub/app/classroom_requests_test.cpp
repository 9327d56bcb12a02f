// Local-channel requests for the classroom windows: the records that reach
// a recording set of windows, and the ones that are dropped.
#include "hub/app/classroom_requests.h"
#include "hub/components/classroom_windows.h"
#include "platform/local_message_channel.h"

#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks how records made of a number in dwData and UTF-16 text turn into calls on the classroom
// windows. Each table row is packed by record(), handed to handleClassroomRequest() and compared
// with the one string that RecordingWindows logged, or with an empty log when the request is to be
// dropped. A fresh recorder for each row keeps earlier calls out of the comparison. The second
// test gives classroomRequestText() text with a NUL inside, text over the limit and a trailing odd
// byte.
class RecordingWindows : public components::ClassroomWindows {
public:
    void showTimer(int minute, int second, bool reverse) override
    {
        calls.push_back("timer " + std::to_string(minute) + ":" + std::to_string(second) + (reverse ? " down" : " up"));
    }
    void closeTimer() override { calls.push_back("close timer"); }
    void showName(const std::string& name) override { calls.push_back("name " + name); }
    void closeName() override { calls.push_back("close name"); }
    bool showPicture(const std::string& path) override
    {
        calls.push_back("picture " + path);
        return true;
    }
    void showSecondStartWindow(bool show) override { calls.push_back(show ? "second on" : "second off"); }
    std::vector<std::string> calls;
};

LocalMessage record(uint32_t dwData, const QString& text)
{
    LocalMessage m;
    m.message = WM_COPYDATA;
    m.dwData = dwData;
    // QString::size() counts 16-bit units, so twice that is the length in bytes. No terminator is
    // added: "1" becomes two bytes, and the reader has to stop where the data ends.
    const auto* units = reinterpret_cast<const uint8_t*>(text.utf16());
    m.data.assign(units, units + text.size() * 2);
    return m;
}

}  // namespace

TEST(ClassroomRequests, ReachTheWindowsOrAreDropped)
{
    struct Case {
        uint32_t dwData;
        const char* text;
        const char* call;  // nullptr: nothing reaches the windows
    } cases[] = {
        {200, R"({"action":1,"minute":0,"second":3,"reverse":true})", "timer 0:3 down"},
        {200, R"({"action":1,"minute":5999,"second":59})", "timer 5999:59 up"},
        {200, R"({"action":0})", "close timer"},
        {200, R"({"action":1,"minute":6000,"second":0})", nullptr},
        {200, R"({"action":1,"minute":1,"second":60})", nullptr},
        {200, R"({"action":1,"minute":-1,"second":0})", nullptr},
        {200, R"({"action":1,"minute":"1","second":0})", nullptr},  // wrongly typed
        {200, R"([1,2])", nullptr},
        {201, R"({"action":1,"name":"王小明"})", "name 王小明"},
        {201, R"({"action":0,"name":"x"})", "close name"},
        {201, R"({"action":1,"name":[]})", nullptr},
        {202, "/tmp/a b.png", "picture /tmp/a b.png"},
        {202, "", "picture "},
        {203, "1", "second on"},
        {203, "0", "second off"},
        {203, "yes", nullptr},
    };
    for (const Case& c : cases) {
        RecordingWindows windows;
        // True does not mean that the request was valid: {203, "yes"} returns true without a call,
        // while the number 7 below returns false.
        EXPECT_TRUE(handleClassroomRequest(record(c.dwData, QString::fromUtf8(c.text)), windows)) << c.text;
        if (c.call) {
            // An ASSERT, because calls[0] on the next line must not be read from an empty vector.
            ASSERT_EQ(windows.calls.size(), 1u) << c.text;
            EXPECT_EQ(windows.calls[0], c.call);
        } else {
            EXPECT_TRUE(windows.calls.empty()) << c.text << ": " << windows.calls[0];
        }
    }
    RecordingWindows windows;
    EXPECT_FALSE(handleClassroomRequest(record(7, "1"), windows));
    EXPECT_TRUE(windows.calls.empty());
}

TEST(ClassroomRequests, TextEndsAtItsTerminatorAndTheLengthLimit)
{
    QString withNul = QStringLiteral("/tmp/x.png");
    // Appended as a QChar so that the NUL counts in size(), which makes record() pack the junk
    // behind it too.
    withNul.append(QChar(0));
    withNul.append(QStringLiteral("junk"));
    EXPECT_EQ(classroomRequestText(record(202, withNul)), "/tmp/x.png");
    const QString longText(5000, QChar(u'a'));
    EXPECT_EQ(classroomRequestText(record(202, longText)).size(), kClassroomTextMaxCharacters);
    LocalMessage odd = record(202, QStringLiteral("ab"));
    odd.data.push_back(0x41);  // half a character is ignored
    EXPECT_EQ(classroomRequestText(odd), "ab");
}
