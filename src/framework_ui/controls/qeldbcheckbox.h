#pragma once
// Module qeldbcheckbox: TQelDBCheckBox, one field of a dataset shown as a check box.
//
// The field's text is matched, in upper case, against the texts of ValueChecked and then of
// ValueUnchecked (each a list separated by ";", blanks around an item allowed): ticked, unticked,
// or grayed when it is in neither list or the field is null. A Boolean field maps directly.
// Ticking writes the whole ValueChecked text (trimmed, ";" included) or ValueUnchecked into the
// field, grayed clears it, and the record is posted at once unless the field or the dataset
// delays the post (DelayPost; the dataset's only while the focused control is bound to the same
// dataset). The caption follows the field's display label while it still reads the field's name.
// With ReadOnlyColor set, a read-only box shows its caption in italics in that colour.

#include "platform/db/dbcommon.h"
#include "platform/ui/fielddatalink.h"

#include <QCheckBox>
#include <QColor>
#include <functional>
#include <memory>

class TDataSource;
class TField;

class TQelDBCheckBox : public QCheckBox {
    Q_OBJECT
    Q_PROPERTY(TDataSource* DataSource READ GetDataSource WRITE SetDataSource)
    Q_PROPERTY(QString DataField READ GetDataField WRITE SetDataField)
    Q_PROPERTY(bool ReadOnly READ GetReadOnly WRITE SetReadOnly)
    Q_PROPERTY(QString ValueChecked READ ValueChecked WRITE SetValueChecked)
    Q_PROPERTY(QString ValueUnchecked READ ValueUnchecked WRITE SetValueUnchecked)
    Q_PROPERTY(QColor ReadOnlyColor READ ReadOnlyColor WRITE SetReadOnlyColor)
    Q_PROPERTY(bool AllowGrayed READ AllowGrayed WRITE SetAllowGrayed)

public:
    explicit TQelDBCheckBox(QWidget* parent = nullptr);
    ~TQelDBCheckBox() override;

    TDataSource* GetDataSource() const { return dataLink_->DataSource(); }
    void SetDataSource(TDataSource* source);
    QString GetDataField() const { return dataLink_->FieldName(); }
    void SetDataField(const QString& name);
    TField* GetField() const { return dataLink_->Field(); }
    bool GetReadOnly() const { return dataLink_->ReadOnly(); }
    void SetReadOnly(bool value);
    const QString& ValueChecked() const { return valueChecked_; }
    void SetValueChecked(const QString& value);
    const QString& ValueUnchecked() const { return valueUnchecked_; }
    void SetValueUnchecked(const QString& value);
    // Invalid: the default colour, no read-only look.
    QColor ReadOnlyColor() const { return readOnlyColor_; }
    virtual void SetReadOnlyColor(const QColor& value);
    bool AllowGrayed() const { return allowGrayed_; }
    void SetAllowGrayed(bool value) { allowGrayed_ = value; }
    // taLeftJustify: the caption right of the box; taRightJustify: left of it.
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment value);
    TFieldDataLink* DataLink() const { return dataLink_.get(); }
    // The box shows the read-only look.
    bool AspectoSoloLectura() const { return aspectoSoloLectura_; }

    // The state the field's value means.
    virtual Qt::CheckState GetEstadoCampo() const;
    // Caption from the field and the read-only look.
    virtual void ActualizarAspecto();
    // Posts the record after a click (see the module's comment).
    virtual void PostAlSalir();
    // The box's state changed: a state other than the field's goes into the record and is
    // posted; a record that cannot be edited puts the box back. A refused save is raised with
    // the record left in edit, the click and its other pending changes kept.
    void Click();

    // After every click that changed the record (or was undone).
    std::function<void(TQelDBCheckBox* sender)> OnClick;

protected:
    void nextCheckState() override;

private:
    void DataChange();
    void UpdateData();
    void EstadoCambiado();

    std::unique_ptr<TFieldDataLink> dataLink_;
    QString valueChecked_ = QStringLiteral("True");
    QString valueUnchecked_ = QStringLiteral("False");
    QColor readOnlyColor_;
    TAlignment alignment_ = taRightJustify;
    QString ultimoCaption_;
    bool allowGrayed_ = false;
    bool sinDatos_ = false;
    bool aspectoSoloLectura_ = false;
};

// Whether `texto` (upper case) is an item of the list `lista` (upper case, items separated by
// ";"): its first occurrence counts when only blanks stand between it and the ";" or the ends
// around it.
bool EstaEnListaValores(const QString& texto, const QString& lista);
