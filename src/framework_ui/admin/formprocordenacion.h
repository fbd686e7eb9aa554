#pragma once
// TFormProcOrdenacion ("Ordenación de informes"): the order of the rows of a report procedure
// for one set of parameters (Z_PROC_ORDENACION), opened by the query and report form with
// "NOMBRE_PROC=<procedure>;STRID_PARAMS=<parameters>". Without both it shows no rows. Only ORDEN
// is edited; after each change the rows are read again in their new order.

#include "framework_ui/forms/formcablindet.h"

class TFormProcOrdenacion : public TFormCabLinDet {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFormProcOrdenacion(QObject* owner = nullptr);
    void FormCreate() override;
    void SetCode(const QString& code) override;
    void PonerParams(TDataSet* dataSet) override;
    void AplicarParametros(TDataSet* dataSet) override;
    void CabAfterPost(TDataSet* dataSet);
};
