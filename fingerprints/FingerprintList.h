#pragma once
// The two lists of the fingerprint window: rows of (identifier, name, marked),
// the marking rules, and the employee names they show.
#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace orv {

class EmployeeTable;

struct FingerprintRow {
    QString identifier; // column 0: twenty digits with leading zeros
    QString name;       // column 1
    int marked = 0;     // 0 or 1
};

// Row indexes are 16-bit signed on the list: at most this many data rows.
constexpr int kMaxDataRows = 32767;

// Colours of the rows.
inline const QColor kNormalBackground{0xFF, 0xFF, 0xFF};
inline const QColor kMarkedBackground{0xC9, 0xD6, 0xE7};
inline const QColor kRowText{0x55, 0x54, 0x66};

// Data rows are numbered 1 to n as on the window; 0 is the header row.
class FingerprintList : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit FingerprintList(QObject* parent = nullptr);

    int dataRowCount() const { return int(rows_.size()); }
    const FingerprintRow& row(int i) const { return rows_[size_t(i - 1)]; }
    bool isMarked(int i) const { return rows_[size_t(i - 1)].marked == 1; }
    int markedCount() const;
    QString headerText(int column) const { return header_[column & 1]; }
    void setHeaderText(int column, const QString& text);

    // Removes every data row (the header stays).
    void clear();
    // Replaces every data row at once, unmarked.
    void setRows(std::vector<FingerprintRow> rows);
    void setName(int i, const QString& name);
    // Data rows by name, ascending, comparing the texts exactly (letter case
    // counts); rows with equal names keep their order.
    void sortByName();

    // Changing marks without the view: one change signal per call.
    void setAllMarked(bool mark);
    void setMarked(int i, bool mark);
    // Every row whose identifier equals that of a marked row becomes marked.
    void spreadMarks();

    // QAbstractItemModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role = Qt::EditRole) override;

    friend void MarkAll(FingerprintList& list, bool mark);
    friend bool MarkFromClick(FingerprintList& list, int currentRow, int farEndRow, int shift);
    friend void FillNames(FingerprintList& list, const EmployeeTable& employees, const std::function<void()>& perRow);

private:
    void changedAll();
    const QHash<QString, std::vector<int>>& groups() const;

    QString header_[2];
    std::vector<FingerprintRow> rows_;
    // Rows by identifier text, built when first needed after a change.
    mutable QHash<QString, std::vector<int>> groups_;
    mutable bool groupsValid_ = false;
};

// Marks (true) or unmarks every data row.
void MarkAll(FingerprintList& list, bool mark);

// A click, Enter or space on a list. `shift` is the modifier mask (1 Shift,
// 2 Ctrl, 4 Alt); `currentRow` and `farEndRow` are the ends of the selected
// range (0 = the header row). Does nothing, and returns false, when the current
// row is the header or the list has no data row.
bool MarkFromClick(FingerprintList& list, int currentRow, int farEndRow, int shift);

// The employees' (identifier, name) pairs as the host database returned them.
class EmployeeTable {
public:
    void load(const std::vector<std::pair<QVariant, QVariant>>& pairs);
    void clear();
    bool empty() const { return count_ == 0; }
    int size() const { return count_; }
    // The name of the first pair whose identifier, as text, is exactly the
    // decimal text of `identifier`; empty when none.
    QString name(int32_t identifier) const;

private:
    QHash<QString, QString> byIdentifier_;
    int count_ = 0;
};

// Writes the name column of every data row from `employees`; a row whose
// identifier is not a number that fits 32 bits gets an empty name. `perRow` runs
// once per row (to let window events run).
void FillNames(FingerprintList& list, const EmployeeTable& employees, const std::function<void()>& perRow = {});

} // namespace orv
