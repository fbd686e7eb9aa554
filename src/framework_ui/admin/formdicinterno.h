#pragma once
// TFormDicInterno ("Diccionario interno"): the data dictionary, one row per table (Z_DIC_TABLAS)
// in a grid, its fields (Z_DIC_CAMPOS) below. "Generar script" puts on the clipboard an SQL script
// that carries the labels and settings to another database (every value is quoted with its
// quotes doubled); "Abrir" opens the table or procedure of the current row; "Numeraciones" the
// numbering series. The header panel's height is kept in the form's placement storage.

#include "framework_ui/forms/formcablindet.h"

class TFormDicInterno : public TFormCabLinDet {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFormDicInterno(QObject* owner = nullptr);
    void Calcular1Click();
    void Confirmar1Click();
    void Numeraciones1Click();
    // The script of every dictionary row (what "Generar script" puts on the clipboard).
    QString GenerarScript();
    void XMLPropStorageRestoreProperties() override;
    void XMLPropStorageSavingProperties() override;
};
