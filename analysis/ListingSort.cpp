#include "ListingSort.h"

#include "platform/Workers.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <numeric>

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

// Collation keys of rows [from, to) of column c; one collator per thread.
void MakeTextKeys(const TVolumeAnalysis &a, const TListing &listing, TColumn c, std::size_t from, std::size_t to,
                  std::vector<QCollatorSortKey> &keys) {
    // The default locale is the user's unless the program chose another.
    QCollator collator{QLocale()};
    std::string text;
    for (std::size_t r = from; r < to; ++r) {
        text.clear();
        AppendCellText(a, listing, r, ColumnIndex(c), text);
        keys.push_back(collator.sortKey(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))));
    }
}

std::vector<std::uint32_t> TextOrder(const TVolumeAnalysis &a, const TListing &listing, TColumn c, bool reversed) {
    const std::size_t n = listing.Rows.size(), half = n / 2;
    std::vector<QCollatorSortKey> keys, upper;
    keys.reserve(n);
    if (a.FileIDs && !a.Scanning) a.FileIDs->PrepareFolderPaths();
    {
        // Paths only read the table now: the second half is keyed beside.
        TWorkers second;
        if (TWorkers::SecondCore()) {
            upper.reserve(n - half);
            second.Start([&](std::stop_token) { MakeTextKeys(a, listing, c, half, n, upper); });
            MakeTextKeys(a, listing, c, 0, half, keys);
            second.Join();
        } else {
            MakeTextKeys(a, listing, c, 0, n, keys);
        }
    }
    keys.insert(keys.end(), std::make_move_iterator(upper.begin()), std::make_move_iterator(upper.end()));
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        const int cmp = keys[x].compare(keys[y]);
        return reversed ? cmp > 0 : cmp < 0;
    });
    return order;
}

} // namespace

TListing SortedListing(const TVolumeAnalysis &a, const TListing &listing, TColumn c, bool reversed) {
    TListing sorted = listing;
    const std::vector<std::uint32_t> order =
        IsTextColumn(c) ? TextOrder(a, listing, c, reversed) : NumberOrder(a, listing, c, reversed);
    for (std::size_t k = 0; k < order.size(); ++k) sorted.Rows[k] = listing.Rows[order[k]];
    return sorted;
}
