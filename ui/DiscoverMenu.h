// Tools > "&Discover": the lists worth looking at (largest, newest, oldest,
// sparse and compressed files), each a listing in the grid with its
// history entry, so Back returns from it; capped at a number the user sets.
#pragma once

#include "analysis/Discover.h"

#include <QObject>

#include <cstdint>
#include <functional>

class QAction;
class QMenu;
class TForm1;

class TDiscoverMenu final : public QObject {
    Q_OBJECT
public:
    TDiscoverMenu(TForm1 &form, QMenu *tools);

    QMenu *mnuDiscover;
    QAction *Limit1; // "&Files Listed at Most..."
    // The items of the lists, in the order of TDiscoverList; none for Linked,
    // which needs the link counts only a whole-volume export's scan keeps.
    QAction *Lists[6] = {};
    // How many files a list holds at most.
    int Cap = 1000;
    // Asks for a new cap: true with it, false when cancelled. Tests answer in its place.
    std::function<bool(int &cap)> AskCap;

    // History entries of the lists carry these IDs (below 0, no record's).
    static std::int32_t HistoryID(TDiscoverList list) { return -1 - static_cast<std::int32_t>(list); }
    static bool IsList(std::int32_t historyID) { return historyID <= -1 && historyID >= -6; }
    // Shows the list of a history entry; false when a close request stopped it.
    bool Show(std::int32_t historyID);

private:
    TForm1 &form_;
    // A new history entry above the current one, then its listing.
    void Open(TDiscoverList list);
    void LimitClick();
};
