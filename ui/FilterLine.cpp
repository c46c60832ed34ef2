/*
 * A line of filter fields above the window's central widget, which filters a finished scan again
 * without a new one. Enter in a field, the Apply button and Clear all end in Apply. It reads the
 * fields into a fresh filter, refuses bad input or a busy window, and stores the filter in the
 * analysis. If there is a scan, it then runs ApplyFilter between the AboutToApply and Applied
 * signals. The analysis is held by reference, so it has to outlive the use of this widget.
 */
#include "FilterLine.h"

#include "Messages.h"
#include "analysis/Listing.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A positive width fixes the field's size; with 0 the field takes the row's spare room through its
// stretch of 1. The buddy lets the caption's mnemonic move the focus to the field.
QLineEdit *AddField(QWidget *owner, QHBoxLayout *row, const char *caption, const char *name, const char *hint,
                    int width) {
    auto *label = new QLabel(caption, owner);
    auto *edit = new QLineEdit(owner);
    edit->setObjectName(name);
    edit->setToolTip(hint);
    edit->setPlaceholderText(width > 0 ? QString() : QString(hint).section(':', 0, 0));
    if (width > 0) edit->setFixedWidth(width);
    label->setBuddy(edit);
    row->addWidget(label);
    row->addWidget(edit, width > 0 ? 0 : 1);
    return edit;
}

} // namespace

TFilterLine::TFilterLine(QMainWindow &form, TVolumeAnalysis &analysis, std::function<bool()> busy)
    : QWidget(&form), analysis_(analysis), busy_(std::move(busy)) {
    setObjectName("FilterLine");
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    PatternsEdit = AddField(this, row, "&Filter:", "FilterPatterns",
                            "*.iso ~* !*.tmp !C:\\Windows: names, or paths with \\; a leading ! leaves out", 0);
    MinSizeEdit = AddField(this, row, "Min si&ze:", "FilterMinSize", "Bytes, or with K, M or G (1024-based)", 70);
    AfterEdit = AddField(this, row, "Modified &after:", "FilterAfter", "A date or time in UTC: 2024-05-01T12:30", 130);
    BeforeEdit = AddField(this, row, "&before:", "FilterBefore", "A date or time in UTC: 2024-05-01T12:30", 130);
    ApplyButton = new QPushButton("Apply", this);
    ApplyButton->setObjectName("FilterApply");
    ClearButton = new QPushButton("Clear", this);
    ClearButton->setObjectName("FilterClear");
    row->addWidget(ApplyButton);
    row->addWidget(ClearButton);
    for (QLineEdit *edit : {PatternsEdit, MinSizeEdit, AfterEdit, BeforeEdit})
        connect(edit, &QLineEdit::returnPressed, this, &TFilterLine::Apply);
    connect(ApplyButton, &QPushButton::clicked, this, &TFilterLine::Apply);
    connect(ClearButton, &QPushButton::clicked, this, &TFilterLine::Clear);
    Filter1 = new QAction("&Filter...", &form);
    Filter1->setObjectName("Filter1");
    Filter1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(Filter1, &QAction::triggered, this, &TFilterLine::Open);
    // Above the grid (and the treemap pane below it).
    QWidget *central = form.takeCentralWidget();
    // The old central widget was taken out first because QMainWindow deletes the one it still
    // holds when another is set. Adding it and this line to the layout makes both children of the
    // new box.
    auto *box = new QWidget(&form);
    box->setObjectName("FilterBox");
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(this);
    if (central) column->addWidget(central, 1);
    form.setCentralWidget(box);
    hide();
}

void TFilterLine::Open() {
    // Shown first, as a hidden widget cannot take the focus.
    show();
    PatternsEdit->setFocus(Qt::ShortcutFocusReason);
    PatternsEdit->selectAll();
}

void TFilterLine::keyPressEvent(QKeyEvent *event) {
    // Escape puts the line away; the filter stays in force.
    if (event->key() == Qt::Key_Escape) {
        hide();
        emit Closed();
        return;
    }
    // The base class leaves other keys unaccepted, so they go on to the parent widget.
    QWidget::keyPressEvent(event);
}

// wrong has to be null on entry, as it decides the result. Each failure overwrites it: if both the
// size and the "before" time are bad, it names BeforeEdit. An empty field is not parsed and leaves
// the filter's default. After a failure the filter may be partly filled, and Apply discards it.
bool TFilterLine::ReadFields(TScanFilter &filter, QLineEdit *&wrong) const {
    SetFilterPatterns(PatternsEdit->text().simplified().toStdString(), filter);
    const std::string size = MinSizeEdit->text().trimmed().toStdString();
    if (!size.empty() && !ParseFilterSize(size, filter.MinSize)) wrong = MinSizeEdit;
    const std::string after = AfterEdit->text().trimmed().toStdString();
    if (!after.empty() && !ParseFilterTime(after, filter.ModifiedAfter)) wrong = AfterEdit;
    const std::string before = BeforeEdit->text().trimmed().toStdString();
    if (!before.empty() && !ParseFilterTime(before, filter.ModifiedBefore)) wrong = BeforeEdit;
    return wrong == nullptr;
}

bool TFilterLine::Apply() {
    TScanFilter filter;
    QLineEdit *wrong = nullptr;
    // Checked before the busy test, so a bad field is pointed out even during a scan.
    if (!ReadFields(filter, wrong)) {
        Beep();
        wrong->setFocus();
        wrong->selectAll();
        return false;
    }
    TVolumeAnalysis &a = analysis_;
    // Filtering replaces tables that a scan or other work may be using, so the analysis keeps its
    // old filter here.
    if (busy_() || a.Scanning) {
        Beep();
        return false;
    }
    // An unchanged filter counts as applied, but neither signal is sent and no tables are made
    // again.
    if (filter == a.Filter) return true;
    a.Filter = filter;
    // Without a scan the filter waits for the next one.
    if (!a.ScanDone || !a.FileIDs()) return true;
    // The treemap's worker and the grid's rows read the tables the folder
    // steps make again: neither may until the new listing.
    emit AboutToApply();
    // Listeners must have stopped reading by the time the signal above returns, so they need
    // direct connections; a queued one would run too late.
    a.ApplyFilter();
    emit Applied();
    return true;
}

void TFilterLine::Clear() {
    for (QLineEdit *edit : {PatternsEdit, MinSizeEdit, AfterEdit, BeforeEdit}) edit->clear();
    // Clearing takes the same path as any other change, so the same checks and signals apply.
    Apply();
}

std::string TFilterLine::StatusNote() const {
    // Taken from the analysis, not the fields, so text typed but not applied does not show in the
    // note.
    if (!analysis_.Filtered()) return {};
    return " \u2014 " + DescribeFilterEffect(analysis_.FilterEffect());
}
