#pragma once
// Module parserobjects: the base classes of the objects the SELECT parser builds, the list that
// owns them, the statement object through which they read the Firebird catalog, and the
// selected-field and selected-table descriptors the analysis hands out.
//
// Ownership: every object of one parse lives in one TParserOwnerList and is created through its
// New<T>(), which appends the object only once its constructor has finished, so a constructor that
// fails frees its half-built object exactly once. References between parser objects never own.

#include "platform/rtl/exceptions.h"
#include "platform/rtl/tobject.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

class TIBDatabase;
class TIBTransaction;

// Selected field (or procedure input parameter) as the SELECT analysis reports it.
class TQelvoFieldDesc : public TObject {
    QEL_TOBJECT(TQelvoFieldDesc, TObject)
public:
    QString Name;             // output name, or for a procedure parameter its argument variable
    QString TableName;        // table or procedure as written in the FROM clause
    QString AliasTableName;   // its correlation name
    QString ColumnName;       // column (or parameter) name in that table
    QString AliasName;        // the name after AS
    bool FromCatalog = false; // listed from the catalog while expanding a table to its columns

    void Assign(const TQelvoFieldDesc& source) { *this = source; }
};

// Selected table: one FROM item.
class TQelvoTableDesc : public TObject {
    QEL_TOBJECT(TQelvoTableDesc, TObject)
public:
    QString SourceTableName; // filled by the dictionary loader for temporary tables
    QString TableName;
    QString AliasTableName;

    void Assign(const TQelvoTableDesc& source) { *this = source; }
};

using TQelvoFieldDescList = std::vector<std::unique_ptr<TQelvoFieldDesc>>;
using TQelvoTableDescList = std::vector<std::unique_ptr<TQelvoTableDesc>>;

// Root of every object the SELECT parser builds.
class TParserBaseObject : public TObject {
    QEL_TOBJECT(TParserBaseObject, TObject)
public:
    TParserBaseObject() = default;
    TParserBaseObject(const TParserBaseObject&) = delete;
    TParserBaseObject& operator=(const TParserBaseObject&) = delete;
};

// Owns the objects of one parse; Clear() destroys them all (in reverse order of creation).
class TParserOwnerList {
public:
    TParserOwnerList() = default;
    TParserOwnerList(const TParserOwnerList&) = delete;
    TParserOwnerList& operator=(const TParserOwnerList&) = delete;
    ~TParserOwnerList() { Clear(); }

    // Builds a T and, once built, takes ownership of it.
    template <class T, class... Args> T* New(Args&&... args) {
        auto object = std::make_unique<T>(std::forward<Args>(args)...);
        T* result = object.get();
        items_.push_back(std::move(object));
        return result;
    }
    int Count() const noexcept { return int(items_.size()); }
    TParserBaseObject* Items(int index) const { return items_.at(size_t(index)).get(); }
    void Clear() noexcept {
        while (!items_.empty())
            items_.pop_back();
    }

private:
    std::vector<std::unique_ptr<TParserBaseObject>> items_;
};

// A list of parser objects that does not own them; entries may be empty.
class TParserObjectList : public TParserBaseObject {
    QEL_TOBJECT(TParserObjectList, TParserBaseObject)
public:
    int Count() const noexcept { return int(items_.size()); }
    TParserBaseObject* Items(int index) const { return items_.at(size_t(index)); }
    void Add(TParserBaseObject* item) { items_.push_back(item); }
    // Appends every item of `other` in order (nothing without one); `other` keeps them too.
    void AddList(const TParserObjectList* other);

private:
    std::vector<TParserBaseObject*> items_;
};

// The statement object parser objects read the catalog through (what they use of a query): its
// attachment and transaction, and one catalog read.
class TParserQuery : public QObject {
    Q_OBJECT
public:
    using Params = std::vector<std::pair<QString, QString>>;

    explicit TParserQuery(QObject* parent = nullptr) : QObject(parent) {}

    virtual TIBDatabase* Database() const = 0;
    virtual TIBTransaction* Transaction() const = 0;
    // Default: the database exists and is connected.
    virtual bool DatabaseConnected() const;
    // Default: the transaction exists and is active.
    virtual bool TransactionActive() const;
    // Prepares and runs `sql` with every named parameter (":name") set to the text given for it,
    // and returns the first column of every row, in order, as text.
    virtual QStringList SelectFirstColumn(const QString& sql, const Params& params) = 0;
};

// TParserQuery over a transaction and its default database, on the Firebird client library.
class TParserIBQuery : public TParserQuery {
    Q_OBJECT
public:
    explicit TParserIBQuery(TIBTransaction* transaction, QObject* parent = nullptr);

    TIBDatabase* Database() const override;
    TIBTransaction* Transaction() const override { return transaction_; }
    // Runs through a TIBSQL of its own: its parameter rules (names after the identifier rule,
    // matched here without regard to case; values written with SetAsString). A statement
    // parameter without a value raises EIBClientError ibxeFieldNotFound, a first column that is
    // not CHAR or VARCHAR ibxeInvalidDataConversion; CHAR values keep their trailing blanks and
    // NULL gives a null text. Database errors raise EIBInterBaseError naming the failed call.
    QStringList SelectFirstColumn(const QString& sql, const Params& params) override;

private:
    TIBTransaction* transaction_;
};

// A parser object bound to a database object: a TIBDatabase (its default transaction), a
// TIBTransaction (its default database) or a TParserQuery (borrowed). For the first two it makes
// and owns a TParserIBQuery. Failures raise Exception with "TParserIBDBObject.Create: ..." texts.
class TParserIBDBObject : public TParserBaseObject {
    QEL_TOBJECT(TParserIBDBObject, TParserBaseObject)
public:
    explicit TParserIBDBObject(QObject* aIBDBObject);
    ~TParserIBDBObject() override;

    bool OwnsQuery() const noexcept { return ownedQuery_ != nullptr; }
    TIBTransaction* Transaction() const noexcept { return transaction_; }
    TIBDatabase* Database() const noexcept { return database_; }
    TParserQuery* Query() const noexcept { return query_; }

private:
    TIBTransaction* transaction_ = nullptr;
    TIBDatabase* database_ = nullptr;
    TParserQuery* query_ = nullptr;
    std::unique_ptr<TParserQuery> ownedQuery_;
};

// The value of an identifier or named-parameter token.
class TParserVar : public TParserBaseObject {
    QEL_TOBJECT(TParserVar, TParserBaseObject)
public:
    explicit TParserVar(const QString& value) : Value(value) {}
    QString Value;
};
