#pragma once
// TQelIBQuery: the read-only dictionary query. It prepares its dictionary before its cursor
// opens, dresses and orders its fields, and commit-retains its transaction after each open
// (CommitAlAbrir). A table name set through TableName survives text changes; a derived one is
// found again after the text changes.

#include "datasets/qelibdataset.h"

class TQelIBQuery : public TIBQuery, public TQelDicDataSet {
    Q_OBJECT
    Q_PROPERTY(QString CondicionCampo READ CondicionCampo WRITE SetCondicionCampo)
    Q_PROPERTY(QString TableName READ GetTableName WRITE SetTableName)
    Q_PROPERTY(QString Titulo MEMBER Titulo)
    Q_PROPERTY(bool CommitAlAbrir MEMBER CommitAlAbrir)
    Q_PROPERTY(bool ComprobarEtiqueta MEMBER ComprobarEtiqueta)
public:
    Q_INVOKABLE explicit TQelIBQuery(QObject* owner = nullptr);
    ~TQelIBQuery() override;

    TQelDicState& DicState() override { return state_; }
    TRels& Relaciones() { return state_.Relaciones; }
    void Assign(QObject* source) override;
    TFieldClass GetFieldClass(TFieldType type) const override;

    QString GetFiltroPorDefecto(const QString& fieldName) const;
    QString CondicionCampo() const { return condicionCampo_; }
    void SetCondicionCampo(const QString& value);
    QString GetTableName() const { return tableName_; }
    void SetTableName(const QString& value);
    QString OrdenOriginal() const { return state_.OrdenOriginal; }

    QString Titulo;
    bool CommitAlAbrir = true;
    bool ComprobarEtiqueta = false;

protected:
    void DoAfterOpen() override;
    void InternalOpen() override;
    void SQLChanged(QObject* sender) override;

private:
    TQelDicState state_;
    QString condicionCampo_;
    QString tableName_;
    bool tableNameExplicit_ = false;
};
