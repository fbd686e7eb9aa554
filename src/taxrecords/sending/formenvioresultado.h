#pragma once
// TFormEnvioResultado ("Resultado envío"): the operations of a submission sheet (SII_ENVIO_OPER)
// with the exchange each one produced (WS_RESULTADO), read-only; opened with "ID==" and the
// sheet, and why the service refused or flagged each record of the current operation. GuardarDatos
// saves the current operation's exchange as up to four files named after its
// book. The window deletes nothing.

#include "framework_ui/forms/formcablindet.h"

#include <functional>

class QPlainTextEdit;

class TFormEnvioResultado : public TFormCabLinDet {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFormEnvioResultado(QObject* owner = nullptr);
    ~TFormEnvioResultado() override;

    // CabAfterOpen: every field read-only.
    void DoAfterOpen(TDataSet* dataSet) override;
    void DoAfterScroll(TDataSet* dataSet) override;
    // Saves COM_ENVIO, COM_RECEP, DATOS_ENVIO and DATOS_ENVIO gzipped as <book>_out.txt,
    // <book>_in.txt, <book>.xml and <book>.xml.gz in the chosen folder.
    void GuardarDatosClick();

    // The folder dialog ("Seleccionar carpeta"); empty when cancelled. The tests put their own.
    using TElegirCarpeta = std::function<QString()>;
    static void SetElegirCarpeta(TElegirCarpeta elegir);

private:
    // Fills "Registros con error" with the current operation's refused or flagged records.
    void MostrarMotivos();

    QPlainTextEdit* motivos_ = nullptr;
};
