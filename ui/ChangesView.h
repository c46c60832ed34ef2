// Tools > "Compare With...": an older scan or source is read on its own,
// beside the drive shown, and the folders whose subtree changed since are
// listed in a window "Changes", largest change first.
#pragma once

#include "analysis/Analysis.h"
#include "analysis/ScanDiff.h"

#include <QDialog>

#include <string>

class QLabel;
class QTableWidget;

// Reads the source at path (an image, a device) as the older side and
// compares it with current, a finished scan. False with why (one line)
// when the older side cannot be read.
bool CompareWithSource(const std::string &path, const TVolumeAnalysis &current, TScanDiff &diff, std::string &why);

class TChangesView final : public QDialog {
public:
    explicit TChangesView(QWidget *parent);
    // The rows of diff, the sizes in unit with a sign on every change;
    // growth in red, shrink in green.
    void Show(const TScanDiff &diff, const QString &older, char unit);
    QTableWidget *Table() const { return table_; }
    // "No changes" when nothing changed, else the number of rows and what
    // the comparison was made with.
    QString NoteText() const;

private:
    void AddRow(int r, const TDiffRow &row, char unit);

    QLabel *note_;
    QTableWidget *table_;
};
