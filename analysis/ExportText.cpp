#include "ExportText.h"

#include <charconv>
#include <iterator>

namespace {

// 100 ns units from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpoch = 116444736000000000;
constexpr std::int64_t kTicksPerSecond = 10000000;

// Writes value as width digits, zeros in front, and answers the end.
char *PutDigits(std::int64_t value, int width, char *at) {
    for (int k = width - 1; k >= 0; --k) {
        at[k] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + width;
}

// The civil date of a day count from 1970-01-01 (proleptic Gregorian).
void CivilFromDays(std::int64_t z, std::int64_t &y, int &m, int &d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

} // namespace

std::int64_t UnixSeconds(std::int64_t ntfsTime) {
    const std::int64_t t = ntfsTime - kUnixEpoch;
    return t >= 0 ? t / kTicksPerSecond : -((-t + kTicksPerSecond - 1) / kTicksPerSecond);
}

void AppendIsoTime(std::int64_t ntfsTime, std::string &out) {
    if (ntfsTime <= 0) return;
    const std::int64_t seconds = UnixSeconds(ntfsTime);
    const std::int64_t fraction = ntfsTime - (seconds * kTicksPerSecond + kUnixEpoch);
    std::int64_t days = seconds / 86400, rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    std::int64_t y;
    int m, d;
    CivilFromDays(days, y, m, d);
    // Laid out in place and appended once: exports write four per row.
    char buf[32];
    char *at = buf;
    // Years past 9999 (NTFS reaches 30828) take ISO 8601's expanded form.
    if (y > 9999) *at++ = '+';
    at = PutDigits(y, y > 9999 ? 5 : 4, at);
    *at++ = '-';
    at = PutDigits(m, 2, at);
    *at++ = '-';
    at = PutDigits(d, 2, at);
    *at++ = 'T';
    at = PutDigits(rest / 3600, 2, at);
    *at++ = ':';
    at = PutDigits(rest / 60 % 60, 2, at);
    *at++ = ':';
    at = PutDigits(rest % 60, 2, at);
    if (fraction != 0) {
        *at++ = '.';
        at = PutDigits(fraction, 7, at);
    }
    *at++ = 'Z';
    out.append(buf, at);
}

void AppendFlagLetters(std::uint32_t flags, std::string &out) {
    static constexpr struct {
        std::uint32_t Bit;
        char Letter;
    } kLetters[] = {{0x1, 'R'},   {0x2, 'H'},   {0x4, 'S'},   {0x10, 'D'},   {0x20, 'A'},   {0x100, 'T'},
                    {0x200, 'P'}, {0x400, 'L'}, {0x800, 'C'}, {0x1000, 'O'}, {0x2000, 'I'}, {0x4000, 'E'}};
    char buf[std::size(kLetters)];
    std::size_t n = 0;
    for (const auto &l : kLetters)
        if (flags & l.Bit) buf[n++] = l.Letter;
    out.append(buf, n);
}

void AppendHex32(std::uint32_t value, std::string &out) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char buf[8];
    for (int k = 7; k >= 0; --k, value >>= 4) buf[k] = kDigits[value & 0xF];
    out.append(buf, sizeof buf);
}

void AppendDecimal(std::int64_t value, std::string &out) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF", kLowerHex[] = "0123456789abcdef";

// The byte starts a surrogate as platform::AppendWtf8 encodes it.
bool SurrogateAt(std::string_view text, std::size_t k) {
    return static_cast<unsigned char>(text[k]) == 0xED && k + 2 < text.size() &&
           static_cast<unsigned char>(text[k + 1]) >= 0xA0;
}

// The unit of the three bytes at k.
unsigned SurrogateUnit(std::string_view text, std::size_t k) {
    return 0xD000u | ((static_cast<unsigned char>(text[k + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(text[k + 2]) & 0x3Fu);
}

void AppendUnitEscape(const char *prefix, unsigned unit, const char *hex, std::string &out) {
    out.append(prefix);
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(unit >> shift) & 0xF]);
}

// The CSV field; name: a name or path cell, escaped (when escapes is set)
// and guarded against formulas.
void AppendCsv(std::string_view text, bool name, bool escapes, std::string &out);

void AppendEscapedCsv(std::string_view text, std::string &out) {
    thread_local std::string escaped;
    escaped.clear();
    AppendNameText(text, escaped);
    AppendCsv(escaped, true, false, out);
}

void AppendCsv(std::string_view text, bool name, bool escapes, std::string &out) {
    // One pass over the bytes: most fields need no quotes, and names no escapes.
    bool quote = false, odd = false;
    for (char c : text) {
        quote |= c == ',' || c == '"' || c == '\r' || c == '\n';
        odd |= MayNeedNameEscape(c);
    }
    if (escapes && odd && NeedsNameEscapes(text)) return AppendEscapedCsv(text, out);
    const bool formula = name && !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
    if (!quote && !formula) {
        out.append(text);
        return;
    }
    out.push_back('"');
    if (formula) out.push_back('\'');
    for (char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

} // namespace

bool NeedsNameEscapes(std::string_view text) {
    for (std::size_t k = 0; k < text.size(); ++k)
        if (MayNeedNameEscape(text[k]) && (text[k] != '\xED' || SurrogateAt(text, k))) return true;
    return false;
}

void AppendNameText(std::string_view text, std::string &out) {
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '\0' || text[k] == '/') {
            AppendUnitEscape("/u", static_cast<unsigned char>(text[k]), kUpperHex, out);
        } else if (SurrogateAt(text, k)) {
            AppendUnitEscape("/u", SurrogateUnit(text, k), kUpperHex, out);
            k += 2;
        } else {
            out.push_back(text[k]);
        }
    }
}

void AppendCsvName(std::string_view text, std::string &out) { AppendCsv(text, true, true, out); }

void AppendCsvField(std::string_view text, std::string &out) { AppendCsv(text, false, false, out); }

namespace {

void AppendJson(std::string_view text, bool name, std::string &out) {
    out.push_back('"');
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        const unsigned char u = static_cast<unsigned char>(c);
        if (name && (u == 0 || (c == '\\' && k + 1 < text.size() && text[k + 1] == 'u'))) {
            AppendUnitEscape("\\\\u", u, kUpperHex, out);
        } else if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20 || u == 0x7F) {
            AppendUnitEscape("\\u", u, kLowerHex, out);
        } else if (u == 0xED && SurrogateAt(text, k)) {
            AppendUnitEscape("\\u", SurrogateUnit(text, k), kLowerHex, out);
            k += 2;
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

} // namespace

void AppendJsonString(std::string_view text, std::string &out) { AppendJson(text, false, out); }

void AppendJsonName(std::string_view text, std::string &out) { AppendJson(text, true, out); }
