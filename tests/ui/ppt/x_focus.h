#pragma once
// What has the keyboard on the X display (DISPLAY), for tests that type
// into the slide show.
#include <string>

namespace ppt_test {

// The title of the window with the input focus, or of its nearest named
// ancestor; "" for none.
std::string focusTitle();

}  // namespace ppt_test
