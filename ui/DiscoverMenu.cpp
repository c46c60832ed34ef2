/*
 * Builds the Discover submenu and turns a chosen item into a listing in two steps. Open only
 * announces the list by its history ID; Listing later builds the rows from that ID, so a history
 * entry can be made again under the current cap. The analysis is held by reference and must
 * outlive the menu.
 */
#include "DiscoverMenu.h"

#include "Messages.h"
#include "analysis/Analysis.h"
#include "analysis/Listing.h"

#include <QAction>
#include <QInputDialog>
#include <QMenu>

#include <iterator>

TDiscoverMenu::TDiscoverMenu(QWidget *window, QMenu *tools, const TVolumeAnalysis &analysis,
                             std::function<bool()> refuseWhileBusy)
    : QObject(window), window_(window), analysis_(analysis), refuseWhileBusy_(std::move(refuseWhileBusy)) {
    mnuDiscover = tools->addMenu("&Discover");
    mnuDiscover->setObjectName("mnuDiscover");
    static const struct {
        const char *Caption, *Name;
    } kItems[] = {{"&Largest Files", "DiscoverLargest1"},
                  {"&Newest Files", "DiscoverNewest1"},
                  {"&Oldest Files", "DiscoverOldest1"},
                  {"&Sparse Files", "DiscoverSparse1"},
                  {"&Compressed Files", "DiscoverCompressed1"},
                  {"Files with &More Than One Name", "DiscoverLinked1"},
                  {"Files with Named S&treams", "DiscoverStreams1"}};
    // Checks the number of items only. Their order must follow TDiscoverList too, because the
    // index k is cast to it below.
    static_assert(std::size(kItems) == kDiscoverLists);
    for (int k = 0; k < kDiscoverLists; ++k) {
        Lists[k] = mnuDiscover->addAction(kItems[k].Caption);
        Lists[k]->setObjectName(kItems[k].Name);
        connect(Lists[k], &QAction::triggered, this, [this, k] { Open(static_cast<TDiscoverList>(k)); });
    }
    mnuDiscover->addSeparator();
    Limit1 = mnuDiscover->addAction("&Files Listed at Most...");
    Limit1->setObjectName("DiscoverLimit1");
    connect(Limit1, &QAction::triggered, this, &TDiscoverMenu::LimitClick);
    // Leaves cap untouched on cancel. The dialog takes 1 to 100000000 in steps of 1000.
    AskCap = [this](int &cap) {
        bool ok = false;
        const int n = QInputDialog::getInt(window_, "Discover", "Files listed at most:", cap, 1, 100000000, 1000, &ok);
        if (ok) cap = n;
        return ok;
    };
}

void TDiscoverMenu::Open(TDiscoverList list) {
    if (refuseWhileBusy_()) return;
    if (!analysis_.ScanDone || analysis_.RootPath.empty()) {
        Beep();
        return;
    }
    emit ListChosen(HistoryID(list), QString::fromStdString(DiscoverName(list)));
}

std::shared_ptr<const TListing> TDiscoverMenu::Listing(std::int32_t historyID, const TListingOptions &options) const {
    // Undoes HistoryID: list 2 has ID -3, and -1 - (-3) is 2 again. The ID must satisfy IsList, as
    // it is not checked here.
    const auto list = static_cast<TDiscoverList>(-1 - historyID);
    // One pass over the table, with nothing that lets events in.
    return std::make_shared<const TListing>(
        BuildDiscoverListing(analysis_, list, static_cast<std::size_t>(Cap), options));
}

void TDiscoverMenu::LimitClick() {
    if (refuseWhileBusy_()) return;
    int cap = Cap;
    // Works on a copy, so a refused value leaves Cap alone. AskCap can be replaced, hence the
    // check for values below 1.
    if (!AskCap(cap) || cap < 1) return;
    Cap = cap;
    emit CapChanged();
}
