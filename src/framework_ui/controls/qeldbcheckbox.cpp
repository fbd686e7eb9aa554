/*
 * Binds a check box to a dataset field through a TFieldDataLink. Data flows in through DataChange,
 * which turns the field's value into a check state, and out through Click, which puts the dataset
 * in edit mode and has UpdateData write the field. Setting the state from either side fires
 * stateChanged, so Click compares the box with the field to tell a user's change from a refresh,
 * and `sinDatos_` holds refreshes back while a click is being stored.
 */
#include "framework_ui/controls/qeldbcheckbox.h"

#include "framework_ui/controls/dbcontrolutils.h"

#include "framework_ui/controls/qeldbedit.h"
#include "platform/db/dataset.h"
#include "platform/db/fields.h"
#include "platform/ui/qelapplication.h"

#include <QApplication>
#include <QScopedValueRollback>
#include <QTimer>

namespace {

using qel::detail::EnEdicion;
// Tests the half-open range from `desde` up to but not including `hasta`; an empty range counts as
// blank.
bool SoloBlancos(const QString& s, int desde, int hasta) {
    for (int i = desde; i < hasta; ++i)
        if (!s.at(i).isSpace())
            return false;
    return true;
}

} // namespace

// Finds `texto` in the list and requires only blanks between it and the semicolons or ends around
// it. For Y in "X; Y" the match is at 3, the semicolon before it at 1, and the space at 2 is
// accepted. The comparison minds capitals, so callers pass both sides in upper case.
bool EstaEnListaValores(const QString& texto, const QString& lista) {
    const int p = lista.indexOf(texto);
    if (p < 0)
        return false;
    const int fin = p + int(texto.size());
    int siguiente = lista.indexOf(QLatin1Char(';'), fin);
    if (siguiente < 0)
        siguiente = int(lista.size());
    const int anterior = p > 0 ? lista.lastIndexOf(QLatin1Char(';'), p - 1) : -1;
    return SoloBlancos(lista, fin, siguiente) && SoloBlancos(lista, anterior + 1, p);
}

TQelDBCheckBox::TQelDBCheckBox(QWidget* parent)
    : QCheckBox(parent), dataLink_(std::make_unique<TFieldDataLink>()) {
    dataLink_->SetControl(this);
    // These callbacks hold a bare `this`, so the destructor has to clear them.
    dataLink_->OnDataChange = [this] { DataChange(); };
    dataLink_->OnUpdateData = [this] { UpdateData(); };
    setCheckState(Qt::Unchecked);
    setFocusPolicy(Qt::StrongFocus);
    SetAlignment(taRightJustify);
    connect(this, &QCheckBox::stateChanged, this, [this] { EstadoCambiado(); });
}

TQelDBCheckBox::~TQelDBCheckBox() {
    // Cleared before the data source is detached, so that detaching cannot call back into an
    // object being destroyed.
    dataLink_->OnDataChange = nullptr;
    dataLink_->OnUpdateData = nullptr;
    dataLink_->SetDataSource(nullptr);
}

void TQelDBCheckBox::SetDataSource(TDataSource* source) {
    dataLink_->SetDataSource(source);
}

void TQelDBCheckBox::SetDataField(const QString& name) {
    const QString anterior = dataLink_->FieldName();
    if (name == anterior)
        return;
    const QString caption = text();
    // Only a caption that was not chosen by hand is replaced: an empty one, the object's name, the
    // former field name or the label last taken from the field.
    if (caption.isEmpty() || caption == objectName() || caption == anterior ||
        caption == ultimoCaption_)
        setText(name);
    dataLink_->SetFieldName(name);
    ActualizarAspecto();
}

void TQelDBCheckBox::SetReadOnly(bool value) {
    dataLink_->SetReadOnly(value);
    ActualizarAspecto();
}

void TQelDBCheckBox::SetValueChecked(const QString& value) {
    valueChecked_ = value;
    // The same field value may match differently under the new list, so the state is worked out
    // again at once.
    DataChange();
}

void TQelDBCheckBox::SetValueUnchecked(const QString& value) {
    valueUnchecked_ = value;
    DataChange();
}

void TQelDBCheckBox::SetReadOnlyColor(const QColor& value) {
    if (value == readOnlyColor_)
        return;
    readOnlyColor_ = value;
    ActualizarAspecto();
}

void TQelDBCheckBox::SetAlignment(TAlignment value) {
    alignment_ = value;
    setLayoutDirection(value == taRightJustify ? Qt::RightToLeft : Qt::LeftToRight);
}

// No field reads as unchecked, while null or a text in neither list reads as grayed. The checked
// list is tested first and wins for a value that is in both.
Qt::CheckState TQelDBCheckBox::GetEstadoCampo() const {
    TField* field = dataLink_->Field();
    if (!field)
        return Qt::Unchecked;
    if (field->IsNull())
        return Qt::PartiallyChecked;
    if (field->DataType() == ftBoolean)
        return field->AsBoolean() ? Qt::Checked : Qt::Unchecked;
    const QString t = field->AsString().toUpper();
    if (EstaEnListaValores(t, valueChecked_.toUpper()))
        return Qt::Checked;
    if (EstaEnListaValores(t, valueUnchecked_.toUpper()))
        return Qt::Unchecked;
    return Qt::PartiallyChecked;
}

void TQelDBCheckBox::DataChange() {
    // While Click stores a change, a notification would put the field's old value back over the
    // user's choice.
    if (sinDatos_)
        return;
    const Qt::CheckState estado = GetEstadoCampo();
    // A grayed state does not make the box cycle through grayed on clicks (nextCheckState).
    if (estado != checkState())
        setCheckState(estado);
    ActualizarAspecto();
}

void TQelDBCheckBox::UpdateData() {
    TField* field = dataLink_->Field();
    if (!field)
        return;
    // Grayed is stored as null, the counterpart of how GetEstadoCampo reads it.
    if (checkState() == Qt::PartiallyChecked)
        field->Clear();
    else if (field->DataType() == ftBoolean)
        field->SetAsBoolean(checkState() == Qt::Checked);
    else
        field->SetAsString(
            (checkState() == Qt::Checked ? valueChecked_ : valueUnchecked_).trimmed());
}

// Qt calls this on a user's click. With `allowGrayed_` the order is unchecked, grayed, checked;
// without it grayed is never entered by clicking, but a box the data made grayed still leaves it
// as checked.
void TQelDBCheckBox::nextCheckState() {
    switch (checkState()) {
    case Qt::Unchecked:
        setCheckState(allowGrayed_ ? Qt::PartiallyChecked : Qt::Checked);
        break;
    case Qt::Checked:
        setCheckState(Qt::Unchecked);
        break;
    default:
        setCheckState(Qt::Checked);
        break;
    }
}

void TQelDBCheckBox::EstadoCambiado() {
    // A click raising inside Qt's event handling would be lost: the error is reported once the
    // click is over.
    try {
        Click();
    } catch (...) {
        // The exception is captured while still being handled, as it is gone once the catch ends.
        // The application is the timer's context, so the report comes even if the box is destroyed
        // meanwhile.
        QTimer::singleShot(0, qApp, [error = std::current_exception()] {
            TQelApplication::HandleException(error);
        });
    }
}

void TQelDBCheckBox::Click() {
    // Stops the echo of DataChange and of the resets below: there the box already agrees with the
    // field.
    if (checkState() == GetEstadoCampo())
        return;
    try {
        // The guard restores the flag on leaving the block, also when something raises, so
        // refreshes work again by the time the catch runs.
        const QScopedValueRollback<bool> fin(sinDatos_, true);
        if (dataLink_->Edit()) {
            dataLink_->Modified();
            dataLink_->UpdateRecord();
            PostAlSalir();
        } else {
            // The dataset did not enter edit mode, so the box goes back to what the field holds.
            setCheckState(GetEstadoCampo());
        }
    } catch (...) {
        // A refused save keeps the record as the user left it, the click and every other
        // pending change included: the message names what to mend, and Escape gives it all up.
        if (checkState() != GetEstadoCampo())
            setCheckState(GetEstadoCampo());
        if (isVisible())
            setFocus(Qt::OtherFocusReason);
        throw;
    }
    if (OnClick)
        OnClick(this);
}

void TQelDBCheckBox::PostAlSalir() {
    TField* field = dataLink_->Field();
    // Storing the change may have ended the edit already, and then there is nothing left to post.
    if (!dataLink_->Active() || !field || !EnEdicion(dataLink_->DataSet()))
        return;
    // The focused control counts, the box itself included: with a delaying dataset the record
    // is posted by whatever the user leaves last.
    PostearCampo(field, nullptr);
}

void TQelDBCheckBox::ActualizarAspecto() {
    TField* field = dataLink_->Field();
    // A caption equal to the field's name is swapped for its display label. The label is
    // remembered so that SetDataField can tell it from a caption chosen by hand.
    if (field && text() == field->FieldName()) {
        const QString etiqueta = field->DisplayLabel();
        if (!etiqueta.isEmpty() && etiqueta != text())
            setText(etiqueta);
        ultimoCaption_ = etiqueta;
    }
    // Without a valid `readOnlyColor_` the read-only look is never used, whatever the field or
    // link says.
    const bool soloLectura =
        readOnlyColor_.isValid() && (dataLink_->ReadOnly() || (field && field->ReadOnly()));
    if (soloLectura == aspectoSoloLectura_)
        return;
    aspectoSoloLectura_ = soloLectura;
    QFont f = font();
    f.setItalic(soloLectura);
    setFont(f);
    QPalette pal = palette();
    // Leaving the read-only look takes the text colour from the application's palette.
    pal.setColor(QPalette::WindowText,
                 soloLectura ? readOnlyColor_
                             : QApplication::palette(this).color(QPalette::WindowText));
    setPalette(pal);
}
