#pragma once
// Typed reading of the fields of a client message (a parsed JSON object).
//
// Conversions: an integer field takes integers, reals (truncated toward
// zero), booleans and null (0); a real field takes numbers, booleans and
// null; a boolean field takes booleans, numbers (non-zero is true) and null
// (false); a string field takes strings, booleans ("true", "false") and null
// (empty). An absent field reads as null. Anything else -- an object or an
// array where a value is read, a string where a number or a boolean is read,
// a number where a string is read, a number outside the target's range -- is
// a wrong type: the read returns the zero value and the reader keeps the
// first such field as its error, which makes the message one to drop while
// the connection stays open.
//
// Threads: one reader belongs to one thread; the message must outlive it.
#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct FieldError {
    std::string field;     // the field's name ("pointList[3]" for an element)
    std::string expected;  // what the field should have been
};

// Rounds a client coordinate: truncate toward zero, then add 1 when the
// dropped fraction is at least 0.5 (2.5 gives 3, -1.7 gives -1, -0.4 gives
// 0). Values beyond the 32-bit range saturate; NaN gives 0.
int32_t roundCoordinate(double value);

class FieldReader {
public:
    explicit FieldReader(const Json::Value& message) : message_(message) {}

    // Presence test for the fields whose absence selects a default.
    bool has(const char* name) const;

    int32_t readInt(const char* name);
    int64_t readInt64(const char* name);
    double readReal(const char* name);
    // A real rounded by roundCoordinate.
    int32_t readCoordinate(const char* name);
    bool readBool(const char* name);
    std::string readString(const char* name);
    // Arrays: absent or null give an empty list; each element follows the
    // element type's rule.
    std::vector<double> readRealList(const char* name);
    std::vector<std::string> readStringList(const char* name);

    bool ok() const { return !error_; }
    const std::optional<FieldError>& error() const { return error_; }

private:
    // The field's value (null when absent); null and an error when the
    // message itself is not an object.
    const Json::Value& field(const char* name);
    void fail(std::string name, const char* expected);

    const Json::Value& message_;
    std::optional<FieldError> error_;
};
