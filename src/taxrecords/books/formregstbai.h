#pragma once
// TFormRegsTBAI ("Registros de facturación"): the chained records of the connection's
// environment (SII_TBAI_NROS) in chain order, read-only: number, invoice, kind, identifier, QR
// address, record XML, signature value and QR image, and "Guardar QR", which writes the stored
// QR image (a BMP file) to a file. Further filters come through the open parameters, e.g.
// "TIPO_REG==P;NRO_FACTURA==V-0001"; a COD_ENTORNO parameter, when given, must name the
// connection's environment (absent: no check).

#include "framework_ui/forms/formcablindet.h"

class QLabel;
class QPlainTextEdit;

class TFormRegsTBAI : public TFormCabLinDet {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFormRegsTBAI(QObject* owner = nullptr);
    ~TFormRegsTBAI() override;

    void PonerCode(const QString& code) override;
    void PonerParams(TDataSet* dataSet) override;
    void DoAfterScroll(TDataSet* dataSet) override;
    void DoAfterOpen(TDataSet* dataSet) override;

    void CabAfterScroll();
    // Refuses every change: "No se permiten cambios en los registros encadenados."
    void CabBeforeInsert();
    void MIGuardarQRClick();

    QLabel* ImgQR() const { return imgQr_; }
    QPlainTextEdit* EditorXml() const { return edXml_; }

private:
    QString CodEntorno() const;

    QLabel* imgQr_ = nullptr;
    QPlainTextEdit* edXml_ = nullptr;
};
