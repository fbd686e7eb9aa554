#pragma once
// The category tree and the filter panel of a child form's grids (TFormChild's
// CrearArbolCategorias and CrearPanelFiltro live in panelfiltro.cpp).
//
// The category tree is a TQelDBTreeView named "TV" + grid name over the grid's own dataset,
// beside the grid, as the dataset dictionary's TreeView entry defines it ("REF\LABEL",
// "[REF]LABEL" hides the grid, a one-character REF is the separator of hierarchical codes).
//
// The filter panel ("PanelFiltro" + grid name) lies above the grid with a read-only grid
// ("GridFiltro" + grid name) over the related table of the dictionary's filter field
// (CampoFiltrar: its OjearTabla, OjearCampo, OjearDatos and OjearExcluir): 300 ms after the user
// stops on a row there, the main grid is filtered to the rows that belong to it.

#include <QString>

class QWidget;
class TDataSet;
class TField;
class TQelDataSource;

// The browse settings of a framework text, integer or large-integer field; all empty for other
// fields.
struct TQelAjustesOjear {
    QString Tabla, Campo, Datos, Excluir;
};
TQelAjustesOjear LeerAjustesOjear(const TField* field);

// Filters `dataSource` to the row of `filterTable`: every filter cleared, then each word of the
// field's OjearDatos "=" the filter table's text of the matching word of OjearExcluir, and the
// field itself "=" the filter table's OjearCampo when that is not empty. Nothing without an
// OjearCampo, or when OjearDatos and OjearExcluir do not have as many words. `form` (may be
// none) is the TFormChild whose building flag is held meanwhile.
void AplicarFiltroDesdeFila(QWidget* form, TQelDataSource* dataSource, TField* field,
                            TDataSet* filterTable);
