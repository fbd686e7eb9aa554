/*
 * Runs a line edit bound to one field of a dataset, the posting of its record and the labels that
 * stay beside it. Field changes arrive through the data link, which calls DataChange to fill the
 * text; typed text goes back through Modified, UpdateRecord and UpdateData, and leaving the edit
 * then posts the record through PostearCampo. A failed save is handed to the event loop, which
 * returns the focus and only then shows the message; two file-wide marks keep that return from
 * counting as a new leave. Captions live in a name=value list whose changes refresh the attached
 * labels.
 */
#include "framework_ui/controls/qeldbedit.h"

#include "framework_ui/controls/dbcontrolutils.h"

#include "datasets/qeldb.h"
#include "datasets/qelibdataset.h"
#include "datasets/qelibtable.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "dbutils/select/qeldssql.h"
#include "fbaccess/ibcustomdataset.h"
#include "framework_ui/controls/qelvoutilswin.h"
#include "framework_ui/dialogs/qeldlgsimpletextbox.h"
#include "framework_ui/forms/qelformbase.h"
#include "platform/db/dataset.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/messages.h"
#include "platform/ui/qelapplication.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

namespace {

using qel::detail::EnEdicion;
using qel::detail::HasProperty;

// Null for a dataset that is not a TIBCustomDataSet, a null one included, so callers have a single
// pointer to test.
TDicInterno* DiccionarioDe(TDataSet* ds) {
    auto* ib = qobject_cast<TIBCustomDataSet*>(ds);
    return ib ? ib->DicInterno() : nullptr;
}

// The page control that shows `page` as one of its pages.
QTabWidget* PageControlDe(QWidget* page) {
    QWidget* stack = page ? page->parentWidget() : nullptr;
    // Qt puts a QStackedWidget between a QTabWidget and its pages, so the tab widget is the
    // grandparent of a page. Any other parent means `page` is not a tab page, and null is
    // returned.
    if (!qobject_cast<QStackedWidget*>(stack))
        return nullptr;
    return qobject_cast<QTabWidget*>(stack->parentWidget());
}

// The scrolling parent shows the control.
void MostrarEnScroll(QWidget* control) {
    for (QWidget* w = control->parentWidget(); w; w = w->parentWidget())
        if (auto* sa = qobject_cast<QScrollArea*>(w)) {
            // Only the nearest scroll area is moved; areas further out stay as they are.
            sa->ensureWidgetVisible(control);
            return;
        }
}

// The edit whose post failed while the focus goes back to it.
QPointer<TQelDBEdit>& Reenfocando() {
    // The QPointer empties itself when the edit is destroyed, so a deleted edit does not stay
    // marked.
    static QPointer<TQelDBEdit> edit;
    return edit;
}

// The focus is being put back after a refused save.
bool enfocandoTrasError = false;

// Twenty-eight dots, 82 characters in all; what does not fit into the label is cut off at its
// edge.
const QString kLeader = QStringLiteral(".") + QStringLiteral("  .").repeated(27);

} // namespace

// ---- helpers ---------------------------------------------------------------------------------

int PosicionColumna(int columna, int left) {
    // Columns start at 129 and lie 137 apart: column 0 gives 129, column 2 gives 403. A negative
    // column keeps `left`.
    return columna >= 0 ? columna * 137 + 129 : left;
}

bool CampoEditable(const TField* field) {
    return field && !field->Calculated() && field->DataType() != ftAutoInc && !field->Lookup();
}

// CampoEditable comes first because it also rejects a null field, which IsValidChar is called on.
bool CampoAceptaCaracter(const TField* field, QChar ch) {
    return CampoEditable(field) && field->IsValidChar(ch);
}

TField* GetCampoDeControl(QObject* control) {
    if (auto* c = dynamic_cast<TQelControlConLabels*>(control))
        return c->GetField();
    return nullptr;
}

// False only when there is no open dataset. True means that the move was asked for, not that
// another record was reached.
bool MoverRegistro(TDataSet* ds, bool siguiente) {
    if (!ds || !ds->Active())
        return false;
    const TDataSetNotifyEvent* evento = nullptr;
    if (auto* q = qobject_cast<TQelIBDataSet*>(ds))
        evento = siguiente ? &q->OnSiguiente : &q->OnAnterior;
    else if (auto* t = qobject_cast<TQelIBTable*>(ds))
        evento = siguiente ? &t->OnSiguiente : &t->OnAnterior;
    // A handler set on the dataset replaces the plain move; Next or Prior is not called as well.
    if (evento && *evento)
        (*evento)(ds);
    else if (siguiente)
        ds->Next();
    else
        ds->Prior();
    return true;
}

// Saves the record of `field` when `control` is done with it. Nothing happens outside edit or
// insert state or while the post is delayed; an exception from Post goes on to the caller.
void PostearCampo(TField* field, QWidget* control) {
    TDataSet* ds = field ? field->DataSet() : nullptr;
    if (!ds || !EnEdicion(ds))
        return;
    // The field's own DelayPost holds the post back wherever the focus went, unlike the dataset's,
    // which depends on the focused control.
    if (HasProperty(field, "DelayPost") && field->property("DelayPost").toBool())
        return;
    // A record being inserted is saved as a whole (on Enter at its last field, on leaving it or
    // moving to another record): only then do its columns reach the database.
    const bool delayPost = (HasProperty(ds, "DelayPost") && ds->property("DelayPost").toBool()) ||
                           ds->State() == dsInsert;
    if (delayPost) {
        QWidget* activo = QApplication::focusWidget();
        // With no focused widget, or with the control itself still focused (Enter at the last
        // field), even a delayed post is carried out now.
        if (activo && activo != control) {
            // The data control the focus went to (a grid's cell editor stands for its grid).
            QWidget* datos = activo;
            while (datos && !HasProperty(datos, "DataSource") && !datos->isWindow())
                datos = datos->parentWidget();
            // A data control of another dataset skips the two cases below, so the post goes ahead,
            // for a new record too.
            if (datos && HasProperty(datos, "DataSource")) {
                auto* src = datos->property("DataSource").value<TDataSource*>();
                if (src && src->DataSet() == ds)
                    return;
            } else if (qobject_cast<QMdiSubWindow*>(activo) && activo->isAncestorOf(control)) {
                // The form's own sub-window (a click on its frame or title bar, on its way to
                // its close button): no leave of the record; closing asks about it.
                return;
            } else if (ds->State() == dsInsert && GetFormDe(activo) == GetFormDe(control)) {
                // The tabs or a page of the same form: the new record is still being typed.
                return;
            }
        }
    }
    // Set before Post, so that code running during the post can already read which field caused
    // it.
    if (HasProperty(ds, "CampoCausante"))
        ds->setProperty("CampoCausante", field->FieldName());
    try {
        ds->Post();
    } catch (Exception& e) {
        // The text is changed in the caught object itself and the bare throw passes on that same
        // object, so its type is kept. A field CODE holding 15 gives "CODE: 15 ya exista". Other
        // errors pass unchanged.
        if (IsKeyViolation(e))
            e.SetMessage(QStringLiteral("Clave no válida\rProbablemente ") + field->FieldName() +
                         QStringLiteral(": ") + field->AsString() + QStringLiteral(" ya exista"));
        throw;
    }
}

// True from the moment a failed save is queued until the focus has been put back.
bool EditVolviendoTrasError() {
    return enfocandoTrasError || !Reenfocando().isNull();
}

void EnfocarTrasError(QWidget* control) {
    if (!control || !control->isVisible())
        return;
    // The rollback lowers the mark however SetFocusVisible ends, by exception too. The edit that
    // loses the focus during that call reads it in its focusOutEvent.
    const QScopedValueRollback<bool> marca(enfocandoTrasError, true);
    SetFocusVisible(control);
}

// Opens the field's text in a text box and stores the accepted result. Text fields start from the
// edit's own text and caret, which may hold typing the field has not received yet; a blob is read
// from and written to the field directly.
void EditarTexto(TQelDBEdit* edit) {
    TField* field = edit ? edit->GetField() : nullptr;
    if (!field)
        return;
    const TFieldType t = field->DataType();
    const bool cadena =
        t == ftString || t == ftFixedChar || t == ftWideString || t == ftFixedWideChar;
    if (!cadena && !field->IsBlob())
        return;
    const QPoint pos = edit->isVisible() ? edit->mapToGlobal(QPoint(0, 0)) : edit->pos();
    QString texto = cadena ? edit->text() : field->AsString();
    int cursor = cadena ? edit->cursorPosition() : 0;
    const QString antes = texto;
    // A field that cannot take a value is shown read-only: typing a long text only to have it
    // refused afterwards would lose it.
    const bool soloLectura = edit->isReadOnly() || !field->CanModify();
    // Cancelling, or accepting an unchanged text, returns before Edit, so just looking at a text
    // does not put the record into edit state.
    if (MostrarTextoSimple(pos.x(), pos.y(), texto, soloLectura, cursor,
                           cadena ? field->Size() : 0) != mrOk ||
        texto == antes)
        return;
    TDataSet* ds = field->DataSet();
    // Edit has to come before setText: entering edit state can show the field again, which would
    // overwrite the new text.
    if (!EnEdicion(ds))
        ds->Edit();
    if (cadena) {
        edit->setText(texto);
        edit->setCursorPosition(cursor);
        // Into the field at once: the edit shows the field again when it gets the focus back.
        edit->DataLink()->Modified();
        edit->DataLink()->UpdateRecord();
        // The update can set the text again and so move the caret, which is why it is placed a
        // second time.
        edit->setCursorPosition(cursor);
    } else {
        field->SetAsString(texto);
        // An emptied blob is stored as null, not as an empty value.
        if (texto.isEmpty())
            field->Clear();
    }
}

void TQelFieldDataLink::LayoutChanged() {
    TFieldDataLink::LayoutChanged();
    if (OnLayoutChange)
        OnLayoutChange();
}

void TQelLabelItems::Attach(TQelLabel* label) {
    // A label is listed once and not owned: when it is deleted, its QPointer turns null and stays
    // in the list.
    if (label && !labels_.contains(QPointer<TQelLabel>(label)))
        labels_ << QPointer<TQelLabel>(label);
}

void TQelLabelItems::Detach(TQelLabel* label) {
    labels_.removeOne(QPointer<TQelLabel>(label));
}

int TQelLabelItems::Count() const {
    // Deleted labels are not counted, and Items numbers just the live ones in the same way: with
    // A, a deleted label and B in the list, the count is 2 and Items(1) is B.
    return int(std::count_if(labels_.cbegin(), labels_.cend(),
                             [](const QPointer<TQelLabel>& l) { return !l.isNull(); }));
}

TQelLabel* TQelLabelItems::Items(int index) const {
    // The null test comes first, so the index goes down at live labels only. An index out of range
    // ends in null.
    for (const QPointer<TQelLabel>& l : labels_)
        if (!l.isNull() && index-- == 0)
            return l.data();
    return nullptr;
}

// ---- TQelDBEdit ------------------------------------------------------------------------------

TQelDBEdit::TQelDBEdit(QWidget* parent)
    : QLineEdit(parent), dataLink_(std::make_unique<TQelFieldDataLink>()), qelLabels_(this) {
    dataLink_->SetControl(this);
    dataLink_->OnDataChange = [this] { DataChange(); };
    dataLink_->OnUpdateData = [this] { UpdateData(); };
    dataLink_->OnActiveChange = [this] { ActiveChange(); };
    dataLink_->OnLayoutChange = [this] { LayoutChange(); };
    setFixedHeight(20);
    button_ = new QToolButton(this);
    button_->setText(QStringLiteral("..."));
    // Without a focus of its own, the button can be clicked while the edit keeps the focus;
    // otherwise the click would count as a leave and post the record.
    button_->setFocusPolicy(Qt::NoFocus);
    button_->setCursor(Qt::ArrowCursor);
    button_->hide();
    connect(button_, &QToolButton::clicked, this, [this] { ClickBoton(); });
    // QLineEdit sends textEdited for the user's changes but not for setText, so showing a field's
    // value does not mark it as modified.
    connect(this, &QLineEdit::textEdited, this, [this] { TextoEditado(); });
    // Code that changes captions need not call the labels itself: the list reports each change
    // here.
    labelCaptions_.OnChange = [this](TObject*) { ActualizarEtiquetas(); };
    AplicarMaxLength();
}

TQelDBEdit::~TQelDBEdit() {
    // These handlers are cleared before the data source is detached, since detaching can report a
    // change that would otherwise run on an edit being destroyed.
    labelCaptions_.OnChange = nullptr;
    dataLink_->OnDataChange = nullptr;
    dataLink_->OnActiveChange = nullptr;
    dataLink_->OnLayoutChange = nullptr;
    dataLink_->SetDataSource(nullptr);
}

void TQelDBEdit::SetDataSource(TDataSource* source) {
    dataLink_->SetDataSource(source);
}

void TQelDBEdit::SetDataField(const QString& name) {
    // Must run while the link still has the old field name: it finds the old field by it and drops
    // the length limit taken from that field.
    RestaurarMaxLength();
    dataLink_->SetFieldName(name);
    TDataSet* ds = dataLink_->DataSet();
    // While the dataset's controls are disabled nothing is reloaded here; ActiveChange does the
    // same three steps.
    if (ds && !ds->ControlsDisabled()) {
        LimpiarDescripciones();
        CargarDescripciones();
        ActualizarAyuda();
    }
}

void TQelDBEdit::SetReadOnly(bool value) {
    // Three flags go together: Proteger tests readOnly_, the line edit refuses typing by its own
    // flag, and the link decides whether the field may be edited. The colour is redone only when
    // the link's flag changes.
    readOnly_ = value;
    setReadOnly(value);
    if (value != dataLink_->ReadOnly()) {
        dataLink_->SetReadOnly(value);
        ActualizarColor();
    }
}

void TQelDBEdit::SetLabelCaptions(const TStringList& captions) {
    labelCaptions_.Assign(captions);
}

void TQelDBEdit::SetReadOnlyColor(const QColor& color) {
    if (color == readOnlyColor_)
        return;
    readOnlyColor_ = color;
    ActualizarColor();
}

void TQelDBEdit::SetHighlighted(bool value) {
    if (value == highlighted_)
        return;
    highlighted_ = value;
    ActualizarColor();
}

void TQelDBEdit::SetHighlightColor(const QColor& color) {
    if (color == highlightColor_)
        return;
    highlightColor_ = color;
    ActualizarColor();
}

QString TQelDBEdit::GetTextoEdicion() const {
    // Empty while the link is inactive, whatever the edit still shows.
    return dataLink_->Active() ? text() : QString();
}

void TQelDBEdit::SetMaxLength(int value) {
    maxLength_ = qMax(0, value);
    AplicarMaxLength();
}

void TQelDBEdit::AplicarMaxLength() {
    // Zero stands for "no limit set" and becomes 32767, the default of QLineEdit; passed on as 0
    // it would let no character in.
    setMaxLength(maxLength_ > 0 ? maxLength_ : 32767);
}

void TQelDBEdit::SetButtonWidth(int value) {
    buttonWidth_ = qMax(0, value);
    // The null event only asks for the button to be placed again; resizeEvent then skips the base
    // class.
    resizeEvent(nullptr);
}

void TQelDBEdit::SetColor(const QColor& color) {
    color_ = color;
    // A colour set from outside is also the one to return to. PonerColor lowers the flag around
    // its call, so that its passing colours do not replace it.
    if (guardarColorNormal_)
        colorNormal_ = color;
    QPalette pal = palette();
    pal.setColor(QPalette::Base,
                 color.isValid() ? color : QApplication::palette(this).color(QPalette::Base));
    setPalette(pal);
}

void TQelDBEdit::PonerColor(const QColor& color) {
    if (color_ == color)
        return;
    guardarColorNormal_ = false;
    SetColor(color);
    guardarColorNormal_ = true;
}

void TQelDBEdit::ActualizarColor() {
    if (!readOnlyColor_.isValid())
        return;
    TField* field = dataLink_->Field();
    const bool soloLectura = dataLink_->ReadOnly() || (field && field->ReadOnly());
    // The highlight wins over the read-only colour, and that over the normal one.
    if (highlighted_)
        PonerColor(highlightColor_);
    else if (soloLectura)
        PonerColor(readOnlyColor_);
    else
        PonerColor(colorNormal_);
}

void TQelDBEdit::ActualizarEtiquetas() {
    for (int i = 0; i < qelLabels_.Count(); ++i)
        if (TQelLabel* l = qelLabels_.Items(i))
            l->Actualizar();
}

void TQelDBEdit::ActualizarAyuda() {
    QString nombre;
    if (TField* field = dataLink_->Field()) {
        if (HasProperty(field, "Ayuda")) {
            const QString ayuda = field->property("Ayuda").toString();
            // An empty help text leaves the present tool tip in place.
            if (!ayuda.isEmpty())
                setToolTip(ayuda);
        }
        nombre = field->DisplayLabel();
    } else {
        nombre = dataLink_->FieldName();
    }
    // Written only when it differs, because a write triggers OnChange and with it a refresh of the
    // labels.
    if (labelCaptions_.Values(QStringLiteral("FieldName")) != nombre)
        labelCaptions_.SetValues(QStringLiteral("FieldName"), nombre);
}

void TQelDBEdit::RestaurarMaxLength() {
    if (maxLength_ <= 0)
        return;
    TDataSet* ds = dataLink_->DataSet();
    TField* f = ds ? ds->FindField(dataLink_->FieldName()) : nullptr;
    // A limit equal to the field's size is taken as set by DataChange and is dropped; another
    // value came from the program and stays. For a field of size 30, a limit of 30 goes and one of
    // 10 is kept.
    if (f && (f->DataType() == ftString || f->DataType() == ftWideString) &&
        f->Size() == maxLength_)
        SetMaxLength(0);
}

void TQelDBEdit::LimpiarDescripciones() {
    // Matches just the numbered captions, DESC1, DESC2 and so on; captions loaded from "name=text"
    // lines are not touched.
    static const QRegularExpression desc(QStringLiteral("^DESC\\d+$"));
    for (int i = 0; i < labelCaptions_.Count(); ++i)
        if (desc.match(labelCaptions_.Names(i)).hasMatch() &&
            !labelCaptions_.ValueFromIndex(i).isEmpty())
            labelCaptions_.SetValueFromIndex(i, QString());
}

void TQelDBEdit::CargarDescripciones() {
    TDicInterno* dic = dataLink_->Active() ? DiccionarioDe(dataLink_->DataSet()) : nullptr;
    if (!dic || dataLink_->FieldName().isEmpty())
        return;
    TCampo* campo = dic->FindCampo(dataLink_->FieldName());
    if (!campo)
        return;
    // The two-character line end stands first in the pattern, so it splits once and does not leave
    // an extra empty line.
    const QStringList lineas =
        campo->Descripcion.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    for (int n = 1; n <= lineas.size(); ++n) {
        const QString& linea = lineas[n - 1];
        const int igual = linea.indexOf(QLatin1Char('='));
        const QString nombre = igual > 0 ? linea.left(igual) : QString();
        if (!nombre.isEmpty() && !nombre.contains(QLatin1Char(' ')))
            labelCaptions_.SetValues(nombre, linea.mid(igual + 1));
        else
            labelCaptions_.SetValues(QStringLiteral("DESC") + QString::number(n), linea);
    }
}

// Shows the field in the edit. The mask goes in before the text, so that QLineEdit fits the text
// to it, and an equal mask is not set again because setting one reworks the content.
void TQelDBEdit::DataChange() {
    TField* field = dataLink_->Field();
    const QScopedValueRollback<bool> fin(mostrando_, true);
    if (!field) {
        if (!customEditMask_)
            setInputMask(QString());
        setText(QString());
        // Dropping the limit lets the next field set its own.
        SetMaxLength(0);
        return;
    }
    if (!customEditMask_ && inputMask() != field->EditMask())
        setInputMask(field->EditMask());
    switch (field->Alignment()) {
    case taRightJustify:
        setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        break;
    case taCenter:
        setAlignment(Qt::AlignCenter);
        break;
    default:
        setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    // A focused edit that can be changed shows the field's editing text, any other its formatted
    // one. setText drops the selection and moves the caret to the end, so both are saved first;
    // the caret is restored only without a selection, since placing it would clear the selection.
    if (hasFocus() && dataLink_->CanModify()) {
        const int pos = cursorPosition();
        const int selStart = selectionStart();
        const int selLen = selectedText().size();
        setText(field->Text());
        if (selStart >= 0 && selLen > 0)
            setSelection(selStart, selLen);
        else
            setCursorPosition(pos);
    } else {
        setText(field->DisplayText());
    }
    const TFieldType t = field->DataType();
    // The field's size becomes the limit only when none is set, so a limit given by the program is
    // kept.
    if ((t == ftString || t == ftFixedChar || t == ftWideString || t == ftFixedWideChar) &&
        maxLength_ == 0)
        SetMaxLength(field->Size());
    ActualizarEtiquetas();
}

void TQelDBEdit::UpdateData() {
    TField* field = dataLink_->Field();
    // A mask not completely filled in is refused before the field is touched. When EditingDone
    // asked for the update, it catches the exception and keeps the message.
    if (!hasAcceptableInput() && !inputMask().isEmpty())
        throw EDatabaseError(QStringLiteral("Invalid input value"));
    field->SetText(text());
    ActualizarEtiquetas();
}

void TQelDBEdit::ActiveChange() {
    RestaurarMaxLength();
    // Old descriptions are emptied before the new ones load, because a shorter description would
    // otherwise leave lines of the previous one behind.
    LimpiarDescripciones();
    CargarDescripciones();
    ActualizarAyuda();
    ActualizarColor();
    // The dictionary's warning and highlight are read only while there is no tool tip, so a help
    // text set by ActualizarAyuda has priority.
    if (toolTip().isEmpty() && dataLink_->Active()) {
        TDicInterno* dic = DiccionarioDe(dataLink_->DataSet());
        if (dic && dic->HayAdvertencias()) {
            if (TCampo* campo = dic->FindCampo(dataLink_->FieldName())) {
                if (!campo->Advertencia.isEmpty())
                    setToolTip(campo->Advertencia);
                SetHighlighted(campo->Resaltado);
            }
        }
    }
}

void TQelDBEdit::LayoutChange() {
    ActualizarAyuda();
    ActualizarEtiquetas();
    ActualizarColor();
}

// Hands the text to the field without posting. An error is kept as text in errorPendiente_ instead
// of being thrown, and focusOutEvent raises it if the record is in edit state.
void TQelDBEdit::EditingDone() {
    errorPendiente_.clear();
    try {
        dataLink_->UpdateRecord();
        if (dataLink_->Field()) {
            if (!hasFocus())
                setText(dataLink_->Field()->DisplayText());
            dataLink_->Reset();
        }
    } catch (const std::exception&) {
        errorPendiente_ = ExceptionMessage(std::current_exception());
    }
}

void TQelDBEdit::TextoEditado() {
    // Changes without a key of their own (the context menu's paste, a drop) start editing here;
    // putting the record into edit state shows the field again, so the new text is kept first.
    if (dataLink_->Field() && !dataLink_->Editing()) {
        const QString nuevo = text();
        const int pos = cursorPosition();
        if (!dataLink_->Edit()) {
            // Editing was refused, so the field's value is shown again over the pasted or dropped
            // text.
            dataLink_->Reset();
            return;
        }
        if (text() != nuevo) {
            setText(nuevo);
            setCursorPosition(pos);
        }
    }
    // This only marks the link; the field receives the text at the next UpdateRecord.
    dataLink_->Modified();
}

// Last check before PostearCampo: the link is active, the record is in edit state, the field
// exists, and there is a change either in the record or still only in the link.
void TQelDBEdit::PostearRegistro(bool) {
    TDataSet* ds = dataLink_->DataSet();
    TField* field = dataLink_->Field();
    if (!dataLink_->Active() || !EnEdicion(ds) || !field)
        return;
    // Nothing typed into the record: nothing to post.
    if (!ds->Modified() && !dataLink_->IsModified())
        return;
    PostearCampo(field, this);
}

void TQelDBEdit::focusInEvent(QFocusEvent* e) {
    QLineEdit::focusInEvent(e);
    MostrarEnScroll(this);
    // Qt hands every change of the text to the edit (keys, and textEdited for the context
    // menu and drops), so entering only shows the field again: editing starts with the first
    // change, and an edit that is merely crossed leaves its record as it was.
    dataLink_->Reset();
    if (!dataLink_->Field())
        return;
    // With -1, ActualizarBoton asks the main window anew at each entry; the 0 set on leaving hides
    // the button without asking.
    tieneOjear_ = -1;
    ActualizarBoton();
    Proteger();
    // Repeated at each entry, because Desproteger lifts the read-only state when a protected edit
    // is left.
    if (soloLecturaPrincipal_)
        SetReadOnly(true);
}

bool ProtegidoNoNulo(TField* field) {
    TDataSet* ds = field ? field->DataSet() : nullptr;
    // Protects a value that is already there: a null field can still be filled in, and primary key
    // fields are exempt.
    return HasProperty(ds, "ProtegerNoNulo") && ds->property("ProtegerNoNulo").toBool() &&
           !field->IsNull() && !IsPKField(field);
}

void TQelDBEdit::Proteger() {
    // An edit that is read-only by its own setting is not marked as protected; otherwise
    // Desproteger would make it writable on leaving.
    if (readOnly_ || !ProtegidoNoNulo(dataLink_->Field()))
        return;
    protegido_ = true;
    SetReadOnly(true);
    // Comes after SetReadOnly, which may put on the read-only colour itself.
    PonerColor(QApplication::palette(this).color(QPalette::Inactive, QPalette::Mid));
}

void TQelDBEdit::Desproteger() {
    if (!protegido_)
        return;
    protegido_ = false;
    PonerColor(QColor());
    SetReadOnly(false);
}

void TQelDBEdit::focusOutEvent(QFocusEvent* e) {
    // Another window or a pop-up taking the focus is no leave of the user's: the record stays
    // as it is (a post asks the controls for their pending text anyway). Nor is the focus going
    // back to an edit whose post just failed: posting here again would bounce the focus between
    // two edits of one record and repeat the error.
    const bool dejaLaVentana =
        e->reason() == Qt::ActiveWindowFocusReason || e->reason() == Qt::PopupFocusReason;
    const bool devuelto =
        enfocandoTrasError || (Reenfocando() && Reenfocando() != this &&
                               QApplication::focusWidget() == Reenfocando().data());
    if (!dejaLaVentana && !devuelto) {
        EditingDone();
        TDataSet* ds = dataLink_->DataSet();
        if (dataLink_->Active() && EnEdicion(ds)) {
            try {
                // Thrown here so that a text the field refused and a failed post share one
                // handler. The stored message is cleared first, or it would be raised again later.
                if (!errorPendiente_.isEmpty()) {
                    const QString msg = errorPendiente_;
                    errorPendiente_.clear();
                    throw Exception(msg);
                }
                PostearRegistro(false);
            } catch (...) {
                // The record keeps what the user typed, new or changed: the user mends the field
                // the message names, or cancels with Escape.
                VolverTrasError(std::current_exception());
            }
        }
    }
    // Runs on every leave, a switch to another window included; focusInEvent protects the edit
    // again on return.
    Desproteger();
    QLineEdit::focusOutEvent(e);
    tieneOjear_ = 0;
    ActualizarBoton();
}

void TQelDBEdit::VolverTrasError(std::exception_ptr error) {
    // Focus and message wait until Qt has finished moving the focus: changing it, or running a
    // modal message, inside a focus change leaves the two edits in between.
    Reenfocando() = this;
    // The edit may be destroyed before the timer fires. As the timer hangs on qApp and not on the
    // edit, the error is still reported then, and only the focus step is skipped.
    QPointer<TQelDBEdit> self(this);
    QTimer::singleShot(0, qApp, [self, error] {
        if (self) {
            EnfocarTrasError(self);
            // Another edit may have failed in the meantime and put itself here; its mark must
            // stay.
            if (Reenfocando() == self)
                Reenfocando() = nullptr;
        }
        TQelApplication::HandleException(error);
    });
}

void TQelDBEdit::keyPressEvent(QKeyEvent* e) {
    // A refused save (Enter at the last field) is reported here: an exception crossing Qt's
    // event delivery skips the clean-up of its frames (the QPointer it keeps to this edit).
    try {
        TeclaPulsada(e);
    } catch (...) {
        TQelApplication::HandleException(std::current_exception());
    }
}

void TQelDBEdit::TeclaPulsada(QKeyEvent* e) {
    // Other bits are dropped because a key on the number pad also carries KeypadModifier, which
    // would make the equality tests below fail.
    const Qt::KeyboardModifiers mods =
        e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    TDataSet* ds = dataLink_->DataSet();
    const int len = text().size();
    // With the whole text selected, the caret counts as being at both ends, so one press of Left
    // or Right leaves the edit.
    const bool todo = len > 0 && selectedText().size() == len;
    switch (e->key()) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const bool siguiente = e->key() == Qt::Key_PageDown;
        // Turns the page of the enclosing tab widget and stops at its ends: with three pages, Page
        // Down at index 2 gives 3 and nothing changes. When the edit is not directly on a tab
        // page, Ctrl is ignored and the record moves.
        if (mods == Qt::ControlModifier) {
            if (QTabWidget* pc = PageControlDe(parentWidget())) {
                const int i = pc->currentIndex() + (siguiente ? 1 : -1);
                if (i >= 0 && i < pc->count())
                    pc->setCurrentIndex(i);
                return;
            }
        }
        if (MoverRegistro(ds, siguiente))
            selectAll();
        return;
    }
    case Qt::Key_Down:
        FocoAbajo(this);
        return;
    case Qt::Key_Up:
        FocoArriba(this);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Moving to the next control saves through focusOutEvent. Only when there is none does
        // Enter save here, and an exception from the post then ends in keyPressEvent.
        if (!FocoSiguiente(this)) {
            EditingDone();
            PostearRegistro(false);
        }
        return;
    case Qt::Key_Right:
        if ((todo || cursorPosition() >= len) && FocoDerecha(this))
            return;
        break;
    case Qt::Key_Left:
        if ((todo || cursorPosition() == 0) && FocoIzquierda(this))
            return;
        break;
    case Qt::Key_Escape:
        // The first Escape cancels the changes of the whole record, not just of this field; with
        // nothing in edit state, Escape closes the form.
        if (EnEdicion(ds)) {
            ds->Cancel();
            dataLink_->Reset();
            selectAll();
        } else if (auto* form = qobject_cast<QWidget*>(GetFormDe(this)); form && form != this) {
            form->close();
        }
        return;
    case Qt::Key_F2:
        if (cursorPosition() < len)
            setCursorPosition(len);
        else
            selectAll();
        return;
    case Qt::Key_F3:
        return;
    case Qt::Key_Backspace:
        // Edit state is asked for before the line edit changes its text, since entering it can
        // show the field again and would undo the change.
        dataLink_->Edit();
        break;
    case Qt::Key_Delete:
    case Qt::Key_Insert:
        // Shift+Insert pastes, so like Delete it needs edit state; Insert by itself changes no
        // text.
        if (e->key() == Qt::Key_Delete || mods == Qt::ShiftModifier)
            dataLink_->Edit();
        break;
    default:
        break;
    }
    if (e->matches(QKeySequence::Paste) || e->matches(QKeySequence::Cut)) {
        // When editing is refused, the paste or cut is dropped before it reaches the text.
        if (!dataLink_->Edit())
            return;
        QLineEdit::keyPressEvent(e);
        return;
    }
    const QString t = e->text();
    // Takes single printable characters only; control codes below 32 and Ctrl combinations go to
    // the line edit as they are.
    if (t.size() == 1 && t[0].unicode() >= 32 && !(mods & Qt::ControlModifier)) {
        QChar c = t[0];
        TField* field = dataLink_->Field();
        if (field && !field->IsValidChar(c)) {
            // A dot the field refuses becomes a comma if the field accepts that: typing 3.5 where
            // the comma is the decimal sign gives 3,5. Other refused characters are dropped.
            if (c == QLatin1Char('.') && field->IsValidChar(QLatin1Char(',')))
                c = QLatin1Char(',');
            else
                return;
        }
        // The character is tested before Edit is called, so a refused key does not start editing
        // the record.
        if (field && (!CampoAceptaCaracter(field, c) || !dataLink_->Edit()))
            return;
        if (c != t[0]) {
            // The text of a key event cannot be changed, so a new event carries the comma.
            QKeyEvent otra(e->type(), Qt::Key_Comma, e->modifiers(), QString(c));
            QLineEdit::keyPressEvent(&otra);
            return;
        }
    }
    QLineEdit::keyPressEvent(e);
}

void TQelDBEdit::ActualizarBoton() {
    // Without a main window the value stays at -1, which hides the button just as 0 does.
    if (tieneOjear_ == -1 && MainWindowIntf()) {
        tieneOjear_ = int(SendMessageToMain(UWM_TIENEOJEAR, this, 0));
        TField* field = dataLink_->Field();
        // A delimiter that is not empty gives ":::", an empty one "..."; without the property the
        // button keeps its text.
        if (tieneOjear_ > 0 && HasProperty(field, "OjearMultiSelDelim"))
            button_->setText(field->property("OjearMultiSelDelim").toString().isEmpty()
                                 ? QStringLiteral("...")
                                 : QStringLiteral(":::"));
    }
    const bool ver = isVisible() && tieneOjear_ > 0;
    button_->setVisible(ver);
    // The right margin keeps the text from running under the button.
    setTextMargins(0, 0, ver ? buttonWidth_ : 0, 0);
}

void TQelDBEdit::ClickBoton() {
    // A handler replaces the message to the main window.
    if (OnButtonClick)
        OnButtonClick(this);
    else if (MainWindowIntf())
        SendMessageToMain(UWM_OJEAR, this, 0);
}

void TQelDBEdit::resizeEvent(QResizeEvent* e) {
    if (e)
        QLineEdit::resizeEvent(e);
    button_->setGeometry(width() - buttonWidth_, 0, buttonWidth_, height());
}

void TQelDBEdit::moveEvent(QMoveEvent* e) {
    QLineEdit::moveEvent(e);
    // Labels are placed relative to the edit, so they have to follow each of its moves.
    ActualizarEtiquetas();
}

void TQelDBEdit::showEvent(QShowEvent* e) {
    QLineEdit::showEvent(e);
    // The main window is asked once whether the data controls are read-only.
    if (!preguntadoSoloLectura_ && MainWindowIntf()) {
        preguntadoSoloLectura_ = true;
        // A negative answer means read-only. It is only noted here; focusInEvent applies it.
        soloLecturaPrincipal_ = SendMessageToMain(UWM_SOLOLECTURA, this, 0) < 0;
    }
    ActualizarEtiquetas();
}

void TQelDBEdit::changeEvent(QEvent* e) {
    QLineEdit::changeEvent(e);
    // Labels are placed only beside an edit with the same parent, so a new parent can change
    // whether they follow it.
    if (e->type() == QEvent::ParentChange)
        ActualizarEtiquetas();
}

// ---- TQelLabel -------------------------------------------------------------------------------

TQelLabel::TQelLabel(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TQelLabel::SetQelDBEdit(QWidget* control) {
    if (control == control_.data())
        return;
    // Done before control_ is overwritten; otherwise the old control would go on refreshing this
    // label.
    if (auto* old = dynamic_cast<TQelControlConLabels*>(control_.data()))
        old->QelLabels().Detach(this);
    control_ = control;
    if (!control)
        return;
    if (auto* c = dynamic_cast<TQelControlConLabels*>(control))
        c->QelLabels().Attach(this);
    // Both positions are in the parent's coordinates, so only a label with the same parent is laid
    // out beside the control.
    if (parentWidget() == control->parentWidget()) {
        esLabelMio_ = true;
        LayoutMio();
        Actualizar();
    }
}

void TQelLabel::SetOffsetX(int value) {
    if (value == offsetX_)
        return;
    offsetX_ = value;
    Reposicionar();
}

void TQelLabel::SetOffsetY(int value) {
    if (value == offsetY_)
        return;
    offsetY_ = value;
    Reposicionar();
}

void TQelLabel::SetDBEditCaption(const QString& value) {
    if (value == dbEditCaption_)
        return;
    dbEditCaption_ = value;
    ActualizarCaption();
}

void TQelLabel::SetEsLabelMio(bool value) {
    if (value == esLabelMio_)
        return;
    esLabelMio_ = value;
    // LayoutMio reads the control without a test of its own, so it is called only with one set.
    if (value && control_)
        LayoutMio();
    Actualizar();
}

void TQelLabel::LayoutMio() {
    recolocando_ = true;
    // The label lies left of the control: offset -123 and width 123 - 3 = 120 let it end 3 pixels
    // before it, and it starts 6 pixels lower.
    offsetX_ = -123;
    offsetY_ = 6;
    // With a control 20 high the label gets 14, so both end at the same line. A control of 6 or
    // less leaves the label's height as it is.
    const int h = control_->height() > 6 ? control_->height() - 6 : height();
    QFont f = font();
    // A font sized in pixels reports a point size of -1, so its pixel size is copied instead.
    if (control_->font().pointSizeF() > 0)
        f.setPointSizeF(control_->font().pointSizeF());
    else
        f.setPixelSize(control_->font().pixelSize());
    setFont(f);
    resize(-offsetX_ - 3, h);
    recolocando_ = false;
}

void TQelLabel::Reposicionar() {
    if (!control_ || control_->parentWidget() != parentWidget())
        return;
    const QPoint destino(control_->x() + offsetX_, control_->y() + offsetY_);
    if (pos() == destino)
        return;
    recolocando_ = true;
    move(destino);
    recolocando_ = false;
}

void TQelLabel::ActualizarCaption() {
    if (!control_)
        return;
    QString texto;
    if (!dbEditCaption_.isEmpty()) {
        // A name the list does not hold gives an empty text, which blanks the label and gets no
        // leader.
        if (auto* c = dynamic_cast<TQelControlConLabels*>(control_.data()))
            texto = c->LabelCaptions().Values(dbEditCaption_);
        // A caption is kept on one line, so a backslash followed by n in it stands for the line
        // break.
        texto.replace(QStringLiteral("\\n"), QStringLiteral("\r\n"));
        // The dotted leader runs towards the control; with word wrap on it would break into more
        // lines, so it is left out.
        if (!texto.isEmpty() && esLabelMio_ && !wordWrap())
            texto += kLeader;
    } else {
        texto = text();
    }
    if (texto != text())
        setText(texto);
}

void TQelLabel::Actualizar() {
    Reposicionar();
    ActualizarCaption();
}

void TQelLabel::SetBounds(int left, int top, int width, int height) {
    // When only the width changes, the right edge stays put: at left 100, going from width 120 to
    // 150 gives left 70, and the edge remains at 220.
    if (esLabelMio_ && left == x() && top == y() && height == this->height() &&
        width != this->width())
        left -= width - this->width();
    setGeometry(left, top, width, height);
    // A placement from outside sets the offset that the label then keeps when its control moves;
    // the label's own repositioning must not change it.
    if (!recolocando_ && control_) {
        offsetX_ = left - control_->x();
        offsetY_ = top - control_->y();
    }
}
