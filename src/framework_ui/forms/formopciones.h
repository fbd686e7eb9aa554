#pragma once
// TFormOpciones: the options window ("Opciones"). One editable row in memory (MTCab) built from
// the configuration's options on four pages ("General", "Autenticación", "Firma",
// "Depuración"), with file, folder and certificate choices; the header Cab is the connection's
// row of Z_CONEXION (only its TRACE is written). An accepted window, and one closed by its frame
// or its menu, stores the options that changed on a shown page with a shown control into the
// option tree, most take effect at once, and the configuration file is saved; a change of the
// environment ends the program so that it starts again with it. Cancelling stores nothing.

#include "framework_ui/forms/formcablindet.h"

#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QWidget;
class TQelCert;
class TQelDataSource;
class TQelMemoryTable;

class TFormOpciones : public TFormCabLinDet {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFormOpciones(QObject* owner = nullptr);
    ~TFormOpciones() override;

    void FormCreate() override;
    bool PostDataSets() override;
    void Aceptar() override;
    void Cancelar() override;
    // Writes the options that changed; true when any did. `reiniciar` becomes true when a change
    // needs a new start.
    virtual bool GuardarOpciones(bool& reiniciar);

    TQelMemoryTable* MTCab() const { return mtCab_; }
    TQelDataSource* DSMTCab() const { return dsMTCab_; }
    QWidget* Pagina(const QString& nombre) const;
    QCheckBox* CBMostrarMensajes() const { return cbMostrarMensajes_; }

    // Handlers bound by name.
    void FormAbrirDataset(QObject* sender, TDataSet* dataSet, bool& abrir);
    void CabAfterOpen();
    void MTCabBeforeInsert();
    void MTCabCARPETA_EXPORTSeleccion();
    void MTCabFICHERO_EXCELSeleccion();
    void MTCabACCESO_AUTOFIRMASeleccion();
    void MTCabCERT_NOMBRE_FICHEROSeleccion(QObject* sender);
    void MTCabAUT_CERT_ALIASValidate(TField* sender);
    void CBMostrarMensajesClick();

    // How the program ends after a change of the environment (by default the main loop ends).
    static void SetTerminarAplicacion(std::function<void()> terminar);

protected:
    void DoClose(TCloseAction& action) override;

private:
    void CrearCampos();
    void CrearPaginas();
    void CargarCertificados();
    // The text of a field of MTCab (empty for null).
    QString Texto(const char* campo) const;
    bool Visible(const char* campo) const;

    TQelMemoryTable* mtCab_ = nullptr;
    TQelDataSource* dsMTCab_ = nullptr;
    QCheckBox* cbMostrarMensajes_ = nullptr;
    std::vector<std::unique_ptr<TQelCert>> certificados_;
    bool guardar_ = false;
    bool cancelando_ = false;
};
