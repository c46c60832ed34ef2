// Tools > "&Discover": the lists worth looking at (largest, newest, oldest,
// sparse and compressed files, files with more than one name and files with
// named streams), each a listing in the grid with its history entry, so
// Back returns from it; capped at a number of files the user sets.
#pragma once

#include "analysis/Discover.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QWidget;
class TVolumeAnalysis;
struct TListing;
struct TListingOptions;

class TDiscoverMenu final : public QObject {
    Q_OBJECT
public:
    // Adds its menu to tools; refuseWhileBusy beeps and answers true while
    // the window may not show another listing.
    TDiscoverMenu(QWidget *window, QMenu *tools, const TVolumeAnalysis &analysis,
                  std::function<bool()> refuseWhileBusy);

    QMenu *mnuDiscover;
    QAction *Limit1; // "&Files Listed at Most..."
    // The items of the lists, in the order of TDiscoverList.
    QAction *Lists[kDiscoverLists] = {};
    // How many files a list holds at most.
    int Cap = 1000;
    // Asks for a new cap: true with it, false when cancelled. Tests answer in its place.
    std::function<bool(int &cap)> AskCap;

    // History entries of the lists carry these IDs (below 0, no record's).
    static std::int32_t HistoryID(TDiscoverList list) { return -1 - static_cast<std::int32_t>(list); }
    static bool IsList(std::int32_t historyID) { return historyID <= -1 && historyID >= -kDiscoverLists; }
    // The listing of a history entry's list.
    std::shared_ptr<const TListing> Listing(std::int32_t historyID, const TListingOptions &options) const;

signals:
    // A list was chosen: its history entry goes above the current one.
    void ListChosen(std::int32_t historyID, const QString &caption);
    // The cap changed: a list shown is made again.
    void CapChanged();

private:
    QWidget *window_;
    const TVolumeAnalysis &analysis_;
    std::function<bool()> refuseWhileBusy_;
    void Open(TDiscoverList list);
    void LimitClick();
};
