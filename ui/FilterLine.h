// The filter line over the grid (View > Filter, Ctrl+L): name and path
// patterns, a minimum size and modified after/before. Enter puts it in force
// over the grid, the treemap and the window's exports; the folder sums are
// made again from the scan's table, the volume is not read again.
#pragma once

#include "analysis/ScanFilter.h"

#include <QWidget>

#include <functional>
#include <string>

class QAction;
class QLineEdit;
class QPushButton;
class QMainWindow;
class TVolumeAnalysis;

class TFilterLine final : public QWidget {
    Q_OBJECT
public:
    // Placed above the window's central widget; hidden until opened. busy
    // tells whether the window may not change its tables now.
    TFilterLine(QMainWindow &window, TVolumeAnalysis &analysis, std::function<bool()> busy);

    // Patterns separated by spaces: `*.iso`, `~*`; a leading `!` excludes;
    // a pattern with `\` is matched against whole paths.
    QLineEdit *PatternsEdit;
    QLineEdit *MinSizeEdit;            // bytes, or with K, M, G
    QLineEdit *AfterEdit, *BeforeEdit; // ISO 8601 dates or times, UTC
    QPushButton *ApplyButton, *ClearButton;
    // View > "&Filter..." (Ctrl+L): shows the line, the keyboard in its patterns.
    QAction *Filter1;

    void Open();
    // Puts the fields in force; false (after a beep, the field that cannot be
    // read selected) when one cannot be read or the window is busy.
    bool Apply();
    // Empties the fields and puts that in force.
    void Clear();
    // " — filter hides 12,345 files, 41.2 GB" while a filter is in force.
    std::string StatusNote() const;

signals:
    // Before the folder steps make the tables again: whatever reads them
    // lets go.
    void AboutToApply();
    // The tables follow the new filter: the listing shown is made again.
    void Applied();
    // Escape put the line away.
    void Closed();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    TVolumeAnalysis &analysis_;
    std::function<bool()> busy_;
    // The filter the fields describe; false with the field that cannot be read.
    bool ReadFields(TScanFilter &filter, QLineEdit *&wrong) const;
};
