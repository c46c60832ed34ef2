// Names and other outside text inside one line of a message.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// text with every control character (C0 and DEL, and C1 written in UTF-8) and
// every byte that is not part of valid UTF-8 as a visible escape: \t, \n, \r
// or \xHH per byte. A name then cannot split its message's line or send the
// terminal commands; spaces and letters of every script stay as they are.
std::string QuoteControls(std::string_view text);

} // namespace platform
