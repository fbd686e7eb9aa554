#pragma once
// TQelDataSource: the data source every form, grid and edit binds. It keeps the user's filters
// (one condition per field) and ordering, turns them into what the dataset understands (an SQL
// part of the select for the Firebird datasets, a filter list for memory tables, a filter text
// for other datasets), gives text fields defaults that match the filters, shares its filters
// with a linked data source, and holds the rule by which leaving a data-aware control posts.

#include "platform/db/datasource.h"
#include "platform/rtl/stringlist.h"

#include <QPointer>
#include <QString>

class TField;

class TQelDataSource : public TDataSource {
    Q_OBJECT
    Q_PROPERTY(bool AutoPost MEMBER AutoPost)

public:
    Q_INVOKABLE explicit TQelDataSource(QObject* owner = nullptr);
    // Unlinks the linked data source, so neither keeps a pointer to the other.
    ~TQelDataSource() override;

    // Adds, replaces or (empty condition) removes the filter of `fieldName`, on the linked data
    // source too unless the call comes from it; then applies the filters unless it does.
    void AddFiltro(const QString& fieldName, const QString& condition, bool fromLinked = false,
                   bool ignoreCase = false);
    void BorrarFiltros(bool fromLinked = false);
    // The condition stored for the field; empty when none.
    QString GetFiltro(const QString& fieldName) const;
    // Adds the field to the ordering, or removes it when it is there already.
    void AddOrden(const QString& fieldName, bool ascending = true);
    // The ordering by the field alone: the rows are read again once, in that order (clearing and
    // then adding would read them twice).
    void PonerOrden(const QString& fieldName, bool ascending = true);
    void BorrarOrden();

    TQelDataSource* LinkedDataSource() const { return linked_; }
    virtual void SetLinkedDataSource(TQelDataSource* other);

    void AplicarFiltros();
    void AplicarOrden();
    // Tells every data link that the dataset changed.
    virtual void NotificarCambio();

    // Posts the dataset of `field` when the user leaves its control for the control of
    // `nextField` (none: leaving the form), unless posting is delayed or pointless.
    static void PostAlSalir(TField* field, TField* nextField);

    // One line per filtered field, "FIELD=condition" with its variables resolved; a line whose
    // object is FiltroSinMayusculas() ignores case.
    const TStringList& Filtros() const { return filtros_; }
    // The same lines under the fields' internal names ("ALIAS.COLUMN=condition"), the
    // condition as given (variables are resolved again each time the filters are applied).
    const TStringList& FiltrosInternos() const { return internos_; }
    const TStringList& Orden() const { return orden_; }

    bool AutoPost = false;

protected:
    void DoStateChange() override;

private:
    // The reference a filter or sort of the field uses: its table-qualified column on a join the
    // analysis read, the field's own name on one table or a UNION (filtered as a whole). Raises
    // "No se puede filtrar ni ordenar por el campo <field>: ..." on a join it could not read.
    QString NombreInterno(const QString& fieldName) const;
    void CopiarFiltros(const TQelDataSource& other);
    void AplicarFiltrosDefecto();
    void AplicarValoresPorDefecto();

    TStringList filtros_;
    TStringList internos_;
    TStringList orden_; // objects: the ascending mark, or none for descending
    QString indiceGuardado_;
    QPointer<TDataSet> ultimoAbierto_;
    QPointer<TQelDataSource> linked_;
};
