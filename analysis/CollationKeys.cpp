/*
 * Turns a text into bytes that sort as the locale would sort the text, appended to a buffer the
 * caller may fill with many keys. The constructor settles the mode: no collator gives the text
 * itself as key, or an empty key after a failure, and otherwise ICU makes it. Both Append
 * overloads convert to the encoding that mode needs and hand over to the other.
 */
#include "CollationKeys.h"

#include "platform/Utf.h"

#include <QLocale>

#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <algorithm>

TCollationKeys::TCollationKeys(const QLocale &locale) {
    if (locale.language() == QLocale::C) return;
    std::string name = locale.bcp47Name().toStdString();
    // ICU separates the parts of a locale name with underscores: "en-GB" becomes "en_GB".
    std::replace(name.begin(), name.end(), '-', '_');
    UErrorCode status = U_ZERO_ERROR;
    Collator = ucol_open(name.c_str(), &status);
    if (U_FAILURE(status)) {
        Collator = nullptr;
        Failed = true;
        return;
    }
    ucol_setAttribute(Collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    ucol_setAttribute(Collator, UCOL_STRENGTH, UCOL_DEFAULT_STRENGTH, &status);
    ucol_setAttribute(Collator, UCOL_NUMERIC_COLLATION, UCOL_OFF, &status);
    ucol_setAttribute(Collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
}

TCollationKeys::~TCollationKeys() {
    if (Collator) ucol_close(Collator);
}

void TCollationKeys::CloseTextKey(std::string &out, std::size_t at) {
    // Code-point order is UTF-8 byte order; a C string ends at a 0.
    const std::size_t zero = out.find('\0', at);
    if (zero != std::string::npos) out.resize(zero);
    out.push_back('\0');
}

void TCollationKeys::Append(std::string_view text, std::string &out) {
    if (!Collator) {
        const std::size_t at = out.size();
        // After a failure only the closing 0 is written, so all keys compare equal.
        if (!Failed) out.append(text);
        CloseTextKey(out, at);
        return;
    }
    // The text is valid UTF-8 (made from the volume's UTF-16 names).
    Text.resize(text.size() + 1);
    // UTF-16 never takes more units than UTF-8 takes bytes, so the buffer, one unit larger, always
    // suffices.
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t units = 0;
    u_strFromUTF8WithSub(Text.data(), static_cast<std::int32_t>(Text.size()), &units, text.data(),
                         static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr, &status);
    Append(std::u16string_view(Text.data(), static_cast<std::size_t>(units)), out);
}

void TCollationKeys::Append(std::u16string_view text, std::string &out) {
    if (!Collator) {
        std::string utf8;
        platform::AppendUtf8(text, utf8);
        Append(std::string_view(utf8), out);
        return;
    }
    const UChar *chars = text.data();
    const auto units = static_cast<std::int32_t>(text.size());
    const std::size_t at = out.size();
    // A first guess at the room: 10 units get 46 bytes.
    out.resize(at + 16 + 3 * text.size());
    // Worked out at each call, since a resize may move the buffer.
    auto key = [&] { return reinterpret_cast<std::uint8_t *>(out.data() + at); };
    std::int32_t size = ucol_getSortKey(Collator, chars, units, key(), static_cast<std::int32_t>(out.size() - at));
    // ICU returns the full length needed even when the key did not fit, so a second call is
    // enough.
    if (static_cast<std::size_t>(size) > out.size() - at) {
        out.resize(at + static_cast<std::size_t>(size));
        size = ucol_getSortKey(Collator, chars, units, key(), size);
    }
    // The key ends in its 0; a failed key is empty.
    out.resize(at + static_cast<std::size_t>(size));
    if (size == 0) out.push_back('\0');
}
