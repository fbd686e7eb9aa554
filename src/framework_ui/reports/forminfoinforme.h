#pragma once
// TFormInfoInforme ("Información informe"): one report definition of VW_TPV_INFORME_FR, opened
// with "CODIGO=<code>": the code, description, command, template, class and procedure as edits,
// ES_FIJO as a check box, and the statement in a memo on the page "SQL".

#include "framework_ui/forms/formcablindet.h"

class TFormInfoInforme : public TFormCabLinDet {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFormInfoInforme(QObject* owner = nullptr);
    void DoAbrirDataset(TDataSet* dataSet) override;

private:
    bool camposCreados_ = false;
};
