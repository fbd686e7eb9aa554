#pragma once
// Module qeldbparser: the template engine between database queries and message documents.
//
// A template (`Esquema`) is a document whose texts hold value references ("{$NAME|FORMAT}") and
// whose directives define named SQL statements, conditions, variables and named formats.
// Exporting runs the statements and writes `Datos` with every reference replaced by its value;
// importing reads a received document against the template and writes the texts found where
// the template has references into the parameters of its statements, which then run.
//
// This class is the format-neutral core: references, names, formats, conditions and the
// matching of received texts. TQelDBXmlParser and TQelDBJsonParser walk their document trees and
// call it. Every statement runs in the transaction of the system statement. A transaction the
// engine started is committed when the engine is released after successful runs, and rolled
// back when a run failed, so a failed template never leaves half of its writes behind.

#include "base/qelclassesbase.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/tobject.h"
#include "platform/rtl/variant.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class TIBDatabase;
class TIBSQL;
class TIBTransaction;
class TIBXSQLVAR;
class TQelTokenList;
class TTransactionGuard;
class TQelDBParser;

// Computes a template function: the engine, the function name in upper case and the argument
// values in order.
using TQelDBParserOnFunc =
    std::function<Variant(TQelDBParser* aParser, const QString& aFunc, const TQelVarArr& aParams)>;

// The object that holds a resolved value: a column of a named statement, a column of the system
// or initial row, or a parameter of a named statement (each null when it is not the holder), and
// the statement it belongs to.
struct TQelParamHolder {
    TIBXSQLVAR* Field = nullptr;
    TIBXSQLVAR* Column = nullptr;
    TIBXSQLVAR* Param = nullptr;
    TIBSQL* Statement = nullptr;
};

class TQelDBParser : public TObject {
    QEL_TOBJECT(TQelDBParser, TObject)
public:
    // Raises "TQelDBParser.Create error interno: no se ha pasado el TIBSQL interno." without
    // `aSqlSys`. Starts an inactive transaction and executes the statements that are not open.
    TQelDBParser(TIBSQL* aSqlSys, TIBSQL* aSqlIni);
    ~TQelDBParser() override;
    TQelDBParser(const TQelDBParser&) = delete;
    TQelDBParser& operator=(const TQelDBParser&) = delete;

    TIBSQL* SqlSys() const noexcept { return SqlSys_; }
    TIBSQL* SqlIni() const noexcept { return SqlIni_; }
    TIBDatabase* IBDatabase() const noexcept { return IBDatabase_; }
    TIBTransaction* IBTransaction() const noexcept { return IBTransaction_; }

    virtual void SetEsquema(const QString& value);
    virtual QString GetEsquema() const { return Esquema_; }
    virtual void SetDatos(const QString& value);
    virtual QString GetDatos() const { return Datos_; }
    // The data as the UTF-8 bytes an export wrote them in; empty when the data were set as text
    // (or the export gave none). A sender posts these instead of converting the text back.
    QByteArray DatosUtf8() const { return DatosUtf8_; }
    virtual QString EscapeEsquema(const QString& text) { return text; }

    QString StartDef = QStringLiteral("_QEL.");
    QString EndDef;
    QString StartVar = QStringLiteral("{$");
    QString EndVar = QStringLiteral("}");
    QChar ParserDecimalSeparator = u'.';
    QChar ParserThousandSeparator = u',';
    TQelDBParserOnFunc OnFunc;

    // Attachments: entry text "extension=CID", object an in-memory stream (TQelParserStream).
    TStringList& Adjuntos() noexcept { return Adjuntos_; }
    TQelVarSL& Variables() noexcept { return Variables_; }
    TStringList& Formatos() noexcept { return Formatos_; }
    int IFCount() const noexcept { return int(IFs_.size()); }
    // Names of the defined statements, in definition order.
    QStringList SQLNames() const;

    virtual void Clear();
    virtual void Exportar();
    virtual bool Importar();
    virtual void GetPosStr(const void* aPos, QString& aText);
    // GetPosStr of the place being processed (for template functions that report errors).
    QString PosActualStr() { return Pos(); }

    // ---- Template texts ----
    void AnalizarSchema(const QString& aText, QStringList* aTokenList);
    int ParseOutSchema(const QString& aText, QString& aResult, QString& aFormat, Variant& aValue,
                       bool aAllowNull);
    // ParseOutSchema (nulls not allowed) of a text that is one reference, with the format "XML"
    // and no function: 1 with `aBytes` when the value is bytes (a blob that is not text, which
    // an XML form takes as the UTF-8 document it holds: it need not go through a QString), 1
    // with `aResult` as ParseOutSchema gives it for any other value, -1 for null; 0, reading
    // nothing, for any other text.
    int ParseOutXmlRef(const QString& aText, QByteArray& aBytes, QString& aResult,
                       QString& aFormat);
    int ParseInSchema(const QString& aSchema, const QString& aInput, bool aCheckOnly);
    virtual void ParseParamRef(QString& aRef, QString& aFunc, QString& aFormat, QString& aName);
    virtual bool IsDef(const QString& aName) const;

    // ---- Values ----
    virtual void GetParam(const QString& aName, Variant& aValue);
    void InternalGetParam(const QString& aName, TQelParamHolder& aHolder, Variant& aValue,
                          bool aAllowMissing);
    void GetParamFmt(const QString& aFunc, const QString& aName, QString& aFormat, bool& aIsNull,
                     QString& aText);
    virtual bool SetParamFmt(const QString& aName, const QString& aFormat, const QString& aInput,
                             bool soloSiEsNulo);

    // ---- Statements, variables, formats, conditions, attachments ----
    virtual void PushSQL(const QString& aDef, QString& aName);
    virtual void PopSQL(const QString& aName);
    virtual TIBSQL* FindSQL(const QString& aName);
    virtual TIBSQL* SetSQLParams(const QString& aName);
    virtual void SetVars(const QString& aText);
    virtual void AddFormats(const QString& aText);
    virtual bool PushIF(const QString& aCond);
    virtual void PopIF();
    virtual bool Evaluate(const QString& aCond);
    virtual void AddAttachment(const QString& aEntry, const QByteArray& aBytes);
    // The bytes of the first attachment whose CID equals `aCID` exactly; false when none.
    virtual bool FindAttachment(const QString& aCID, QByteArray& aBytes) const;

    // Writes a value by a format for callers outside a template. A zero separator means the
    // process-wide one. False, leaving `aResult` alone, when the format begins with none of the
    // codes FMT, FDT, UTC, LTC, ISO8601, FI, FFD, FF and FS.
    static bool FormatearValor(TIBTransaction* aTransaction, const Variant& aValue,
                               const QString& aFormat, QString& aResult, const QString& aPrefix,
                               QChar aThousandSeparator, QChar aDecimalSeparator);

protected:
    // Sets the data from the UTF-8 bytes an export wrote (valid UTF-8), keeping the bytes.
    void SetDatosUtf8(const QByteArray& bytes);

    // The place being processed and the matching node of the document, set by the forms.
    const void* PosActual = nullptr;
    const void* PosDatos = nullptr;

    QString Pos();
    // The condition tokenizer, made on first use and kept for the engine's life.
    TQelTokenList& ConditionTokens();
    // The forms call this when a run raised: the release then rolls back what the engine's own
    // transaction wrote instead of committing it.
    void MarkRunFailed() noexcept { runFailed_ = true; }
    // Splits a delimited list of statement names (";" and blanks separate, double quotes group).
    static QStringList SplitNames(const QString& aText);
    // Runs the named statements of an EJEC directive in order, each with the current values.
    void EjecutarNombradas(const QString& aNames);

private:
    struct NamedSQL;
    struct ValueWriter;
    NamedSQL* FindNamed(const QString& aName) const;
    void FillParams(TIBSQL* aQuery);
    QString WriteValue(const Variant& aValue, QString& aFormat, const TQelParamHolder& aHolder);
    Variant ReadValue(const QString& aName, const QString& aFormat, const QString& aInput,
                      bool& aHasValue);
    void StoreParam(TIBXSQLVAR& aParam, const QString& aName, const QString& aFormat,
                    const QString& aInput);

    TIBSQL* SqlSys_ = nullptr;
    TIBSQL* SqlIni_ = nullptr;
    TIBDatabase* IBDatabase_ = nullptr;
    TIBTransaction* IBTransaction_ = nullptr;
    std::unique_ptr<TTransactionGuard> transGuard_;
    bool SysAbierto_ = false;
    bool IniAbierto_ = false;
    bool runFailed_ = false;
    QString Esquema_;
    QString Datos_;
    QByteArray DatosUtf8_;
    TStringList Adjuntos_{true};
    std::vector<std::unique_ptr<NamedSQL>> SQLs_;
    // Statements dropped by PopSQL, kept prepared: a template defines the same statement once
    // per row of an outer repetition.
    std::vector<std::unique_ptr<NamedSQL>> spareSQLs_;
    std::unique_ptr<TQelTokenList> condTokens_;
    TQelVarSL Variables_;
    std::vector<std::pair<QString, bool>> IFs_;
    TStringList Formatos_;
};

// The in-memory stream of one attachment.
class TQelParserStream : public TObject {
    QEL_TOBJECT(TQelParserStream, TObject)
public:
    explicit TQelParserStream(const QByteArray& bytes) : Bytes(bytes) {}
    QByteArray Bytes;
};
