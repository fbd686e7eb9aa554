#pragma once
// TFormDesigner ("Formularios"): the definitions of database-defined forms of the application:
// the forms (Z_FORM) in the header, their tab pages (Z_FORM_PESTANA, tab "Pestañas") and their
// datasets (Z_FORM_TABLA, tab "Tablas") in the lines, the fields of the current dataset
// (Z_FORM_CAMPO, tab "Campos") and the dataset's statements on the pages "SQL Select" ...
// "SQL Print" below.

#include "framework_ui/forms/formcablindet.h"

class TQelIBDataSet;

class TFormDesigner : public TFormCabLinDet {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFormDesigner(QObject* owner = nullptr);
    void PonerParams(TDataSet* dataSet) override;
    void DoAbrirDataset(TDataSet* dataSet) override;
    void CabAfterOpen(TDataSet* dataSet);
    TQelIBDataSet* LinTabla() const { return linTabla_; }

private:
    TQelIBDataSet* linTabla_ = nullptr;
    bool camposCab_ = false;
};
