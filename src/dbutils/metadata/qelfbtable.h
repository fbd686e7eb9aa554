#pragma once
// Module qelfbtable: the description of one table, view or stored procedure read from the Firebird
// system tables (TIBFBTable with its columns or parameters, keys and checks), the statement
// builders made from it, the column type texts and definitions, and the default-value collection
// of data-aware views.
//
// Reading. A TIBFBTable reads everything in its constructor on a private read-committed
// transaction (rolled back afterwards) and holds no database resource afterwards; a database that
// is not connected is connected and stays so. System-table names are trimmed. A name that is no
// table, view or procedure gives TableKind() 0 and the warning trace line "<name> no existe.".
// Virtual foreign keys come from Z_FKS_VIRTUALES (when it has the columns this module reads):
// keys naming a column that does not exist are dropped with the warning "Ignorar FK virtual nº
// <ID>", and a failure while reading one direction empties that direction only.
//
// Key lists. FieldPairs entries read "detail column=master column" in every list; a virtual key's
// detail side may be a condition text instead of a column. GetAllFK/GetAllDepFK give the declared
// keys first and the virtual ones after them.
//
// Builders return the empty text when the statement cannot be built. The quoted builders write
// names through QuoteSQLName(name, true); the four key-based ones write the names as held.
//
// Objects handed out by the getters belong to the table and die with it.

#include "platform/rtl/exceptions.h"
#include "platform/rtl/tobject.h"
#include "platform/rtl/variant.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QObject;
class TIBDatabase;
class TIBFBTable;
class TStringList;

// The name as the server stores it: trimmed of blanks and control characters; a name in double
// quotes loses them and keeps its case, any other name is upper-cased (a to z only).
QString NormalizeSQLName(const QString& name);

// One column of a table or view, or one parameter of a procedure.
class TIBFBField : public TObject {
    QEL_TOBJECT(TIBFBField, TObject)
public:
    explicit TIBFBField(TIBFBTable* table) : Table(table) {}

    TIBFBTable* Table;   // not owned
    QString Name;        // column or parameter name
    QString FieldSource; // the domain; "RDB$..." for a domain the server made for the column
    int FieldType = 0;   // Firebird type code of RDB$FIELDS
    int FieldSubType = 0;
    int FieldLength = 0; // bytes
    int FieldPrecision = 0;
    int FieldScale = 0; // negative for fixed-point numbers
    int SegmentLength = 0;
    QString CharacterSetName;
    QString FieldCollation;      // collation named on the column or parameter
    QString DomainCollation;     // collation of the domain
    QString ValidationSource;    // the domain's "CHECK ..." text
    QString ComputedSource;      // not empty for a computed column
    QString FieldDefault;        // "DEFAULT ..." of the column or parameter
    QString DomainDefault;       // "DEFAULT ..." of the domain
    std::vector<int> Dimensions; // lower and upper bound of each array dimension
    bool FieldNotNull = false;
    bool DomainNotNull = false;

    // True when the column is declared on a named domain (not one the server made for it).
    bool HasUserDomain() const;
    // One DDL text of the field:
    //  1 column definition (the domain name when on a user domain), 2 alter-column clauses,
    //  3 domain definition, 4 alter-domain clauses, 5 column definition with the domain's
    //  attributes merged in, 6 column type (the domain name when on a user domain).
    // Raises the type errors of GetFieldTypeSQL.
    QString GetDDL(int kind) const;
};

// One foreign key, declared or virtual.
class TIBFBFK : public TObject {
    QEL_TOBJECT(TIBFBFK, TObject)
public:
    TIBFBFK(TIBFBTable* table, const QString& name, const QString& refTable)
        : Table(table), Name(name), RefTable(refTable) {}

    TIBFBTable* Table; // the table whose list holds the key; not owned
    QString Name;      // constraint name, or the ID of a virtual key in decimal
    // The master table (keys of FKs/VirtualFKs) or the detail table (DepFKs/VirtualDepFKs).
    QString RefTable;
    QStringList FieldPairs; // "detail=master" per segment, in segment order
    QStringList Conditions; // extra conditions of a virtual key
};

// One check constraint.
class TIBFBCheck : public TObject {
    QEL_TOBJECT(TIBFBCheck, TObject)
public:
    explicit TIBFBCheck(TIBFBTable* table) : Table(table) {}
    // `fieldList` is comma text: commas and blanks separate, double quotes group.
    TIBFBCheck(TIBFBTable* table, const QString& name, const QString& source,
               const QString& fieldList);

    TIBFBTable* Table; // not owned
    QString Name;
    QString Source;
    QStringList Fields; // the columns the check uses
};

class TIBFBTable : public TObject {
    QEL_TOBJECT(TIBFBTable, TObject)
public:
    // Reads the description of `tableName` (see NormalizeSQLName). Raises "TIBFBTable.ReadInfo:
    // error en los parámetros" without a database; database errors reach the caller.
    TIBFBTable(TIBDatabase* database, const QString& tableName);
    ~TIBFBTable() override;
    TIBFBTable(const TIBFBTable&) = delete;
    TIBFBTable& operator=(const TIBFBTable&) = delete;

    enum Kind { tkNone = 0, tkTable = 1, tkProcedure = 2 };

    const QString& TableName() const noexcept { return tableName_; }
    TIBDatabase* Database() const noexcept { return database_; }
    // 0 no such object, 1 table or view, 2 stored procedure.
    int TableKind() const noexcept { return tableKind_; }
    const QString& ProcedureSource() const noexcept { return procedureSource_; }
    bool Selectable() const noexcept { return selectable_; }

    // Columns of a table, output parameters of a procedure. Getters raise "<getter>: Index out
    // of bounds." for an index outside the list; Find... compare names exactly.
    virtual int FieldCount() const;
    virtual TIBFBField* GetField(int index) const;
    virtual TIBFBField* FindField(const QString& name) const;
    // Input parameters of a procedure.
    virtual int ParamCount() const;
    virtual TIBFBField* GetParam(int index) const;
    virtual TIBFBField* FindParam(const QString& name) const;
    // Keys in which this table is the detail.
    virtual int FKCount() const;
    virtual TIBFBFK* GetFK(int index) const;
    virtual int VirtualFKCount() const;
    virtual TIBFBFK* GetVirtualFK(int index) const;
    virtual int AllFKCount() const;
    virtual TIBFBFK* GetAllFK(int index) const;
    // Keys of other tables in which this table is the master.
    virtual int DepFKCount() const;
    virtual TIBFBFK* GetDepFK(int index) const;
    virtual int VirtualDepFKCount() const;
    virtual TIBFBFK* GetVirtualDepFK(int index) const;
    virtual int AllDepFKCount() const;
    // Out of range raises "GetAllFK: Index out of bounds.", the text callers already know.
    virtual TIBFBFK* GetAllDepFK(int index) const;
    virtual int PKFieldCount() const;
    virtual QString GetPKField(int index) const;
    virtual int CheckCount() const;
    virtual TIBFBCheck* GetCheck(int index) const;

    // Statement builders (empty text: cannot be built).
    // "select F, ... from T" or, with input parameters, "... from P(:X, ...)".
    virtual QString GetSelectFieldsSQL() const;
    // Insert of the stored (not computed) columns; update-or-insert only with a primary key.
    virtual QString GetInsertSQL(bool updateOrInsert) const;
    virtual QString GetPlainInsertSQL() const;
    virtual QString GetUpdateOrInsertSQL() const;
    virtual QString GetExecuteProcedureSQL() const;
    // "execute procedure P :X, :Y" unless the procedure is selectable and forceExecute is false:
    // "select * from P(:X, :Y)".
    virtual QString GetProcedureCallSQL(bool forceExecute) const;
    virtual QString GetProcedureSelectSQL() const;
    // Raises the type errors of GetFieldTypeSQL.
    virtual QString GetCreateTableSQL() const;
    // Hook for descendants; empty here.
    virtual QString GetExtraSQL(int arg) const;

    // Key-based statements of an editable dataset (names unquoted; ":OLD_<key>" parameters in
    // update and delete). `fields`, when given, restricts the columns by its own look-up.
    QString GetKeyInsertSQL() const;
    QString GetKeyUpdateSQL(const TStringList* fields = nullptr) const;
    QString GetKeyDeleteSQL() const;
    QString GetKeyRefreshSQL(const TStringList* fields = nullptr) const;

private:
    class Reader;
    using FieldList = std::vector<std::unique_ptr<TIBFBField>>;
    using FKList = std::vector<std::unique_ptr<TIBFBFK>>;

    void ReadInfo();
    bool IsPKField(const QString& name) const;

    QString tableName_;
    TIBDatabase* database_;
    int tableKind_ = tkNone;
    FieldList fields_;
    FieldList params_;
    FKList fks_;
    FKList virtualFKs_;
    FKList depFKs_;
    FKList virtualDepFKs_;
    QStringList pkFields_;
    std::vector<std::unique_ptr<TIBFBCheck>> checks_;
    QString procedureSource_;
    bool selectable_ = false;
};

// True when a procedure body returns rows: a SUSPEND statement outside /* */ comments.
bool ProcedureSourceHasSuspend(const QString& source);

// SQL type text of a column or parameter with its default, NOT NULL, check and collation
// clauses; a computed column gives "COMPUTED BY (<computed>)" alone. CHAR and VARCHAR lengths
// are given in bytes and written in characters of the character set. Raises Exception with
// "UNKNOWN_FIELD_TYPE (...)", "QUAD_NOT_SUPPORTED", "DFLOAT_NOT_SUPPORTED",
// "CSTRING_NOT_SUPPORTED" or "Tipo de campo desconocido (...)".
QString GetFieldTypeSQL(int fieldType, int fieldSubType, int fieldLength, int precision, int scale,
                        const std::vector<int>& dimensions, int segmentLength,
                        const QString& characterSet, const QString& collation, const QString& check,
                        const QString& computed, const QString& defaultText, bool notNull);
// The column definition of a create-table statement: field.GetDDL(1).
QString GetFieldDefSQL(const TIBFBField& field);

class TIBFBDefaultValues;

// One column-name and value pair of a default-value collection.
class TIBFBDefaultValue : public TObject {
    QEL_TOBJECT(TIBFBDefaultValue, TObject)
public:
    explicit TIBFBDefaultValue(TIBFBDefaultValues* collection) : collection_(collection) {}

    TIBFBDefaultValues* Collection() const noexcept { return collection_; }
    const QString& FieldName() const noexcept { return fieldName_; }
    virtual void SetFieldName(const QString& value);
    const Variant& FieldValue() const noexcept { return fieldValue_; }
    virtual void SetFieldValue(const Variant& value);
    // Copies name and value from another item inside one update block of this item's
    // collection; any other source raises EConvertError "Cannot assign a <class> to a
    // TIBFBDefaultValue.".
    virtual void Assign(const TObject* source);

private:
    TIBFBDefaultValues* collection_;
    QString fieldName_;
    Variant fieldValue_;
};

// An owned, ordered collection of default values for new rows.
class TIBFBDefaultValues : public TObject {
    QEL_TOBJECT(TIBFBDefaultValues, TObject)
public:
    explicit TIBFBDefaultValues(QObject* owner) : owner_(owner) {}
    TIBFBDefaultValues(const TIBFBDefaultValues&) = delete;
    TIBFBDefaultValues& operator=(const TIBFBDefaultValues&) = delete;

    QObject* GetOwner() const noexcept { return owner_; }
    int Count() const noexcept { return int(items_.size()); }
    // Appends a new empty item.
    TIBFBDefaultValue* Add();
    // Raises EListError "List index out of bounds (<index>)".
    TIBFBDefaultValue* Items(int index) const;
    void SetItems(int index, const TIBFBDefaultValue* value);
    void Delete(int index);
    void Clear();
    // Replaces the items by copies of `source`'s, in its order.
    void Assign(const TIBFBDefaultValues& source);

    void BeginUpdate() noexcept { ++updateCount_; }
    void EndUpdate() noexcept {
        if (updateCount_ > 0)
            --updateCount_;
    }
    int UpdateCount() const noexcept { return updateCount_; }

private:
    QObject* owner_;
    std::vector<std::unique_ptr<TIBFBDefaultValue>> items_;
    int updateCount_ = 0;
};
