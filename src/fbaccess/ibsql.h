#pragma once
// Module IBSQL: the prepared statement (TIBSQL) with its two descriptor areas (TIBXSQLDA) of
// SQL variables (TIBXSQLVAR), and the parameter preprocessing of statement texts.
//
// Descriptor areas. `Params` holds the input parameters, `Current` the columns of the current
// row. Their buffers are made once per prepare and reused for every execute and fetch. Names are
// matched after the Firebird identifier rule (trimmed; dialect 3: "Quoted" loses its quotes,
// anything else is upper-cased; dialect 1: upper-cased). Unnamed result columns are "F_1",
// "F_2", ...; a repeated name gets a counter ("TOTAL", "TOTAL1").
//
// Reading a value converts it to the type asked for; NULL reads as the neutral value (empty
// text, 0, Null variant). Notes on the conversions:
//  - Text: CHAR loses its trailing blanks, VARCHAR keeps them; both pass ConvertToSys. Text in
//    the OCTETS character set is raw bytes, one character per byte (Latin-1), never converted.
//  - NUMERIC/DECIMAL: read from the exact scaled integer. AsString gives every significant
//    decimal (trailing zeros dropped, decimal separator of the format settings); AsInteger and
//    AsInt64 truncate toward zero; AsDouble is the double nearest to the exact decimal value.
//  - 64-bit values (BIGINT, generators) read as 64 bits; AsInteger raises
//    "Invalid data conversion" for a value outside the 32-bit range instead of wrapping.
//  - AsCurrency keeps 4 decimals: more decimals and FLOAT/DOUBLE values are rounded (half
//    away from zero), never cut to whole units.
//  - AsDecimal is the exact scaled value. AsVariant gives a NUMERIC/DECIMAL as Currency when
//    it holds at most 4 decimals and fits Currency's range, else as an exact Decimal.
//  - BOOLEAN (Firebird 3): AsString "True"/"False", AsInteger 1/0, AsVariant a Boolean.
//  - Firebird 3's NULL type (the parameter of ":p IS NULL") only carries NULL or not NULL.
//
// Writing a value sets every parameter registered under the same name (":A ... :A" is one
// value) and sends the value's own type; the server converts it to the declared type. What a
// setter does is decided by the type the server described, not by the last value written:
//  - AsString to a numeric parameter (any scale, or FLOAT/DOUBLE) takes the decimal separator
//    of the format settings ("1234,567891" reaches NUMERIC(18,6) exactly); an empty text sets
//    NULL for every type but text and blobs; to a date or time parameter the text is parsed as
//    a date ("Invalid data conversion" when it is none).
//  - AsString to a BLOB parameter writes a new blob (SUB_TYPE 1 converted with the code page).
//  - A Boolean written to a BOOLEAN parameter goes as BOOLEAN; to any other type as 1 or 0.
//  - A parameter never written since the prepare is NULL.
//
// Statement. The text (`SQL`) is preprocessed (when `ParamCheck`): ":name" and "?name" become
// "?" and their names are registered in `Params`; strings, "/* */" and "--" comments are left
// alone, and in EXECUTE BLOCK the body after AS keeps its own ":locals". The text goes to the
// server in the attachment's code page. Changing `SQL` unprepares the statement and drops a
// parsed form (GetParsedSQL) built from another text, so a prepare never runs an old query.
// When a parsed form has set parts (conditions, orders), Prepare sends its rebuilt text instead.
// SELECT ... FOR UPDATE opens a cursor like any SELECT.
//
// Client checks raise EIBClientError with the access layer's texts; database failures raise
// EIBInterBaseError. Main thread only.

#include "fbaccess/ibblob.h"
#include "fbaccess/ibdatabase.h"
#include "platform/rtl/variant.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace qel::detail {
class FbStatement;
} // namespace qel::detail

class QIODevice;
class TIBSQL;
class TIBXSQLDA;
class TQelParsedSQL;

// Firebird SQL type codes (without the nullable bit).
constexpr int sqltVarying = 448;
constexpr int sqltText = 452;
constexpr int sqltDouble = 480;
constexpr int sqltFloat = 482;
constexpr int sqltLong = 496;
constexpr int sqltShort = 500;
constexpr int sqltTimestamp = 510;
constexpr int sqltBlob = 520;
constexpr int sqltDFloat = 530;
constexpr int sqltArray = 540;
constexpr int sqltQuad = 550;
constexpr int sqltTime = 560;
constexpr int sqltDate = 570;
constexpr int sqltInt64 = 580;
constexpr int sqltBoolean = 32764;
constexpr int sqltNull = 32766;

// Statement types (the server's codes).
enum TIBSQLTypes {
    SQLUnknown,
    SQLSelect,
    SQLInsert,
    SQLUpdate,
    SQLDelete,
    SQLDDL,
    SQLGetSegment,
    SQLPutSegment,
    SQLExecProcedure,
    SQLStartTransaction,
    SQLCommit,
    SQLRollback,
    SQLSelectForUpdate,
    SQLSetGenerator
};

// One parameter or column. Owned by its descriptor area; valid until the area shrinks below it
// or the statement goes.
class TIBXSQLVAR {
public:
    TIBXSQLVAR(const TIBXSQLVAR&) = delete;
    TIBXSQLVAR& operator=(const TIBXSQLVAR&) = delete;
    ~TIBXSQLVAR();

    int Index() const noexcept { return index_; }
    // The normalised name under which the entry is registered.
    const QString& Name() const noexcept { return name_; }
    // Set by every setter; the dataset layer clears it.
    bool Modified() const noexcept { return modified_; }
    void SetModified(bool value) noexcept { modified_ = value; }

    // Current type code without the nullable bit, scale, sub-type and data length.
    int SQLType() const noexcept;
    int SQLScale() const noexcept;
    int SQLSubtype() const noexcept;
    int Size() const noexcept;
    // The most characters a value of the described CHAR or VARCHAR holds (its length over the
    // widest character of its character set); 0 for other types.
    int DeclaredChars() const noexcept;
    // The names of the description (program text; the code page applied).
    QString SqlName() const;
    QString RelName() const;
    QString OwnName() const;
    QString AliasName() const;

    bool IsNull() const noexcept;
    // True makes a non-nullable entry nullable first.
    void SetIsNull(bool value);
    bool IsNullable() const noexcept;
    void SetIsNullable(bool value);
    void Clear() { SetIsNull(true); }

    QString AsString() const;
    void SetAsString(const QString& value);
    int AsInteger() const;
    void SetAsInteger(int value);
    int AsLong() const { return AsInteger(); }
    void SetAsLong(int value) { SetAsInteger(value); }
    short AsShort() const;
    void SetAsShort(short value);
    qint64 AsInt64() const;
    void SetAsInt64(qint64 value);
    double AsDouble() const;
    void SetAsDouble(double value);
    float AsFloat() const { return float(AsDouble()); }
    void SetAsFloat(float value) { SetAsDouble(double(value)); }
    bool AsBoolean() const;
    void SetAsBoolean(bool value);
    // Dialect 3: DATE and TIME go as their own types; lower dialects as TIMESTAMP.
    Currency AsCurrency() const;
    void SetAsCurrency(Currency value);
    Decimal AsDecimal() const;
    // Sends the exact scaled value (a double in dialect 1).
    void SetAsDecimal(Decimal value);
    TDateTime AsDateTime() const;
    void SetAsDateTime(TDateTime value);
    TDateTime AsDate() const { return AsDateTime(); }
    void SetAsDate(TDateTime value);
    TDateTime AsTime() const { return AsDateTime(); }
    void SetAsTime(TDateTime value);
    // Null for NULL; "(Blob)" and "(Array)" for those types. Setting dispatches on the variant's
    // kind; arrays raise "Unsupported feature", interface and by-reference kinds "Not permitted".
    Variant AsVariant() const;
    void SetAsVariant(const Variant& value);
    // The data buffer; nullptr when NULL. Setting copies Size() bytes as TEXT (nullptr on a
    // nullable entry sets NULL).
    const char* AsPointer() const noexcept;
    void SetAsPointer(const void* value);
    // The id of a BLOB, ARRAY or QUAD value.
    TIBQuad AsQuad() const;
    void SetAsQuad(const TIBQuad& value);

    // Blob contents: the raw bytes (no code-page conversion) and the stream forms.
    QByteArray AsBytes() const;
    void SetAsBytes(const QByteArray& value);
    void LoadFromStream(QIODevice& stream);
    void SaveToStream(QIODevice& stream) const;

    // The XSQLVAR of the client library (ibase.h), for this layer's own code.
    void* Data() noexcept { return var_; }
    // The stored integer and scale of a SMALLINT, INTEGER or BIGINT (false for other types).
    bool ScaledValue(qint64& value, int& scale) const noexcept;

private:
    friend class TIBXSQLDA;
    friend class TIBSQL;
    TIBXSQLVAR(TIBXSQLDA* parent, int index);

    QString TextValue() const;
    QByteArray BlobBytes() const;
    // Sets the buffer to `length` bytes of `type` (nullable bit kept) and clears NULL.
    char* PrepareWrite(int type, int length, int scale = 0);
    void WriteText(const QByteArray& bytes);
    void WriteTextValue(const QString& value);
    void WriteBlob(const QByteArray& bytes);
    void WriteNumericText(const QString& value);
    void WriteDateTime(int type, TDateTime value);
    int Dialect() const noexcept;
    template <typename F> void ForEachSameName(F write);
    void SetNull(bool value);
    void AllocateData(int length);
    unsigned CodePage() const noexcept;

    TIBXSQLDA* parent_;
    int index_;
    QString name_;
    bool modified_ = false;
    void* var_ = nullptr; // XSQLVAR inside the area's block
    std::unique_ptr<char[]> data_;
    int capacity_ = 0;
    short indicator_ = 0;
    // The described type, which setters follow.
    int declType_ = 0;
    int declScale_ = 0;
    int declSubtype_ = 0;
    int declLength_ = 0;
    // Indices of the entries sharing the name (empty: only this one).
    std::vector<int> sameName_;
};

// A descriptor area: the XSQLDA block and its entries.
class TIBXSQLDA {
public:
    explicit TIBXSQLDA(TIBSQL* owner);
    TIBXSQLDA(const TIBXSQLDA&) = delete;
    TIBXSQLDA& operator=(const TIBXSQLDA&) = delete;
    ~TIBXSQLDA();

    TIBSQL* Owner() const noexcept { return owner_; }
    int Count() const noexcept { return count_; }
    // Clears the names (and with 0 the relation name); grows the block when needed.
    void SetCount(int value);
    // Raises ibxeXSQLDAIndexOutOfRange.
    TIBXSQLVAR& Vars(int index) const;
    TIBXSQLVAR& operator[](int index) const { return Vars(index); }
    // Raises ibxeFieldNotFound with the name.
    TIBXSQLVAR& ByName(const QString& name) const;
    TIBXSQLVAR* GetXSQLVarByName(const QString& name) const;
    // Index of the first entry of that name, -1 when none.
    int IndexOfName(const QString& name) const;
    // Registers `name` (normalised) for entry `index`.
    void AddName(const QString& name, int index);
    // The one relation all columns come from, or empty.
    const QString& UniqueRelationName() const noexcept { return uniqueRelationName_; }
    // After a describe: names, relation name and buffers (raises ibxeUnknownSQLDataType).
    void Initialize();
    // The Firebird identifier rule for the statement's dialect.
    QString NormalizeName(const QString& name) const;

    // The XSQLDA block of the client library (ibase.h).
    void* AsXSQLDA() noexcept { return block_.get(); }

private:
    friend class TIBXSQLVAR;
    friend class TIBSQL;
    TIBXSQLVAR* Find(const QString& normalised) const;

    TIBSQL* owner_;
    bool input_ = false; // parameters start NULL
    int count_ = 0;
    int size_ = 0;
    std::unique_ptr<char[]> block_;
    std::vector<std::unique_ptr<TIBXSQLVAR>> vars_;
    std::vector<QString> names_;
    QHash<QString, int> nameIndex_;
    QString uniqueRelationName_;
};

// Receives parameter sets for TIBSQL::BatchInput.
class TIBBatchInput {
public:
    virtual ~TIBBatchInput() = default;
    virtual void ReadyFile(TIBXSQLDA& params) = 0;
    // Fills the parameters; false when no set is left.
    virtual bool ReadParameters() = 0;
};

// Receives the rows of TIBSQL::BatchOutput.
class TIBBatchOutput {
public:
    virtual ~TIBBatchOutput() = default;
    virtual void ReadyFile(TIBXSQLDA& columns) = 0;
    // Takes the current row; false stops the output.
    virtual bool WriteColumns() = 0;
};

// Preprocesses a statement text (see the header comment): the text to send, with "?" for each
// parameter, and the parameter names in order. Unnamed ":"/"?" get "IBXParam0", ... when
// `generateParamNames`, else raise "Parameter name expected"; raises "EOF in comment detected"
// and "EOF in string detected" (EIBClientError ibxeSQLParseError).
QString PreprocessSQL(const QString& sql, bool generateParamNames, QStringList& paramNames);

class TIBSQL : public QObject {
    Q_OBJECT
    Q_PROPERTY(TIBDatabase* Database READ Database WRITE SetDatabase)
    Q_PROPERTY(bool GoToFirstRecordOnExecute READ GoToFirstRecordOnExecute WRITE
                   SetGoToFirstRecordOnExecute)
    Q_PROPERTY(bool ParamCheck READ ParamCheck WRITE SetParamCheck)
    Q_PROPERTY(QString SQL READ SQLText WRITE SetSQLText)
    Q_PROPERTY(TIBTransaction* Transaction READ Transaction WRITE SetTransaction)

public:
    // An owner that is a TIBDatabase becomes `Database`, a TIBTransaction `Transaction`.
    explicit TIBSQL(QObject* owner = nullptr);
    ~TIBSQL() override;

    TIBDatabase* Database() const noexcept { return base_.Database(); }
    void SetDatabase(TIBDatabase* value);
    TIBTransaction* Transaction() const noexcept { return base_.Transaction(); }
    void SetTransaction(TIBTransaction* value);
    TIBBase& Base() noexcept { return base_; }

    // The statement text. Every change unprepares the statement.
    TStringList& SQL() noexcept { return sql_; }
    const TStringList& SQL() const noexcept { return sql_; }
    QString SQLText() const { return sql_.Text(); }
    // Replaces the text as one change, only when it differs.
    void SetSQLText(const QString& value);

    bool GoToFirstRecordOnExecute() const noexcept { return goToFirstRecord_; }
    void SetGoToFirstRecordOnExecute(bool value) noexcept { goToFirstRecord_ = value; }
    bool ParamCheck() const noexcept { return paramCheck_; }
    void SetParamCheck(bool value) noexcept { paramCheck_ = value; }
    bool GenerateParamNames() const noexcept { return generateParamNames_; }
    void SetGenerateParamNames(bool value) noexcept { generateParamNames_ = value; }

    void Prepare();
    bool Prepared() const noexcept { return prepared_; }
    // Drops the statement handle; both areas lose their entries. A statement that keeps its
    // prepare gives its handle to its database instead (closing its cursor).
    void FreeHandle();
    // Whether an unprepared statement gives its prepared handle to its database, and a prepare
    // takes one given back there for the same text (see TIBDatabase::TakeKeptStatement).
    bool KeepPrepared() const noexcept { return keepPrepared_; }
    void SetKeepPrepared(bool value) noexcept { keepPrepared_ = value; }
    void ExecQuery();
    // The next row, or nullptr at the end.
    TIBXSQLDA* Next();
    // Closes an open cursor; the statement stays prepared.
    void Close();

    bool Eof() const noexcept { return eof_ || !open_; }
    bool Bof() const noexcept { return bof_; }
    bool Open() const noexcept { return open_; }
    int RecordCount() const noexcept { return recordCount_; }
    TIBSQLTypes SQLType() const noexcept { return sqlType_; }
    // The text sent to the server (after preprocessing).
    const QString& ProcessedSQL() const noexcept { return processedSql_; }
    const QString& CursorName() const noexcept { return cursorName_; }

    // Prepare first when unprepared.
    TIBXSQLDA& Params();
    TIBXSQLVAR& ParamByName(const QString& name);
    TIBXSQLDA& Current() noexcept { return *output_; }
    int FieldCount() const noexcept { return output_->Count(); }
    TIBXSQLVAR& FieldByName(const QString& name) const;
    // Raises ibxeFieldNotFound with the index.
    TIBXSQLVAR& Fields(int index) const;
    int FieldIndex(const QString& name) const;

    // The server's plan ("" when not applicable) and rows touched by the last execute (-1 when
    // not applicable).
    QString Plan();
    int RowsAffected();

    void BatchInput(TIBBatchInput& input);
    void BatchOutput(TIBBatchOutput& output);

    // The parsed form of the text, made on first use (may raise EQelParser). Owned by this
    // statement; dropped when the text changes.
    virtual TQelParsedSQL* GetParsedSQL();
    TQelParsedSQL* ParsedSQLIfAny() const noexcept { return parsed_; }

    TIBNotifyEvent OnSQLChanging;
    TIBNotifyEvent OnSQLChanged;

private:
    friend class TIBXSQLDA;
    friend class TIBXSQLVAR;

    void SQLChanging();
    void SQLChanged();
    void ReleaseParsed();
    void NewCursorName();
    // Raises the failure of a client call made through the statement.
    void Check(const qel::detail::FbStatus& status, const QString& operation);
    // Drops the statement; false when that failed (the status says why), the handle then kept
    // alive by the database until its detach.
    bool DropHandle(qel::detail::FbStatus& status) noexcept;
    void ReleaseHandleQuietly() noexcept;
    // Gives the handle to the database's kept statements; false when it is not kept there.
    bool GiveHandleBack(bool cursorOpen) noexcept;
    int Dialect() const noexcept;
    void DescribeOutput();
    void DescribeInput();
    void* InputDA() noexcept;
    void* OutputDA() noexcept;
    void Monitor(const char* what) const;

    TIBBase base_;
    TStringList sql_;
    QString processedSql_;
    QString cursorName_;
    QByteArray cursorNameBytes_;
    std::unique_ptr<qel::detail::FbStatement> handle_;
    std::unique_ptr<TIBXSQLDA> params_;
    std::unique_ptr<TIBXSQLDA> output_;
    TQelParsedSQL* parsed_ = nullptr;
    TIBSQLTypes sqlType_ = SQLUnknown;
    int recordCount_ = 0;
    bool bof_ = false;
    bool eof_ = false;
    bool open_ = false;
    bool prepared_ = false;
    bool errorSincePrepare_ = false;
    bool goToFirstRecord_ = true;
    bool paramCheck_ = true;
    bool generateParamNames_ = false;
    bool keepPrepared_ = false;
    // The text the handle was prepared with and the database's DDL generation then.
    QByteArray keptText_;
    unsigned keptGeneration_ = 0;
};
