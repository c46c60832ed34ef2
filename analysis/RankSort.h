// The quicksort every order of the program uses, and its fast form for large
// index arrays: the elements compared by a rank, the scans passing whole
// blocks, the parts shared between threads.
#pragma once

#include "volume/NTFSQuery.h"

#include <cstdint>
#include <type_traits>
#include <vector>

// Runs a sort's onCall: one that answers (bool) may stop the sort, one
// without an answer never does.
template <class OnCall> bool GoOnAfter(OnCall &onCall) {
    if constexpr (std::is_void_v<decltype(onCall())>) {
        onCall();
        return true;
    } else {
        return static_cast<bool>(onCall());
    }
}

// The quicksort every order of the program uses, written over its two scans:
// scanUp(i, p) moves i right past the elements that belong before or with the
// pivot at p, scanDown(j, p) moves j left past those that belong after or
// with it. onCall runs once for every call of the sort procedure (the first
// and every recursive one); the larger part is sorted in a loop rather than by
// recursion, so the depth stays logarithmic while the calls counted, the
// exchanges made and the result are those of the recursive procedure. When
// onCall answers false the sort stops there and returns false.
// handOff(L, R) may take the smaller part to sort it elsewhere (true) instead
// of this call sorting it: parts never share an element, so any order of
// sorting them gives the same result.
template <class ScanUp, class ScanDown, class Exchange, class OnCall, class HandOff>
bool QuickSortScans(std::int32_t L, std::int32_t R, ScanUp &&scanUp, ScanDown &&scanDown, Exchange &&exchange,
                    OnCall &&onCall, HandOff &&handOff) {
    while (L < R) {
        if (!GoOnAfter(onCall)) return false;
        std::int32_t p = L + static_cast<std::int32_t>(static_cast<std::uint32_t>(R - L) / 2);
        std::int32_t i = L, j = R;
        bool swapped;
        do {
            swapped = false;
            i = scanUp(i, p);
            j = scanDown(j, p);
            if (i != j) {
                exchange(i, j);
                swapped = true;
                if (p == i) {
                    p = j;
                    ++i;
                } else if (p == j) {
                    p = i;
                    --j;
                }
            }
        } while (swapped);
        const bool left = L + 1 < p, right = p + 1 < R;
        if (left && right) {
            if (p - L < R - p) {
                if (!handOff(L, p - 1) && !QuickSortScans(L, p - 1, scanUp, scanDown, exchange, onCall, handOff))
                    return false;
                L = p + 1;
            } else {
                if (!handOff(p + 1, R) && !QuickSortScans(p + 1, R, scanUp, scanDown, exchange, onCall, handOff))
                    return false;
                R = p - 1;
            }
        } else if (left) {
            R = p - 1;
        } else if (right) {
            L = p + 1;
        } else {
            break;
        }
    }
    return true;
}

template <class ScanUp, class ScanDown, class Exchange, class OnCall>
bool QuickSortScans(std::int32_t L, std::int32_t R, ScanUp &&scanUp, ScanDown &&scanDown, Exchange &&exchange,
                    OnCall &&onCall) {
    return QuickSortScans(L, R, scanUp, scanDown, exchange, onCall, [](std::int32_t, std::int32_t) { return false; });
}

// The same with a comparison of two positions (-1: the first belongs before
// the second, 0: either way, 1: after), as a template so the comparisons of
// a large sort are not calls through std::function.
template <class Compare, class Exchange, class OnCall>
bool QuickSortWith(std::int32_t L, std::int32_t R, Compare &&compare, Exchange &&exchange, OnCall &&onCall) {
    return QuickSortScans(
        L, R,
        [&compare](std::int32_t i, std::int32_t p) {
            while (i < p && compare(i, p) <= 0) ++i;
            return i;
        },
        [&compare](std::int32_t j, std::int32_t p) {
            while (j > p && compare(j, p) >= 0) --j;
            return j;
        },
        exchange, onCall);
}

// How many threads a large sort may use, and from which part size on a part
// is worth handing to another thread.
struct TSortSharing {
    int Threads = 1;
    std::int32_t SharedFrom = 1024;
};

// The quicksort over elements compared by a rank (lower rank first), with
// the index array moving alongside: the same comparisons, exchanges and calls
// as QuickSortWith on those ranks, so the same order. onCall runs on the
// calling thread once for every call of the procedure, whichever thread made
// it. When it answers false the sort stops and returns false, the order left
// half made; an exception from it stops the other threads and leaves the sort.
bool SortByRank(std::vector<std::uint32_t> &rank, std::vector<std::int32_t> &index, const TPump &onCall,
                const TSortSharing &sharing = {});

// The file order of a table: every entry, larger real size first, then larger
// used size, by the rank quicksort on as many threads as given (the calls of
// the procedure as the plain quicksort makes them).
bool SortBySizes(const TFileIDs &table, std::vector<std::int32_t> &order, const TPump &onCall, int threads);
