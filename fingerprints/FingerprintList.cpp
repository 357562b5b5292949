/*
 * Keeps the fingerprint rows as a two-column table model in which a mark on one row extends to the
 * rows with the same identifier. MarkFromClick sets marks from a click or range and hands over to
 * spreadMarks, which finds related rows through a cached index by identifier. Operations that
 * replace or reorder rows must invalidate that index. EmployeeTable maps identifiers to names, and
 * FillNames copies them into the rows. Row numbers passed in count from 1, while the vector and
 * the index count from 0.
 */
#include "FingerprintList.h"

#include "Identifier.h"

#include <algorithm>

namespace orv {

FingerprintList::FingerprintList(QObject* parent) : QAbstractTableModel(parent) {
    header_[0] = "Matrícula";
    header_[1] = "Nome";
}

// Counts rows, not identifiers: one identifier with three marked rows adds 3.
int FingerprintList::markedCount() const {
    return int(std::count_if(rows_.begin(), rows_.end(), [](const FingerprintRow& r) { return r.marked == 1; }));
}

// The mask keeps the column inside the two-element array: 2 becomes 0 and 3 becomes 1.
void FingerprintList::setHeaderText(int column, const QString& text) {
    header_[column & 1] = text;
    emit headerDataChanged(Qt::Horizontal, column & 1, column & 1);
}

void FingerprintList::clear() {
    beginResetModel();
    rows_.clear();
    groupsValid_ = false;
    endResetModel();
}

void FingerprintList::setRows(std::vector<FingerprintRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    // Rows past kMaxDataRows are dropped without notice, and incoming marks are discarded below.
    if (rows_.size() > size_t(kMaxDataRows)) rows_.resize(size_t(kMaxDataRows));
    for (auto& r : rows_) r.marked = 0;
    groupsValid_ = false;
    endResetModel();
}

// i must lie between 1 and the number of rows; it is not checked. The identifier index stays valid
// because it does not depend on names.
void FingerprintList::setName(int i, const QString& name) {
    FingerprintRow& r = rows_[size_t(i - 1)];
    if (r.name == name) return;
    r.name = name;
    const QModelIndex cell = index(i - 1, 1);
    emit dataChanged(cell, cell, {Qt::DisplayRole});
}

// Rows with equal names keep their relative order. The comparison goes by character codes, not by
// locale, so "Z" sorts before "a".
void FingerprintList::sortByName() {
    beginResetModel();
    std::stable_sort(rows_.begin(), rows_.end(), [](const FingerprintRow& a, const FingerprintRow& b) {
        return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
    });
    // The index stores row positions, which the sort has just changed.
    groupsValid_ = false;
    endResetModel();
}

// Announces all rows in one signal. The empty case returns early because there would be no last
// row to name.
void FingerprintList::changedAll() {
    if (rows_.empty()) return;
    emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, 1), {Qt::BackgroundRole, Qt::ForegroundRole});
}

void FingerprintList::setAllMarked(bool mark) {
    for (auto& r : rows_) r.marked = mark ? 1 : 0;
    changedAll();
}

// Touches this row alone; rows with the same identifier follow only when spreadMarks is called.
void FingerprintList::setMarked(int i, bool mark) {
    rows_[size_t(i - 1)].marked = mark ? 1 : 0;
    emit dataChanged(index(i - 1, 0), index(i - 1, 1), {Qt::BackgroundRole});
}

// Built on first use after a change. Identifiers 7, 9, 7 give 7 with positions 0 and 2, and 9 with
// position 1. The returned reference shows new contents after the next rebuild, so it should not
// be kept.
const QHash<QString, std::vector<int>>& FingerprintList::groups() const {
    if (!groupsValid_) {
        groups_.clear();
        for (size_t i = 0; i < rows_.size(); ++i) groups_[rows_[i].identifier].push_back(int(i));
        groupsValid_ = true;
    }
    return groups_;
}

// Only adds marks: one marked row is enough to mark its whole group, and no mark is removed here.
void FingerprintList::spreadMarks() {
    // Each identifier is visited once: linear in the number of rows.
    const auto& g = groups();
    for (auto it = g.cbegin(); it != g.cend(); ++it) {
        const std::vector<int>& members = it.value();
        if (members.size() < 2) continue;
        const bool any =
            std::any_of(members.begin(), members.end(), [this](int i) { return rows_[size_t(i)].marked == 1; });
        if (any)
            for (int i : members) rows_[size_t(i)].marked = 1;
    }
    changedAll();
}

int FingerprintList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int FingerprintList::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant FingerprintList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const FingerprintRow& r = rows_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole: return index.column() == 0 ? r.identifier : r.name;
    case Qt::BackgroundRole: return r.marked ? kMarkedBackground : kNormalBackground;
    case Qt::ForegroundRole: return kRowText;
    case Qt::TextAlignmentRole: return int(Qt::AlignLeft | Qt::AlignVCenter);
    default: return {};
    }
}

QVariant FingerprintList::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section >= 0 && section < 2) {
        if (role == Qt::DisplayRole || role == Qt::EditRole) return header_[section];
        if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

// Sections other than 0 and 1 are refused before setHeaderText, whose mask would otherwise fold
// them onto a real column.
bool FingerprintList::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
    if (orientation != Qt::Horizontal || section < 0 || section > 1) return false;
    if (role != Qt::EditRole && role != Qt::DisplayRole) return false;
    setHeaderText(section, value.toString());
    return true;
}

void MarkAll(FingerprintList& list, bool mark) { list.setAllMarked(mark); }

// Returns false, with no mark changed, for the header row, a row beyond the end or an empty list.
// The shift value is the mask from FingerprintGrid::ShiftMask.
bool MarkFromClick(FingerprintList& list, int currentRow, int farEndRow, int shift) {
    const int n = list.dataRowCount();
    if (currentRow <= 0 || currentRow > n || n == 0) return false;
    auto& rows = list.rows_;
    int mode = shift;
    // A drag without modifiers counts as a Shift range; with Ctrl held it stays mode 2 and toggles
    // just the current row before the spreading.
    if (currentRow != farEndRow && shift == 0) mode = 1;
    switch (mode) {
    case 0:
        for (auto& r : rows) r.marked = 0;
        rows[size_t(currentRow - 1)].marked = 1;
        break;
    case 1: {
        // The range works in both directions: current 6 and far end 3 mark rows 3 to 6. Marks
        // outside it are kept.
        const int far = std::clamp(farEndRow, 1, n);
        for (int i = std::min(currentRow, far); i <= std::max(currentRow, far); ++i) rows[size_t(i - 1)].marked = 1;
        break;
    }
    case 2: {
        int& m = rows[size_t(currentRow - 1)].marked;
        m = m == 0 ? 1 : 0;
        break;
    }
    // Other combinations, such as Shift with Ctrl (3), set nothing themselves, yet the call still
    // spreads existing marks and returns true.
    default: break;
    }
    // Also sends the change signal for the marks written directly above.
    list.spreadMarks();
    return true;
}

// Replaces the earlier contents. The count includes pairs with a null identifier and repeated
// ones, so it can exceed the number of stored names.
void EmployeeTable::load(const std::vector<std::pair<QVariant, QVariant>>& pairs) {
    clear();
    byIdentifier_.reserve(qsizetype(pairs.size()));
    for (const auto& [id, name] : pairs) {
        ++count_;
        if (id.isNull() || !id.isValid()) continue;
        const QString key = id.toString();
        // The first pair of an identifier wins.
        if (!byIdentifier_.contains(key)) byIdentifier_.insert(key, name.isNull() ? QString() : name.toString());
    }
}

void EmployeeTable::clear() {
    byIdentifier_.clear();
    count_ = 0;
}

// The key is the plain decimal text, so 42 finds a pair loaded as "42" but not one loaded as
// "0042". An unknown identifier gives an empty name.
QString EmployeeTable::name(int32_t identifier) const {
    if (count_ == 0) return {};
    return byIdentifier_.value(QString::number(identifier));
}

void FillNames(FingerprintList& list, const EmployeeTable& employees, const std::function<void()>& perRow) {
    // Written in place and announced once: a signal per row would cost more
    // than the look-ups.
    for (auto& r : list.rows_) {
        // A row without an identifier keeps the name it has; one whose identifier does not yield a
        // 32-bit number gets an empty name.
        if (!r.identifier.isEmpty()) {
            const auto number = ParseIdentifier(r.identifier).toInt32();
            r.name = number ? employees.name(*number) : QString();
        }
        // Called for every row, named or not. The callback must not add, remove or sort rows,
        // because the loop is still walking the vector.
        if (perRow) perRow();
    }
    if (!list.rows_.empty())
        emit list.dataChanged(list.index(0, 1), list.index(list.dataRowCount() - 1, 1), {Qt::DisplayRole});
}

} // namespace orv
