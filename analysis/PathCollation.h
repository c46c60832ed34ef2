// The keys PathOrder sorts names by in the user's collation: ICU's, as the
// collation keys of whole texts are made, with what tells whether a
// collation can order paths folder by folder.
#pragma once

#include "CollationKeys.h"
#include "PathOrder.h"

#include <memory>
#include <unordered_map>
#include <vector>

class TPathCollation final : public TNameKeys {
public:
    // Null for code-point order (PathOrder compares names itself), for a
    // locale ICU cannot collate, and for a collation that cannot order
    // paths by their folders: accents compared from the end of the text
    // (they would be compared from a path's last name), or a contraction
    // or a weight that joins a name to the "\" beside it.
    static std::unique_ptr<TPathCollation> Make(const QLocale &locale);

    void Append(std::u16string_view text, std::string &out) override { Keys.Append(text, out); }
    bool ApartFromSeparator(std::u16string_view name) override;
    std::string_view FirstLevel(std::string_view key) const override;

private:
    explicit TPathCollation(const QLocale &locale) : Keys(locale) {}
    // Whether the collation elements of text hold the separator's first
    // level weight.
    bool WeighsAsSeparator(std::u16string_view text) const;
    bool ContractionsStayApart() const;

    TCollationKeys Keys;
    std::int32_t SeparatorWeight = 0;
    // By code point, once asked: 1 apart from the separator, 2 weighs as it.
    std::vector<std::uint8_t> KnownUnits = std::vector<std::uint8_t>(0x10000, 0);
    std::unordered_map<char32_t, bool> KnownBeyond;
};
