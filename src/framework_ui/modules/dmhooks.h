#pragma once
// What the shared actions of the main data module call of the selection forms, the record and
// filter dialogs and the data-aware tree view. Those modules register their entry points here
// once (RegisterSeleccionHooks at start-up, and the tests that need them); an entry left unset
// makes its action do nothing (the action answers "not handled").

#include <functional>

class QObject;
class QString;
class QWidget;
class TDataSet;
class TField;
class TQelDataSource;
class TStringList;

struct TQelSeleccionHooks {
    // The browse of a field from `owner` (a form), with the filter dialog when `filtrar`, the
    // browse pre-filtered by `filtro` when not empty; true when something handled it.
    std::function<bool(QWidget* owner, TField* field, bool filtrar, const QString& filtro)>
        AbrirOjear;
    // The tabular list of the form's active data source; true when a list was shown.
    std::function<bool(QWidget* form)> AbrirListaSel;
    // Whether a control's field, or a field, has a browse.
    std::function<bool(QObject* controlOrField)> TieneOjear;
    // The record dialog of the dataset's current record.
    std::function<void(TDataSet* dataSet)> MostrarZoom;
    // The list of the data source's filters, rebuilt when accepted.
    std::function<void(TQelDataSource* dataSource)> MostrarFiltros;
    // The filter dialog of one field: its modal result (1 accept, 2 cancel, 6 "show all"; 0
    // when no dialog was shown), the name=condition entries in `resultado` and the case choice.
    std::function<int(TQelDataSource* dataSource, const QString& nombreCampo,
                      TStringList& resultado, bool& ignorarMayus)>
        PedirFiltro;
    // A data-aware tree view inserts a record at its selected node, as a child when `hijo`, else
    // as a sibling; false when `control` is no tree view.
    std::function<bool(QWidget* control, bool hijo)> InsertarEnArbol;
};

// The registered entry points (all empty until registered).
TQelSeleccionHooks& SeleccionHooks();
// Replaces the registered entry points; returns the previous ones.
TQelSeleccionHooks SetSeleccionHooks(TQelSeleccionHooks hooks);
