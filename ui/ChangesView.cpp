#include "ChangesView.h"

#include "analysis/Headless.h"
#include "analysis/Listing.h"
#include "platform/drives/DriveTable.h"

#include <QBrush>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <limits>

bool CompareWithSource(const std::string &path, const TVolumeAnalysis &current, TScanDiff &diff, std::string &why) {
    // The older side gets a letter of its own in the drive table; the drive
    // the window shows stays chosen.
    const std::vector<char> letters = platform::AddSource(path, 0, &why);
    if (letters.empty()) {
        if (why.empty()) why = "cannot be opened";
        return false;
    }
    why = platform::DescribeProblem(letters.front());
    if (!why.empty()) return false;
    TVolumeAnalysis older;
    older.OrderFiles = false;
    if (!older.ChooseDrive(std::string(1, letters.front()) + ":\\")) {
        why = older.FailureReason.empty() ? "cannot be opened as a volume" : older.FailureReason;
        return false;
    }
    ScanForExport(older);
    if (!older.ScanDone || !older.FileIDs() || older.FileIDs()->Count() == 0) {
        why = "no file records could be read";
        return false;
    }
    diff = CompareScans(older, current, false, current.RootPath.substr(0, 2));
    return true;
}

namespace {

enum TChangeColumn { Path, Status, Real, Allocated, Used, Files, Folders, ColumnCount };

// "+1,024", "-512", "0" in unit.
QString SignedSize(std::int64_t change, char unit) {
    const std::uint64_t magnitude =
        change < 0 ? 0 - static_cast<std::uint64_t>(change) : static_cast<std::uint64_t>(change);
    const auto shown = static_cast<std::int64_t>(
        std::min<std::uint64_t>(magnitude, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    const QString sign = change > 0 ? "+" : change < 0 ? "-" : "";
    return sign + QString::fromStdString(SizeText(shown, unit));
}

QString SignedCount(std::int64_t change) { return (change > 0 ? "+" : "") + QString::number(change); }

// A change column sorts by the signed value, not by its text.
class TChangeItem final : public QTableWidgetItem {
public:
    using QTableWidgetItem::QTableWidgetItem;
    bool operator<(const QTableWidgetItem &other) const override {
        if (column() == Path || column() == Status) return QTableWidgetItem::operator<(other);
        return data(Qt::UserRole).toLongLong() < other.data(Qt::UserRole).toLongLong();
    }
};

} // namespace

TChangesView::TChangesView(QWidget *parent) : QDialog(parent) {
    setObjectName("Changes");
    setWindowTitle("Changes");
    note_ = new QLabel(this);
    note_->setObjectName("ChangesNote");
    table_ = new QTableWidget(0, ColumnCount, this);
    table_->setObjectName("ChangesTable");
    table_->setHorizontalHeaderLabels({"Path", "Status", "Change (Real Size)", "Change (Allocated Size)",
                                       "Change (Used Size)", "Change (Files)", "Change (Folders)"});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(Path, QHeaderView::Stretch);
    // Largest change first as compared; a click on a header sorts by that
    // column, ascending first, a second click turns the order round.
    connect(table_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        QHeaderView *header = table_->horizontalHeader();
        const bool again = header->isSortIndicatorShown() && header->sortIndicatorSection() == column &&
                           header->sortIndicatorOrder() == Qt::AscendingOrder;
        const Qt::SortOrder order = again ? Qt::DescendingOrder : Qt::AscendingOrder;
        header->setSortIndicatorShown(true);
        header->setSortIndicator(column, order);
        table_->sortItems(column, order);
    });
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(note_);
    layout->addWidget(table_);
    resize(900, 500);
}

void TChangesView::Show(const TScanDiff &diff, const QString &older, char unit) {
    table_->setRowCount(0);
    table_->setRowCount(static_cast<int>(diff.Rows.size()));
    for (std::size_t r = 0; r < diff.Rows.size(); ++r) AddRow(static_cast<int>(r), diff.Rows[r], unit);
    table_->horizontalHeader()->setSortIndicatorShown(false);
    QString note = diff.Rows.empty() ? "No changes" : QString("%1 changed folders").arg(diff.Rows.size());
    note += " since " + older;
    if (diff.MatchedByPath) note += " (matched by path: a scan keeps no sequence numbers, moves are not told)";
    note_->setText(note);
    show();
    raise();
}

QString TChangesView::NoteText() const { return note_->text(); }

void TChangesView::AddRow(int r, const TDiffRow &row, char unit) {
    const std::int64_t sizes[] = {row.RealChange(), row.AllocatedChange(), row.UsedChange()};
    auto put = [&](int column, const QString &text, std::int64_t value) {
        auto *item = new TChangeItem(text);
        item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(value));
        if (column != Path && column != Status) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Growth red, shrink green, by the real size's change.
        if (sizes[0] > 0) item->setForeground(QBrush(Qt::red));
        if (sizes[0] < 0) item->setForeground(QBrush(Qt::darkGreen));
        table_->setItem(r, column, item);
    };
    put(Path, QString::fromStdString(row.Path), 0);
    put(Status, DiffStatusText(row.Status), 0);
    for (int k = 0; k < 3; ++k) put(Real + k, SignedSize(sizes[k], unit), sizes[k]);
    put(Files, SignedCount(row.FilesChange()), row.FilesChange());
    put(Folders, SignedCount(row.FoldersChange()), row.FoldersChange());
}
