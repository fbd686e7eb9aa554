#pragma once
// TFormNumeracion ("Numeraciones"): the numbering series of the documents (BR3_NUMERACION_TABLAS)
// and, below, their counters for the current company in the connection's simulation mode
// (BR3_NUMERACION_CONTADOR). Opened with "TABLA=<table>" it shows that table's counters. A new
// counter takes the company, the simulation number and the header's table.

#include "framework_ui/forms/formcablindet.h"

class TFormNumeracion : public TFormCabLinDet {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFormNumeracion(QObject* owner = nullptr);
    void FormAbrirDataset(QObject* sender, TDataSet* dataSet, bool& abrir);
    void CabAfterOpen(TDataSet* dataSet);
    void LinAfterOpen(TDataSet* dataSet);
    void LinInicRegistro(TDataSet* dataSet);
};
