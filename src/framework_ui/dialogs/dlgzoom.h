#pragma once
// TDlgZoom: the record dialog. MostrarZoom lists every field of a dataset's current record as
// name, value and internal name.

#include "framework_ui/dialogs/dlgbase.h"

class TDataSet;
class TQelDataSource;
class TQelDBGrid;
class TQelMemoryTable;

class TDlgZoom : public TDlgBase {
    Q_OBJECT
public:
    explicit TDlgZoom(QObject* owner = nullptr);
    ~TDlgZoom() override;

    TQelDBGrid* QelDBGrid1;
    // NomCampo "Nombre", ContCampo "Valor", NomInt "Nombre interno".
    TQelMemoryTable* Lista;
    TQelDataSource* DS;
};

// Shows the fields of the current record of `dataSet` modally, titled with its statement (a
// query's or dataset's select lines) or its table, "Zoom" when there is none.
void MostrarZoom(TDataSet* dataSet);
