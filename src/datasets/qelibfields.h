/*
 * Typed text enters a string or memo field through SetAsString and an integer, float or date field
 * through SetTextValue. Except in the float field, which holds its lookup settings itself, a field
 * with a lookup combines two helpers: TQelOjear for the definition with its description cache, and
 * TQelLookupObjects for the objects that run it. The two macros generate the accessors that lead
 * from the field's properties to its TQelOjear member. The property declarations are more than an
 * interface for reading by name, because CopiarPropiedades walks them to copy one field's settings
 * to another.
 */
#pragma once
// The framework's field classes: what every framework dataset and the memory table create
// instead of the plain fields (see TQelIBDataSet::GetFieldClass). They carry the dictionary's
// per-column settings as named properties (default value, help, lookup definition, post and
// navigation hints) and convert what a user types: codes upper-cased, yes/no flags as "S"/"N",
// Spanish tax identifiers validated, "h:mm" durations in minutes, abbreviated dates completed.
//
// The lookup objects (query, table, option table, description statement, data source) are made
// on first use and owned by the field.

#include "datasets/qelojear.h"
#include "fbaccess/ibfields.h"
#include "platform/rtl/stringlist.h"

#include <QPointer>
#include <functional>

// Forward declarations are enough because the header only handles pointers to these classes; the
// source file includes the full definitions, which it needs to create the objects.
class TIBSQL;
class TQelIBQuery;
class TQelIBTable;
class TQelMemoryTable;
class TQelDataSource;

using TQelNotifyEvent = std::function<void(QObject* sender)>;
// A search method: the text to look for; sets `encontrado` when found.
using TMetodoBusqueda = std::function<void(const QString& aBuscar, bool& encontrado)>;

// The day/month/year text of an abbreviated date (see qelibfields.cpp), relative to the working
// date: the application variable FECHA_TRABAJO, else today.
QString CompletarFecha(const QString& text);

// The lookup definition and description cache shared by the framework's field classes.
class TQelOjear {
public:
    // Connects the change callbacks of DescSql and OjearSQL, which keep DescSqlValida in step with
    // edits made directly on the lists.
    TQelOjear();
    // The change callbacks capture the address of this object. A copied list could carry a
    // callback that still points at the original, so copying is ruled out; settings are carried
    // over one by one instead.
    TQelOjear(const TQelOjear&) = delete;
    TQelOjear& operator=(const TQelOjear&) = delete;

    // Change it through SetOjearTabla. A direct assignment would leave a description query for the
    // old table in the cache.
    QString OjearTabla;
    bool OjearAjuste = false;
    bool OjearEditable = false;
    // Each change to this list empties DescSql through a callback, including changes made through
    // the reference that the field's OjearSQL() hands out.
    TStringList OjearSQL;
    QString OjearMultiSelDelim;
    QString OjearMultiMultiSelDelim;
    // This list and OjearUpdate have no change callback: they can be edited freely without
    // affecting the description cache.
    TStringList OjearInsert;
    TStringList OjearUpdate;
    QString OjearTitulo;
    QString OjearCampo;
    QString OjearExcluir;
    QString OjearDatos;
    // The cached description query. Filling it marks it valid and emptying it marks it not valid,
    // the latter only while a description column is set.
    TStringList DescSql;
    // Starts as true because OjearDescCampo starts empty: with no description column an empty
    // cache is already the right answer.
    bool DescSqlValida = true;
    // The setters below do not touch this text, and it has no property, so CopiarPropiedades does
    // not carry it to another field.
    QString DescSqlTabla;
    // An empty text means that the lookup has no description. Change it through SetOjearDescCampo,
    // since the validity flag depends on it.
    QString OjearDescCampo;
    // A plain number that plays no part in the validity of the cache, so it can be assigned
    // directly.
    int OjearDescAnchura = 0;

    // Setting the same table again returns early and keeps the cached description; a different one
    // clears it.
    void SetOjearTabla(const QString& value);
    // A new column empties the cache. Unlike SetOjearTabla it updates the flag in either case, so
    // the same non-empty column set twice leaves the text in place but not valid.
    void SetOjearDescCampo(const QString& value);
    // A request for false is ignored while OjearDescCampo is empty, so callers can ask for a reset
    // without checking for a column first.
    void SetDescSqlValida(bool value);
    // Puts a ready-made description query in the cache. An equal text changes nothing, not even
    // the flag; a different non-empty one becomes valid through the change callback.
    void SetOjearDescSql(const QString& text);
    // DescSql worked out for `field`, the field that owns this object, when it is not valid or
    // its dataset's table changed (GetOjearDescSql in qelojear.h).
    const TStringList& GetOjearDescSql(TField* field);

private:
    // Runs after changes to DescSql and derives the flag from whether any text is left.
    void DescSqlChange();
    // Runs after changes to OjearSQL, because a description worked out from the old statement no
    // longer fits.
    void OjearSQLChange();
};

// Declares the Q_PROPERTY accessors of a TQelOjear member `ojear_` (one line per property, so the
// classes below keep the same spelling).
#define QEL_OJEAR_ACCESSORS                                                                        \
    QString OjearTabla() const {                                                                   \
        return ojear_.OjearTabla;                                                                  \
    }                                                                                              \
    void SetOjearTabla(const QString& v) {                                                         \
        ojear_.SetOjearTabla(v);                                                                   \
    }                                                                                              \
    bool OjearAjuste() const {                                                                     \
        return ojear_.OjearAjuste;                                                                 \
    }                                                                                              \
    void SetOjearAjuste(bool v) {                                                                  \
        ojear_.OjearAjuste = v;                                                                    \
    }                                                                                              \
    bool OjearEditable() const {                                                                   \
        return ojear_.OjearEditable;                                                               \
    }                                                                                              \
    void SetOjearEditable(bool v) {                                                                \
        ojear_.OjearEditable = v;                                                                  \
    }                                                                                              \
    QString OjearSQLText() const {                                                                 \
        return ojear_.OjearSQL.Text();                                                             \
    }                                                                                              \
    void SetOjearSQLText(const QString& v) {                                                       \
        ojear_.OjearSQL.SetText(v);                                                                \
    }                                                                                              \
    QString OjearInsertText() const {                                                              \
        return ojear_.OjearInsert.Text();                                                          \
    }                                                                                              \
    void SetOjearInsertText(const QString& v) {                                                    \
        ojear_.OjearInsert.SetText(v);                                                             \
    }                                                                                              \
    QString OjearUpdateText() const {                                                              \
        return ojear_.OjearUpdate.Text();                                                          \
    }                                                                                              \
    void SetOjearUpdateText(const QString& v) {                                                    \
        ojear_.OjearUpdate.SetText(v);                                                             \
    }                                                                                              \
    QString OjearTitulo() const {                                                                  \
        return ojear_.OjearTitulo;                                                                 \
    }                                                                                              \
    void SetOjearTitulo(const QString& v) {                                                        \
        ojear_.OjearTitulo = v;                                                                    \
    }                                                                                              \
    QString OjearCampo() const {                                                                   \
        return ojear_.OjearCampo;                                                                  \
    }                                                                                              \
    void SetOjearCampo(const QString& v) {                                                         \
        ojear_.OjearCampo = v;                                                                     \
    }                                                                                              \
    QString OjearExcluir() const {                                                                 \
        return ojear_.OjearExcluir;                                                                \
    }                                                                                              \
    void SetOjearExcluir(const QString& v) {                                                       \
        ojear_.OjearExcluir = v;                                                                   \
    }                                                                                              \
    QString OjearDatos() const {                                                                   \
        return ojear_.OjearDatos;                                                                  \
    }                                                                                              \
    void SetOjearDatos(const QString& v) {                                                         \
        ojear_.OjearDatos = v;                                                                     \
    }                                                                                              \
    TStringList& OjearSQL() {                                                                      \
        return ojear_.OjearSQL;                                                                    \
    }                                                                                              \
    TStringList& OjearInsert() {                                                                   \
        return ojear_.OjearInsert;                                                                 \
    }                                                                                              \
    TStringList& OjearUpdate() {                                                                   \
        return ojear_.OjearUpdate;                                                                 \
    }                                                                                              \
    TQelOjear& Ojear() {                                                                           \
        return ojear_;                                                                             \
    }                                                                                              \
    const TQelOjear& Ojear() const {                                                               \
        return ojear_;                                                                             \
    }

#define QEL_OJEAR_DESC_ACCESSORS                                                                   \
    QString OjearMultiSelDelim() const {                                                           \
        return ojear_.OjearMultiSelDelim;                                                          \
    }                                                                                              \
    void SetOjearMultiSelDelim(const QString& v) {                                                 \
        ojear_.OjearMultiSelDelim = v;                                                             \
    }                                                                                              \
    QString OjearMultiMultiSelDelim() const {                                                      \
        return ojear_.OjearMultiMultiSelDelim;                                                     \
    }                                                                                              \
    void SetOjearMultiMultiSelDelim(const QString& v) {                                            \
        ojear_.OjearMultiMultiSelDelim = v;                                                        \
    }                                                                                              \
    QString OjearDescSqlText() {                                                                   \
        return ojear_.GetOjearDescSql(this).Text();                                                \
    }                                                                                              \
    void SetOjearDescSql(const QString& v) {                                                       \
        ojear_.SetOjearDescSql(v);                                                                 \
    }                                                                                              \
    QString OjearDescCampo() const {                                                               \
        return ojear_.OjearDescCampo;                                                              \
    }                                                                                              \
    void SetOjearDescCampo(const QString& v) {                                                     \
        ojear_.SetOjearDescCampo(v);                                                               \
    }                                                                                              \
    int OjearDescAnchura() const {                                                                 \
        return ojear_.OjearDescAnchura;                                                            \
    }                                                                                              \
    void SetOjearDescAnchura(int v) {                                                              \
        ojear_.OjearDescAnchura = v;                                                               \
    }                                                                                              \
    bool DescSqlValida() const {                                                                   \
        return ojear_.DescSqlValida;                                                               \
    }                                                                                              \
    void SetDescSqlValida(bool v) {                                                                \
        ojear_.SetDescSqlValida(v);                                                                \
    }

// The lookup objects of a field, made on first use (owner: the field).
class TQelLookupObjects {
public:
    // Only stores the pointer; no lookup object exists until one of the methods below is called.
    // The field must outlive this helper, which holds because the helper is a member of the field.
    explicit TQelLookupObjects(QObject* field) : field_(field) {}
    // Returns the same query on each call, so settings made on it stay for the next caller.
    // Callers must not treat it as theirs to keep beyond the life of the field.
    TQelIBQuery* QueryOjear();
    TQelIBTable* TablaOjear();
    TQelDataSource* DataSourceOjear();
    // Asking for the table creates it. Code that only wants to know whether there is one should
    // call HasTablaOpciones.
    TQelMemoryTable* TablaOpciones();
    TIBSQL* QueryDesc();
    // Tells whether the option table exists without creating it, and turns false again if the
    // table is deleted.
    bool HasTablaOpciones() const { return !tablaOpciones_.isNull(); }

private:
    // Both the back pointer and the owner given to each new object; this class does not delete it.
    QObject* field_;
    // QPointer turns null when its object is destroyed, so an object deleted from outside is made
    // anew and never used through a dangling pointer. The type is QObject because the real classes
    // are only declared above; the methods cast back.
    QPointer<QObject> query_, table_, dataSource_, tablaOpciones_, queryDesc_;
};

// The text field with the full set of conversions. When several flags are set, EsCif takes
// precedence over SiNo for a non-empty text, and SiNo over Codigo. Settings of this class that
// CopiarPropiedades has to copy need a Q_PROPERTY line; the events are the exception and are
// listed there by hand.
class TQelIBStringField : public TIBStringField {
    Q_OBJECT
    Q_PROPERTY(bool DelayPost MEMBER DelayPost)
    Q_PROPERTY(bool Codigo MEMBER Codigo)
    Q_PROPERTY(bool SiNo MEMBER SiNo)
    Q_PROPERTY(QString ValorPorDefecto READ ValorPorDefecto WRITE SetValorPorDefecto)
    Q_PROPERTY(int HelpContext MEMBER HelpContext)
    Q_PROPERTY(QString Ayuda MEMBER Ayuda)
    Q_PROPERTY(bool ForzarPostAlInsertar MEMBER ForzarPostAlInsertar)
    Q_PROPERTY(bool EsCif MEMBER EsCif)
    Q_PROPERTY(bool ForzarPostAlModificar MEMBER ForzarPostAlModificar)
    Q_PROPERTY(bool CorregirCif MEMBER CorregirCif)
    Q_PROPERTY(int Salto MEMBER Salto)
    Q_PROPERTY(bool EsContrasena MEMBER EsContrasena)
    Q_PROPERTY(QString OjearTabla READ OjearTabla WRITE SetOjearTabla)
    Q_PROPERTY(bool OjearAjuste READ OjearAjuste WRITE SetOjearAjuste)
    Q_PROPERTY(bool OjearEditable READ OjearEditable WRITE SetOjearEditable)
    Q_PROPERTY(QString OjearSQL READ OjearSQLText WRITE SetOjearSQLText)
    Q_PROPERTY(QString OjearMultiSelDelim READ OjearMultiSelDelim WRITE SetOjearMultiSelDelim)
    Q_PROPERTY(QString OjearMultiMultiSelDelim READ OjearMultiMultiSelDelim WRITE
                   SetOjearMultiMultiSelDelim)
    Q_PROPERTY(QString OjearInsert READ OjearInsertText WRITE SetOjearInsertText)
    Q_PROPERTY(QString OjearUpdate READ OjearUpdateText WRITE SetOjearUpdateText)
    Q_PROPERTY(QString OjearTitulo READ OjearTitulo WRITE SetOjearTitulo)
    Q_PROPERTY(QString OjearCampo READ OjearCampo WRITE SetOjearCampo)
    Q_PROPERTY(QString OjearExcluir READ OjearExcluir WRITE SetOjearExcluir)
    Q_PROPERTY(QString OjearDatos READ OjearDatos WRITE SetOjearDatos)
    Q_PROPERTY(QString OjearDescSql READ OjearDescSqlText WRITE SetOjearDescSql)
    Q_PROPERTY(QString OjearDescCampo READ OjearDescCampo WRITE SetOjearDescCampo)
    Q_PROPERTY(int OjearDescAnchura READ OjearDescAnchura WRITE SetOjearDescAnchura)
public:
    // Q_INVOKABLE lets Qt's meta-object system call the constructor, so a field can be created
    // from its class description alone. The other field classes below do the same and need it for
    // the same reason.
    Q_INVOKABLE explicit TQelIBStringField(QObject* owner = nullptr);
    ~TQelIBStringField() override;

    // For a field marked EsContrasena the result can be a row of asterisks as long as the value,
    // so do not use it to copy or compare such a value.
    QString AsString() const override;
    // Converts the text by the flags below and then stores it, or sets the field to null for an
    // empty text when EmptyStrIsNull is on. It throws when an identifier is refused, with the
    // field left unchanged.
    void SetAsString(const QString& value) override;

    QString ValorPorDefecto() const { return valorPorDefecto_; }
    // Keeps the default as text only; setting it does not change the field's current value.
    void SetValorPorDefecto(const QString& v) { valorPorDefecto_ = v; }
    // Expects a TQelOjear member with the exact name `ojear_`. It may be declared further down,
    // because member function bodies are compiled once the class is complete.
    QEL_OJEAR_ACCESSORS
    QEL_OJEAR_DESC_ACCESSORS
    TQelLookupObjects& Lookup() { return lookup_; }
    // Copies settings, not the field's value. Any kind of field may be the source: the more
    // classes it shares with this one, the more is copied. A null source is ignored, and the
    // description cache ends up empty.
    virtual void CopiarPropiedades(const TField* source);
    // The lookup dataset of the field and its data source (see qelojear.h).
    bool CrearDatasetOjear(TDataSet*& dataSet, TDataSource*& dataSource, bool soloTabla = false,
                           const TOjearParamCallback& callback = {}) {
        // The :: reaches the free function; without it the name would find this member and the
        // call would not match.
        return ::CrearDatasetOjear(this, dataSet, dataSource, soloTabla, callback);
    }
    // The description of the current value through the field's lookup.
    QString GetDescripcion() { return ::GetDescripcion(this); }

    // The MEMBER properties above read and write these variables directly, without a setter, so a
    // change has no side effect and takes hold at the next conversion.
    bool DelayPost = false;
    // Stores a code: "ab1 " becomes "AB1". A text of blanks alone keeps its blanks.
    bool Codigo = false;
    // Stores "S" for "s", "si", "sí" or "1" and "N" for everything else, so "yes" or "0" gives "N"
    // and not an error.
    bool SiNo = false;
    int HelpContext = 0;
    QString Ayuda;
    bool ForzarPostAlInsertar = false;
    // Checks each non-empty text with ValidarNIF. It works on the text as typed, so the trimming
    // and folding of Codigo are not applied first.
    bool EsCif = false;
    bool ForzarPostAlModificar = false;
    // Has an effect only together with EsCif: a text that fails the check is replaced by the
    // proposed correction, if there is one, and the exception is raised only without it.
    bool CorregirCif = false;
    int Salto = 0;
    // Affects reading through AsString only; SetAsString stores the text as usual.
    bool EsContrasena = false;
    // Not properties, so a new event has to be added to CopiarPropiedades by hand. Each one may be
    // empty, and calling an empty std::function throws, so test it first.
    TQelNotifyEvent OnSeleccion, OnSeleccionOk, OnFicha;
    TMetodoBusqueda MetodoBusqueda;
    // This text and DescLeida are neither properties nor listed in CopiarPropiedades, so they stay
    // behind when settings are copied.
    QString DescValor;
    QString DescLeida;

private:
    QString valorPorDefecto_;
    // The generated accessors and CopiarPropiedades refer to this member by name.
    TQelOjear ojear_;
    // The helper only stores the address, so `this` can be passed here before the field's
    // constructor has finished.
    TQelLookupObjects lookup_{this};
};

// The memo counterpart of TQelIBStringField. It repeats the members because the two have different
// platform base classes. It differs in two ways: a code keeps its trailing blanks and line breaks,
// and there is no password flag, so AsString is the platform's. A setting added to one class
// usually has to be added to the other as well.
class TQelIBMemoField : public TIBMemoField {
    Q_OBJECT
    Q_PROPERTY(bool DelayPost MEMBER DelayPost)
    Q_PROPERTY(bool Codigo MEMBER Codigo)
    Q_PROPERTY(bool SiNo MEMBER SiNo)
    Q_PROPERTY(QString ValorPorDefecto READ ValorPorDefecto WRITE SetValorPorDefecto)
    Q_PROPERTY(int HelpContext MEMBER HelpContext)
    Q_PROPERTY(QString Ayuda MEMBER Ayuda)
    Q_PROPERTY(bool ForzarPostAlInsertar MEMBER ForzarPostAlInsertar)
    Q_PROPERTY(bool EsCif MEMBER EsCif)
    Q_PROPERTY(bool ForzarPostAlModificar MEMBER ForzarPostAlModificar)
    Q_PROPERTY(bool CorregirCif MEMBER CorregirCif)
    Q_PROPERTY(int Salto MEMBER Salto)
    Q_PROPERTY(QString OjearTabla READ OjearTabla WRITE SetOjearTabla)
    Q_PROPERTY(bool OjearAjuste READ OjearAjuste WRITE SetOjearAjuste)
    Q_PROPERTY(bool OjearEditable READ OjearEditable WRITE SetOjearEditable)
    Q_PROPERTY(QString OjearSQL READ OjearSQLText WRITE SetOjearSQLText)
    Q_PROPERTY(QString OjearMultiSelDelim READ OjearMultiSelDelim WRITE SetOjearMultiSelDelim)
    Q_PROPERTY(QString OjearMultiMultiSelDelim READ OjearMultiMultiSelDelim WRITE
                   SetOjearMultiMultiSelDelim)
    Q_PROPERTY(QString OjearInsert READ OjearInsertText WRITE SetOjearInsertText)
    Q_PROPERTY(QString OjearUpdate READ OjearUpdateText WRITE SetOjearUpdateText)
    Q_PROPERTY(QString OjearTitulo READ OjearTitulo WRITE SetOjearTitulo)
    Q_PROPERTY(QString OjearCampo READ OjearCampo WRITE SetOjearCampo)
    Q_PROPERTY(QString OjearExcluir READ OjearExcluir WRITE SetOjearExcluir)
    Q_PROPERTY(QString OjearDatos READ OjearDatos WRITE SetOjearDatos)
    Q_PROPERTY(QString OjearDescSql READ OjearDescSqlText WRITE SetOjearDescSql)
    Q_PROPERTY(QString OjearDescCampo READ OjearDescCampo WRITE SetOjearDescCampo)
    Q_PROPERTY(int OjearDescAnchura READ OjearDescAnchura WRITE SetOjearDescAnchura)
public:
    Q_INVOKABLE explicit TQelIBMemoField(QObject* owner = nullptr);
    ~TQelIBMemoField() override;

    // Follows the same steps as the string field: convert, throw on a refused identifier, then
    // store the text or null.
    void SetAsString(const QString& value) override;

    QString ValorPorDefecto() const { return valorPorDefecto_; }
    void SetValorPorDefecto(const QString& v) { valorPorDefecto_ = v; }
    QEL_OJEAR_ACCESSORS
    QEL_OJEAR_DESC_ACCESSORS
    TQelLookupObjects& Lookup() { return lookup_; }
    // Copies from any field, but the conversion flags, lookup settings and events come across only
    // when the source is a TQelIBMemoField; a TQelIBStringField supplies just the common settings.
    virtual void CopiarPropiedades(const TField* source);
    // The lookup dataset of the field and its data source (see qelojear.h).
    bool CrearDatasetOjear(TDataSet*& dataSet, TDataSource*& dataSource, bool soloTabla = false,
                           const TOjearParamCallback& callback = {}) {
        return ::CrearDatasetOjear(this, dataSet, dataSource, soloTabla, callback);
    }
    // The description of the current value through the field's lookup.
    QString GetDescripcion() { return ::GetDescripcion(this); }

    bool DelayPost = false;
    // Folds the letters a to z and leaves the end alone: "ab1 " becomes "AB1 ".
    bool Codigo = false;
    bool SiNo = false;
    int HelpContext = 0;
    QString Ayuda;
    bool ForzarPostAlInsertar = false;
    bool EsCif = false;
    bool ForzarPostAlModificar = false;
    bool CorregirCif = false;
    int Salto = 0;
    // Copied by hand in CopiarPropiedades together with MetodoBusqueda, as they are not
    // properties.
    TQelNotifyEvent OnSeleccion, OnSeleccionOk, OnFicha;
    TMetodoBusqueda MetodoBusqueda;
    QString DescValor;
    QString DescLeida;

private:
    QString valorPorDefecto_;
    TQelOjear ojear_;
    // Makes this memo field the owner of the lookup objects created later.
    TQelLookupObjects lookup_{this};
};

// Integer fields also take "h:mm" or "hHmm" input as a number of minutes.
class TQelIntegerField : public TIntegerField {
    Q_OBJECT
    Q_PROPERTY(QString Ayuda MEMBER Ayuda)
    Q_PROPERTY(bool DelayPost MEMBER DelayPost)
    Q_PROPERTY(int Salto MEMBER Salto)
    Q_PROPERTY(QString ValorPorDefecto MEMBER ValorPorDefecto)
    Q_PROPERTY(QString OjearTabla READ OjearTabla WRITE SetOjearTabla)
    Q_PROPERTY(bool OjearAjuste READ OjearAjuste WRITE SetOjearAjuste)
    Q_PROPERTY(bool OjearEditable READ OjearEditable WRITE SetOjearEditable)
    Q_PROPERTY(QString OjearTitulo READ OjearTitulo WRITE SetOjearTitulo)
    Q_PROPERTY(QString OjearSQL READ OjearSQLText WRITE SetOjearSQLText)
    Q_PROPERTY(QString OjearUpdate READ OjearUpdateText WRITE SetOjearUpdateText)
    Q_PROPERTY(QString OjearInsert READ OjearInsertText WRITE SetOjearInsertText)
    Q_PROPERTY(QString OjearExcluir READ OjearExcluir WRITE SetOjearExcluir)
    Q_PROPERTY(QString OjearDatos READ OjearDatos WRITE SetOjearDatos)
    Q_PROPERTY(QString OjearCampo READ OjearCampo WRITE SetOjearCampo)
    Q_PROPERTY(QString OjearDescSql READ OjearDescSqlText WRITE SetOjearDescSql)
    Q_PROPERTY(QString OjearDescCampo READ OjearDescCampo WRITE SetOjearDescCampo)
    Q_PROPERTY(int OjearDescAnchura READ OjearDescAnchura WRITE SetOjearDescAnchura)
public:
    Q_INVOKABLE explicit TQelIntegerField(QObject* owner = nullptr);
    ~TQelIntegerField() override;

    // Adds ':', 'h' and 'H' to the characters the platform allows. Without this an editor that
    // filters keys by IsValidChar would block the duration forms before SetTextValue could convert
    // them.
    bool IsValidChar(QChar ch) const override;
    QEL_OJEAR_ACCESSORS
    QEL_OJEAR_DESC_ACCESSORS
    TQelLookupObjects& Lookup() { return lookup_; }
    // Also copies the source's formats and limits when it is a TIntegerField. Unlike in the string
    // field, the cached description text is carried over, but marked as not valid when a
    // description column is set.
    virtual void CopiarPropiedades(const TField* source);
    // The lookup dataset of the field and its data source (see qelojear.h).
    bool CrearDatasetOjear(TDataSet*& dataSet, TDataSource*& dataSource, bool soloTabla = false,
                           const TOjearParamCallback& callback = {}) {
        return ::CrearDatasetOjear(this, dataSet, dataSource, soloTabla, callback);
    }

    QString Ayuda;
    bool DelayPost = false;
    int Salto = 0;
    QString ValorPorDefecto;
    // The only event of this class; CopiarPropiedades copies it when the source is a
    // TQelIntegerField or derives from it.
    TQelNotifyEvent OnSeleccion;

protected:
    // The place where typed text becomes a number: "1h30" is stored as 90 and "90" stays 90.
    // Values assigned as text through SetAsString do not pass through here, so they get no such
    // conversion.
    void SetTextValue(const QString& text) override;

private:
    // Supplies the lookup settings for the accessors above, and so for TQelSmallIntField too,
    // which inherits them.
    TQelOjear ojear_;
    TQelLookupObjects lookup_{this};
};

// The 64-bit counterpart of TQelIntegerField, with the same properties, duration input and lookup,
// repeated here because it derives from TLargeintField. Changes to one of the two usually belong
// in the other.
class TQelLargeintField : public TLargeintField {
    Q_OBJECT
    Q_PROPERTY(QString Ayuda MEMBER Ayuda)
    Q_PROPERTY(bool DelayPost MEMBER DelayPost)
    Q_PROPERTY(int Salto MEMBER Salto)
    Q_PROPERTY(QString ValorPorDefecto MEMBER ValorPorDefecto)
    Q_PROPERTY(QString OjearTabla READ OjearTabla WRITE SetOjearTabla)
    Q_PROPERTY(bool OjearAjuste READ OjearAjuste WRITE SetOjearAjuste)
    Q_PROPERTY(bool OjearEditable READ OjearEditable WRITE SetOjearEditable)
    Q_PROPERTY(QString OjearTitulo READ OjearTitulo WRITE SetOjearTitulo)
    Q_PROPERTY(QString OjearSQL READ OjearSQLText WRITE SetOjearSQLText)
    Q_PROPERTY(QString OjearUpdate READ OjearUpdateText WRITE SetOjearUpdateText)
    Q_PROPERTY(QString OjearInsert READ OjearInsertText WRITE SetOjearInsertText)
    Q_PROPERTY(QString OjearExcluir READ OjearExcluir WRITE SetOjearExcluir)
    Q_PROPERTY(QString OjearDatos READ OjearDatos WRITE SetOjearDatos)
    Q_PROPERTY(QString OjearCampo READ OjearCampo WRITE SetOjearCampo)
    Q_PROPERTY(QString OjearDescSql READ OjearDescSqlText WRITE SetOjearDescSql)
    Q_PROPERTY(QString OjearDescCampo READ OjearDescCampo WRITE SetOjearDescCampo)
    Q_PROPERTY(int OjearDescAnchura READ OjearDescAnchura WRITE SetOjearDescAnchura)
public:
    Q_INVOKABLE explicit TQelLargeintField(QObject* owner = nullptr);
    ~TQelLargeintField() override;

    // Lets the same duration separators through as the integer field, so that SetTextValue gets to
    // see them.
    bool IsValidChar(QChar ch) const override;
    QEL_OJEAR_ACCESSORS
    QEL_OJEAR_DESC_ACCESSORS
    TQelLookupObjects& Lookup() { return lookup_; }
    // The lookup settings, own properties and event come across only from another
    // TQelLargeintField; a TQelIntegerField is treated here like any foreign class.
    virtual void CopiarPropiedades(const TField* source);
    // The lookup dataset of the field and its data source (see qelojear.h).
    bool CrearDatasetOjear(TDataSet*& dataSet, TDataSource*& dataSource, bool soloTabla = false,
                           const TOjearParamCallback& callback = {}) {
        return ::CrearDatasetOjear(this, dataSet, dataSource, soloTabla, callback);
    }

    QString Ayuda;
    bool DelayPost = false;
    int Salto = 0;
    QString ValorPorDefecto;
    TQelNotifyEvent OnSeleccion;

protected:
    // Uses the same conversion as the integer field: "100:30" gives 100 * 60 + 30 = 6030.
    void SetTextValue(const QString& text) override;

private:
    TQelOjear ojear_;
    TQelLookupObjects lookup_{this};
};

// Takes its properties, lookup and duration input from TQelIntegerField and narrows the range in
// the constructor. A duration has to fit as well: 32767 minutes is "546:07".
class TQelSmallIntField : public TQelIntegerField {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TQelSmallIntField(QObject* owner = nullptr);
    // Two bytes match the 16-bit limits that the constructor sets; the two have to change
    // together.
    int DataSize() const override { return 2; }

protected:
    // Six characters hold the longest value, "-32768", with its sign.
    int DefaultWidth() const override { return 6; }
};

// The lookup settings are plain members here, without a TQelOjear: there is no description query,
// no cache to reset and no lookup objects. It has no CopiarPropiedades either, so code that copies
// settings between fields cannot treat it like the classes above.
class TQelFloatField : public TFloatField {
    Q_OBJECT
    Q_PROPERTY(QString Ayuda MEMBER Ayuda)
    Q_PROPERTY(int Salto MEMBER Salto)
    Q_PROPERTY(QString ValorPorDefecto MEMBER ValorPorDefecto)
    Q_PROPERTY(QString OjearTabla MEMBER OjearTabla)
    Q_PROPERTY(bool OjearAjuste MEMBER OjearAjuste)
    Q_PROPERTY(bool OjearEditable MEMBER OjearEditable)
    Q_PROPERTY(QString OjearTitulo MEMBER OjearTitulo)
    Q_PROPERTY(QString OjearSQL READ OjearSQLText WRITE SetOjearSQLText)
    Q_PROPERTY(QString OjearUpdate READ OjearUpdateText WRITE SetOjearUpdateText)
    Q_PROPERTY(QString OjearInsert READ OjearInsertText WRITE SetOjearInsertText)
    Q_PROPERTY(QString OjearExcluir MEMBER OjearExcluir)
    Q_PROPERTY(QString OjearDatos MEMBER OjearDatos)
    Q_PROPERTY(QString OjearCampo MEMBER OjearCampo)
public:
    Q_INVOKABLE explicit TQelFloatField(QObject* owner = nullptr);

    QString OjearSQLText() const { return OjearSQL.Text(); }
    // Replaces the whole list. No change callback is attached to it in this class, so nothing else
    // has to follow.
    void SetOjearSQLText(const QString& v) { OjearSQL.SetText(v); }
    QString OjearInsertText() const { return OjearInsert.Text(); }
    void SetOjearInsertText(const QString& v) { OjearInsert.SetText(v); }
    QString OjearUpdateText() const { return OjearUpdate.Text(); }
    void SetOjearUpdateText(const QString& v) { OjearUpdate.SetText(v); }

    QString Ayuda;
    int Salto = 0;
    QString ValorPorDefecto;
    QString OjearTabla;
    bool OjearAjuste = false;
    bool OjearEditable = false;
    QString OjearTitulo;
    TStringList OjearSQL;
    TStringList OjearUpdate;
    TStringList OjearInsert;
    QString OjearExcluir;
    QString OjearDatos;
    QString OjearCampo;
    // Like the events of the other classes these are ordinary members and cannot be reached by
    // property name.
    TQelNotifyEvent OnSeleccion, OnSeleccionOk;

protected:
    // Passes the text to the platform's SetAsString unchanged: there is no duration input, so
    // "1:30" is not turned into minutes here.
    void SetTextValue(const QString& text) override;
};

// Date-time fields complete abbreviated dates ("t", "15", "0704", "15,10:30", ...) and show the
// zero date as an empty text.
class TQelDateTimeField : public TDateTimeField {
    Q_OBJECT
    Q_PROPERTY(QString Ayuda MEMBER Ayuda)
    Q_PROPERTY(bool DelayPost MEMBER DelayPost)
public:
    Q_INVOKABLE explicit TQelDateTimeField(QObject* owner = nullptr);
    // Takes the display format and edit mask from any TDateTimeField, and the help text and
    // DelayPost only from a TQelDateTimeField.
    virtual void CopiarPropiedades(const TField* source);

    QString Ayuda;
    bool DelayPost = false;

protected:
    // Lets the platform format the value and then empties the result if it is one of the known
    // zero-date texts. It does this for display and for editing alike; the stored value is not
    // changed.
    void GetTextValue(QString& text, bool displayText) const override;
    // Splits off a time after the first comma, or after the first hyphen if there is no comma, and
    // completes the date part with CompletarFecha. The result goes to the platform's SetAsString,
    // which does the actual parsing.
    void SetTextValue(const QString& text) override;
};

// Inherits the completion of typed dates and the blank zero date, and only changes the data type,
// the storage size and the width.
class TQelDateField : public TQelDateTimeField {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TQelDateField(QObject* owner = nullptr);
    // Must agree with the ftDate type set in the constructor, since a date without a time takes
    // four bytes.
    int DataSize() const override { return 4; }

protected:
    // Ten characters fit a full date such as "31/12/2024".
    int DefaultWidth() const override { return 10; }
};

// The framework's field-class table (the platform's, with the framework classes above).
TFieldClass QelFieldClass(TFieldType type);
