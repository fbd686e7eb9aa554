/*
 * Stores the rows of a dataset in a vector and serves the base class by row index. Opening settles
 * the field definitions and starts with no rows. Each inserted row takes an id from a counter that
 * closing does not reset, so a bookmark from an earlier opening matches no later row. Sorting and
 * emptying change the vector directly and must then set the current row and resync; loading goes
 * through Append and Post instead.
 */
#include "platform/db/memdataset.h"

#include <QByteArray>
#include <algorithm>
#include <cstring>

TMemDataSet::TMemDataSet(QObject* owner) : TDataSet(owner) {}

TMemDataSet::~TMemDataSet() {
    // Closing has to happen here: once this destructor ends, virtual calls no longer reach the
    // overrides of this class and rows_ is gone.
    CloseForDestroy();
}

void TMemDataSet::InternalInitFieldDefs() {
    // Definitions that already exist win, including those made by CopyStructure; the fields are
    // used only when there are none.
    if (FieldDefs().Count() > 0)
        return;
    for (const TField* f : Fields().List()) {
        if (f->FieldKind() != fkData)
            continue;
        TFieldDef* def = FieldDefs().Add(f->FieldName(), f->DataType(), 0, f->Required());
        if (f->DataType() == ftString || f->DataType() == ftFixedChar ||
            f->DataType() == ftWideString || f->DataType() == ftBCD || f->DataType() == ftFMTBcd ||
            f->DataType() == ftBytes || f->DataType() == ftVarBytes)
            def->Size = f->Size();
    }
}

void TMemDataSet::InternalOpen() {
    InternalInitFieldDefs();
    rows_.clear();
    open_ = true;
}

void TMemDataSet::InternalClose() {
    rows_.clear();
    rows_.shrink_to_fit();
    open_ = false;
}

// Field numbers start at 1 and the stored values at index 0: field 3 reads values[2]. A number
// outside the stored values, such as 0, reads as Null; the row index must be valid.
Variant TMemDataSet::GetRowValue(int row, int fieldNo) const {
    const TRecordValues& values = rows_[size_t(row)].Values;
    return fieldNo >= 1 && fieldNo <= int(values.size()) ? values[size_t(fieldNo - 1)]
                                                         : Variant::Null();
}

void TMemDataSet::GetRowValues(int row, TRecordValues& values) const {
    values = rows_[size_t(row)].Values;
}

QByteArray TMemDataSet::GetRowBookmark(int row) const {
    const quint64 id = rows_[size_t(row)].Id;
    return QByteArray(reinterpret_cast<const char*>(&id), sizeof id);
}

int TMemDataSet::FindBookmarkRow(const QByteArray& bookmark) const {
    if (bookmark.size() != int(sizeof(quint64)))
        return -1;
    quint64 id = 0;
    std::memcpy(&id, bookmark.constData(), sizeof id);
    const int n = int(rows_.size());
    // Rows rarely move far between taking a bookmark and using it: search outwards from the
    // last hit.
    const int start = std::clamp(lastFound_, 0, std::max(0, n - 1));
    // With start 5 and ten rows the pairs tried are 5 and 4, then 6 and 3, then 7 and 2. A stale
    // start costs only time, since the id decides the match.
    for (int d = 0; d < n; ++d) {
        const int a = start + d;
        const int b = start - d - 1;
        if (a < n && rows_[size_t(a)].Id == id)
            return lastFound_ = a;
        if (b >= 0 && rows_[size_t(b)].Id == id)
            return lastFound_ = b;
        if (a >= n && b < 0)
            break;
    }
    return -1;
}

int TMemDataSet::InternalPost(int row, bool inserting, const TRecordValues& values) {
    if (!inserting) {
        rows_[size_t(row)].Values = values;
        return row;
    }
    // A negative or too large row means the end: with three rows, -1 and 7 both give 3, while 1
    // puts the new row before the second.
    const int at = row < 0 || row > int(rows_.size()) ? int(rows_.size()) : row;
    rows_.insert(rows_.begin() + at, Row{nextId_++, values});
    return at;
}

int TMemDataSet::InternalDelete(int row) {
    rows_.erase(rows_.begin() + row);
    // The rows behind have moved up one, so the same index now names the following row, or equals
    // the row count if the last one went.
    return row;
}

int TMemDataSet::RecordCount() const {
    if (Active() && !RowFilterActive())
        return int(rows_.size());
    return TDataSet::RecordCount();
}

void TMemDataSet::EmptyTable() {
    if (!Active())
        return;
    CheckBrowseMode();
    rows_.clear();
    SetCurrentRow(-1);
    Resync();
}

void TMemDataSet::SortOnFields(const QString& fieldNames, bool caseInsensitive, bool descending) {
    SortOnFields(fieldNames, caseInsensitive,
                 std::vector<bool>(size_t(GetFieldList(fieldNames).size()), descending));
}

void TMemDataSet::SortOnFields(const QString& fieldNames, bool caseInsensitive,
                               const std::vector<bool>& descending) {
    CheckBrowseMode();
    const QList<TField*> fields = GetFieldList(fieldNames);
    std::vector<int> nos;
    std::vector<bool> text;
    for (const TField* f : fields) {
        if (f->FieldNo() <= 0)
            DatabaseError(
                QStringLiteral("Field '%1' cannot be used for sorting").arg(f->DisplayName()),
                this);
        nos.push_back(f->FieldNo() - 1);
        text.push_back(f->DataType() == ftString || f->DataType() == ftFixedChar ||
                       f->DataType() == ftWideString || f->DataType() == ftMemo ||
                       f->DataType() == ftWideMemo);
    }
    const QByteArray current = GetBookmark();
    auto compare = [&](const Row& a, const Row& b) {
        for (size_t i = 0; i < nos.size(); ++i) {
            const Variant& x = a.Values[size_t(nos[i])];
            const Variant& y = b.Values[size_t(nos[i])];
            const bool xn = VarIsEmptyOrNull(x);
            const bool yn = VarIsEmptyOrNull(y);
            int c = 0;
            // Null equals Null, so the next field decides, and Null sorts before a value. A
            // descending field flips this too, leaving its Nulls last.
            if (xn || yn) {
                c = xn == yn ? 0 : xn ? -1 : 1;
            } else if (text[i]) {
                c = QString::compare(VarToStr(x), VarToStr(y),
                                     caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive);
            } else {
                const TVariantRelationship r = VarCompareValue(x, y);
                c = r == vrLessThan ? -1 : r == vrGreaterThan ? 1 : 0;
            }
            if (c != 0)
                return i < descending.size() && descending[i] ? c > 0 : c < 0;
        }
        // Equal in all fields: neither row goes first, and the stable sort keeps their present
        // order.
        return false;
    };
    std::stable_sort(rows_.begin(), rows_.end(), compare);
    // The bookmark taken before the sort follows the row id to its new index; an empty one gives
    // -1, no current row.
    SetCurrentRow(current.isEmpty() ? -1 : FindBookmarkRow(current));
    Resync();
}

void TMemDataSet::CopyStructure(TDataSet* source) {
    CheckInactive();
    FieldDefs().Clear();
    for (const TField* f : source->Fields().List()) {
        if (f->FieldKind() != fkData)
            continue;
        TFieldDef* def = FieldDefs().Add(f->FieldName(), f->DataType(), 0, f->Required());
        if (f->DataType() == ftString || f->DataType() == ftFixedChar ||
            f->DataType() == ftWideString || f->DataType() == ftBytes ||
            f->DataType() == ftVarBytes || f->DataType() == ftBCD || f->DataType() == ftFMTBcd)
            def->Size = f->Size();
    }
}

int TMemDataSet::LoadFromDataSet(TDataSet* source, int maxRows) {
    source->CheckActive();
    CheckActive();
    std::vector<std::pair<TField*, TField*>> pairs;
    // Pairs are looked up once, before the loop. A data field with no namesake in the source is
    // left out and gets no value here.
    for (TField* f : Fields().List())
        if (f->FieldKind() == fkData)
            if (TField* s = source->FindField(f->FieldName()))
                pairs.emplace_back(f, s);
    const QByteArray mark = source->GetBookmark();
    int added = 0;
    source->DisableControls();
    DisableControls();
    try {
        for (source->First(); !source->Eof() && (maxRows <= 0 || added < maxRows); source->Next()) {
            Append();
            for (const auto& [mine, theirs] : pairs)
                mine->SetAsVariant(theirs->AsVariant());
            Post();
            ++added;
        }
        if (source->BookmarkValid(mark))
            source->GotoBookmark(mark);
    } catch (...) {
        // Each DisableControls needs its EnableControls on this path as well, or the controls
        // would stay disabled after an error.
        EnableControls();
        source->EnableControls();
        throw;
    }
    EnableControls();
    source->EnableControls();
    return added;
}
