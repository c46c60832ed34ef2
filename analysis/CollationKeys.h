// Byte strings that sort texts in the user's collation order: the keys
// Qt's collator makes, without a heap object per key, so that a million
// of them can be laid out in one block and sorted byte-wise.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class QLocale;
struct UCollator;

class TCollationKeys {
public:
    // The collation of locale, as QCollator sets it up by default: the C
    // locale orders by code point, the others by the ICU collator of the
    // locale with normalization on.
    explicit TCollationKeys(const QLocale &locale);
    ~TCollationKeys();
    TCollationKeys(const TCollationKeys &) = delete;
    TCollationKeys &operator=(const TCollationKeys &) = delete;

    // Appends the key of the UTF-8 text to out: bytes other than 0, then
    // one 0. Keys compare as C strings do.
    void Append(std::string_view text, std::string &out);
    // The same for a UTF-16 text.
    void Append(std::u16string_view text, std::string &out);
    // Whether a key is its text itself (code-point order): the text may then
    // be written straight into out and closed there with CloseTextKey.
    bool KeysAreTexts() const { return !Collator && !Failed; }
    // The text from out[at] on made the key Append would make of it.
    static void CloseTextKey(std::string &out, std::size_t at);
    // The ICU collator; null in code-point order or when the locale failed.
    const UCollator *Collation() const { return Collator; }

private:
    UCollator *Collator = nullptr; // null in the C locale
    bool Failed = false;           // a locale ICU cannot collate: every key is empty
    std::vector<char16_t> Text;
};
