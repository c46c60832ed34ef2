/*
 * Shows the file types in a sortable grid and has them counted on a worker thread. Fill drops the
 * old table and starts the worker, which posts its result back to the pane's thread, where Deliver
 * gives it to the model. DropTables has to be called before the analysis tables change, because it
 * waits for the worker that reads them. Each drop raises a generation number, by which Deliver
 * tells a late result from the current one. A proxy does the sorting, so view rows become table
 * rows only through TypeAt.
 */
#include "FileTypesPane.h"

#include "analysis/Analysis.h"
#include "analysis/Listing.h"
#include "platform/Workers.h"

#include <QHeaderView>
#include <QSortFilterProxyModel>

#include <map>

namespace {

// In the order of TColumn, whose values index it in headerData.
const char *const kCaptions[] = {"Extension", "Files", "Real Size", "Allocated Size", "Used Size", "Share"};

} // namespace

// ---------------------------------------------------------------- model

void TFileTypesModel::SetTable(std::shared_ptr<const TFileTypesTable> table) {
    // rowCount follows table_, so the swap has to happen between the begin and end of the reset.
    beginResetModel();
    table_ = std::move(table);
    endResetModel();
}

void TFileTypesModel::SetUnit(char unit) {
    unit_ = unit;
    // Only the three size columns depend on the unit. Without rows there is no last index to name,
    // hence the check.
    if (rowCount() > 0) emit dataChanged(index(0, RealSize), index(rowCount() - 1, UsedSize), {Qt::DisplayRole});
}

void TFileTypesModel::SetColours(std::function<std::optional<QRgb>(const std::string &extension)> colourOf) {
    colourOf_ = std::move(colourOf);
    if (rowCount() > 0) emit dataChanged(index(0, Extension), index(rowCount() - 1, Extension), {Qt::DecorationRole});
}

int TFileTypesModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() || !table_ ? 0 : static_cast<int>(table_->Types.size());
}

int TFileTypesModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString TFileTypesModel::Text(const TFileType &type, int col) const {
    switch (col) {
    case Extension:
        return type.Extension.empty() ? QString("(no extension)") : QString::fromStdString("." + type.Extension);
    // Formatted with 'B' whatever unit_ is, so the chosen unit never scales a count of files.
    case Files: return QString::fromStdString(SizeText(type.Files, 'B'));
    case RealSize: return QString::fromStdString(SizeText(type.RealSize, unit_));
    case AllocatedSize: return QString::fromStdString(SizeText(type.AllocatedSize, unit_));
    case UsedSize: return QString::fromStdString(SizeText(type.UsedSize, unit_));
    default: {
        // As the types export writes it: hundredths of a percent.
        const std::int64_t share = ShareHundredths(type.RealSize, table_->TotalRealSize);
        // The remainder is padded to two digits: a share of 1205 is shown as 12, the system's
        // decimal sign and 05, not as 12 and 5.
        return QString("%1%2%3 %")
            .arg(share / 100)
            .arg(QString::fromStdString(TNumberFormat::System().Decimal))
            .arg(share % 100, 2, 10, QChar('0'));
    }
    }
}

QVariant TFileTypesModel::data(const QModelIndex &index, int role) const {
    if (!table_ || !index.isValid() || index.row() >= rowCount()) return {};
    const TFileType &type = table_->Types[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: return Text(type, index.column());
    case Qt::TextAlignmentRole:
        return index.column() == Extension ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                                           : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    // The proxy passes this role through to the source row, which is how TypeAt undoes the
    // sorting.
    case kTypeRole: return index.row();
    case Qt::DecorationRole:
        if (index.column() == Extension && colourOf_)
            if (const std::optional<QRgb> colour = colourOf_(type.Extension)) return QColor::fromRgb(*colour);
        return {};
    // Plain numbers rather than the cell's text, since formatted sizes would sort as strings.
    case kSortRole:
        switch (index.column()) {
        case Extension: return QString::fromStdString(type.Extension);
        case Files: return static_cast<qlonglong>(type.Files);
        case AllocatedSize: return static_cast<qlonglong>(type.AllocatedSize);
        case UsedSize: return static_cast<qlonglong>(type.UsedSize);
        default: return static_cast<qlonglong>(type.RealSize); // the share measures the real size
        }
    default: return {};
    }
}

QVariant TFileTypesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount) return {};
    return QString(kCaptions[section]);
}

// ---------------------------------------------------------------- pane

TFileTypesPane::TFileTypesPane(QWidget *parent)
    : QTableView(parent), model_(new TFileTypesModel(this)), sorted_(new QSortFilterProxyModel(this)) {
    setObjectName("FileTypes");
    sorted_->setSourceModel(model_);
    sorted_->setSortRole(TFileTypesModel::kSortRole);
    setModel(sorted_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(true);
    sortByColumn(TFileTypesModel::RealSize, Qt::DescendingOrder);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 2);
    // The index comes from the view and so belongs to the proxy; its row has to go through TypeAt
    // before it means a table row.
    connect(this, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex &index) { emit TypeOpened(TypeAt(index.row())); });
    // Has to follow setModel, which gives the view a new selection model.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { emit TypeSelected(current.isValid() ? TypeAt(current.row()) : -1); });
}

// The worker's function holds this, so it is joined while the members still exist.
TFileTypesPane::~TFileTypesPane() { DropTables(); }

std::int32_t TFileTypesPane::TypeAt(int row) const {
    // A row outside the view gives an invalid index, and so -1.
    const QModelIndex index = sorted_->index(row, 0);
    return index.isValid() ? sorted_->data(index, TFileTypesModel::kTypeRole).toInt() : -1;
}

void TFileTypesPane::DropTables() {
    // Joining does not take back a result the worker has already queued; the new number makes
    // Deliver drop it.
    ++generation_;
    // The count does not look at its stop token, so this can block until a running count ends.
    if (worker_) worker_->StopAndJoin();
    worker_.reset();
    pending_ = false;
    model_->SetTable(nullptr);
}

void TFileTypesPane::Fill(const TVolumeAnalysis *analysis) {
    // Comes before the checks, so a null or unfinished analysis leaves the pane empty.
    DropTables();
    if (!analysis || !analysis->ScanDone || !analysis->FileIDs()) return;
    pending_ = true;
    const std::uint64_t generation = generation_;
    worker_ = std::make_unique<TWorkers>();
    // The pane joins the worker before it goes: the answer finds it there.
    worker_->Start([this, analysis, generation](std::stop_token) {
        auto table = std::make_shared<const TFileTypesTable>(CountFileTypes(*analysis));
        // The model may only change on the pane's thread, so the table travels there in a queued
        // call, kept alive by the shared pointer in the closure.
        QMetaObject::invokeMethod(
            this, [this, generation, table] { Deliver(generation, table); }, Qt::QueuedConnection);
    });
}

void TFileTypesPane::Deliver(std::uint64_t generation, std::shared_ptr<const TFileTypesTable> table) {
    // If a first Fill ran as generation 1 and a second as 2, a table arriving with 1 is ignored
    // and the pane stays pending.
    if (generation != generation_) return;
    pending_ = false;
    model_->SetTable(std::move(table));
    resizeColumnsToContents();
    // Sent last, so that listeners find the table in place and Pending() false.
    emit Filled();
}
