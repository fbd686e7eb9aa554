#pragma once
// Module qeldbimage: TQelDBImage, a blob field of a dataset shown as a picture.
//
// The field's bytes are the picture as stored (a BMP, PNG, JPEG or icon file); the control shows
// it fitted into its area, keeping its proportions, and never larger than it is. A picture put
// into the control (Picture, a paste, a file) goes into the field at once, the record put into
// edit first; a file keeps its own bytes and format, a picture from the clipboard is stored as
// PNG. A field that holds no picture the program can read shows nothing; one too large to be
// decoded shows why (Aviso) instead.

#include "framework_ui/controls/qelcamposwin.h"
#include "platform/ui/fielddatalink.h"

#include <QFrame>
#include <QImage>
#include <memory>

class TDataSource;
class TField;

class TQelDBImage : public QFrame {
    Q_OBJECT
    Q_PROPERTY(TDataSource* DataSource READ GetDataSource WRITE SetDataSource)
    Q_PROPERTY(QString DataField READ GetDataField WRITE SetDataField)
    Q_PROPERTY(bool ReadOnly READ GetReadOnly WRITE SetReadOnly)
    Q_PROPERTY(QImage Picture READ Picture WRITE SetPicture)

public:
    explicit TQelDBImage(QWidget* parent = nullptr);
    ~TQelDBImage() override;

    TDataSource* GetDataSource() const { return dataLink_->DataSource(); }
    void SetDataSource(TDataSource* source);
    QString GetDataField() const { return dataLink_->FieldName(); }
    void SetDataField(const QString& name);
    TField* GetField() const { return dataLink_->Field(); }
    bool GetReadOnly() const { return dataLink_->ReadOnly(); }
    void SetReadOnly(bool value) { dataLink_->SetReadOnly(value); }
    TFieldDataLink* DataLink() const { return dataLink_.get(); }

    // The picture shown; null when the field is empty or holds no picture.
    const QImage& Picture() const { return imagen_; }
    // Why the field's picture is not shown when it is too large to be decoded; empty otherwise.
    const QString& Aviso() const { return aviso_; }
    // Stores the picture in the field as PNG; an empty image clears the field. Raises when the
    // field cannot be changed.
    void SetPicture(const QImage& imagen);
    // The class of the stored bytes (cgNinguna without a picture).
    TClaseGrafico Clase() const { return clase_; }

    // The field takes the file's bytes; raises "El fichero <name> no contiene un gráfico
    // reconocible" (field unchanged) when they are no picture, and "No se puede cargar el fichero
    // <name>: " and the reason when the picture is too large to be decoded.
    void CargarDeFichero(const QString& fichero);
    // Writes the stored bytes to the file, replacing it only once written.
    void GuardarEnFichero(const QString& fichero) const;
    void CopiarAlPortapapeles() const;
    // Takes the clipboard's picture; false (nothing changed) when it holds none.
    bool PegarDelPortapapeles();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void DataChange();
    // Puts the record into edit and writes the bytes into the field.
    void Escribir(const QByteArray& datos);

    std::unique_ptr<TFieldDataLink> dataLink_;
    QImage imagen_;
    QString aviso_;
    TClaseGrafico clase_ = cgNinguna;
};

// The default extension (".bmp", ".png", ".ico", ".jpg") and the save-dialog filter of a
// picture class; ".txt" and the text filter for none.
QString ExtensionGrafico(TClaseGrafico clase);
QString FiltroGrafico(TClaseGrafico clase);
// The class of a picture held in bytes.
TClaseGrafico ClaseGraficoDeBytes(const QByteArray& datos);
