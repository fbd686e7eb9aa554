/*
 * Declares a table dataset that keeps its dictionary data in one state object, which the
 * dictionary helpers reach through DicState. Many options are plain members read when a step runs,
 * so setting them triggers nothing; CondicionCampo and DescFieldNames have setters because an open
 * table must react to them.
 */
#pragma once
// TQelIBTable: the dictionary table dataset. Its statements are generated from the table name;
// it adds fixed-value columns (ExcluirCampos = ExcluirValores: a condition on the select, hidden
// read-only fields defaulting to the values), descending index columns (DescFieldNames) and an
// insert statement of the key and fixed-value columns only, and numbers new records like
// TQelIBDataSet (without cancelling a failed immediate post, without reopening after a post).

#include "datasets/qelibdataset.h"

class TQelIBTable : public TIBTable, public TQelDicDataSet {
    Q_OBJECT
    Q_PROPERTY(bool GranTabla MEMBER GranTabla)
    Q_PROPERTY(bool InsercionManual MEMBER InsercionManual)
    Q_PROPERTY(QString CondicionCampo READ CondicionCampo WRITE SetCondicionCampo)
    Q_PROPERTY(QString Titulo MEMBER Titulo)
    Q_PROPERTY(bool DelayCommit MEMBER DelayCommit)
    Q_PROPERTY(bool DelayPost MEMBER DelayPost)
    Q_PROPERTY(bool PostSoloAlCambiar MEMBER PostSoloAlCambiar)
    Q_PROPERTY(QString CampoCausante MEMBER CampoCausante)
    Q_PROPERTY(bool ClaveAuto MEMBER ClaveAuto)
    Q_PROPERTY(QString CampoInc MEMBER CampoInc)
    Q_PROPERTY(QString CampoIncValor READ CampoIncValor)
    Q_PROPERTY(bool RecargaDic MEMBER RecargaDic)
    Q_PROPERTY(bool CommitOnPost MEMBER CommitOnPost)
    Q_PROPERTY(bool PProtegerNoNulo MEMBER PProtegerNoNulo)
    Q_PROPERTY(bool ComprobarEtiqueta MEMBER ComprobarEtiqueta)
    Q_PROPERTY(QString ExcluirCampos MEMBER ExcluirCampos)
    Q_PROPERTY(QString ExcluirValores MEMBER ExcluirValores)
    Q_PROPERTY(int NroExcluir READ GetNroExcluir)
    Q_PROPERTY(QString DescFieldNames READ DescFieldNames WRITE SetDescFieldNames)
    Q_PROPERTY(bool OrdenUsuario READ OrdenUsuario WRITE SetOrdenUsuario)
public:
    Q_INVOKABLE explicit TQelIBTable(QObject* owner = nullptr);
    ~TQelIBTable() override;

    // Returns a reference, so a change made through it acts on this table's own state.
    TQelDicState& DicState() override { return state_; }
    TRels& Relaciones() { return state_.Relaciones; }
    void Assign(QObject* source) override;
    void Post() override;
    void SetActive(bool value) override;
    TFieldClass GetFieldClass(TFieldType type) const override;

    QString GetFiltroPorDefecto(const QString& fieldName) const;
    QString CondicionCampo() const { return condicionCampo_; }
    void SetCondicionCampo(const QString& value);
    QString CampoIncValor() const { return state_.CampoIncValor; }
    bool OrdenUsuario() const { return state_.OrdenUsuario; }
    void SetOrdenUsuario(bool v) { state_.OrdenUsuario = v; }
    QString OrdenOriginal() const { return state_.OrdenOriginal; }
    QString DescFieldNames() const { return descFieldNames_; }
    void SetDescFieldNames(const QString& value);
    int GetNroExcluir() const;

    bool EsCampoExcluido(const QString& column) const;
    QString ValorExcluido(const QString& column) const;
    QString ValorExcluidoSQL(const QString& column) const;
    QString CondicionExcluir() const;

    TDataSetNotifyEvent OnSiguiente, OnAnterior, OnInicRegistro;
    // Handed to PreparaCampoInc before each insert, together with CampoInc and InsercionManual.
    TGetGeneradorEvent OnGetGenerador;
    bool GranTabla = false;
    bool InsercionManual = false;
    QString Titulo;
    // Holds back the commits after scroll, refresh, insert and delete; the commit after a post
    // follows CommitOnPost instead.
    bool DelayCommit = false;
    bool DelayPost = false;
    // Matters together with ClaveAuto: when true, a new record is left unposted instead of being
    // posted as soon as it is created.
    bool PostSoloAlCambiar = false;
    // Good for one post: Post reads it to decide on the refresh and then clears it.
    QString CampoCausante;
    bool ClaveAuto = false;
    QString CampoInc;
    // When true, each open of a prepared table unprepares it first, so statements and dictionary
    // are both built again.
    bool RecargaDic = false;
    bool CommitOnPost = true;
    bool PProtegerNoNulo = false;
    bool ComprobarEtiqueta = false;
    // Must list its columns in the same order as ExcluirValores. On a prepared table a change
    // reaches new records at once, but the select condition waits until the statements are
    // generated again.
    QString ExcluirCampos;
    QString ExcluirValores;

protected:
    void DoAfterDelete() override;
    void DoAfterInsert() override;
    void DoAfterOpen() override;
    void DoAfterScroll() override;
    void DoAfterRefresh() override;
    void DoBeforeInsert() override;
    void DoOnNewRecord() override;
    void InternalClose() override;
    void InternalOpen() override;
    void StatementsGenerated() override;

private:
    TQelDicState state_;
    QString condicionCampo_;
    QString descFieldNames_;
    // Emptied at each generation for a named table and filled only when there are fixed columns.
    QHash<QString, bool> columnIsText_; // column -> text type, read with the statements
};
