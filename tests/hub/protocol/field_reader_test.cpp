// The field reader's conversion table, rounding rule and error reporting.
#include "hub/protocol/field_reader.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <cmath>
#include <sstream>

namespace {

// A parse failure is recorded with the text and the parser's message but does not end the test;
// the caller goes on with whatever value is left. The default builder accepts a bare value at the
// top, which the test of non-object messages relies on for 5 and "MsgVolume".
Json::Value parse(const std::string& text)
{
    Json::Value v;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &v, &errors)) << text << errors;
    return v;
}

enum class As { Int, Int64, Real, Bool, String };

// The json text is pasted unchanged into an object, so a string value brings its own escaped
// quotes. Where ok is false, expected holds the zero of the type (0, false or empty), since a
// refused read still returns a value.
struct Case {
    const char* json;  // the value of field "f"
    As as;
    bool ok;
    const char* expected;  // the value read, as text
};

// Reads "f" with the one method the case names and turns the result into text, so a single table
// column can hold every type. Reals go through a stream because std::to_string would print 2.5 as
// 2.500000.
std::string readAs(FieldReader& r, As as)
{
    switch (as) {
    case As::Int: return std::to_string(r.readInt("f"));
    case As::Int64: return std::to_string(r.readInt64("f"));
    case As::Real: {
        std::ostringstream s;
        s << r.readReal("f");
        return s.str();
    }
    case As::Bool: return r.readBool("f") ? "true" : "false";
    case As::String: return r.readString("f");
    }
    // Every enumerator returns above; this serves only a value outside the enum.
    return {};
}

}  // namespace

TEST(FieldReader, ConversionTable)
{
    const Case cases[] = {
        // integers: integers, reals truncated, booleans, null; not strings, arrays, objects, out of range
        {"7", As::Int, true, "7"},
        {"-2.9", As::Int, true, "-2"},
        {"2.9", As::Int, true, "2"},
        {"true", As::Int, true, "1"},
        {"null", As::Int, true, "0"},
        {"\"5\"", As::Int, false, "0"},
        {"[1]", As::Int, false, "0"},
        {"{}", As::Int, false, "0"},
        {"2147483647", As::Int, true, "2147483647"},
        {"-2147483648", As::Int, true, "-2147483648"},
        {"2147483648", As::Int, false, "0"},
        {"-2147483649", As::Int, false, "0"},
        {"3e9", As::Int, false, "0"},
        // a real is range-checked before truncation: just past either end is refused
        {"2147483647.5", As::Int, false, "0"},
        {"-2147483648.5", As::Int, false, "0"},
        {"2147483647.0", As::Int, true, "2147483647"},
        {"-2147483647.9", As::Int, true, "-2147483647"},
        {"2147483648", As::Int64, true, "2147483648"},
        {"9223372036854775807", As::Int64, true, "9223372036854775807"},
        {"9223372036854775808", As::Int64, false, "0"},
        {"1e19", As::Int64, false, "0"},
        {"\"1\"", As::Int64, false, "0"},
        // reals: numbers, booleans, null
        {"2.5", As::Real, true, "2.5"},
        {"3", As::Real, true, "3"},
        {"false", As::Real, true, "0"},
        {"null", As::Real, true, "0"},
        {"\"2.5\"", As::Real, false, "0"},
        {"{}", As::Real, false, "0"},
        // booleans: booleans, numbers (non-zero true), null
        {"true", As::Bool, true, "true"},
        {"0.5", As::Bool, true, "true"},
        {"0", As::Bool, true, "false"},
        {"null", As::Bool, true, "false"},
        {"\"true\"", As::Bool, false, "false"},
        {"[]", As::Bool, false, "false"},
        // strings: strings, booleans as words, null; a number is a wrong type
        {"\"\\u4e2d\"", As::String, true, "\xE4\xB8\xAD"},
        {"true", As::String, true, "true"},
        {"null", As::String, true, ""},
        {"5", As::String, false, ""},
        {"2.7", As::String, false, ""},
        {"[\"a\"]", As::String, false, ""},
    };
    for (const Case& c : cases) {
        Json::Value message = parse(std::string("{\"f\":") + c.json + "}");
        // A reader keeps its first error, so each case needs a fresh one, or one refused value
        // would make every later case fail.
        FieldReader reader(message);
        EXPECT_EQ(readAs(reader, c.as), c.expected) << c.json;
        EXPECT_EQ(reader.ok(), c.ok) << c.json;
        if (!c.ok) {
            // Ends the test here if no error is held, because the next line dereferences it.
            ASSERT_TRUE(reader.error());
            EXPECT_EQ(reader.error()->field, "f");
        }
    }
}

TEST(FieldReader, AbsentFieldsReadAsNullAndPresenceIsTested)
{
    Json::Value message = parse(R"({"anim": null})");
    FieldReader reader(message);
    // has() tells an absent field from one that is present and null, while the read methods treat
    // both alike: zero, false or empty, and no error.
    EXPECT_FALSE(reader.has("pixelFormat"));
    EXPECT_TRUE(reader.has("anim"));
    EXPECT_EQ(reader.readInt("pixelFormat"), 0);
    EXPECT_FALSE(reader.readBool("absolute"));
    EXPECT_EQ(reader.readString("url"), "");
    EXPECT_TRUE(reader.readRealList("pointList").empty());
    EXPECT_TRUE(reader.ok());
}

TEST(FieldReader, KeepsTheFirstWrongFieldAndReadsOnWithZeros)
{
    Json::Value message = parse(R"({"action": 1, "dx": "12", "dy": {}, "absolute": true})");
    FieldReader reader(message);
    EXPECT_EQ(reader.readInt("action"), 1);
    // Both "dx" (a string) and "dy" (an object) are refused. The second refusal must not replace
    // the first, and "absolute" after them is still read with its real value.
    EXPECT_EQ(reader.readCoordinate("dx"), 0);
    EXPECT_EQ(reader.readCoordinate("dy"), 0);
    EXPECT_TRUE(reader.readBool("absolute"));
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error()->field, "dx");
}

TEST(FieldReader, MessageThatIsNotAnObject)
{
    // These texts are valid JSON but not objects. Asking for a field must neither throw nor find
    // anything, and the reader must report an error once a read has been made.
    for (const char* text : {"5", "[]", "\"MsgVolume\""}) {
        Json::Value message = parse(text);
        FieldReader reader(message);
        EXPECT_FALSE(reader.has("volume"));
        EXPECT_EQ(reader.readInt("volume"), 0);
        EXPECT_FALSE(reader.ok()) << text;
    }
    // A null message, unlike 5 or [], counts as one with no fields: the read gives zero and no
    // error.
    Json::Value null;
    FieldReader reader(null);
    EXPECT_EQ(reader.readInt("volume"), 0);
    EXPECT_TRUE(reader.ok());
}

TEST(FieldReader, Lists)
{
    Json::Value message = parse(R"({"pointList": [1, 2.5, true, null], "urls": ["a", false], "bad": [1, "x"],
                                    "notList": 3})");
    FieldReader reader(message);
    // Elements convert by the same rules as single fields: true becomes 1 and null 0 among reals,
    // and false becomes the word "false" among strings.
    EXPECT_EQ(reader.readRealList("pointList"), (std::vector<double> {1, 2.5, 1, 0}));
    EXPECT_EQ(reader.readStringList("urls"), (std::vector<std::string> {"a", "false"}));
    EXPECT_TRUE(reader.ok());
    // One wrong element empties the whole list, so the valid 1 before it is dropped too. The error
    // names the element counted from zero: "x" is the second, hence bad[1].
    EXPECT_TRUE(reader.readRealList("bad").empty());
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error()->field, "bad[1]");

    // The first reader already holds the error for bad[1], so a new one is needed to see this one.
    // A lone 3 is not taken as a list of one, and the error carries no index because the field
    // itself is wrong.
    FieldReader second(message);
    second.readStringList("notList");
    EXPECT_EQ(second.error()->field, "notList");
}

TEST(FieldReader, RoundCoordinate)
{
    // The expected values follow from adding 0.5 and cutting toward zero: 2.49 gives 2.99 and so
    // 2, -1.7 gives -1.2 and so -1, -0.6 gives -0.1 and so 0. Negative values are therefore not
    // rounded to the nearest. Results beyond 32 bits stop at the nearer end, and NaN becomes 0.
    const std::pair<double, int32_t> cases[] = {
        {2.5, 3}, {2.49, 2}, {0.5, 1}, {-1.7, -1}, {-0.4, 0}, {-2.5, -2}, {-0.6, 0}, {300, 300},
        {1919.0, 1919}, {1e300, 2147483647}, {-1e300, -2147483647 - 1}, {2147483646.7, 2147483647},
        {std::nan(""), 0},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(roundCoordinate(in), out) << in;
}
