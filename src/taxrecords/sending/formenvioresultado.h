#pragma once
// TFormEnvioResultado ("Resultado envío"): the operations of a submission sheet (SII_ENVIO_OPER)
// with the exchange each one produced (WS_RESULTADO), read-only; opened with "ID==" and the
// sheet. GuardarDatos saves the current operation's exchange as up to four files named after its
// book. The window deletes nothing.

#include "framework_ui/forms/formcablindet.h"

#include <functional>

class TFormEnvioResultado : public TFormCabLinDet {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFormEnvioResultado(QObject* owner = nullptr);
    ~TFormEnvioResultado() override;

    // CabAfterOpen: every field read-only.
    void DoAfterOpen(TDataSet* dataSet) override;
    // Saves COM_ENVIO, COM_RECEP, DATOS_ENVIO and DATOS_ENVIO gzipped as <book>_out.txt,
    // <book>_in.txt, <book>.xml and <book>.xml.gz in the chosen folder.
    void GuardarDatosClick();

    // The folder dialog ("Seleccionar carpeta"); empty when cancelled. The tests put their own.
    using TElegirCarpeta = std::function<QString()>;
    static void SetElegirCarpeta(TElegirCarpeta elegir);
};
