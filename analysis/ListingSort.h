// The rows of a listing in the order of one column, for a header click.
#pragma once

#include "Listing.h"

// True when column c is sorted as text (locale order), false for numbers.
bool IsTextColumn(TColumn c);
// The listing with its rows in the order of column c: numbers largest first,
// texts in the regional collation order; the other way round when reversed.
// Equal cells keep the listing's order. Everything else is kept.
TListing SortedListing(const TVolumeAnalysis &a, const TListing &listing, TColumn c, bool reversed);
