#include "PathCollation.h"

#include <unicode/ucoleitr.h>
#include <unicode/uset.h>

namespace {

// ICU's sort keys put 1 between their levels.
constexpr char kLevelSeparator = '\x01';

} // namespace

std::unique_ptr<TPathCollation> TPathCollation::Make(const QLocale &locale) {
    std::unique_ptr<TPathCollation> c(new TPathCollation(locale));
    const UCollator *collator = c->Keys.Collation();
    if (!collator) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    if (ucol_getAttribute(collator, UCOL_FRENCH_COLLATION, &status) != UCOL_OFF || U_FAILURE(status)) return nullptr;
    // The separator's first weight; none (an ignorable "\") would let names
    // run into each other.
    const UChar separator = u'\\';
    UCollationElements *elements = ucol_openElements(collator, &separator, 1, &status);
    if (U_FAILURE(status)) return nullptr;
    const std::int32_t element = ucol_next(elements, &status);
    ucol_closeElements(elements);
    if (U_FAILURE(status) || element == UCOL_NULLORDER) return nullptr;
    c->SeparatorWeight = ucol_primaryOrder(element);
    if (c->SeparatorWeight == 0 || !c->ContractionsStayApart()) return nullptr;
    return c;
}

bool TPathCollation::WeighsAsSeparator(std::u16string_view text) const {
    UErrorCode status = U_ZERO_ERROR;
    UCollationElements *elements =
        ucol_openElements(Keys.Collation(), text.data(), static_cast<std::int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return true;
    bool weighs = false;
    for (std::int32_t e = ucol_next(elements, &status); !weighs && U_SUCCESS(status) && e != UCOL_NULLORDER;
         e = ucol_next(elements, &status))
        weighs = ucol_primaryOrder(e) == SeparatorWeight;
    ucol_closeElements(elements);
    return weighs || U_FAILURE(status);
}

// No contraction (or context of one) holds "\" or weighs as it: then none
// spans a name and the "\" beside it.
bool TPathCollation::ContractionsStayApart() const {
    UErrorCode status = U_ZERO_ERROR;
    USet *contractions = uset_openEmpty();
    ucol_getContractionsAndExpansions(Keys.Collation(), contractions, nullptr, true, &status);
    bool apart = U_SUCCESS(status);
    std::vector<UChar> text(64);
    for (std::int32_t i = 0; apart && i < uset_getItemCount(contractions); ++i) {
        UChar32 from = 0, to = 0;
        UErrorCode itemStatus = U_ZERO_ERROR;
        std::int32_t length =
            uset_getItem(contractions, i, &from, &to, text.data(), static_cast<std::int32_t>(text.size()), &itemStatus);
        if (itemStatus == U_BUFFER_OVERFLOW_ERROR) {
            text.resize(static_cast<std::size_t>(length));
            itemStatus = U_ZERO_ERROR;
            length = uset_getItem(contractions, i, &from, &to, text.data(), length, &itemStatus);
        }
        if (U_FAILURE(itemStatus)) apart = false;
        if (length <= 0) continue; // a range of code points, no string
        const std::u16string_view s(text.data(), static_cast<std::size_t>(length));
        apart = apart && s.find(u'\\') == std::u16string_view::npos && !WeighsAsSeparator(s);
    }
    uset_close(contractions);
    return apart;
}

bool TPathCollation::ApartFromSeparator(std::u16string_view name) {
    for (std::size_t k = 0; k < name.size(); ++k) {
        const char16_t unit = name[k];
        const bool pair = unit >= 0xD800 && unit <= 0xDBFF && k + 1 < name.size();
        if (!pair) {
            std::uint8_t &known = KnownUnits[unit];
            if (known == 0) known = WeighsAsSeparator(name.substr(k, 1)) ? 2 : 1;
            if (known == 2) return false;
            continue;
        }
        const char32_t c = 0x10000 + ((unit - 0xD800) << 10) + (name[k + 1] - 0xDC00);
        auto [it, added] = KnownBeyond.try_emplace(c, false);
        if (added) it->second = WeighsAsSeparator(name.substr(k, 2));
        if (it->second) return false;
        ++k;
    }
    return true;
}

std::string_view TPathCollation::FirstLevel(std::string_view key) const {
    return key.substr(0, key.find(kLevelSeparator));
}
