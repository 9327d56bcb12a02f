// Which injections, posts and tool calls each message makes, against a
// recording context: pointer, key, rotation, text and volume messages.
#include "hub/input/input_injection.h"
#include "hub/input/input_messages.h"
#include "recording_context.h"
#include "hub/input/spot_move.h"
#include "platform/window_message.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <sstream>

namespace {

using Handler = std::optional<FieldError> (*)(const Json::Value&, InputContext&);

// A row turns on only the tools it needs; the rest stay off. Designated initializers must follow
// the declaration order, so .photoWall has to come before .board.
struct Tools {
    bool spotlight = false, brush = false, magnifier = false, photoWall = false, board = false;
};

// One row of a table: a message, the tools that are on, and the complete log it must produce. The
// rows are filled by position, so a new field belongs at the end or every row changes.
struct Case {
    const char* name;
    Handler handler;
    const char* json;
    Tools tools;
    // Compared with the whole log, order included. An empty list therefore states that the message
    // has no effect at all.
    std::vector<std::string> expected;
};

Json::Value parse(const char* text)
{
    Json::Value v;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    // EXPECT does not stop the test: after a parse failure the handler still runs on whatever v
    // holds, and the text added here shows which row to blame.
    EXPECT_TRUE(Json::parseFromStream(builder, in, &v, &errors)) << text;
    return v;
}

// Runs one row in a context of its own, so no pen, clipboard or log state passes from row to row.
// It does not look at c.expected; the caller compares the returned log and, if it passes a
// pointer, the handler's error.
std::vector<std::string> run(const Case& c, std::optional<FieldError>* error = nullptr)
{
    RecordingContext context;
    context.spotlight = c.tools.spotlight;
    context.brush = c.tools.brush;
    context.magnifier = c.tools.magnifier;
    context.photoWall = c.tools.photoWall;
    context.board = c.tools.board;
    // A position that the messages themselves do not use. A row that expects "point 40 50" thus
    // proves that the handler asked for the pointer position instead of using dx and dy.
    context.fakeInjector.cursor = ScreenPoint {40, 50};
    auto result = c.handler(parse(c.json), context);
    if (error)
        *error = result;
    return context.log;
}

// Builds the entry for a posted window message. Rows for the brush append " point x y" and two
// flags to it.
std::string post(int message, intptr_t w, intptr_t l) { return "post " + std::to_string(message) + " " +
                                                             std::to_string(w) + " " + std::to_string(l); }

// Also demands that the handler reports no error. A row with an empty list is thus a well-formed
// message that is ignored, unlike the wrongly typed ones, which must return a FieldError.
void expectTable(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        std::optional<FieldError> error;
        EXPECT_EQ(run(c, &error), c.expected) << c.name;
        EXPECT_FALSE(error) << c.name;
    }
}

}  // namespace

// Steps joined by commas belong to one log entry, while separate strings are separate entries: a
// click is two entries, and for an absolute one each repeats the moveTo. A relative click has no
// moveTo and ignores dx and dy.
TEST(InputRouting, MouseEvent)
{
    const Tools spot {.spotlight = true}, brush {.brush = true};
    // The number rows pin conversions that are easy to break. An absolute -1.7 becomes -1 and 2.5
    // becomes 3, while a relative -3.2 becomes -3 and 4.5 becomes 5. A relative 0.4 and -0.9 count
    // as no move, although rounding to nearest would turn -0.9 into -1. For the wheel only the
    // sign counts: 300 gives 120 and -500 gives -120, and -0.4 still injects a wheel step of 0.
    expectTable({
        {"click at absolute 0,0", handleMsgMouseEvent, R"({"action":1,"absolute":true,"dx":0,"dy":0})", {},
         {"inject moveTo 0 0, down left", "inject moveTo 0 0, up left"}},
        {"click rounds the coordinates", handleMsgMouseEvent, R"({"action":1,"absolute":true,"dx":2.5,"dy":-1.7})",
         {}, {"inject moveTo 3 -1, down left", "inject moveTo 3 -1, up left"}},
        {"relative click stays where the pointer is", handleMsgMouseEvent, R"({"action":1,"dx":5,"dy":5})", {},
         {"inject down left", "inject up left"}},
        {"double click", handleMsgMouseEvent, R"({"action":2,"absolute":true,"dx":10,"dy":20})", {},
         {"inject moveTo 10 20, down left", "inject moveTo 10 20, up left", "inject moveTo 10 20, down left",
          "inject moveTo 10 20, up left"}},
        {"right click", handleMsgMouseEvent, R"({"action":3,"absolute":true,"dx":1,"dy":2})", {},
         {"inject moveTo 1 2, down right", "inject moveTo 1 2, up right"}},
        {"absolute move", handleMsgMouseEvent, R"({"action":4,"absolute":true,"dx":1919,"dy":1079})", {},
         {"inject moveTo 1919 1079"}},
        {"relative move", handleMsgMouseEvent, R"({"action":4,"dx":-3.2,"dy":4.5})", {}, {"inject moveBy -3 5"}},
        {"zero move does nothing", handleMsgMouseEvent, R"({"action":4,"dx":0.4,"dy":-0.9})", {}, {}},
        {"zero move with the spotlight does nothing", handleMsgMouseEvent, R"({"action":4,"dx":0,"dy":0})", spot,
         {}},
        {"move with the spotlight goes to the spotlight", handleMsgMouseEvent, R"({"action":4,"dx":3,"dy":-2})",
         spot, {post(UM_SPOT_COMMAND, 5, packSpotMove(3, -2))}},
        {"absolute move with the overlay draws there", handleMsgMouseEvent,
         R"({"action":4,"absolute":true,"dx":100,"dy":200})", brush,
         {"inject moveTo 100 200", post(UM_BRUSH_COMMAND, 4, 0) + " point 100 200 0 0"}},
        {"relative move with the overlay draws at the pointer", handleMsgMouseEvent,
         R"({"action":4,"dx":7,"dy":8})", brush, {"inject moveBy 7 8", post(UM_BRUSH_COMMAND, 4, 0) + " point 40 50 0 0"}},
        {"wheel 300 is one notch up", handleMsgMouseEvent, R"({"action":5,"absolute":true,"dx":9,"dy":300})", {},
         {"inject wheel 120"}},
        {"wheel -0.4 is nothing", handleMsgMouseEvent, R"({"action":5,"dy":-0.4})", {}, {"inject wheel 0"}},
        {"wheel -500 is one notch down", handleMsgMouseEvent, R"({"action":5,"dy":-500})", {}, {"inject wheel -120"}},
        {"unknown action", handleMsgMouseEvent, R"({"action":6,"dx":3,"dy":3})", {}, {}},
    });
}

// The order matters here: penDown 1 comes before the button goes down, and penDown 0 comes last,
// after the release and the final brush point. Unlike the mouse message, a move of 0,0 is injected
// and the spotlight does not take the move over.
TEST(InputRouting, MotionEvent)
{
    const Tools brush {.brush = true};
    // The two flags after a point are 0 1 for down, 1 0 for up and 0 0 for a move. The point is
    // the message's own position when absolute, otherwise the pointer at 40 50.
    expectTable({
        {"down", handleMsgMotionEvent, R"({"action":0,"absolute":true,"dx":5,"dy":6})", {},
         {"penDown 1", "inject moveTo 5 6, down left"}},
        {"down with the overlay", handleMsgMotionEvent, R"({"action":0,"absolute":true,"dx":5,"dy":6})", brush,
         {"penDown 1", "inject moveTo 5 6, down left", post(UM_BRUSH_COMMAND, 4, 0) + " point 5 6 0 1"}},
        {"up without a down still releases", handleMsgMotionEvent, R"({"action":1,"absolute":true,"dx":5,"dy":6})",
         {}, {"inject moveTo 5 6, up left", "penDown 0"}},
        {"up with the overlay", handleMsgMotionEvent, R"({"action":1,"dx":1,"dy":1})", brush,
         {"inject up left", post(UM_BRUSH_COMMAND, 4, 0) + " point 40 50 1 0", "penDown 0"}},
        {"move has no zero test", handleMsgMotionEvent, R"({"action":2,"dx":0,"dy":0})", brush,
         {"inject moveBy 0 0", post(UM_BRUSH_COMMAND, 4, 0) + " point 40 50 0 0"}},
        {"move ignores the spotlight", handleMsgMotionEvent, R"({"action":2,"absolute":true,"dx":9,"dy":9})",
         {.spotlight = true}, {"inject moveTo 9 9"}},
    });
}

TEST(InputRouting, KeyEvent)
{
    const Tools wall {.photoWall = true}, both {.photoWall = true, .board = true};
    // A plain key makes two entries, one for press and one for release, with the Windows virtual
    // key in hex. Shortcuts such as paste are instead a single entry of four steps, which is why
    // they are written out.
    auto key = [](const char* vk) {
        return std::vector<std::string> {std::string("inject key+ ") + vk, std::string("inject key- ") + vk};
    };
    // Puts the tool's action before the key entries, in the order the log must show. The first
    // list is taken by value, so appending leaves the caller's list alone.
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Rows with two tools on fix who wins. Zoom goes to the spotlight, then the magnifier, the
    // board, the wall, and only then becomes Ctrl with plus or minus. Close goes to the board,
    // then the wall, then Alt+F4. A page key is different: the tool turns its page and the key is
    // sent as well.
    expectTable({
        {"up", handleMsgKeyEvent, R"({"keyCode":19})", {}, key("26")},
        {"down", handleMsgKeyEvent, R"({"keyCode":20})", {}, key("28")},
        {"left", handleMsgKeyEvent, R"({"keyCode":21})", {}, key("25")},
        {"right", handleMsgKeyEvent, R"({"keyCode":22})", {}, key("27")},
        {"volume up", handleMsgKeyEvent, R"({"keyCode":24})", {}, key("AF")},
        {"enter", handleMsgKeyEvent, R"({"keyCode":66})", {}, key("0D")},
        {"escape", handleMsgKeyEvent, R"({"keyCode":111})", {}, key("1B")},
        {"F5", handleMsgKeyEvent, R"({"keyCode":135})", {}, key("74")},
        {"page up with the board turns it and sends the key", handleMsgKeyEvent, R"({"keyCode":92})", both,
         with({"nextPage 0"}, key("21"))},
        {"page down with the photo wall", handleMsgKeyEvent, R"({"keyCode":93})", wall,
         with({"wallPage 1"}, key("22"))},
        {"page down alone", handleMsgKeyEvent, R"({"keyCode":93})", {}, key("22")},
        {"paste", handleMsgKeyEvent, R"({"keyCode":250})", {}, {"inject key+ 11, key+ 56, key- 11, key- 56"}},
        {"copy", handleMsgKeyEvent, R"({"keyCode":251})", {}, {"inject key+ 11, key+ 43, key- 11, key- 43"}},
        {"cut", handleMsgKeyEvent, R"({"keyCode":252})", {}, {"inject key+ 11, key+ 58, key- 11, key- 58"}},
        {"close with board and wall closes only the board", handleMsgKeyEvent, R"({"keyCode":253})", both,
         {post(UM_BOARD_IMAGE, 0, 0)}},
        {"close with the wall hides it", handleMsgKeyEvent, R"({"keyCode":253})", wall,
         {"wall " + std::to_string(UM_QUIT) + " 0 0"}},
        {"close alone is Alt+F4", handleMsgKeyEvent, R"({"keyCode":253})", {},
         {"inject key+ 12, key+ 73, key- 12, key- 73"}},
        {"zoom in with the spotlight", handleMsgKeyEvent, R"({"keyCode":254})", {.spotlight = true, .magnifier = true},
         {post(UM_SPOT_COMMAND, 4, 1)}},
        {"zoom out with the spotlight", handleMsgKeyEvent, R"({"keyCode":255})", {.spotlight = true},
         {post(UM_SPOT_COMMAND, 4, 0)}},
        {"zoom in with the magnifier", handleMsgKeyEvent, R"({"keyCode":254})", {.magnifier = true, .board = true},
         {"magnify 1"}},
        {"zoom out with the magnifier", handleMsgKeyEvent, R"({"keyCode":255})", {.magnifier = true}, {"magnify -1"}},
        {"zoom in with the board", handleMsgKeyEvent, R"({"keyCode":254})", both, {"imageZoom 1"}},
        {"zoom out with the wall", handleMsgKeyEvent, R"({"keyCode":255})", wall, {"wallZoomOut"}},
        {"zoom in with the wall", handleMsgKeyEvent, R"({"keyCode":254})", wall, {"wallZoomIn"}},
        {"zoom in alone", handleMsgKeyEvent, R"({"keyCode":254})", {}, {"inject key+ 11, key+ 6B, key- 11, key- 6B"}},
        {"zoom out alone", handleMsgKeyEvent, R"({"keyCode":255})", {}, {"inject key+ 11, key+ 6D, key- 11, key- 6D"}},
        {"unlisted code", handleMsgKeyEvent, R"({"keyCode":23})", {}, {}},
    });
}

// Here keyCode already is the Windows virtual key, so 65 is logged as hex 41, with no mapping as
// in the other key message. A number such as 1 is accepted for a modifier.
TEST(InputRouting, KeyEventEx)
{
    // Alt+F4 follows the same order of board, wall and real keys as the close key, even with shift
    // held. In combinations the modifiers are released before the key, the last one pressed first:
    // Ctrl, Alt, key down, then Alt, Ctrl, key up.
    expectTable({
        {"no modifier", handleMsgKeyEventEx, R"({"keyCode":65})", {}, {"inject key+ 41", "inject key- 41"}},
        {"shift", handleMsgKeyEventEx, R"({"keyCode":65,"shift":true})", {},
         {"inject key+ 10, key+ 41, key- 10, key- 41"}},
        {"ctrl", handleMsgKeyEventEx, R"({"keyCode":83,"ctrl":1})", {}, {"inject key+ 11, key+ 53, key- 11, key- 53"}},
        {"alt+F4 with the board", handleMsgKeyEventEx, R"({"keyCode":115,"alt":true})", {.photoWall = true, .board = true},
         {post(UM_BOARD_IMAGE, 0, 0)}},
        {"alt+F4 with the wall", handleMsgKeyEventEx, R"({"keyCode":115,"alt":true})", {.photoWall = true},
         {"wall " + std::to_string(UM_QUIT) + " 0 0"}},
        {"alt+F4 alone", handleMsgKeyEventEx, R"({"keyCode":115,"alt":true})", {},
         {"inject key+ 12, key+ 73, key- 12, key- 73"}},
        {"shift+alt+F4 is the close rule too", handleMsgKeyEventEx, R"({"keyCode":115,"alt":true,"shift":true})",
         {.board = true}, {post(UM_BOARD_IMAGE, 0, 0)}},
        {"ctrl+alt holds both", handleMsgKeyEventEx, R"({"keyCode":46,"ctrl":true,"alt":true})", {},
         {"inject key+ 11, key+ 12, key+ 2E, key- 12, key- 11, key- 2E"}},
    });
}

TEST(InputRouting, RotateTextAndVolume)
{
    // Degrees are sent in tenths with the sign turned, so 12.5 becomes -125. Expected texts are
    // UTF-8 bytes; a hex digit directly after a \x escape would be read as part of it. Text input
    // releases the key before Ctrl, each step in its own entry, unlike the paste shortcut. Volume
    // accepts both ends, 0 and 100, and ignores values outside without an error.
    expectTable({
        {"rotate with the board", handleMsgRotateEvent, R"({"degree":12.5})", {.board = true}, {"rotate -125"}},
        {"rotate without the board", handleMsgRotateEvent, R"({"degree":12.5})", {}, {}},
        {"edit text goes to the board, shown or not", handleMsgEditText, R"({"content":"\u4f60\u597d"})", {},
         {"inputText \xE4\xBD\xA0\xE5\xA5\xBD"}},
        {"input text: clipboard first, then Ctrl+V key by key", handleMsgInputText,
         R"({"text":"\u4e2d\u6587 ok"})", {},
         {"clipboard \xE4\xB8\xAD\xE6\x96\x87 ok", "inject key+ A2", "inject key+ 56", "inject key- 56",
          "inject key- A2"}},
        {"volume", handleMsgVolume, R"({"volume":35})", {}, {"volume 35"}},
        {"volume 0", handleMsgVolume, R"({"volume":0})", {}, {"volume 0"}},
        {"volume 100", handleMsgVolume, R"({"volume":100})", {}, {"volume 100"}},
        {"volume above 100 is ignored", handleMsgVolume, R"({"volume":150})", {}, {}},
        {"volume below 0 is ignored", handleMsgVolume, R"({"volume":-1})", {}, {}},
    });
}

// A Ctrl+V after a failed clipboard write would paste whatever the clipboard held before. The
// function therefore has to return 0 and leave the attempt as the only entry.
TEST(InputRouting, ClipboardFailureSendsNoPaste)
{
    RecordingContext context;
    context.clipboardWorks = false;
    EXPECT_EQ(pasteTextViaClipboard(context, "x"), 0);
    EXPECT_EQ(context.log, (std::vector<std::string> {"clipboard x"}));
}

TEST(InputRouting, WrongFieldTypesDoNothingAndNameTheField)
{
    // Types are strict: the string "12" is not converted to a number, nor "true" to a flag. The
    // volume 3000000000 does not fit a 32-bit int, so it is a field error, whereas 150 in the
    // volume table fits and is merely ignored. The last row is not an object at all.
    const std::pair<Handler, const char*> cases[] = {
        {handleMsgMouseEvent, R"({"action":1,"dx":"12","dy":3})"},
        {handleMsgMouseEvent, R"({"action":"1","dx":12,"dy":3})"},
        {handleMsgMotionEvent, R"({"action":0,"absolute":"yes","dx":1,"dy":1})"},
        {handleMsgKeyEvent, R"({"keyCode":[19]})"},
        {handleMsgKeyEventEx, R"({"keyCode":65,"shift":"true"})"},
        {handleMsgRotateEvent, R"({"degree":"90"})"},
        {handleMsgEditText, R"({"content":5})"},
        {handleMsgInputText, R"({"text":{"a":1}})"},
        {handleMsgVolume, R"({"volume":3000000000})"},
        {handleMsgVolume, R"([35])"},
    };
    for (auto [handler, json] : cases) {
        std::optional<FieldError> error;
        // The empty log shows that fields are checked before anything is injected; a valid action
        // next to a bad dx must not cause half a click. The JSON text doubles as the row's name.
        EXPECT_TRUE(run({json, handler, json, {}, {}}, &error).empty()) << json;
        EXPECT_TRUE(error) << json;
    }
    std::optional<FieldError> error;
    // Repeats the first row to check which field is reported: the wrong dx, not the valid action
    // or dy beside it.
    run({"", handleMsgMouseEvent, R"({"action":1,"dx":"12","dy":3})", {}, {}}, &error);
    EXPECT_EQ(error->field, "dx");
}

// Both offsets travel in one message parameter as signed 16-bit halves. A negative half must
// neither spill into the other nor lose its sign when unpacked.
TEST(SpotMove, HalvesSurviveEverySign)
{
    // Covers mixed signs, both negative, zero beside a negative, and both ends of the 16-bit range
    // in either position.
    const std::pair<int, int> cases[] = {{3, -2}, {-3, 2}, {-1, -1}, {0, -1}, {32767, -32768}, {-32768, 32767}};
    for (auto [dx, dy] : cases) {
        SpotMove m = unpackSpotMove(packSpotMove(dx, dy));
        EXPECT_EQ(m.dx, dx);
        EXPECT_EQ(m.dy, dy);
    }
    // Values outside the range are clamped, not wrapped. Wrapping would turn 40000 into -25536 and
    // send a fast move in the opposite direction.
    SpotMove saturated = unpackSpotMove(packSpotMove(40000, -40000));
    EXPECT_EQ(saturated.dx, 32767);
    EXPECT_EQ(saturated.dy, -32768);
}
