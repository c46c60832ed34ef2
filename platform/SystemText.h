// Texts between the program (UTF-8, C library error texts) and the Windows
// calls (UTF-16, Windows error codes). Windows only.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// UTF-8 to the UTF-16 the wide calls take.
std::wstring WidePath(const std::string &utf8);
std::string NarrowText(const std::wstring &wide);
// The reason for a Windows error code, in the words the C library uses for
// the same failure where there is one (so a message reads the same on every
// system), else the system's own text.
std::string ErrorText(std::uint32_t code);

} // namespace platform
