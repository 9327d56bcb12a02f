#pragma once
// UTF-8 to the wide characters of the library's C interface (UTF-32 on Linux).
#include <cstddef>
#include <string_view>

namespace wifryn {

// Decodes `utf8` into `out`, at most capacity - 1 characters, always
// terminated (capacity > 0). Malformed bytes become U+FFFD. Returns the number
// of characters written without the terminator.
size_t utf8ToWide(std::string_view utf8, wchar_t* out, size_t capacity);

}  // namespace wifryn
