// The keyed open of the buffered dataset (TIBCustomDataSet::LocateKeyed): the rows from a key
// value onwards first, the rows before it backwards in blocks placed before row 0.
#include "base/trace.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/qelsqlparser.h"
#include "platform/rtl/exceptions.h"

#include <QRegularExpression>
#include <algorithm>

namespace {

const QLatin1String kKeyedPart("QEL_KEYED");
const QLatin1String kKeyedParam("QEL_KEYED_VALUE");

// Rows of the first block read before the value, and the largest block (each doubles).
constexpr int kFirstBlock = 64;
constexpr int kMaxBlock = 1 << 16;

// The column name an ORDER BY item names, as the catalog keeps it.
QString CatalogColumn(const QString& name) {
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"'))
        return name.mid(1, name.size() - 2).replace(QLatin1String("\"\""), QLatin1String("\""));
    return name.toUpper();
}

bool SameValue(const TField* field, const Variant& value) {
    Variant stored;
    if (!field->GetData(stored))
        return false;
    switch (field->DataType()) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
        return VarToStr(stored) == VarToStr(value);
    default:
        try {
            return VarCompareValue(stored, value) == vrEqual;
        } catch (const Exception&) {
            return false;
        }
    }
}

} // namespace

struct TIBCustomDataSet::Keyed {
    std::unique_ptr<TIBSQL> from;   // the rows from the value onwards, in the select's order
    std::unique_ptr<TIBSQL> before; // the rows before it, in the reverse order
    Variant value;                  // the value the dataset opened on
    Variant lowest;                 // the key of the last row read before it (Empty: none yet)
    int keyColumn = -1;             // the key's column (0-based)
    bool fromOpen = false;
    bool beforeOpen = false;
    bool beforeDone = false;
    int block = kFirstBlock;

    static void CloseStatement(TIBSQL* sql) noexcept {
        try {
            if (sql && sql->Open())
                sql->Close();
        } catch (...) {
            // Letting go of the statement: a failure to close its cursor changes nothing here.
        }
    }
    ~Keyed() {
        CloseStatement(from.get());
        CloseStatement(before.get());
    }
};

void TIBCustomDataSet::KeyedDeleter::operator()(Keyed* keyed) const noexcept {
    delete keyed;
}

void TIBCustomDataSet::DropKeyed() noexcept {
    keyed_.reset();
}

bool TIBCustomDataSet::KeyedStatements(const QString& keyField, QString& fromValue,
                                       QString& beforeValue) {
    if (uniDirectional_ || cachedUpdates_ || GetDataSource() || PKFields().Count() != 1)
        return false;
    const TField* field = FindField(keyField);
    if (!field || field->FieldKind() != fkData || field->FieldNo() <= 0)
        return false;
    if (qSelect_->SQLType() != SQLSelect || qSelect_->Params().Count() > 0)
        return false;
    // The key must be the column of the table's primary key under the field's name.
    const QString key = PKFields()[0].trimmed();
    const int index = qSelect_->FieldIndex(keyField);
    if (index < 0 || qSelect_->Fields(index).SqlName().trimmed() != key)
        return false;
    // The statement the select runs: its parsed form when parts were set on it.
    const TQelParsedSQL* own = qSelect_->ParsedSQLIfAny();
    const QString text = own && own->Modified() ? own->ModSql() : qSelect_->SQLText();
    std::unique_ptr<TQelParsedSQL> parsed;
    try {
        parsed.reset(TQelParsedSQL::Create(nullptr, text));
    } catch (const std::exception&) {
        return false;
    }
    const TQelParsedSQLSelect* select = parsed->SelectSql();
    if (!select || select->UnionCount() > 0 || select->CTE() || select->GroupBy() ||
        select->Having() || select->Plan() || select->Rows() || !select->OrderBy())
        return false;
    // One item: [qualifier.]column [ASC|DESC], nothing else (no collation, no NULLS, no
    // expression): the keyed conditions then compare as the order sorts.
    static const QRegularExpression item(
        QStringLiteral("^\\s*order\\s+by\\s+((?:(?:\"(?:[^\"]|\"\")+\"|[A-Za-z][\\w$]*)\\s*\\.\\s*)"
                       "?(\"(?:[^\"]|\"\")+\"|[A-Za-z][\\w$]*))(?:\\s+(asc|ascending|desc|"
                       "descending))?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = item.match(select->OrderBy()->Sql());
    if (!m.hasMatch() || CatalogColumn(m.captured(2)) != key)
        return false;
    // FIRST and SKIP would count the rows of each keyed statement apart.
    static const QRegularExpression limits(QStringLiteral("\\bselect\\s+(first|skip)\\b"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (limits.match(text).hasMatch())
        return false;
    const QString column = m.captured(1);
    const bool descending = m.captured(3).startsWith(u'd', Qt::CaseInsensitive);
    const QString param = u':' + kKeyedParam;
    QString old;
    parsed->SetPart(qpkWhere, kKeyedPart, old, false,
                    column + (descending ? QStringLiteral(" <= ") : QStringLiteral(" >= ")) +
                        param);
    fromValue = parsed->ModSql();
    parsed->SetPart(qpkWhere, kKeyedPart, old, false,
                    column + (descending ? QStringLiteral(" > ") : QStringLiteral(" < ")) + param);
    parsed->SetPart(qpkOrderBy, kKeyedPart, old, true,
                    column + (descending ? QStringLiteral(" asc") : QStringLiteral(" desc")));
    beforeValue = parsed->ModSql();
    return true;
}

bool TIBCustomDataSet::LocateKeyed(const QString& keyField, const Variant& value) {
    QString fromValue, beforeValue;
    if (!Active() || VarIsEmptyOrNull(value) || !KeyedStatements(keyField, fromValue, beforeValue))
        return Locate(keyField, value);
    CheckBrowseMode();
    std::unique_ptr<Keyed, KeyedDeleter> keyed(new Keyed);
    const auto statement = [this](const QString& text) {
        auto sql = std::make_unique<TIBSQL>();
        sql->SetDatabase(Database());
        sql->SetTransaction(Transaction());
        sql->SetGoToFirstRecordOnExecute(false);
        sql->SetSQLText(text);
        return sql;
    };
    keyed->from = statement(fromValue);
    keyed->before = statement(beforeValue);
    keyed->value = value;
    keyed->keyColumn = FieldByName(keyField)->FieldNo() - 1;
    Close();
    pendingKeyed_ = std::move(keyed);
    try {
        Open();
    } catch (const std::exception& e) {
        // The keyed statements did not run (a value the column cannot hold, a text the server
        // refuses): the usual open.
        TraceException(&e);
        pendingKeyed_.reset();
        if (!Active())
            Open();
        return Locate(keyField, value);
    }
    pendingKeyed_.reset();
    if (!IsEmpty() && CursorRow() == 0 && SameValue(FieldByName(keyField), value))
        return true;
    // No row holds exactly the value (a collation that finds it under another spelling): as
    // before.
    Close();
    Open();
    return Locate(keyField, value);
}

void TIBCustomDataSet::OpenKeyed() {
    keyed_ = std::move(pendingKeyed_);
    Keyed& k = *keyed_;
    k.from->ParamByName(kKeyedParam).SetAsVariant(k.value);
    k.from->ExecQuery();
    k.fromOpen = k.from->Open();
    // The rows before the value are read when first needed: without a descending index on the
    // key the server sorts them all for that.
}

void TIBCustomDataSet::StartEarlierRows(const Variant& below) {
    Keyed& k = *keyed_;
    k.before->ParamByName(kKeyedParam).SetAsVariant(below);
    k.before->ExecQuery();
    k.beforeOpen = k.before->Open();
    k.beforeDone = !k.beforeOpen;
}

bool TIBCustomDataSet::FetchKeyedForward() {
    Keyed& k = *keyed_;
    if (!k.fromOpen)
        return false;
    int slot = -1;
    if (!FetchKeyedRow(*k.from, slot)) {
        k.fromOpen = false;
        return false;
    }
    PlaceSlot(slot, -1);
    return true;
}

bool TIBCustomDataSet::EarlierRowsPending() const {
    return keyed_ && !keyed_->beforeDone;
}

int TIBCustomDataSet::PlaceEarlierRows() {
    if (!keyed_ || keyed_->beforeDone)
        return 0;
    Keyed& k = *keyed_;
    TIBSQL& sql = *k.before;
    std::vector<int> placedSlots;
    try {
        if (!k.beforeOpen) {
            // After a failed block: again from the last row placed.
            StartEarlierRows(VarIsEmpty(k.lowest) ? k.value : k.lowest);
            if (k.beforeDone)
                return 0;
        }
        placedSlots.reserve(size_t(k.block));
        // Rows this dataset wrote since it opened are in the cache already: the statement,
        // run after them, reads them too.
        const QSet<QString> written = KeysOfWrittenRows(k.keyColumn);
        int slot = -1;
        while (int(placedSlots.size()) < k.block) {
            if (!FetchKeyedRow(sql, slot)) {
                k.beforeOpen = false;
                k.beforeDone = true;
                break;
            }
            if (!written.isEmpty() && written.contains(VarToStr(SlotValue(slot, k.keyColumn))))
                DropLastSlots(1);
            else
                placedSlots.push_back(slot);
        }
    } catch (...) {
        // Nothing of the block is placed; the next block starts again after the last row placed.
        DropLastSlots(int(placedSlots.size()));
        Keyed::CloseStatement(&sql);
        k.beforeOpen = false;
        throw;
    }
    k.block = std::min(k.block * 2, kMaxBlock);
    if (placedSlots.empty())
        return 0;
    k.lowest = SlotValue(placedSlots.back(), k.keyColumn);
    // Read backwards: the last row read is the first of all.
    SpellOutOrder();
    order_.insert(order_.begin(), placedSlots.rbegin(), placedSlots.rend());
    rowOfSlotStale_ = true;
    const int placed = int(placedSlots.size());
    rowCount_ += placed;
    if (previousRecordNo_ >= 0)
        previousRecordNo_ += placed;
    return placed;
}
