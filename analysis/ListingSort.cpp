#include "ListingSort.h"

#include "CollationKeys.h"
#include "CollationOrder.h"
#include "PathCollation.h"
#include "PathOrder.h"

#include <QLocale>

#include <algorithm>
#include <cstdint>
#include <string>

bool IsTextColumn(TColumn c) { return c == TColumn::Name || c == TColumn::Type; }

namespace {

// A row's number and its place in the listing: equal numbers keep the place.
struct TNumberKey {
    std::int64_t Value;
    std::uint32_t Row;
};

std::vector<std::uint32_t> NumberOrder(const TVolumeAnalysis &a, const TListing &listing, TColumn c, bool reversed) {
    const std::size_t n = listing.Rows.size();
    std::vector<TNumberKey> keys(n);
    for (std::size_t r = 0; r < n; ++r) keys[r] = {CellValue(a, listing, r, c), static_cast<std::uint32_t>(r)};
    // Keys are unique with the row, so the plain sort gives the stable order.
    if (reversed)
        std::sort(keys.begin(), keys.end(), [](const TNumberKey &x, const TNumberKey &y) {
            return x.Value != y.Value ? x.Value < y.Value : x.Row < y.Row;
        });
    else
        std::sort(keys.begin(), keys.end(), [](const TNumberKey &x, const TNumberKey &y) {
            return x.Value != y.Value ? x.Value > y.Value : x.Row < y.Row;
        });
    std::vector<std::uint32_t> order(n);
    for (std::size_t k = 0; k < n; ++k) order[k] = keys[k].Row;
    return order;
}

std::vector<std::uint32_t> TextOrder(const TVolumeAnalysis &a, const TListing &listing, TColumn c, bool reversed) {
    const std::size_t n = listing.Rows.size();
    // Full paths follow from their folders' names, without a text; a row
    // that shows another name of its file has a text of its own.
    if (c == TColumn::Name && listing.Options.IncludePath && listing.Aliases.empty() && a.FileIDs() && !a.Scanning) {
        const QLocale locale;
        TNameKeysMaker nameKeys;
        if (!TCollationKeys(locale).KeysAreTexts())
            nameKeys = [locale]() -> std::unique_ptr<TNameKeys> { return TPathCollation::Make(locale); };
        auto order = PathOrder(
            *a.FileIDs(), n, [&](std::size_t r) { return RowFileIndex(a, listing, r); }, reversed, nameKeys);
        if (order) return std::move(*order);
    }
    // Paths only read the table once its folder paths are made: the rows
    // may then be read on two cores.
    if (a.FileIDs() && !a.Scanning) a.FileIDs()->PrepareFolderPaths();
    return CollationOrder(
        n,
        [&](std::size_t r, std::string &out) {
            PrefetchRowsAhead(a, listing, r, n);
            AppendCellText(a, listing, r, ColumnIndex(c), out);
        },
        reversed);
}

} // namespace

TListing SortedListing(const TVolumeAnalysis &a, const TListing &listing, TColumn c, bool reversed) {
    TListing sorted = listing;
    const std::vector<std::uint32_t> order =
        IsTextColumn(c) ? TextOrder(a, listing, c, reversed) : NumberOrder(a, listing, c, reversed);
    for (std::size_t k = 0; k < order.size(); ++k) sorted.Rows[k] = listing.Rows[order[k]];
    if (listing.Aliases.size() == listing.Rows.size())
        for (std::size_t k = 0; k < order.size(); ++k) sorted.Aliases[k] = listing.Aliases[order[k]];
    return sorted;
}
