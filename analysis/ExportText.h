// The field texts the whole-volume exports share: times, flags, escapes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Unix seconds of an NTFS time (100 ns since 1601), rounded down.
std::int64_t UnixSeconds(std::int64_t ntfsTime);
// ISO 8601 UTC ("2024-01-01T12:00:00Z", with seven decimals when the time has
// a fraction; "+30828-..." past the year 9999); nothing for 0 (not set) or a
// time before 1601.
void AppendIsoTime(std::int64_t ntfsTime, std::string &out);
// The attribute bits as letters in a fixed order ("RHSDATPLCOIE").
void AppendFlagLetters(std::uint32_t flags, std::string &out);
void AppendHex32(std::uint32_t value, std::string &out);
void AppendDecimal(std::int64_t value, std::string &out);
// A CSV field: quoted, with quotes doubled, when it holds a comma, quote, CR or LF.
void AppendCsvField(std::string_view text, std::string &out);
// A CSV field of a name or path (AppendNameText's escapes applied). One that
// starts with '=', '+', '-', '@', tab or CR, which a spreadsheet would take
// for a formula, is quoted with an apostrophe in front ("'=1+2").
void AppendCsvName(std::string_view text, std::string &out);
// A JSON string with its quotes. What ncdu's own export escapes ('"', '\\',
// control characters and DEL; ncdu stops reading at a DEL written as it is)
// is escaped, control characters and DEL as "\u007f"; an unpaired surrogate
// (kept by platform::AppendWtf8) as "\udc80", which ncdu keeps as it is.
void AppendJsonString(std::string_view text, std::string &out);
// The same for a name, but for a NUL: ncdu ends a name at one (and stops
// reading at a name that starts with one), so it is written as the text
// "\u0000" (JSON "\\u0000"), and a backslash before a 'u' as "\u005C": every
// "\u" a reader sees in a name is an escape. ('/', the other texts' escape,
// would split a directory's name in gdu.)
void AppendJsonName(std::string_view text, std::string &out);

// Names and paths as the export walk gives them (platform::AppendWtf8: a NUL
// and an unpaired surrogate kept), for formats whose text is valid UTF-8
// without NULs: such a unit becomes "/u" and four hex digits ("/u0000",
// "/uDC80"), and so does '/' ("/u002F"), which no NTFS name holds. A name a
// sound volume holds stays as it is, and every text reads back to its units.
bool NeedsNameEscapes(std::string_view text);
// The bytes where NeedsNameEscapes looks further (a NUL, '/', the first byte
// of a surrogate or of U+D000..U+D7FF): a text without one needs no escape.
inline bool MayNeedNameEscape(char c) { return c == '\0' || c == '/' || c == '\xED'; }
void AppendNameText(std::string_view text, std::string &out);
