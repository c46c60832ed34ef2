#include "ExportText.h"

#include <charconv>

namespace {

// 100 ns units from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpoch = 116444736000000000;
constexpr std::int64_t kTicksPerSecond = 10000000;

void AppendDigits(std::int64_t value, int width, std::string &out) {
    char buf[24];
    for (int k = width - 1; k >= 0; --k) {
        buf[k] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(buf, static_cast<std::size_t>(width));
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
    AppendDigits(y, 4, out); // years 1601 to 30828
    out.push_back('-');
    AppendDigits(m, 2, out);
    out.push_back('-');
    AppendDigits(d, 2, out);
    out.push_back('T');
    AppendDigits(rest / 3600, 2, out);
    out.push_back(':');
    AppendDigits(rest / 60 % 60, 2, out);
    out.push_back(':');
    AppendDigits(rest % 60, 2, out);
    if (fraction != 0) {
        out.push_back('.');
        AppendDigits(fraction, 7, out);
    }
    out.push_back('Z');
}

void AppendFlagLetters(std::uint32_t flags, std::string &out) {
    static constexpr struct {
        std::uint32_t Bit;
        char Letter;
    } kLetters[] = {{0x1, 'R'},   {0x2, 'H'},   {0x4, 'S'},   {0x10, 'D'},   {0x20, 'A'},   {0x100, 'T'},
                    {0x200, 'P'}, {0x400, 'L'}, {0x800, 'C'}, {0x1000, 'O'}, {0x2000, 'I'}, {0x4000, 'E'}};
    for (const auto &l : kLetters)
        if (flags & l.Bit) out.push_back(l.Letter);
}

void AppendHex32(std::uint32_t value, std::string &out) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

void AppendDecimal(std::int64_t value, std::string &out) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void AppendCsvField(std::string_view text, std::string &out) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(text);
        return;
    }
    out.push_back('"');
    for (char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

void AppendJsonString(std::string_view text, std::string &out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20) {
            out.append("\\u00");
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}
