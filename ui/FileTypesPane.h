// View > "File Types": the scanned volume's files by extension, as the types
// export counts them (one walk of the export over the scan's tables, made
// once per scan off the window's thread), in a sortable table. A double
// click asks for the extension's files; selecting a row names its extension.
#pragma once

#include "FileTypeCount.h"

#include <QAbstractTableModel>
#include <QTableView>

#include <QColor>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSortFilterProxyModel;
class TWorkers;

class TFileTypesModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { Extension, Files, RealSize, AllocatedSize, UsedSize, Share, ColumnCount };
    // The exact value of a cell, by which its column sorts.
    static constexpr int kSortRole = Qt::UserRole;
    // The row of the table a model row shows.
    static constexpr int kTypeRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;
    void SetTable(std::shared_ptr<const TFileTypesTable> table);
    void SetUnit(char unit);
    // The swatch of an extension's row; none where it answers nothing.
    void SetColours(std::function<std::optional<QRgb>(const std::string &extension)> colourOf);
    const TFileTypesTable *Table() const { return table_.get(); }
    const std::shared_ptr<const TFileTypesTable> &SharedTable() const { return table_; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QString Text(const TFileType &type, int col) const;
    std::shared_ptr<const TFileTypesTable> table_;
    char unit_ = 'B';
    std::function<std::optional<QRgb>(const std::string &extension)> colourOf_;
};

class TFileTypesPane final : public QTableView {
    Q_OBJECT
public:
    explicit TFileTypesPane(QWidget *parent = nullptr);
    ~TFileTypesPane() override;

    // Counts the files of analysis, whose tables stay as they are until
    // DropTables, and shows the table when done.
    void Fill(const TVolumeAnalysis *analysis);
    // The tables are about to change: stop reading them, show no rows.
    void DropTables();
    void SetUnit(char unit) { model_->SetUnit(unit); }
    // True while the table is being counted.
    bool Pending() const { return pending_; }
    const TFileTypesTable *Table() const { return model_->Table(); }
    TFileTypesModel &Model() { return *model_; }
    // The table row that view row row shows, -1 when none.
    std::int32_t TypeAt(int row) const;

signals:
    // A double click on a row: the table row of its extension.
    void TypeOpened(std::int32_t type);
    // The extension of the current row ("" for none), or none (-1) at all.
    void TypeSelected(std::int32_t type);
    void Filled();

private:
    void Deliver(std::uint64_t generation, std::shared_ptr<const TFileTypesTable> table);
    TFileTypesModel *model_;
    QSortFilterProxyModel *sorted_;
    std::unique_ptr<TWorkers> worker_;
    std::uint64_t generation_ = 0;
    bool pending_ = false;
};
