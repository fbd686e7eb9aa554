#pragma once
// The framework's dictionary datasets over the Firebird datasets: TQelIBDataSet (editable, this
// module), TQelIBQuery (read-only, qelibquery.h) and TQelIBTable (qelibtable.h), and the module
// routines that prepare a dataset's dictionary and dress its fields from it.
//
// At open a dataset loads its dictionary (once, or every time with RecargaDic / the dictionary's
// LeerSiempre), moves literal defaults into its insert statement, reads the foreign keys of its
// table, then dresses every field (caption, width, visibility, read-only state, lookup, default,
// key behaviour, help, number format, conditional protection) and orders the fields.
//
// New records: dictionary defaults ("A:"/"P:" procedure defaults or literals), the numbering
// column CampoInc from a generator, a numbering procedure, the neighbouring rows or, at post
// time, UT_GEN_NRO_LINEA; a number the dataset gave that another user saved first moves, at the
// post, to the next free one (a number the user typed is refused as the server says). A line
// inserted by hand goes before the current one (below it when it is the first line numbered 0
// or less); with no whole number between it and the line before, the insert is refused before
// the new record exists. Commit policy: after every post (CommitOnPost) and, unless DelayCommit,
// after every delete, insert start and row change the transaction is commit-retained; opening
// and closing never commit.

#include "datasets/qelibfields.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "fbaccess/ibcustomdataset.h"

#include <QPointer>
#include <functional>
#include <utility>
#include <vector>

class TCampo;

// Supplies the next value of the numbering column `aCampo`.
using TGetGeneradorEvent = std::function<void(const QString& aCampo, int& aValor)>;
using TColorChangeEvent = std::function<void(const QString& aColorStr)>;

// What the three framework datasets keep for the dictionary routines.
struct TQelDicState {
    TRels Relaciones;
    // Protection condition and the field it protects.
    std::vector<std::pair<QString, QPointer<TField>>> CamposProtegidos;
    bool DicCargado = false;
    bool OrdenTomado = false;
    QString OrdenOriginal;
    bool OrdenUsuario = false;
    // Generator or procedure of CampoInc: "-" not looked up yet, empty none.
    QString NombreGenerador = QStringLiteral("-");
    // CampoInc comes from a generator (IncGenerador of the dataset; internal for the table).
    bool IncGenerador = false;
    QString CampoIncValor;
    // The key column the dataset numbered for the record being inserted and the number it gave
    // (empty when none): when another user saved that number first, the post takes the next
    // free one instead of refusing what the user typed.
    QString ClaveDada;
    qint64 ValorDado = 0;
    // Literal defaults moved into the insert statement (column, text): a regenerated statement
    // gets them again.
    std::vector<std::pair<QString, QString>> DefaultsMoved;
    // The table's columns with a database default (column, default expression), read at the
    // first insert posted for DefectosBDTabla.
    QString DefectosBDTabla;
    std::vector<std::pair<QString, QString>> DefectosBD;
};

// Implemented by the framework datasets: their dictionary state.
class TQelDicDataSet {
public:
    virtual ~TQelDicDataSet() = default;
    virtual TQelDicState& DicState() = 0;
};

class TQelIBDataSet : public TIBDataSet, public TQelDicDataSet {
    Q_OBJECT
    Q_PROPERTY(QString NombreCampoColor MEMBER NombreCampoColor)
    Q_PROPERTY(bool GranTabla MEMBER GranTabla)
    Q_PROPERTY(bool InsercionManual MEMBER InsercionManual)
    Q_PROPERTY(QString CondicionCampo READ CondicionCampo WRITE SetCondicionCampo)
    Q_PROPERTY(QString TableName READ GetTableName WRITE SetTableName)
    Q_PROPERTY(QString Titulo MEMBER Titulo)
    Q_PROPERTY(bool DelayCommit MEMBER DelayCommit)
    Q_PROPERTY(bool DelayPost MEMBER DelayPost)
    Q_PROPERTY(bool PostSoloAlCambiar MEMBER PostSoloAlCambiar)
    Q_PROPERTY(QString CampoCausante MEMBER CampoCausante)
    Q_PROPERTY(bool ClaveAuto MEMBER ClaveAuto)
    Q_PROPERTY(QString CampoInc MEMBER CampoInc)
    Q_PROPERTY(QString CampoIncValor READ CampoIncValor)
    Q_PROPERTY(bool IncGenerador READ IncGenerador WRITE SetIncGenerador)
    Q_PROPERTY(bool RecargaDic MEMBER RecargaDic)
    Q_PROPERTY(bool CommitOnPost MEMBER CommitOnPost)
    Q_PROPERTY(bool PProtegerNoNulo MEMBER PProtegerNoNulo)
    Q_PROPERTY(bool ComprobarEtiqueta MEMBER ComprobarEtiqueta)
    Q_PROPERTY(bool OrdenUsuario READ OrdenUsuario WRITE SetOrdenUsuario)
public:
    Q_INVOKABLE explicit TQelIBDataSet(QObject* owner = nullptr);
    ~TQelIBDataSet() override;

    TQelDicState& DicState() override { return state_; }
    TRels& Relaciones() { return state_.Relaciones; }
    int CamposProtegidosCount() const { return int(state_.CamposProtegidos.size()); }

    void Assign(QObject* source) override;
    void Post() override;
    void SetActive(bool value) override;
    TFieldClass GetFieldClass(TFieldType type) const override;

    QString GetFiltroPorDefecto(const QString& fieldName) const;
    QString CondicionCampo() const { return condicionCampo_; }
    void SetCondicionCampo(const QString& value);
    QString GetTableName() const { return tableName_; }
    void SetTableName(const QString& value);
    QString ColorActual() const { return colorActual_; }
    void SetColorActual(const QString& value);
    QString CampoIncValor() const { return state_.CampoIncValor; }
    bool IncGenerador() const { return state_.IncGenerador; }
    void SetIncGenerador(bool v) { state_.IncGenerador = v; }
    bool OrdenUsuario() const { return state_.OrdenUsuario; }
    void SetOrdenUsuario(bool v) { state_.OrdenUsuario = v; }
    QString OrdenOriginal() const { return state_.OrdenOriginal; }

    TDataSetNotifyEvent OnSiguiente, OnAnterior, OnInicRegistro;
    TGetGeneradorEvent OnGetGenerador;
    TColorChangeEvent OnColorChange;
    QString NombreCampoColor;
    bool GranTabla = false;
    bool InsercionManual = false;
    QString Titulo;
    bool DelayCommit = false;
    bool DelayPost = false;
    bool PostSoloAlCambiar = false;
    QString CampoCausante;
    bool ClaveAuto = false;
    QString CampoInc;
    // A posted new row is re-read into the place the select gives it, the cursor kept on it.
    bool ReleerAlInsertar = false;
    bool RecargaDic = false;
    bool CommitOnPost = true;
    bool PProtegerNoNulo = false;
    bool ComprobarEtiqueta = false;
    QPointer<TQelIBDataSet> DataSetCabecera;

protected:
    void DoAfterCancel() override;
    void DoAfterClose() override;
    void DoAfterDelete() override;
    void DoAfterInsert() override;
    void DoAfterOpen() override;
    void DoAfterPost() override;
    void DoAfterScroll() override;
    void DoAfterRefresh() override;
    void DoBeforeInsert() override;
    void DoOnNewRecord() override;
    void InternalClose() override;
    void InternalOpen() override;

private:
    TQelDicState state_;
    QString condicionCampo_;
    QString tableName_;
    QString campoColor_;
    QString colorActual_;
};

// ---- module routines ------------------------------------------------------------------------

// Loads the dictionary, fills an empty TableName, moves literal defaults into the insert
// statement and reads the table's foreign keys.
void PreparaDicInterno(TIBCustomDataSet* dataSet);
// True when the dictionary default of `column` is no longer needed on the record (moved into
// the insert statement, or not applicable). The default goes into the statement as an SQL
// literal: quotes doubled, numbers only when they read as numbers.
bool InsertaValDef(TIBCustomDataSet* dataSet, const QString& column, const QString& defaultText);
// Fills the dataset's Relaciones with the foreign-key segments of its table, read in a
// read-only transaction of its own.
void LeeRelaciones(TIBCustomDataSet* dataSet);
// The shown relation segment of `column`: referenced table and column, and the earlier segments
// of the same key (exclusion and data columns, nearest first, ";"-separated).
bool BuscaRelacion(TDataSet* dataSet, const QString& column, QString& tablaRel, QString& excluir,
                   QString& datos, QString& campoRel);
// The dictionary entry of a column: a memory table's own dictionary or an access-layer
// dataset's; null for anything else.
TCampo* BuscaCampoDic(TDataSet* dataSet, const QString& column);
// Dresses every field of a memory table or access-layer dataset from its dictionary.
void AplicaDicCampos(TDataSet* dataSet);
// Puts the fields in the dictionary's order (Posicion; entries without one last).
void OrdenaCampos(TDataSet* dataSet);
int ComparaPosicion(const TCampo* a, const TCampo* b);

// Fills a new record (antesDePost false) or completes an inserted record before it is posted
// (true): defaults, CampoInc, "P:" key defaults and the line number.
void InicRegistro(TDataSet* dataSet, bool antesDePost);
// Evaluates a procedure default ("A:"/"P:") into the field; false for any other text.
bool ValorProcedimiento(TField* field, const QString& defaultText);
// The dataset's TableName without "VW_" in front or "_VW" at the end.
QString TablaSinVista(const QString& tableName);

// Evaluates the protections and the captions of an open framework dataset (the after-open and
// after-scroll steps share it).
namespace qel::detail {
void EvaluarProtecciones(TDataSet* dataSet, TQelDicState& state, bool onlyWritable);
void TomarEtiquetas(TIBCustomDataSet* dataSet, bool& comprobarEtiqueta);
// OrdenOriginal, once: the text after `marker` and one blank.
void TomarOrdenOriginal(TQelDicState& state, const QString& selectText, const QString& marker);
// Commit-retains the dataset's transaction when it is active.
void CommitRetaining(TIBCustomDataSet* dataSet);
// The incremental value before an insert (shared by the dataset and the table).
void PreparaCampoInc(TIBCustomDataSet* dataSet, TQelDicState& state, const QString& campoInc,
                     const QString& tableName, bool& insercionManual,
                     const TGetGeneradorEvent& onGetGenerador, bool tableVariant);
// The dictionary's default filter of a field of the dataset; empty without one.
QString FiltroPorDefecto(const TIBCustomDataSet* dataSet, const QString& fieldName);
} // namespace qel::detail

#include "datasets/qelibquery.h"
#include "datasets/qelibtable.h"
