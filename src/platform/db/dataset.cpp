/*
 * Implements the cursor over numbered rows that a descendant supplies: position, states, filters,
 * calculated fields, editing and notifications. curRow_ is the current row, from 0, or -1; window_
 * holds the rows in view with their calculated values, and active_ is the current one's slot. A
 * field read asks CurrentContext whether it means a stored row, the edit buffer or a row being
 * filtered. Edit and Insert fill editValues_; Post hands it to the descendant, Cancel drops it,
 * and both end in LeaveEditing. Moves first settle a pending edit with CheckBrowseMode, then
 * rebuild the window and notify the data sources.
 */
#include "platform/db/dataset.h"

#include "platform/db/datasource.h"
#include "platform/db/filterexpr.h"

#include <QBuffer>
#include <QPointer>
#include <QScopedValueRollback>
#include <algorithm>

namespace {

const char* const kNotEditing = "Dataset not in edit or insert mode";
const char* const kClosed = "Cannot perform this operation on a closed dataset";
const char* const kOpen = "Cannot perform this operation on an open dataset";
const char* const kReadOnly = "Cannot modify a read-only dataset";
const char* const kEmpty = "Cannot perform this operation on an empty dataset";
const char* const kRecordNotFound = "Record not found";
const char* const kUniDirectional = "Operation not allowed on a unidirectional dataset";

// Each byte becomes one character, so the constants above must not hold accents encoded in UTF-8.
QString Msg(const char* text) {
    return QString::fromLatin1(text);
}

// dsSetKey is left out; the methods that also allow it, such as SetFieldData, test it themselves.
bool IsEditing(TDataSetState s) {
    return s == dsEdit || s == dsInsert;
}

// FindRow compares fields of these types as text, where the case and partial-key options apply;
// the others go through VarCompareValue.
bool IsTextType(TFieldType t) {
    switch (t) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftMemo:
    case ftFmtMemo:
    case ftWideMemo:
    case ftOraClob:
    case ftGuid:
        return true;
    default:
        return false;
    }
}

// These kinds keep their values in a slot's Calc, at calcIndex_. fkInternalCalc is not among them:
// BindFields ties it to a column like a data field.
bool IsCalcKind(const TField* f) {
    return f->FieldKind() == fkCalculated || f->FieldKind() == fkLookup;
}

// A stream over a field's bytes; every write stores the whole content into the field, so the
// field and its controls see it at once (and a refused value fails the write that caused it).
class TFieldBlobStream : public QBuffer {
public:
    TFieldBlobStream(TField* field, TBlobStreamMode mode) : field_(field) {
        // bmWrite empties the field at once, even if nothing is written afterwards; the other
        // modes start from the field's present bytes.
        if (mode == bmWrite)
            field->SetAsBytes(QByteArray());
        else
            setData(field->AsBytes());
        open(mode == bmRead ? QIODevice::ReadOnly : QIODevice::ReadWrite);
    }

protected:
    qint64 writeData(const char* data, qint64 len) override {
        const qint64 written = QBuffer::writeData(data, len);
        // field_ becomes null if the field is destroyed before the stream; later writes then stay
        // in the buffer. As the whole content is stored each time, ten writes of 1 MB hand over 1
        // + 2 + ... + 10 = 55 MB.
        if (written > 0 && field_)
            field_->SetAsBytes(buffer());
        return written;
    }

private:
    QPointer<TField> field_;
};

} // namespace

// Sets where field reads go for the lifetime of the guard.
class TDataSet::ContextGuard {
public:
    // Guards nest: a lookup or a filter inside a calculation puts back the context it found. The
    // context is only pointed to, so callers declare it before the guard, which makes it outlive
    // the guard.
    ContextGuard(const TDataSet* ds, const ReadContext* ctx) : ds_(ds), old_(ds->context_) {
        ds_->context_ = ctx;
    }
    ~ContextGuard() { ds_->context_ = old_; }
    ContextGuard(const ContextGuard&) = delete;
    ContextGuard& operator=(const ContextGuard&) = delete;

private:
    const TDataSet* ds_;
    const ReadContext* old_;
};

// A state the dataset takes while calculating or filtering, without notifications.
class TDataSet::TempState {
public:
    // Writes state_ directly because SetState would clear modified_. A calculation during an edit
    // would then make CheckBrowseMode cancel the user's changes instead of posting them.
    TempState(const TDataSet* ds, TDataSetState state)
        : ds_(const_cast<TDataSet*>(ds)), old_(ds->state_) {
        ds_->state_ = state;
    }
    ~TempState() { ds_->state_ = old_; }
    TempState(const TempState&) = delete;
    TempState& operator=(const TempState&) = delete;

private:
    TDataSet* ds_;
    TDataSetState old_;
};

TDataSet::TDataSet(QObject* owner) : QObject(owner) {}

TDataSet::~TDataSet() {
    // Descendants have closed in their destructors (CloseForDestroy); what is left is to let go
    // of data sources and fields without calling into the descendant.
    state_ = dsInactive;
    // Iterates over a copy, so a source that detaches itself during the call does not disturb the
    // loop.
    const auto sources = dataSources_;
    for (TDataSource* s : sources)
        s->DataSetDestroyed();
    // A field that outlives the dataset must not keep a pointer to it.
    for (TField* f : fields_.list_)
        f->dataSet_ = nullptr;
    fields_.list_.clear();
}

// Has to run from the descendant's destructor: once the base destructor starts, InternalClose no
// longer reaches the descendant. The state is set directly, so neither events nor notifications go
// out.
void TDataSet::CloseForDestroy() noexcept {
    if (state_ == dsInactive)
        return;
    state_ = dsInactive;
    ReleaseCursor();
}

// ---- fields --------------------------------------------------------------------------------

void TDataSet::AddField(TField* field) {
    // Fields without a name skip the duplicate test, so several of them can coexist.
    if (!field->FieldName().isEmpty() && fields_.FindField(field->FieldName()))
        DatabaseError(QStringLiteral("Duplicate field name '%1'").arg(field->FieldName()), this);
    fields_.list_.append(field);
    // The filter expression was bound to the earlier field list; RowAccepted binds it again before
    // its next use.
    filterBound_ = false;
}

void TDataSet::RemoveField(TField* field) {
    fields_.list_.removeOne(field);
    filterBound_ = false;
}

TField* TDataSet::FieldByName(const QString& name) const {
    TField* f = fields_.FindField(name);
    if (!f)
        DatabaseError(QStringLiteral("Field '%1' not found").arg(name), this);
    return f;
}

// Splits at semicolons and ignores blanks and empty parts: "ID; NAME;" gives two fields and an
// empty text an empty list. An unknown name raises in FieldByName.
QList<TField*> TDataSet::GetFieldList(const QString& fieldNames) const {
    QList<TField*> list;
    const QStringList names = fieldNames.split(u';');
    for (const QString& n : names) {
        const QString name = n.trimmed();
        if (!name.isEmpty())
            list.append(FieldByName(name));
    }
    return list;
}

QStringList TDataSet::GetFieldNames() const {
    QStringList names;
    for (const TField* f : fields_.list_)
        names.append(f->FieldName());
    return names;
}

Variant TDataSet::FieldValues(const QString& fieldNames) const {
    const QList<TField*> list = GetFieldList(fieldNames);
    // One field gives its plain value; any other number gives an array in the order of the names.
    // SetFieldValues reads the same two forms.
    if (list.size() == 1)
        return list.front()->AsVariant();
    std::vector<Variant> values;
    values.reserve(size_t(list.size()));
    for (const TField* f : list)
        values.push_back(f->AsVariant());
    return VarArrayOf(values);
}

void TDataSet::SetFieldValues(const QString& fieldNames, const Variant& value) {
    const QList<TField*> list = GetFieldList(fieldNames);
    if (list.size() == 1) {
        list.front()->SetAsVariant(value);
        return;
    }
    // The array need not start at 0: with a low bound of 1 the first field takes element 1.
    const int low = VarArrayLowBound(value, 1);
    for (int i = 0; i < list.size(); ++i)
        list[i]->SetAsVariant(value.GetElement(low + i));
}

TFieldClass TDataSet::GetFieldClass(TFieldType type) const {
    return DefaultFieldClass(type);
}

void TDataSet::CreateFields() {
    for (int i = 0; i < fieldDefs_.Count(); ++i) {
        const TFieldDef* def = fieldDefs_[i];
        // Columns that already have a field keep it, and columns of unknown type get none.
        if (def->DataType != ftUnknown && !fields_.FindField(def->Name))
            def->CreateField(this);
    }
}

void TDataSet::DestroyFields() {
    // Works on a copy, because a field may take itself off the list while it is deleted.
    const QList<TField*> list = fields_.list_;
    for (TField* f : list)
        delete f;
    fields_.list_.clear();
}

// Gives data fields their column number from 1, with 0 for unbound, and calculated ones an index
// from 0. With columns ID, NAME and fields NAME, TOTAL (calculated), ID: NAME gets 2, TOTAL gets
// -1 with calcIndex_ 0, and ID gets 1.
void TDataSet::BindFields(bool binding) {
    calcCount_ = 0;
    filterBound_ = false;
    for (TField* f : fields_.list_) {
        f->fieldNo_ = 0;
        f->calcIndex_ = -1;
        if (!binding)
            continue;
        if (IsCalcKind(f)) {
            f->fieldNo_ = -1;
            f->calcIndex_ = calcCount_++;
            continue;
        }
        const int index = fieldDefs_.IndexOf(f->FieldName());
        if (index < 0)
            DatabaseError(QStringLiteral("Field '%1' not found").arg(f->FieldName()), this);
        f->fieldNo_ = index + 1;
        if (f->DataType() == ftUnknown)
            f->SetDataType(fieldDefs_[index]->DataType);
    }
}

// ---- reading and writing field values ------------------------------------------------------

TDataSet::ReadContext TDataSet::CurrentContext() const {
    // A context set by a guard wins over the window; that is how filters, calculations and
    // searches read a row other than the current one.
    if (context_)
        return *context_;
    const int count = int(window_.size());
    // display_ picks another slot of the window to read from; when it is out of range, the active
    // slot is used.
    const int slot = display_ >= 0 && display_ < count ? display_ : active_;
    if (slot < 0 || slot >= count)
        return {};
    const Slot& s = window_[size_t(slot)];
    // A slot without a row number is the record being inserted, whose values exist only in
    // editValues_. While editing, just the active slot reads the buffer; its neighbours show their
    // stored rows.
    const bool editRecord = s.Row < 0 || (slot == active_ && IsEditing(state_));
    return {s.Row, editRecord ? &editValues_ : nullptr, const_cast<TRecordValues*>(&s.Calc)};
}

bool TDataSet::GetFieldData(const TField* field, Variant& value) const {
    // The common read first: a data field of a stored row shown as it is (no calculation
    // context, the row not being edited).
    const int plain = PlainRowOf(field);
    if (plain >= 0)
        return ReadRowField(plain, field->fieldNo_, value);
    const ReadContext c = CurrentContext();
    if (IsCalcKind(field)) {
        const int index = field->calcIndex_;
        if (!c.Calc || index < 0 || index >= int(c.Calc->size()))
            return false;
        value = (*c.Calc)[size_t(index)];
    } else {
        const int no = field->fieldNo_;
        if (no <= 0)
            return false;
        // The edit buffer comes before the row: during an edit both are set, and the buffer holds
        // the newer values.
        if (c.Values) {
            if (no > int(c.Values->size()))
                return false;
            value = (*c.Values)[size_t(no - 1)];
        } else if (c.Row >= 0) {
            return ReadRowField(c.Row, no, value);
        } else {
            return false;
        }
    }
    return !VarIsEmptyOrNull(value);
}

bool TDataSet::ReadRowField(int row, int fieldNo, Variant& value) const {
    value = GetRowValue(row, fieldNo);
    return !VarIsEmptyOrNull(value);
}

void TDataSet::SetFieldData(TField* field, const Variant& value) {
    // Storing Empty means clearing the field, so it is kept as Null. SetFields treats Empty
    // differently and skips it.
    const Variant v = VarIsEmpty(value) ? Variant::Null() : value;
    if (IsCalcKind(field)) {
        // Calculated fields can be written during a calculation and also while editing; a data
        // field needs edit, insert or dsSetKey.
        if (state_ != dsCalcFields && !IsEditing(state_))
            DatabaseError(
                QStringLiteral("Field '%1' cannot be modified").arg(field->DisplayName()));
        // During a calculation this is the context made by CalculateSlot, so the value lands in
        // the slot being worked on, not in the active one.
        const ReadContext c = CurrentContext();
        const int index = field->calcIndex_;
        if (!c.Calc || index < 0 || index >= int(c.Calc->size()))
            return;
        (*c.Calc)[size_t(index)] = v;
    } else {
        if (!IsEditing(state_) && state_ != dsSetKey)
            DatabaseError(Msg(kNotEditing), this);
        if (field->ReadOnly())
            DatabaseError(
                QStringLiteral("Field '%1' cannot be modified").arg(field->DisplayName()));
        const int no = field->fieldNo_;
        if (no <= 0 || no > int(editValues_.size()))
            return;
        // Validated before it is stored: if Validate raises, the buffer keeps the former value.
        field->Validate(v);
        editValues_[size_t(no - 1)] = v;
    }
    // Calculations store values for each row that enters the view; reporting those as changes
    // would notify the controls for rows nobody edited.
    if (state_ != dsCalcFields && state_ != dsFilter && state_ != dsNewValue)
        DataEvent(deFieldChange, field);
}

Variant TDataSet::GetOldFieldValue(const TField* field) const {
    // Reads the stored row, past the edit buffer. A record being inserted has no stored row, so
    // its old values are Null.
    if (IsCalcKind(field) || field->fieldNo_ <= 0 || state_ == dsInsert || curRow_ < 0)
        return Variant::Null();
    const Variant v = GetRowValue(curRow_, field->fieldNo_);
    return VarIsEmpty(v) ? Variant::Null() : v;
}

void TDataSet::GetRowValues(int row, TRecordValues& values) const {
    values.resize(size_t(fieldDefs_.Count()));
    for (int i = 0; i < fieldDefs_.Count(); ++i)
        values[size_t(i)] = GetRowValue(row, i + 1);
}

std::unique_ptr<QIODevice> TDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
    if (mode != bmRead && !IsEditing(state_))
        DatabaseError(Msg(kNotEditing), this);
    return std::make_unique<TFieldBlobStream>(field, mode);
}

// ---- rows by number -----------------------------------------------------------------------

int TDataSet::FetchRows(int count) {
    if (!Active())
        return 0;
    // A lazy cursor may bring several rows a call: the rows are counted, not the calls, and it
    // is told how many are still wanted.
    const int before = RowCount();
    const QScopedValueRollback wanted(fetchWanted_);
    // Example: 100 rows wanted and the first call brings 60, so the next call sees fetchWanted_ at
    // 40. The rollback restores the former value on every way out, exceptions included.
    while ((fetchWanted_ = count - (RowCount() - before)) > 0 && FetchMoreRows()) {
    }
    return RowCount() - before;
}

int TDataSet::FetchEarlierRows(int count) {
    if (!Active())
        return 0;
    int placed = 0;
    // The last call may place more rows than are still wanted, so the result can exceed count.
    while (placed < count) {
        const int n = FetchEarlier();
        if (n <= 0)
            break;
        placed += n;
    }
    return placed;
}

bool TDataSet::RowShown(int row) const {
    // Does not fetch: a row beyond those already read counts as not shown, unlike in RowExists.
    return Active() && row >= 0 && row < RowCount() && RowAccepted(row);
}

QByteArray TDataSet::RowBookmark(int row) const {
    if (!Active() || row < 0 || row >= RowCount())
        return {};
    return GetRowBookmark(row);
}

TDataSet::TRowRead::TRowRead(const TDataSet& dataSet, int row)
    : ds_(dataSet), context_{row, nullptr, nullptr}, old_(dataSet.context_) {
    // The values are calculated before this object's context is installed. Once it is, the dataset
    // points into this object until the destructor puts the old context back, so nested reads must
    // end in reverse order.
    if (ds_.calcCount_ > 0) {
        Slot slot{row, {}};
        ds_.CalculateSlot(slot, false);
        calc_ = std::move(slot.Calc);
        context_.Calc = &calc_;
    }
    ds_.context_ = &context_;
}

TDataSet::TRowRead::~TRowRead() {
    ds_.context_ = old_;
}

// ---- rows in view --------------------------------------------------------------------------

bool TDataSet::RowExists(int row) const {
    if (row < 0)
        return false;
    // Fetches until the row is there or the cursor has no more, so asking about a very high number
    // reads everything. The const_cast lets const searches fetch.
    while (row >= RowCount())
        if (!const_cast<TDataSet*>(this)->FetchMoreRows())
            return false;
    return true;
}

void TDataSet::FetchAll() const {
    while (const_cast<TDataSet*>(this)->FetchMoreRows()) {
    }
}

bool TDataSet::RowFilterActive() const {
    return filtered_ && (onFilterRecord_ || filterExpr_);
}

bool TDataSet::RowAccepted(int row) const {
    // The descendant's own hiding of rows applies even when no filter is on.
    if (!RowVisible(row))
        return false;
    if (!RowFilterActive())
        return true;
    if (filterExpr_ && !filterBound_) {
        // Bound only when first needed after a change of the text or of the field list.
        filterExpr_->Bind(this);
        filterBound_ = true;
    }
    // Calculated fields read Null while filtering: they are computed for rows in view only.
    TRecordValues calc(size_t(calcCount_), Variant::Null());
    // No edit buffer in this context: a filter judges the stored row, even the one being edited.
    const ReadContext c{row, nullptr, &calc};
    ContextGuard guard(this, &c);
    TempState state(this, dsFilter);
    if (filterExpr_ && !filterExpr_->Matches())
        return false;
    // The expression and the handler must both accept. A handler that leaves accept alone keeps
    // the row.
    bool accept = true;
    if (onFilterRecord_)
        onFilterRecord_(const_cast<TDataSet*>(this), accept);
    return accept;
}

int TDataSet::NextVisible(int from) const {
    // The search includes from itself and fetches as it goes; a filter that accepts nothing reads
    // the cursor to its end.
    for (int r = std::max(from, 0); RowExists(r); ++r)
        if (RowAccepted(r))
            return r;
    return -1;
}

int TDataSet::PriorVisible(int from) const {
    // Looks only at rows already present; PriorVisibleFetching adds the earlier ones.
    for (int r = std::min(from, RowCount() - 1); r >= 0; --r)
        if (RowAccepted(r))
            return r;
    return -1;
}

int TDataSet::PriorVisibleFetching(int from) const {
    for (;;) {
        const int r = PriorVisible(from);
        if (r >= 0 || !EarlierRowsPending())
            return r;
        const int n = FetchEarlier();
        if (n <= 0)
            return -1;
        // Placing n rows before row 0 renumbers the old ones, so from moves along after being
        // limited to the last old row. Example: from is -1, above row 0, and 3 rows arrive: the
        // search goes on at -1 + 3 = 2, the last new row.
        from = std::min(from, RowCount() - n - 1) + n;
    }
}

int TDataSet::FetchEarlier() const {
    auto* self = const_cast<TDataSet*>(this);
    const int n = self->PlaceEarlierRows();
    if (n <= 0)
        return 0;
    // Each row number held by the dataset moves with its row; negative ones mean no row and stay.
    // Numbers held in local variables are not reached from here, so callers that keep some across
    // this call shift them on their own.
    const auto shift = [n](int& row) {
        if (row >= 0)
            row += n;
    };
    shift(self->curRow_);
    shift(self->prevRow_);
    shift(self->insertBefore_);
    for (Slot& slot : self->window_)
        shift(slot.Row);
    ++self->rowsVersion_;
    return n;
}

void TDataSet::FetchAllEarlier() const {
    // Also stops when nothing was placed, so a cursor that keeps reporting pending rows cannot
    // make this loop endless.
    while (EarlierRowsPending() && FetchEarlier() > 0) {
    }
}

void TDataSet::CalculateSlot(Slot& slot, bool editRecord) const {
    if (calcCount_ == 0) {
        slot.Calc.clear();
        return;
    }
    // Starts with Null for all, which is what remains when a lookup finds nothing or a handler
    // sets no value.
    slot.Calc.assign(size_t(calcCount_), Variant::Null());
    const ReadContext c{slot.Row, editRecord ? &editValues_ : nullptr, &slot.Calc};
    ContextGuard guard(this, &c);
    TempState state(this, dsCalcFields);
    auto* self = const_cast<TDataSet*>(this);
    // Lookup fields are filled before OnCalcFields runs, so the handler can use their values.
    for (TField* f : fields_.list_) {
        if (f->FieldKind() != fkLookup)
            continue;
        TDataSet* source = f->LookupDataSet();
        if (!source || f->KeyFields().isEmpty() || f->LookupKeyFields().isEmpty() ||
            f->LookupResultField().isEmpty())
            DatabaseError(QStringLiteral("Lookup information for field '%1' is incomplete")
                              .arg(f->DisplayName()),
                          this);
        const Variant key = FieldValues(f->KeyFields());
        // A key with any null part finds no row, so the lookup is skipped and the field stays
        // Null. A closed source has the same effect.
        bool complete = !VarIsEmptyOrNull(key);
        if (complete && VarIsArray(key))
            for (int i = VarArrayLowBound(key, 1); i <= VarArrayHighBound(key, 1); ++i)
                complete = complete && !VarIsEmptyOrNull(key.GetElement(i));
        if (complete && source->Active()) {
            const Variant found = source->Lookup(f->LookupKeyFields(), key, f->LookupResultField());
            // Lookup returns Empty only for a missing row; a found row with a null result gives
            // Null.
            if (!VarIsEmpty(found))
                slot.Calc[size_t(f->calcIndex_)] = found;
        }
    }
    self->DoOnCalcFields();
}

void TDataSet::RecalcActive() {
    if (calcCount_ > 0 && active_ >= 0 && active_ < int(window_.size()))
        CalculateSlot(window_[size_t(active_)], IsEditing(state_));
}

// Fills the view around anchorRow, which gets slot desiredActive if enough rows lie above.
// Example: rows 0 to 9, 5 slots, anchor 8, slot 2: above come 6 and 7, below only 9, so row 5 is
// added on top and the view is 5 to 9 with slot 3 active.
void TDataSet::BuildWindow(int anchorRow, int desiredActive, bool recalcAll) {
    std::vector<Slot> old;
    // The old slots are kept aside for their calculated values, which the loop at the end takes
    // over for rows still in view.
    old.swap(window_);
    active_ = -1;
    display_ = -1;
    if (anchorRow < 0)
        return;
    // A unidirectional cursor cannot go back for neighbouring rows, so it shows just the current
    // one.
    const int n = uniDirectional_ ? 1 : std::max(1, bufferCount_);
    if (n == 1 && calcCount_ == 0) {
        // A view of one record without calculated values (a cursor without a grid): nothing to
        // look up around it, and no allocation per move.
        old.resize(1);
        old.front().Row = anchorRow;
        old.front().Calc.clear();
        window_.swap(old);
        active_ = 0;
        return;
    }
    desiredActive = std::clamp(desiredActive, 0, n - 1);
    std::vector<int> rows;
    rows.reserve(size_t(n));
    // Rows placed before row 0 on the way up move every row number held here.
    const auto prior = [&](int from) {
        const int before = RowCount();
        const int r = PriorVisibleFetching(from);
        // FetchEarlier moves the numbers in window_, but that is empty now; the ones held here are
        // moved by hand.
        if (const int placed = RowCount() - before; placed > 0) {
            anchorRow += placed;
            for (int& row : rows)
                row += placed;
            for (Slot& slot : old)
                if (slot.Row >= 0)
                    slot.Row += placed;
        }
        return r;
    };
    for (int r = anchorRow; int(rows.size()) < desiredActive;) {
        r = prior(r - 1);
        if (r < 0)
            break;
        rows.push_back(r);
    }
    std::reverse(rows.begin(), rows.end());
    rows.push_back(anchorRow);
    int active = int(rows.size()) - 1;
    for (int r = anchorRow; int(rows.size()) < n;) {
        r = NextVisible(r + 1);
        if (r < 0)
            break;
        rows.push_back(r);
    }
    // Near the end the view fills from above, as a grid shows the last rows.
    for (int top = rows.front(); int(rows.size()) < n;) {
        top = prior(top - 1);
        if (top < 0)
            break;
        rows.insert(rows.begin(), top);
        ++active;
    }
    window_.reserve(rows.size());
    for (int r : rows) {
        Slot s{r, {}};
        // recalcAll is for changed data: kept values could be stale, so each row is calculated
        // anew.
        auto it = recalcAll ? old.end() : std::find_if(old.begin(), old.end(), [r](const Slot& o) {
            return o.Row == r;
        });
        if (it != old.end())
            s.Calc = std::move(it->Calc);
        else
            CalculateSlot(s, false);
        window_.push_back(std::move(s));
    }
    active_ = active;
}

void TDataSet::GotoRow(int row, int desiredActive, bool recalcAll) {
    // Set before the window is built: building may place earlier rows, and FetchEarlier then moves
    // curRow_ together with the others.
    curRow_ = row;
    BuildWindow(row, desiredActive, recalcAll);
}

void TDataSet::SetCurrentRow(int row) {
    // Changes the number alone; the window keeps its rows until it is built again.
    curRow_ = row;
}

void TDataSet::UpdateBufferCount() {
    // The link that shows the most rows decides, with at least one: a grid of 20 rows beside a
    // single edit box gives 20.
    int n = 1;
    for (const TDataSource* s : dataSources_)
        for (const TDataLink* l : s->DataLinks())
            n = std::max(n, l->BufferCount());
    if (n == bufferCount_)
        return;
    bufferCount_ = n;
    // During an edit or insert the window stays as it is: rebuilding from curRow_, which is -1
    // while inserting, would lose the new record's slot.
    if (state_ == dsBrowse)
        BuildWindow(curRow_, active_, false);
}

void TDataSet::AddDataSource(TDataSource* source) {
    dataSources_.push_back(source);
    UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
    dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), source),
                       dataSources_.end());
    UpdateBufferCount();
}

// ---- notifications -------------------------------------------------------------------------

void TDataSet::DataEvent(TDataEvent event, TField* field, int distance) {
    switch (event) {
    case deFieldChange:
        // Calculated fields do not mark the record as modified, so changing only those does not
        // lead to a Post.
        if (field && (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc))
            modified_ = true;
        if (autoCalcFields_ && IsEditing(state_))
            RecalcActive();
        if (field)
            field->Change();
        break;
    case deLayoutChange:
        // Remembered so that EnableControls sends this stronger event instead of a plain data
        // change.
        if (ControlsDisabled())
            enableEvent_ = deLayoutChange;
        break;
    default:
        break;
    }
    // Only the notification is held back; the modified mark and the recalculation above happen
    // even with controls disabled.
    if (ControlsDisabled())
        return;
    // A source may detach itself or another one while being told. The copy keeps the loop valid,
    // and the search skips a source that has left before it is touched.
    const auto sources = dataSources_;
    for (TDataSource* s : sources)
        if (std::find(dataSources_.begin(), dataSources_.end(), s) != dataSources_.end())
            s->DataEvent(event, field, distance);
}

void TDataSet::SetState(TDataSetState value) {
    if (state_ == value)
        return;
    // Closing or opening while the controls are held back frees or makes the fields: when they
    // are let go, the links must look their fields up again, not just repaint.
    if (ControlsDisabled() && (value == dsInactive || state_ == dsInactive))
        enableEvent_ = deLayoutChange;
    state_ = value;
    // Each real change of state starts unmodified; setting the same state again returns earlier
    // and keeps the mark.
    modified_ = false;
    DataEvent(deUpdateState);
}

void TDataSet::DisableControls() {
    // Calls nest. Only the outermost one records the state, which EnableControls compares when the
    // count is back at 0.
    if (disableCount_ == 0) {
        disableState_ = state_;
        enableEvent_ = deDataSetChange;
    }
    ++disableCount_;
}

void TDataSet::EnableControls() {
    if (disableCount_ == 0)
        return;
    if (--disableCount_ > 0)
        return;
    if (state_ != disableState_)
        DataEvent(deUpdateState);
    // However many changes happened meanwhile, one event is sent, and only if the dataset was open
    // both before and after.
    if (disableState_ != dsInactive && state_ != dsInactive)
        DataEvent(enableEvent_);
}

bool TDataSet::IsLinkedTo(const TDataSource* source) const {
    const TDataSet* ds = this;
    // Follows the masters upwards. The limit of 64 ends the walk when they form a ring that does
    // not include source.
    for (int depth = 0; ds && depth < 64; ++depth) {
        const TDataSource* master = ds->GetDataSource();
        if (!master)
            return false;
        if (master == source)
            return true;
        ds = master->DataSet();
    }
    return false;
}

// ---- open and close ------------------------------------------------------------------------

void TDataSet::CheckActive() const {
    if (!Active())
        DatabaseError(Msg(kClosed), this);
}

void TDataSet::CheckInactive() const {
    if (Active())
        DatabaseError(Msg(kOpen), this);
}

void TDataSet::SetActive(bool value) {
    if (value == Active())
        return;
    ++rowsVersion_;
    if (value) {
        DoBeforeOpen();
        try {
            // Decided before opening: only fields made by this opening are destroyed on closing,
            // while those set up beforehand stay.
            defaultFields_ = fields_.Count() == 0;
            InternalOpen();
            if (defaultFields_ && fields_.Count() == 0)
                CreateFields();
            BindFields(true);
            GotoRow(NextVisible(0), 0, true);
            if (curRow_ < 0 && EarlierRowsPending()) {
                // Nothing from where it opened: the rows before it are all there is.
                FetchAllEarlier();
                GotoRow(NextVisible(0), 0, true);
            }
            // A cursor that opens in the middle of its data is not at the beginning while earlier
            // rows are pending.
            bof_ = !EarlierRowsPending();
            eof_ = curRow_ < 0;
        } catch (...) {
            // The state has not changed yet at this point, so a failed open undoes its work
            // without notifying the sources.
            ReleaseCursor();
            throw;
        }
        SetState(dsBrowse);
        DoAfterOpen();
        if (!IsEmpty())
            DoAfterScroll();
    } else {
        DoBeforeClose();
        // The sources hear of the closing first, while the fields still exist; the cursor and the
        // fields go afterwards. A pending edit is dropped, not posted.
        SetState(dsInactive);
        window_.clear();
        active_ = -1;
        curRow_ = -1;
        editValues_.clear();
        bof_ = eof_ = true;
        InternalClose();
        BindFields(false);
        if (defaultFields_)
            DestroyFields();
        DoAfterClose();
    }
}

void TDataSet::ReleaseCursor() noexcept {
    window_.clear();
    active_ = -1;
    curRow_ = -1;
    editValues_.clear();
    bof_ = eof_ = true;
    try {
        InternalClose();
        BindFields(false);
        if (defaultFields_)
            DestroyFields();
    } catch (...) {
        // Called while another failure is on its way (a failed open) or from a destructor: that
        // failure is the one reported.
    }
}

// ---- cursor --------------------------------------------------------------------------------

bool TDataSet::IsEmpty() const {
    // curRow_ is also -1 during an insert, but then there is a record to show.
    return curRow_ < 0 && state_ != dsInsert;
}

void TDataSet::CheckBiDirectional() const {
    if (uniDirectional_)
        DatabaseError(Msg(kUniDirectional), this);
}

void TDataSet::First() {
    // The first row is gone once the cursor left it.
    if (curRow_ > 0)
        CheckBiDirectional();
    CheckBrowseMode();
    DoBeforeScroll();
    // Row 0 is only the real start once the earlier rows are in place.
    FetchAllEarlier();
    GotoRow(NextVisible(0), 0, false);
    bof_ = true;
    eof_ = curRow_ < 0;
    DataEvent(deDataSetChange);
    DoAfterScroll();
}

void TDataSet::Last() {
    CheckBiDirectional();
    CheckBrowseMode();
    DoBeforeScroll();
    FetchAll();
    // The last slot is asked for, so the last record appears at the bottom of the view with the
    // rows before it above.
    GotoRow(PriorVisibleFetching(RowCount() - 1), bufferCount_ - 1, false);
    eof_ = true;
    bof_ = curRow_ < 0;
    DataEvent(deDataSetChange);
    DoAfterScroll();
}

// Returns the signed number of rows really moved. With 3 rows and the first one current, MoveBy(5)
// steps to the last, returns 2 and sets eof_.
int TDataSet::MoveBy(int distance) {
    if (distance < 0)
        CheckBiDirectional();
    CheckBrowseMode();
    DoBeforeScroll();
    if (!((distance > 0 && !eof_) || (distance < 0 && !bof_)))
        return 0;
    // Reaching the last row does not set eof_; only the attempt to step beyond it does. A loop
    // that tests for the end thus still handles the last record.
    bof_ = eof_ = false;
    int row = curRow_;
    int moved = 0;
    while (distance > 0) {
        const int next = NextVisible(row + 1);
        if (next < 0) {
            eof_ = true;
            break;
        }
        row = next;
        --distance;
        ++moved;
    }
    while (distance < 0) {
        const int prior = PriorVisibleFetching(row - 1);
        if (prior < 0) {
            bof_ = true;
            break;
        }
        row = prior;
        ++distance;
        --moved;
    }
    if (moved != 0) {
        // Keeps the view still as long as the target is in it: active slot 1 moved by 2 becomes
        // slot 3 over the same rows. Moved by 10 in a view of 5, slot 11 is clamped to 4 and the
        // view scrolls.
        GotoRow(row, active_ + moved, false);
        DataEvent(deDataSetScroll, nullptr, moved);
    } else {
        DataEvent(deDataSetChange);
    }
    DoAfterScroll();
    return moved;
}

int TDataSet::RecNo() const {
    if (state_ == dsInsert || curRow_ < 0)
        return 0;
    // May move curRow_, which then counts from the true first row.
    FetchAllEarlier();
    if (!filtered_ && !MayHideRows())
        return curRow_ + 1;
    // With rows hidden the number counts accepted ones: if 1, 3 and 4 pass the filter, row 3 is
    // record 2.
    int n = 0;
    for (int r = 0; r <= curRow_; ++r)
        if (RowAccepted(r))
            ++n;
    return n;
}

void TDataSet::SetRecNo(int value) {
    CheckBrowseMode();
    // A relative move: from record 7 to 3 is MoveBy(-4). Values below 1 mean the first record, and
    // too large ones stop at the last.
    MoveBy(std::max(value, 1) - RecNo());
}

int TDataSet::RecordCount() const {
    if (!Active())
        return 0;
    CheckBiDirectional();
    // Reads the cursor completely in both directions; RecordCountExceeds is the cheaper question
    // when only a limit matters.
    FetchAllEarlier();
    FetchAll();
    if (!RowFilterActive() && !MayHideRows())
        return RowCount();
    int n = 0;
    for (int r = 0; r < RowCount(); ++r)
        if (RowAccepted(r))
            ++n;
    return n;
}

bool TDataSet::RecordCountExceeds(int count) const {
    if (!Active())
        return count < 0;
    CheckBiDirectional();
    int n = 0;
    // Stops at the first record beyond the limit: for a count of 100 it looks no further than the
    // 101st accepted row.
    for (int r = NextVisible(0); r >= 0; r = NextVisible(r + 1))
        if (++n > count)
            return true;
    // The rows after those fetched are all there: the count needs the rows before row 0 too.
    if (!EarlierRowsPending())
        return false;
    return RecordCount() > count;
}

// ---- editing -------------------------------------------------------------------------------

void TDataSet::CheckCanModify() const {
    if (!CanModify())
        DatabaseError(Msg(kReadOnly), this);
}

void TDataSet::CheckOperation(const std::function<void()>& operation,
                              const TDataSetErrorEvent& onError) {
    // An action other than daFail or daAbort runs the operation again, so a handler that asks for
    // this has to remove the cause first. Without a handler the first failure is passed on. EAbort
    // skips the handler.
    for (;;) {
        try {
            operation();
            return;
        } catch (const EAbort&) {
            throw;
        } catch (Exception& e) {
            TDataAction action = daFail;
            if (onError)
                onError(this, e, action);
            if (action == daFail)
                throw;
            if (action == daAbort)
                throw EAbort(QStringLiteral("Operation aborted"));
        }
    }
}

void TDataSet::CheckBrowseMode() {
    CheckActive();
    DataEvent(deCheckBrowseMode);
    if (IsEditing(state_)) {
        // Comes before the test of modified_, because the links may only now write their pending
        // input into the fields. An edit without changes is cancelled and does not reach the
        // descendant.
        UpdateRecord();
        if (modified_)
            Post();
        else
            Cancel();
    }
}

void TDataSet::UpdateRecord() {
    if (!IsEditing(state_) && state_ != dsSetKey)
        DatabaseError(Msg(kNotEditing), this);
    DataEvent(deUpdateRecord);
}

void TDataSet::Edit() {
    if (IsEditing(state_))
        return;
    CheckActive();
    if (IsEmpty()) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    DoBeforeEdit();
    CheckOperation(
        [this] {
            // The values are read after InternalEdit, and both are repeated on a retry, so the
            // buffer holds the row as it is once editing is granted.
            InternalEdit(curRow_);
            GetRowValues(curRow_, editValues_);
        },
        OnEditError);
    SetState(dsEdit);
    DataEvent(deRecordChange);
    DoAfterEdit();
}

void TDataSet::BeginInsertAppend() {
    CheckBrowseMode();
    CheckCanModify();
    DoBeforeInsert();
    DoBeforeScroll();
}

void TDataSet::StartInsert(bool append) {
    CheckBiDirectional();
    BeginInsertAppend();
    // Read after BeginInsertAppend, which may post an earlier edit and so move the cursor. Cancel
    // returns to this row.
    prevRow_ = curRow_;
    // -1 means at the end; otherwise the new record goes before the current row.
    insertBefore_ = append || curRow_ < 0 ? -1 : curRow_;
    InternalInsert();
    editValues_.assign(size_t(fieldDefs_.Count()), Variant::Null());
    InternalInitRecord(editValues_);
    const int n = std::max(1, bufferCount_);
    if (insertBefore_ < 0) {
        if (curRow_ >= 0) {
            FetchAll();
            // An append shows the last rows, with the new record below them.
            BuildWindow(PriorVisibleFetching(RowCount() - 1), n - 1, false);
        }
        window_.push_back(Slot{-1, {}});
        // The new slot makes the view one too long, so the top row leaves on an append and the
        // bottom row on an insert.
        if (int(window_.size()) > n)
            window_.erase(window_.begin());
        active_ = int(window_.size()) - 1;
    } else {
        window_.insert(window_.begin() + active_, Slot{-1, {}});
        if (int(window_.size()) > n)
            window_.pop_back();
    }
    display_ = -1;
    // Cleared only after the window was built, which still needed the old position and may have
    // shifted prevRow_.
    curRow_ = -1;
    bof_ = eof_ = false;
    try {
        CalculateSlot(window_[size_t(active_)], true);
        SetState(dsInsert);
        DoOnNewRecord();
    } catch (...) {
        // A failure in a calculation or in OnNewRecord must not leave a half-made record: the
        // cursor goes back to the old row in browse state.
        LeaveEditing(prevRow_);
        throw;
    }
    // Values set by OnNewRecord count as defaults, so a new record the user never touched is
    // cancelled when the cursor moves on.
    modified_ = false;
    DataEvent(deDataSetChange);
    DoAfterInsert();
    DoAfterScroll();
}

void TDataSet::Insert() {
    StartInsert(false);
}

void TDataSet::Append() {
    StartInsert(true);
}

// Takes the row itself, else the next accepted one, else the one before. After deleting the last
// record, the cursor thus lands on the new last one.
void TDataSet::GotoNearestVisible(int row) {
    if (row < 0 || !RowExists(row) || !RowAccepted(row)) {
        const int from = std::max(row, 0);
        row = NextVisible(from);
        if (row < 0)
            row = PriorVisibleFetching(from - 1);
    }
    GotoRow(row, active_, true);
    if (row < 0)
        bof_ = eof_ = true;
}

void TDataSet::LeaveEditing(int row) {
    // The window is rebuilt from stored rows before the state changes, so sources told of dsBrowse
    // find the new position in place.
    GotoNearestVisible(row);
    editValues_.clear();
    SetState(dsBrowse);
}

void TDataSet::CheckRequiredFields() {
    for (TField* f : fields_.list_) {
        // Fields the user cannot fill, read-only or calculated, are not demanded. The focus moves
        // before the exception, so the user is already at the empty field.
        if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->IsNull()) {
            f->FocusControl();
            DatabaseError(
                QString::fromUtf8("El campo '%1' debe tener un valor.").arg(f->DisplayName()));
        }
    }
}

void TDataSet::Post() {
    UpdateRecord();
    if (!IsEditing(state_))
        return;
    DataEvent(deCheckBrowseMode);
    DoBeforePost();
    const bool inserting = state_ == dsInsert;
    int row = -1;
    CheckOperation(
        [&] {
            CheckRequiredFields();
            // Returns the row where the record now stands, which the descendant may have placed
            // elsewhere. If it raises, the state and editValues_ stay, so the user can correct and
            // post again.
            row = InternalPost(inserting ? insertBefore_ : curRow_, inserting, editValues_);
        },
        OnPostError);
    ++rowsVersion_;
    // If the filter hides the posted record, the nearest accepted row becomes current.
    LeaveEditing(row);
    if (curRow_ >= 0)
        bof_ = eof_ = false;
    DataEvent(deDataSetChange);
    DoAfterPost();
}

void TDataSet::Cancel() {
    if (!IsEditing(state_))
        return;
    DataEvent(deCheckBrowseMode);
    DoBeforeCancel();
    const bool inserting = state_ == dsInsert;
    InternalCancel();
    // An insert has no row of its own, so it goes back to the one that was current before.
    LeaveEditing(inserting ? prevRow_ : curRow_);
    DataEvent(deDataSetChange);
    DoAfterCancel();
}

void TDataSet::Delete() {
    CheckActive();
    // A record not yet stored has nothing to delete; dropping the insert is enough.
    if (state_ == dsInsert) {
        Cancel();
        return;
    }
    if (IsEmpty())
        DatabaseError(Msg(kEmpty), this);
    DataEvent(deCheckBrowseMode);
    DoBeforeDelete();
    DoBeforeScroll();
    int land = -1;
    CheckOperation([&] { land = InternalDelete(curRow_); }, OnDeleteError);
    ++rowsVersion_;
    // Also ends an edit in progress on the deleted row. InternalDelete says where to land, and a
    // hidden row there is replaced by its nearest neighbour.
    LeaveEditing(land);
    if (curRow_ >= 0)
        bof_ = eof_ = false;
    DataEvent(deDataSetChange);
    DoAfterDelete();
    DoAfterScroll();
}

void TDataSet::SetFields(const std::vector<Variant>& values) {
    const int n = std::min(int(values.size()), fields_.Count());
    for (int i = 0; i < n; ++i)
        if (!VarIsEmpty(values[size_t(i)]))
            fields_[i]->SetAsVariant(values[size_t(i)]);
}

void TDataSet::AppendRecord(const std::vector<Variant>& values) {
    Append();
    SetFields(values);
    Post();
}

void TDataSet::InsertRecord(const std::vector<Variant>& values) {
    Insert();
    SetFields(values);
    Post();
}

void TDataSet::ClearFields() {
    if (!IsEditing(state_))
        DatabaseError(Msg(kNotEditing), this);
    // Writes the buffer directly, without validation or an event for each field; one recalculation
    // and one notification follow.
    for (TField* f : fields_.list_)
        if (f->FieldKind() == fkData && f->FieldNo() > 0 && !f->ReadOnly())
            editValues_[size_t(f->FieldNo() - 1)] = Variant::Null();
    RecalcActive();
    DataEvent(deDataSetChange);
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    DoBeforeRefresh();
    // Row numbers may mean other records after InternalRefresh, so the place is kept as a
    // bookmark.
    const QByteArray bookmark = GetBookmark();
    const int oldRow = curRow_;
    InternalRefresh();
    ++rowsVersion_;
    int row = RowOf(bookmark);
    if (row < 0 || !RowAccepted(row)) {
        // The record is gone or hidden: go on from its old number, else take the last accepted
        // row.
        row = NextVisible(std::max(oldRow, 0));
        if (row < 0)
            row = PriorVisibleFetching(RowCount() - 1);
    }
    GotoRow(row, active_, true);
    bof_ = eof_ = row < 0;
    DataEvent(deDataSetChange);
    DoAfterRefresh();
}

void TDataSet::Resync() {
    if (!Active())
        return;
    ++rowsVersion_;
    // While editing, the position and the buffer stay; only the active slot's calculated values
    // are renewed.
    if (IsEditing(state_)) {
        RecalcActive();
    } else {
        GotoNearestVisible(curRow_);
    }
    DataEvent(deDataSetChange);
}

// ---- bookmarks -----------------------------------------------------------------------------

int TDataSet::RowOf(const QByteArray& bookmark) const {
    if (bookmark.isEmpty() || !Active())
        return -1;
    return FindBookmarkRow(bookmark);
}

QByteArray TDataSet::GetBookmark() const {
    if (curRow_ < 0 || state_ == dsInsert)
        return {};
    return GetRowBookmark(curRow_);
}

void TDataSet::GotoBookmark(const QByteArray& bookmark) {
    if (bookmark.isEmpty())
        return;
    CheckBrowseMode();
    DoBeforeScroll();
    // Looked up after CheckBrowseMode, since posting a pending edit can renumber the rows.
    const int row = RowOf(bookmark);
    if (row < 0 || !RowAccepted(row))
        DatabaseError(Msg(kRecordNotFound), this);
    // Asks for the middle of the view, so rows on both sides are visible: with 9 slots that is
    // slot 4.
    GotoRow(row, bufferCount_ / 2, false);
    bof_ = eof_ = false;
    DataEvent(deDataSetChange);
    DoAfterScroll();
}

bool TDataSet::BookmarkValid(const QByteArray& bookmark) const {
    const int row = RowOf(bookmark);
    // Ignores the filter, so a bookmark can be valid here and still be refused by GotoBookmark.
    return row >= 0 && RowVisible(row);
}

int TDataSet::CompareBookmarks(const QByteArray& a, const QByteArray& b) const {
    // A bookmark without a row gives -1 and so sorts before all others; two such bookmarks compare
    // as equal.
    const int ra = RowOf(a);
    const int rb = RowOf(b);
    return ra < rb ? -1 : ra > rb ? 1 : 0;
}

// ---- filters -------------------------------------------------------------------------------

void TDataSet::SetFiltered(bool value) {
    if (filtered_ == value)
        return;
    // A pending edit is settled while the old filter still applies. SetFilter and
    // SetOnFilterRecord keep the same order.
    if (Active())
        CheckBrowseMode();
    filtered_ = value;
    ++rowsVersion_;
    if (Active())
        First();
}

void TDataSet::SetFilter(const QString& text) {
    std::unique_ptr<TFilterExpression> expr;
    // Parsed before anything changes, so a text that fails to parse leaves the former filter in
    // force.
    if (EvaluatesFilterText() && !text.trimmed().isEmpty())
        expr = std::make_unique<TFilterExpression>(text);
    const bool reposition = Active() && filtered_;
    if (reposition)
        CheckBrowseMode();
    filter_ = text;
    filterExpr_ = std::move(expr);
    filterBound_ = false;
    ++rowsVersion_;
    if (reposition)
        First();
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
    const bool reposition = Active() && filtered_;
    if (reposition)
        CheckBrowseMode();
    onFilterRecord_ = std::move(handler);
    ++rowsVersion_;
    if (reposition)
        First();
}

// ---- search --------------------------------------------------------------------------------

int TDataSet::FindRow(const QString& keyFields, const Variant& keyValues,
                      TLocateOptions options) const {
    CheckActive();
    const QList<TField*> fields = GetFieldList(keyFields);
    const int n = int(fields.size());
    if (n == 0)
        return -1;
    // Done before the search, so the row numbers cannot shift while the loop runs.
    FetchAllEarlier();
    std::vector<Variant> keys(static_cast<size_t>(n));
    // Only an array of variants is a list of keys; an array of another type, such as bytes, is one
    // key value. Fields without a key in the list get Empty, which matches null.
    const bool isList = VarIsArray(keyValues) && (keyValues.VarType() & varTypeMask) == varVariant;
    if (isList) {
        const int low = VarArrayLowBound(keyValues, 1);
        const int high = VarArrayHighBound(keyValues, 1);
        for (int i = 0; i < n && low + i <= high; ++i)
            keys[size_t(i)] = keyValues.GetElement(low + i);
    } else {
        keys[0] = keyValues;
    }
    const Qt::CaseSensitivity cs =
        (options & loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const bool partial = (options & loPartialKey) != 0;
    std::vector<bool> text(static_cast<size_t>(n));
    std::vector<QString> keyText(static_cast<size_t>(n));
    bool needCalc = false;
    for (int i = 0; i < n; ++i) {
        text[size_t(i)] = IsTextType(fields[i]->DataType());
        if (text[size_t(i)])
            keyText[size_t(i)] = VarToStr(keys[size_t(i)]);
        needCalc = needCalc || IsCalcKind(fields[i]);
    }
    Slot slot;
    Variant value;
    for (int r = 0; RowExists(r); ++r) {
        if (!RowAccepted(r))
            continue;
        slot.Row = r;
        // Calculating may run lookups and handlers for each row, so it is done only when a key
        // field needs it.
        if (needCalc)
            CalculateSlot(slot, false);
        const ReadContext c{r, nullptr, &slot.Calc};
        ContextGuard guard(this, &c);
        bool match = true;
        for (int i = 0; i < n && match; ++i) {
            const Variant& key = keys[size_t(i)];
            const bool has = fields[i]->GetData(value);
            // True when exactly one side is null: a value against a null key, or no value against
            // a real key. Past this test, a missing value means that both are null.
            if (has == VarIsEmptyOrNull(key)) {
                match = false;
            } else if (!has) {
                continue; // both null
            } else if (text[size_t(i)]) {
                const QString t = VarToStr(value);
                match = partial ? t.startsWith(keyText[size_t(i)], cs)
                                : t.compare(keyText[size_t(i)], cs) == 0;
            } else {
                try {
                    match = VarCompareValue(value, key) == vrEqual;
                } catch (const Exception&) {
                    match = false; // a key of another kind matches no value
                }
            }
        }
        if (match)
            return r;
    }
    return -1;
}

Variant TDataSet::ReadFieldsAt(int row, const QString& fieldNames) const {
    const QList<TField*> list = GetFieldList(fieldNames);
    Slot slot{row, {}};
    // Reads the row without moving the cursor, and calculates only if one of the wanted fields
    // needs it.
    if (std::any_of(list.begin(), list.end(), IsCalcKind))
        CalculateSlot(slot, false);
    const ReadContext c{row, nullptr, &slot.Calc};
    ContextGuard guard(this, &c);
    if (list.size() == 1)
        return list.front()->AsVariant();
    std::vector<Variant> values;
    for (const TField* f : list)
        values.push_back(f->AsVariant());
    return VarArrayOf(values);
}

bool TDataSet::Locate(const QString& keyFields, const Variant& keyValues, TLocateOptions options) {
    CheckBiDirectional();
    CheckBrowseMode();
    const int row = FindRow(keyFields, keyValues, options);
    if (row < 0)
        return false;
    DoBeforeScroll();
    // When the record found is already current, its slot is kept and the view does not jump;
    // otherwise it goes to the middle.
    GotoRow(row, row == curRow_ ? active_ : bufferCount_ / 2, false);
    bof_ = eof_ = false;
    DataEvent(deDataSetChange);
    DoAfterScroll();
    return true;
}

Variant TDataSet::Lookup(const QString& keyFields, const Variant& keyValues,
                         const QString& resultFields) {
    CheckBiDirectional();
    const int row = FindRow(keyFields, keyValues, 0);
    if (row < 0)
        return Variant();
    return ReadFieldsAt(row, resultFields);
}

void TDataSet::Assign(QObject* source) {
    throw EConvertError(QStringLiteral("Cannot assign a %1 to a %2")
                            .arg(source ? QString::fromLatin1(source->metaObject()->className())
                                        : QStringLiteral("nil"),
                                 QString::fromLatin1(ClassName())));
}

// Copies the public event handlers only; a filter handler set through SetOnFilterRecord is not
// taken over.
void TDataSet::AssignEvents(const TDataSet& source) {
    AfterCancel = source.AfterCancel;
    AfterClose = source.AfterClose;
    AfterDelete = source.AfterDelete;
    AfterEdit = source.AfterEdit;
    AfterInsert = source.AfterInsert;
    AfterOpen = source.AfterOpen;
    AfterPost = source.AfterPost;
    AfterRefresh = source.AfterRefresh;
    AfterScroll = source.AfterScroll;
    BeforeCancel = source.BeforeCancel;
    BeforeClose = source.BeforeClose;
    BeforeDelete = source.BeforeDelete;
    BeforeEdit = source.BeforeEdit;
    BeforeInsert = source.BeforeInsert;
    BeforeOpen = source.BeforeOpen;
    BeforePost = source.BeforePost;
    BeforeRefresh = source.BeforeRefresh;
    BeforeScroll = source.BeforeScroll;
    OnCalcFields = source.OnCalcFields;
    OnDeleteError = source.OnDeleteError;
    OnEditError = source.OnEditError;
    OnNewRecord = source.OnNewRecord;
    OnPostError = source.OnPostError;
}

// ---- events --------------------------------------------------------------------------------

#define QEL_DATASET_EVENT(Step, Event)                                                             \
    void TDataSet::Step() {                                                                        \
        if (Event)                                                                                 \
            Event(this);                                                                           \
    }

// A step without a handler does nothing. An exception from a handler passes through the step, so
// one raised in a Before event stops the operation before the descendant is asked to do it.
QEL_DATASET_EVENT(DoBeforeOpen, BeforeOpen)
QEL_DATASET_EVENT(DoAfterOpen, AfterOpen)
QEL_DATASET_EVENT(DoBeforeClose, BeforeClose)
QEL_DATASET_EVENT(DoAfterClose, AfterClose)
QEL_DATASET_EVENT(DoBeforeInsert, BeforeInsert)
QEL_DATASET_EVENT(DoAfterInsert, AfterInsert)
QEL_DATASET_EVENT(DoBeforeEdit, BeforeEdit)
QEL_DATASET_EVENT(DoAfterEdit, AfterEdit)
QEL_DATASET_EVENT(DoBeforePost, BeforePost)
QEL_DATASET_EVENT(DoAfterPost, AfterPost)
QEL_DATASET_EVENT(DoBeforeCancel, BeforeCancel)
QEL_DATASET_EVENT(DoAfterCancel, AfterCancel)
QEL_DATASET_EVENT(DoBeforeDelete, BeforeDelete)
QEL_DATASET_EVENT(DoAfterDelete, AfterDelete)
QEL_DATASET_EVENT(DoBeforeScroll, BeforeScroll)
QEL_DATASET_EVENT(DoAfterScroll, AfterScroll)
QEL_DATASET_EVENT(DoBeforeRefresh, BeforeRefresh)
QEL_DATASET_EVENT(DoAfterRefresh, AfterRefresh)
QEL_DATASET_EVENT(DoOnNewRecord, OnNewRecord)
QEL_DATASET_EVENT(DoOnCalcFields, OnCalcFields)

#undef QEL_DATASET_EVENT
