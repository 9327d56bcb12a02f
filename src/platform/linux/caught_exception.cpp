#include "platform/caught_exception.h"

#include "platform/logger.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>

namespace {

// The handled exception's type, demangled ("std::bad_alloc"); "an unknown
// type" where the runtime cannot say.
std::string currentTypeName()
{
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type)
        return "an unknown type";
    int status = 0;
    char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string name = status == 0 && readable ? readable : type->name();
    std::free(readable);
    return name;
}

// True the first time for this place and type.
bool firstOfItsKind(const char* where, const std::string& type)
{
    static std::mutex lock;
    static std::set<std::pair<std::string, std::string>> logged;
    std::lock_guard<std::mutex> locker(lock);
    return logged.emplace(where, type).second;
}

} // namespace

void logCaughtException(const char* where) noexcept
{
    try {
        const std::string type = currentTypeName();
        if (!firstOfItsKind(where, type))
            return;
        try {
            throw;
        } catch (const std::exception& e) {
            logout("%s: caught %s: %s (logged once)", where, type.c_str(), e.what());
        } catch (...) {
            logout("%s: caught %s (logged once)", where, type.c_str());
        }
    } catch (...) {
        // Out of memory while logging: the line is lost, nothing escapes.
    }
}
