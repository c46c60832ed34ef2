// UTF-16 (as stored on the volume) to the UTF-8 the program shows and writes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Appends the UTF-8 form of s to out; unpaired surrogates become U+FFFD.
void AppendUtf8(std::u16string_view s, std::string &out);
// The same, but losing nothing: an unpaired surrogate is encoded as any
// other unit below U+10000 (three bytes, ED A0..BF xx), which valid UTF-8
// never holds. The whole-volume exports write such a unit each in the
// escape of its format (see ExportText.h).
void AppendWtf8(std::u16string_view s, std::string &out);
inline std::string ToUtf8(std::u16string_view s) {
    std::string out;
    AppendUtf8(s, out);
    return out;
}
std::u16string FromUtf8(std::string_view s);

} // namespace platform
