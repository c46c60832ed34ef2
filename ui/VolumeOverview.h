// The chosen drive's clusters at a glance: a bar above the grid of what
// holds them ("Used by files", "System", "Unaccounted", "Free"), and the
// note the status bar gives after a scan. Hidden where the volume's bitmap
// is not known (a bare $MFT, a stopped scan).
#pragma once

#include "volume/ClusterMap.h"

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

class QMainWindow;

class TVolumeOverview final : public QWidget {
public:
    struct TPart {
        const char *Caption;
        std::int64_t Bytes;
        QColor Color;
    };

    explicit TVolumeOverview(QWidget *parent = nullptr);
    // Puts a new bar above the window's grid, in a fixed strip of its own.
    static TVolumeOverview *AddTo(QMainWindow &window);
    // The volume of the last scan; unknown hides the bar.
    void Show(const TClusterUse &use, std::int64_t clusterSize);
    // The parts shown, in their order; empty while hidden.
    const std::vector<TPart> &Parts() const { return parts_; }
    // "unaccounted 12.30 MB", the note after a scan's status text; empty when unknown.
    static std::string StatusNote(const TClusterUse &use, std::int64_t clusterSize);

protected:
    void paintEvent(class QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    std::vector<TPart> parts_;
    std::int64_t total_ = 0;
    // The part under x, -1 for none.
    int PartAt(int x) const;
    int PartLeft(std::size_t k) const;
};
