/*
 * Turns JSON values into C++ types in two layers. File-local converters decide by the value's JSON
 * type, test the range where the target needs it and report only success or failure. The reader's
 * methods look a member up through field(), convert it and record a failure through fail(). A
 * failed read yields a zero or empty value instead of stopping, so a caller can read a whole
 * message in a row and test ok() once at the end.
 */
#include "hub/protocol/field_reader.h"

#include <cmath>
#include <limits>

namespace {

// 2^63 is exact as a double, while the largest int64_t, 2^63 - 1, is not and would round up to it.
// The upper test against this constant is therefore a strict "less than".
constexpr double kTwoTo63 = 9223372036854775808.0;

bool toInt64(const Json::Value& v, int64_t& out)
{
    switch (v.type()) {
    case Json::nullValue:
        out = 0;
        return true;
    case Json::intValue:
        out = v.asInt64();
        return true;
    case Json::uintValue:
        // Compared while still unsigned: after the cast, 9223372036854775808 would appear as a
        // negative number.
        if (v.asLargestUInt() > uint64_t(std::numeric_limits<int64_t>::max()))
            return false;
        out = static_cast<int64_t>(v.asLargestUInt());
        return true;
    case Json::realValue: {
        double d = v.asDouble();
        // Written as a negated "in range" so that NaN, for which both comparisons are false, is
        // refused as well. Casting a real outside the range would be undefined behaviour.
        if (!(d >= -kTwoTo63 && d < kTwoTo63))
            return false;
        out = static_cast<int64_t>(d);
        return true;
    }
    case Json::booleanValue:
        out = v.asBool() ? 1 : 0;
        return true;
    default:
        return false;
    }
}

bool toInt32(const Json::Value& v, int32_t& out)
{
    if (v.type() == Json::realValue) {
        // The range test is on the real itself, before truncation.
        double d = v.asDouble();
        // Both limits are exact as doubles, so the range is closed at both ends. 2147483647.5 is
        // refused even though its truncated value would fit.
        if (!(d >= double(std::numeric_limits<int32_t>::min()) && d <= double(std::numeric_limits<int32_t>::max())))
            return false;
        out = static_cast<int32_t>(d);
        return true;
    }
    // The remaining types share the 64-bit rules and are then narrowed. The "or" chain looks at
    // wide only after toInt64 has succeeded.
    int64_t wide = 0;
    if (!toInt64(v, wide) || wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max())
        return false;
    out = static_cast<int32_t>(wide);
    return true;
}

bool toReal(const Json::Value& v, double& out)
{
    switch (v.type()) {
    case Json::nullValue:
        out = 0;
        return true;
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
        // Integers beyond 2^53 can lose their last digits here: 9007199254740993 reads as
        // 9007199254740992.
        out = v.asDouble();
        return true;
    case Json::booleanValue:
        out = v.asBool() ? 1 : 0;
        return true;
    default:
        return false;
    }
}

bool toBool(const Json::Value& v, bool& out)
{
    switch (v.type()) {
    case Json::nullValue:
        out = false;
        return true;
    case Json::booleanValue:
        out = v.asBool();
        return true;
    case Json::intValue:
        out = v.asInt64() != 0;
        return true;
    case Json::uintValue:
        out = v.asUInt64() != 0;
        return true;
    case Json::realValue:
        // The real is compared as it is, not truncated first, so 0.5 gives true.
        out = v.asDouble() != 0.0;
        return true;
    default:
        return false;
    }
}

bool toString(const Json::Value& v, std::string& out)
{
    switch (v.type()) {
    case Json::nullValue:
        out.clear();
        return true;
    case Json::stringValue:
        out = v.asString();
        return true;
    case Json::booleanValue:
        out = v.asBool() ? "true" : "false";
        return true;
    default:
        return false;
    }
}

}  // namespace

int32_t roundCoordinate(double value)
{
    // Must come first: NaN compares false with both limits below and would otherwise reach the
    // cast to int32_t, which is undefined for it.
    if (std::isnan(value))
        return 0;
    constexpr double lowest = std::numeric_limits<int32_t>::min();
    constexpr double highest = std::numeric_limits<int32_t>::max();
    if (value <= lowest)
        return std::numeric_limits<int32_t>::min();
    if (value >= highest)
        return std::numeric_limits<int32_t>::max();
    // For 2.5 the difference is 0.5 and whole goes from 2 to 3. For -1.7 whole is -1 and the
    // difference -0.7, so negative values are never raised. The value is below 2147483647 here, so
    // adding 1 cannot pass the limit.
    double whole = std::trunc(value);
    if (value - whole >= 0.5)
        whole += 1;
    return static_cast<int32_t>(whole);
}

bool FieldReader::has(const char* name) const
{
    // JsonCpp's isMember is meant for objects, hence the type test before it. A member that is
    // explicitly null counts as present here, although reading it gives the same value as an
    // absent one.
    return message_.isObject() && message_.isMember(name);
}

const Json::Value& FieldReader::field(const char* name)
{
    // The const lookup returns JsonCpp's shared null for an absent name and inserts nothing. A
    // message that is itself null reads like an empty object, without an error.
    if (message_.isObject())
        return message_[name];
    if (!message_.isNull())
        fail(name, "a field of an object message");
    return Json::Value::nullSingleton();
}

void FieldReader::fail(std::string name, const char* expected)
{
    // Later failures leave the stored one untouched, so the order of the reads decides which field
    // is reported.
    if (!error_)
        error_ = FieldError {std::move(name), expected};
}

int32_t FieldReader::readInt(const char* name)
{
    int32_t out = 0;
    // When the message is not an object, field() has already recorded the error and returns null,
    // which converts to 0 without trouble. A returned 0 therefore says nothing by itself; ok()
    // does.
    if (!toInt32(field(name), out)) {
        fail(name, "a 32-bit integer");
        return 0;
    }
    return out;
}

int64_t FieldReader::readInt64(const char* name)
{
    int64_t out = 0;
    if (!toInt64(field(name), out)) {
        fail(name, "a 64-bit integer");
        return 0;
    }
    return out;
}

double FieldReader::readReal(const char* name)
{
    double out = 0;
    if (!toReal(field(name), out)) {
        fail(name, "a number");
        return 0;
    }
    return out;
}

int32_t FieldReader::readCoordinate(const char* name)
{
    // A real beyond the 32-bit range saturates here and records no error, unlike in readInt. A
    // wrong type is recorded by readReal, whose 0 then rounds to 0.
    return roundCoordinate(readReal(name));
}

bool FieldReader::readBool(const char* name)
{
    bool out = false;
    if (!toBool(field(name), out)) {
        fail(name, "a boolean");
        return false;
    }
    return out;
}

std::string FieldReader::readString(const char* name)
{
    std::string out;
    if (!toString(field(name), out)) {
        fail(name, "a string");
        return {};
    }
    return out;
}

std::vector<double> FieldReader::readRealList(const char* name)
{
    const Json::Value& list = field(name);
    std::vector<double> out;
    if (list.isNull())
        return out;
    if (!list.isArray()) {
        fail(name, "an array of numbers");
        return out;
    }
    out.reserve(list.size());
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        double d = 0;
        // A null element becomes 0 and keeps its place, so indexes still match the client's array.
        // One element of a wrong type discards the whole list, not just that element.
        if (!toReal(list[i], d)) {
            fail(std::string(name) + "[" + std::to_string(i) + "]", "a number");
            return {};
        }
        out.push_back(d);
    }
    return out;
}

std::vector<std::string> FieldReader::readStringList(const char* name)
{
    const Json::Value& list = field(name);
    std::vector<std::string> out;
    if (list.isNull())
        return out;
    if (!list.isArray()) {
        fail(name, "an array of strings");
        return out;
    }
    out.reserve(list.size());
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        std::string s;
        // Null elements stay in the list as empty strings; a wrong type empties the result, as in
        // readRealList.
        if (!toString(list[i], s)) {
            fail(std::string(name) + "[" + std::to_string(i) + "]", "a string");
            return {};
        }
        out.push_back(std::move(s));
    }
    return out;
}
