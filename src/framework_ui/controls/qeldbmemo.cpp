/*
 * Edits one text or blob field of a dataset in a plain text widget, with a lookup button beside
 * it. Text comes in through DataChange and PonerTexto and goes back through UpdateData; mostrando_
 * keeps text being shown from counting as a user's change. The widget is read-only until the link
 * edits, so keys, pastes, commits and drops pass through EntrarEnEdicion first. cargado_ tells
 * real field text from a blob's placeholder, and both editing and UpdateData depend on it. Losing
 * the focus writes the pending text or shows the field's value again.
 */
#include "framework_ui/controls/qeldbmemo.h"

#include "framework_ui/controls/dbcontrolutils.h"

#include "dbutils/dictionary/qeldbdic.h"
#include "dbutils/select/qeldssql.h"
#include "fbaccess/ibcustomdataset.h"
#include "framework_ui/controls/qelvoutilswin.h"
#include "platform/db/dataset.h"
#include "platform/db/fields.h"
#include "platform/ui/messages.h"
#include "platform/ui/qelapplication.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>

namespace {

using qel::detail::EnEdicion;
using qel::detail::HasProperty;

// The field types whose Size() DataChange and ActiveChange take as the text limit.
bool EsCadena(const TField* f) {
    const TFieldType t = f->DataType();
    return t == ftString || t == ftFixedChar || t == ftWideString || t == ftFixedWideChar;
}

// The page control whose page is `page`.
QTabWidget* PageControlDe(QWidget* page) {
    // QTabWidget keeps its pages in an inner QStackedWidget, so the tab widget is the page's
    // grandparent. A parent of another kind gives null.
    QWidget* stack = page ? page->parentWidget() : nullptr;
    if (!qobject_cast<QStackedWidget*>(stack))
        return nullptr;
    return qobject_cast<QTabWidget*>(stack->parentWidget());
}

QString SinRetornos(QString t) {
    // The pairs go first: replacing lone returns before them would turn "a\r\nb" into "a\n\nb",
    // one line break too many.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

} // namespace

TQelDBMemo::TQelDBMemo(QWidget* parent)
    : QPlainTextEdit(parent), dataLink_(std::make_unique<TQelFieldDataLink>()), qelLabels_(this) {
    dataLink_->SetControl(this);
    dataLink_->OnDataChange = [this] { DataChange(); };
    dataLink_->OnEditingChange = [this] { EditingChange(); };
    dataLink_->OnUpdateData = [this] { UpdateData(); };
    dataLink_->OnActiveChange = [this] { ActiveChange(); };
    dataLink_->OnLayoutChange = [this] { ActualizarCaptionCampo(); };
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    SetScrollBars(ssAutoBoth);
    // The button is the memo's sibling, not its child, because it sits outside the memo's
    // rectangle, where a child would be clipped. Position, visibility and enabled state therefore
    // have to be kept in step by hand.
    button_ = new QToolButton(parent);
    button_->setObjectName(QStringLiteral("Button"));
    button_->setText(QStringLiteral("..."));
    // A click must not take the focus: focusOutEvent would hide the button and end the editing.
    button_->setFocusPolicy(Qt::NoFocus);
    button_->hide();
    const QIcon glyph = GetGlyphDefecto();
    if (!glyph.isNull())
        button_->setIcon(glyph);
    else if (!GetNombreGlyphDefecto().isEmpty())
        button_->setIcon(QIcon(GetNombreGlyphDefecto()));
    connect(button_, &QToolButton::clicked, this, [this] { ButtonClick(); });
    connect(this, &QPlainTextEdit::textChanged, this, [this] { TextoCambiado(); });
    labelCaptions_.OnChange = [this](TObject*) { ActualizarLabels(); };
    AplicarSoloLectura();
}

TQelDBMemo::~TQelDBMemo() {
    // Tells focusOutEvent not to write or reset the record if destruction takes the focus away.
    // The handlers are then cleared before the source, so that letting it go cannot call back into
    // the memo.
    destruyendo_ = true;
    dataLink_->OnDataChange = nullptr;
    dataLink_->OnEditingChange = nullptr;
    dataLink_->OnUpdateData = nullptr;
    dataLink_->OnActiveChange = nullptr;
    dataLink_->OnLayoutChange = nullptr;
    dataLink_->SetDataSource(nullptr);
    labelCaptions_.OnChange = nullptr;
    // The button lives on the memo's parent: it goes with the memo unless the parent took it.
    delete button_.data();
}

QToolButton* TQelDBMemo::Button() const {
    return button_.data();
}

// ---- properties ------------------------------------------------------------------------------

void TQelDBMemo::SetDataSource(TDataSource* source) {
    dataLink_->SetDataSource(source);
}

void TQelDBMemo::SetDataField(const QString& name) {
    if (name == dataLink_->FieldName())
        return;
    // The old field's size goes; showing the new field takes its own.
    RestaurarMaxLength();
    // RestaurarMaxLength finds the old field by the link's current name, so the name may change
    // only after it.
    dataLink_->SetFieldName(name);
    CargarCaptions();
}

void TQelDBMemo::SetReadOnly(bool value) {
    // Without direct input the memo is read-only whatever is asked: SetReadOnly(false) still
    // stores true.
    readOnly_ = value || !directInput_;
    if (button_)
        button_->setEnabled(BotonHabilitado());
    dataLink_->SetReadOnly(readOnly_);
    AplicarSoloLectura();
}

void TQelDBMemo::SetDirectInput(bool value) {
    directInput_ = value;
    SetReadOnly(readOnly_);
}

void TQelDBMemo::SetAutoDisplay(bool value) {
    if (value == autoDisplay_)
        return;
    // Switching it on loads a waiting blob at once; switching it off leaves the text shown until
    // the next DataChange.
    autoDisplay_ = value;
    if (value)
        CargarMemo();
}

void TQelDBMemo::SetButtonOnlyWhenFocused(bool value) {
    buttonOnlyWhenFocused_ = value;
    ActualizarBoton();
}

void TQelDBMemo::SetWordWrap(bool value) {
    setLineWrapMode(value ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void TQelDBMemo::SetScrollBars(int value) {
    scrollBars_ = value;
    // Each bar passes the four settings that show it, two permanently and two on demand.
    // ssVertical matches nothing in the horizontal call, so that bar is off, and the vertical one
    // is always on; ssAutoBoth gives both bars as needed.
    auto politica = [&](int siempre, int auto_, int ambos, int autoAmbos) {
        if (value == siempre || value == ambos)
            return Qt::ScrollBarAlwaysOn;
        if (value == auto_ || value == autoAmbos)
            return Qt::ScrollBarAsNeeded;
        return Qt::ScrollBarAlwaysOff;
    };
    setHorizontalScrollBarPolicy(politica(ssHorizontal, ssAutoHorizontal, ssBoth, ssAutoBoth));
    setVerticalScrollBarPolicy(politica(ssVertical, ssAutoVertical, ssBoth, ssAutoBoth));
}

QString TQelDBMemo::ButtonHint() const {
    return button_ ? button_->toolTip() : QString();
}

void TQelDBMemo::SetButtonHint(const QString& value) {
    if (button_)
        button_->setToolTip(value);
}

bool TQelDBMemo::Flat() const {
    return button_ && button_->autoRaise();
}

void TQelDBMemo::SetFlat(bool value) {
    if (button_)
        button_->setAutoRaise(value);
}

QIcon TQelDBMemo::Glyph() const {
    return button_ ? button_->icon() : QIcon();
}

void TQelDBMemo::SetGlyph(const QIcon& value) {
    if (button_)
        button_->setIcon(value);
}

QStringList TQelDBMemo::LabelCaptionsTexto() const {
    QStringList out;
    for (int i = 0; i < labelCaptions_.Count(); ++i)
        out << labelCaptions_[i];
    return out;
}

void TQelDBMemo::SetLabelCaptionsTexto(const QStringList& lineas) {
    TStringList l;
    for (const QString& s : lineas)
        l.Add(s);
    SetLabelCaptions(l);
}

void TQelDBMemo::SetButtonWidth(int value) {
    buttonWidth_ = qMax(0, value);
    ColocarBoton();
}

void TQelDBMemo::SetLabelCaptions(const TStringList& captions) {
    labelCaptions_.Assign(captions);
}

QIcon TQelDBMemo::GetGlyphDefecto() const {
    return QIcon();
}

// The widget is editable only while its link edits: every change of the text starts with
// the record going into edit state.
void TQelDBMemo::AplicarSoloLectura() {
    const bool soloLectura = readOnly_ || !dataLink_->Editing();
    if (soloLectura == isReadOnly())
        return;
    // setReadOnly sets the interaction flags itself, so the keyboard selection flag has to be
    // added after it.
    setReadOnly(soloLectura);
    // A read-only memo still lets the keys move the caret and select.
    if (soloLectura)
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

QString TQelDBMemo::Texto() const {
    // Joins the blocks with the line end of the text last shown, so "a\r\nb" comes back as it was,
    // although the document keeps no returns. Unlike toPlainText, block text also keeps no-break
    // spaces.
    QStringList lineas;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        lineas << b.text();
    return lineas.join(crlf_ ? QStringLiteral("\r\n") : QStringLiteral("\n"));
}

void TQelDBMemo::PonerTexto(const QString& texto) {
    // setPlainText emits textChanged before it returns; the flag makes TextoCambiado ignore it and
    // is put back on any way out.
    const QScopedValueRollback<bool> fin(mostrando_, true);
    // Must be set before the comparison, because Texto() builds its line ends from it. Equal text
    // is not set again, which would lose the caret, the selection and the undo history.
    crlf_ = texto.contains(QStringLiteral("\r\n"));
    if (Texto() != texto)
        setPlainText(SinRetornos(texto));
}

// ---- the field -------------------------------------------------------------------------------

void TQelDBMemo::DataChange() {
    TField* field = dataLink_->Field();
    if (!field) {
        PonerTexto(QString());
        cargado_ = false;
        SetMaxLength(0);
        return;
    }
    if (field->IsBlob()) {
        // A blob is loaded when shown automatically, or when the user had already loaded it and is
        // editing; otherwise a data change in mid-edit would put the placeholder over the text.
        if (autoDisplay_ || (dataLink_->Editing() && cargado_)) {
            // CargarMemo returns at once while this is true, so it is cleared to force a fresh
            // read.
            cargado_ = false;
            CargarMemo();
        } else {
            // The placeholder is the field's label in brackets, such as "(Notas)". With cargado_
            // false, UpdateData cannot write it into the field.
            PonerTexto(QStringLiteral("(%1)").arg(field->DisplayLabel()));
            cargado_ = false;
        }
    } else {
        // With the focus on a field that can be modified the memo shows the text to edit,
        // otherwise the display text.
        PonerTexto(hasFocus() && dataLink_->CanModify() ? field->Text() : field->DisplayText());
        cargado_ = true;
    }
    // The field's size fills in only a missing limit; one already set stays.
    if (EsCadena(field) && maxLength_ == 0)
        SetMaxLength(field->Size());
    ActualizarLabels();
}

void TQelDBMemo::CargarMemo() {
    TField* field = dataLink_->Field();
    if (cargado_ || !field || !field->IsBlob())
        return;
    PonerTexto(field->AsString());
    cargado_ = true;
}

void TQelDBMemo::UpdateData() {
    TField* field = dataLink_->Field();
    // Placeholder text and fields that cannot be modified are never written back.
    if (cargado_ && field && dataLink_->CanModify())
        field->SetText(Texto());
    ActualizarLabels();
}

void TQelDBMemo::EditingChange() {
    AplicarSoloLectura();
}

void TQelDBMemo::ActiveChange() {
    // The old limit is dropped first, so that a field whose size has changed can give its new one.
    RestaurarMaxLength();
    if (TField* field = dataLink_->Field(); field && EsCadena(field) && maxLength_ == 0)
        SetMaxLength(field->Size());
    CargarCaptions();
    AplicarSoloLectura();
}

// A limit taken from the field's size goes back to 0, so that the next field gives its own.
void TQelDBMemo::RestaurarMaxLength() {
    if (maxLength_ <= 0)
        return;
    // A limit counts as taken from the field when it equals the field's size: with size 40, a
    // limit of 40 goes back to 0 and one of 25 stays. A limit set by hand to exactly 40 is cleared
    // too.
    TDataSet* ds = dataLink_->DataSet();
    TField* f = ds ? ds->FindField(dataLink_->FieldName()) : nullptr;
    if (f && (f->DataType() == ftString || f->DataType() == ftWideString) &&
        f->Size() == maxLength_)
        SetMaxLength(0);
}

void TQelDBMemo::CargarCaptions() {
    static const QRegularExpression desc(QStringLiteral("^DESC\\d+$"));
    // A bare "DESC1" line becomes "DESC1=", a name with an empty value, so that SetValues below
    // can fill it by name.
    for (int i = 0; i < labelCaptions_.Count(); ++i)
        if (desc.match(labelCaptions_.Strings(i)).hasMatch())
            labelCaptions_.SetStrings(i, labelCaptions_.Strings(i) + QLatin1Char('='));
    // Descriptions come only from an active TIBCustomDataSet with a dictionary; for other datasets
    // just the field's name caption is brought up to date.
    auto* ib = qobject_cast<TIBCustomDataSet*>(dataLink_->DataSet());
    TDicInterno* dic = dataLink_->Active() && ib ? ib->DicInterno() : nullptr;
    if (dic && !dataLink_->FieldName().isEmpty()) {
        if (TCampo* campo = dic->FindCampo(dataLink_->FieldName())) {
            const QStringList lineas =
                campo->Descripcion.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
            // Each description line becomes a caption, numbered by its position from 1.
            // "Observaciones", "AVISO=Urgente", "Fin" give DESC1=Observaciones, AVISO=Urgente and
            // DESC3=Fin: the named line uses up number 2.
            for (int n = 1; n <= lineas.size(); ++n) {
                const QString& linea = lineas[n - 1];
                const int igual = linea.indexOf(QLatin1Char('='));
                // A name must stand before the "=" and hold no space. "=x" and "Ver nota=2" are
                // therefore plain lines, stored whole under their DESC number.
                const QString nombre = igual > 0 ? linea.left(igual) : QString();
                if (!nombre.isEmpty() && !nombre.contains(QLatin1Char(' ')))
                    labelCaptions_.SetValues(nombre, linea.mid(igual + 1));
                else
                    labelCaptions_.SetValues(QStringLiteral("DESC") + QString::number(n), linea);
            }
        }
    }
    ActualizarCaptionCampo();
    ActualizarLabels();
}

void TQelDBMemo::ActualizarCaptionCampo() {
    TField* field = dataLink_->Field();
    const QString nombre = field ? field->DisplayLabel() : dataLink_->FieldName();
    // Written only when it differs, since a change of the captions refreshes the labels through
    // OnChange.
    if (labelCaptions_.Values(QStringLiteral("FieldName")) != nombre)
        labelCaptions_.SetValues(QStringLiteral("FieldName"), nombre);
}

void TQelDBMemo::ActualizarLabels() {
    for (int i = 0; i < qelLabels_.Count(); ++i)
        if (TQelLabel* l = qelLabels_.Items(i))
            l->Actualizar();
}

void TQelDBMemo::EditingDone() {
    // Text being edited goes to the field; in any other state Reset drops what the memo shows in
    // favour of the field's value.
    if (dataLink_->CanModify() && dataLink_->Editing())
        dataLink_->UpdateRecord();
    else
        dataLink_->Reset();
}

void TQelDBMemo::PostAlSalir() {
    // Posting is a step of its own: losing the focus only runs EditingDone and does not come here.
    TField* field = dataLink_->Field();
    if (field && dataLink_->Active() && field->DataSet()->Active())
        PostearCampo(field, this);
}

void TQelDBMemo::TextoCambiado() {
    if (!mostrando_)
        dataLink_->Modified();
}

// ---- lookup button ---------------------------------------------------------------------------

bool TQelDBMemo::NecesitaBoton() {
    if (!isVisible() || (buttonOnlyWhenFocused_ && !hasFocus()))
        return false;
    // tieneOjear_ caches the main window's answer: -1 not asked yet, 0 no lookup, above 0 a
    // lookup. focusInEvent sets it to -1, so the question is put again for each visit, and no main
    // window counts as no lookup.
    if (tieneOjear_ == -1)
        tieneOjear_ = MainWindowIntf() ? int(SendMessageToMain(UWM_TIENEOJEAR, this, 0)) : 0;
    return tieneOjear_ > 0;
}

bool TQelDBMemo::BotonHabilitado() const {
    return !SoloLecturaEfectivo() && isEnabled();
}

void TQelDBMemo::ColocarBoton() {
    if (!button_)
        return;
    // The memo may have been moved to another parent, and the coordinates below are only right
    // inside the same one.
    if (button_->parentWidget() != parentWidget())
        button_->setParent(parentWidget());
    // With the memo at x 10, 200 wide, and a button 20 wide, the button goes to 210, or to -10 in
    // a right-to-left layout. this->x() is needed because the local x already hides the method
    // here.
    const int x = isRightToLeft() ? this->x() - buttonWidth_ : this->x() + width();
    button_->setGeometry(x, y(), buttonWidth_, height());
}

void TQelDBMemo::ActualizarBoton() {
    if (!button_)
        return;
    // Without a parent the button would show as a window of its own.
    const bool ver = parentWidget() && NecesitaBoton();
    // Placing may change the button's parent, which hides it, so visibility is set last.
    ColocarBoton();
    button_->setEnabled(BotonHabilitado());
    button_->setVisible(ver);
}

void TQelDBMemo::ButtonClick() {
    if (SoloLecturaEfectivo())
        return;
    // A handler replaces the main window's lookup altogether. The last argument 0 marks the
    // button; the space key sends 1.
    if (OnButtonClick)
        OnButtonClick(this);
    else if (MainWindowIntf())
        SendMessageToMain(UWM_OJEAR, this, 0);
}

// ---- focus -----------------------------------------------------------------------------------

void TQelDBMemo::focusInEvent(QFocusEvent* e) {
    // Forgets the last answer before ActualizarBoton, which then asks the main window again for
    // the current state.
    tieneOjear_ = -1;
    ActualizarBoton();
    QPlainTextEdit::focusInEvent(e);
    TField* field = dataLink_->Field();
    if (!field)
        return;
    if (HasProperty(field, "HelpContext"))
        setProperty("HelpContext", field->property("HelpContext"));
    Proteger();
    // Applied on every focus, because Desproteger may have made the memo writable when the focus
    // was last lost.
    if (soloLecturaPrincipal_)
        SetReadOnly(true);
}

void TQelDBMemo::Proteger() {
    // A memo that is already read-only is left alone, so protegido_ marks only a lock set here and
    // Desproteger cannot open one set elsewhere.
    if (readOnly_ || !ProtegidoNoNulo(dataLink_->Field()))
        return;
    protegido_ = true;
    SetReadOnly(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Base,
                 QApplication::palette(this).color(QPalette::Inactive, QPalette::Mid));
    setPalette(pal);
}

void TQelDBMemo::Desproteger() {
    if (!protegido_)
        return;
    protegido_ = false;
    // A default palette sets no colour of its own, so the memo takes the inherited ones again.
    setPalette(QPalette());
    SetReadOnly(false);
}

void TQelDBMemo::focusOutEvent(QFocusEvent* e) {
    Desproteger();
    // Zero and not -1: ActualizarBoton then hides the button without asking the main window
    // anything.
    tieneOjear_ = 0;
    ActualizarBoton();
    QPlainTextEdit::focusOutEvent(e);
    if (destruyendo_)
        return;
    try {
        EditingDone();
    } catch (...) {
        // Raising inside a focus change would leave Qt between two widgets: the error is
        // reported once the change is over.
        QTimer::singleShot(0, qApp, [error = std::current_exception()] {
            TQelApplication::HandleException(error);
        });
    }
}

// ---- keys ------------------------------------------------------------------------------------

bool TQelDBMemo::EntrarEnEdicion() {
    // The field is asked first, so one that cannot be edited does not put the record into edit.
    // AplicarSoloLectura then opens the widget at once, and the answer is whether it really
    // accepts text.
    if (!CampoEditable(dataLink_->Field()) || !dataLink_->Edit())
        return false;
    AplicarSoloLectura();
    return !isReadOnly();
}

int TQelDBMemo::Sitio() const {
    // Characters that may still be inserted, -1 without a limit. Selected text counts as free
    // because inserting replaces it: limit 10, 8 characters, 3 selected leave 10 - (8 - 3) = 5.
    if (maxLength_ <= 0)
        return -1;
    const QTextCursor c = textCursor();
    // characterCount() includes the document's closing paragraph separator. A line break counts as
    // one here, even when Texto() writes it as two.
    const int longitud = document()->characterCount() - 1;
    return qMax(0, maxLength_ - (longitud - (c.selectionEnd() - c.selectionStart())));
}

void TQelDBMemo::Insertar(QString t) {
    if (isReadOnly())
        return;
    // Line ends and case come before measuring, since both can change the length: "ß" in upper
    // case is "SS".
    t = SinRetornos(t);
    if (charCase_ == ecUpperCase)
        t = t.toUpper();
    else if (charCase_ == ecLowerCase)
        t = t.toLower();
    const int sitio = Sitio();
    if (sitio >= 0 && t.size() > sitio) {
        // Cutting may split a character stored as a surrogate pair; the half left at the end is
        // dropped as well.
        t.truncate(sitio);
        if (!t.isEmpty() && t.back().isHighSurrogate())
            t.chop(1);
    }
    if (!t.isEmpty())
        insertPlainText(t);
}

void TQelDBMemo::keyPressEvent(QKeyEvent* e) {
    TField* field = dataLink_->Field();
    if (!field) {
        QPlainTextEdit::keyPressEvent(e);
        return;
    }
    const Qt::KeyboardModifiers mods =
        e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    TDataSet* ds = dataLink_->DataSet();
    const QTextCursor cursor = textCursor();
    const int len = document()->characterCount() - 1;
    const bool todo = len > 0 && cursor.selectionStart() == 0 && cursor.selectionEnd() == len;
    switch (e->key()) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        // The record moves: paging the new text as well would lose the selection.
        const bool siguiente = e->key() == Qt::Key_PageDown;
        // Ctrl with a page key turns the tab holding the memo, stopping at the first and last
        // page. The key is used up even when there is no tab to turn.
        if (mods == Qt::ControlModifier) {
            QWidget* padre = parentWidget();
            if (QTabWidget* pc = PageControlDe(padre)) {
                const int i = pc->currentIndex() + (siguiente ? 1 : -1);
                if (i >= 0 && i < pc->count())
                    pc->setCurrentIndex(i);
            }
            return;
        }
        if (MoverRegistro(ds, siguiente)) {
            selectAll();
            setFocus();
        }
        return;
    }
    case Qt::Key_Escape:
        // While the dataset is being edited Escape only brings back the field's text; the form
        // closes only when there is no edit. The test against this keeps a memo that is its own
        // form from closing itself.
        if (EnEdicion(ds)) {
            dataLink_->Reset();
            selectAll();
        } else if (auto* form = qobject_cast<QWidget*>(GetFormDe(this)); form && form != this) {
            form->close();
        }
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (mods == Qt::NoModifier && !wantReturns_) {
            FocoSiguiente(this);
            return;
        }
        // On a blob not yet loaded, Enter loads the text instead of adding a line to the
        // placeholder.
        if (!cargado_) {
            CargarMemo();
            return;
        }
        // A line break of its own (the widget's Shift+Enter would put a line separator inside
        // the paragraph).
        if (EntrarEnEdicion())
            Insertar(QStringLiteral("\n"));
        return;
    case Qt::Key_Right:
        // The arrow leaves the memo when the caret is at the end or everything is selected. If the
        // focus does not move, the break lets the widget handle the key as usual.
        if ((todo || cursor.position() >= len) && mods == Qt::NoModifier && FocoDerecha(this))
            return;
        break;
    case Qt::Key_Left:
        if ((todo || cursor.position() == 0) && mods == Qt::NoModifier && FocoIzquierda(this))
            return;
        break;
    case Qt::Key_F2:
        // F2 first takes the caret to the end, and selects everything when it is already there.
        if (cursor.position() < len) {
            QTextCursor c = cursor;
            c.movePosition(QTextCursor::End);
            setTextCursor(c);
        } else {
            selectAll();
        }
        return;
    case Qt::Key_F3:
        // The event stays accepted, so F3 ends here and does not go on to the parent.
        return;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        if (!cargado_ || !EntrarEnEdicion())
            return;
        QPlainTextEdit::keyPressEvent(e);
        return;
    default:
        break;
    }
    // Caught before the widget sees them: it would refuse both while read-only, whereas Pegar and
    // Cortar enter edit first.
    if (e->matches(QKeySequence::Paste) || e->matches(QKeySequence::Cut)) {
        if (e->matches(QKeySequence::Paste))
            Pegar();
        else
            Cortar();
        return;
    }
    const QString t = e->text();
    if (t.isEmpty()) {
        QPlainTextEdit::keyPressEvent(e);
        return;
    }
    const ushort code = t.at(0).unicode();
    // When the answer was 2, a space typed into an empty or fully selected memo opens the lookup
    // instead of being inserted.
    if (code == ' ' && tieneOjear_ == 2 && (len == 0 || todo)) {
        selectAll();
        SendMessageToMain(UWM_OJEAR, this, 1);
        return;
    }
    const bool caracter = code >= 32 && code != 127;
    // ASCII codes that Ctrl combinations give as text, such as 22 for Ctrl+V, 24 for Ctrl+X and 26
    // for Ctrl+Z. They may change the text and so need edit state; others, like 3 for Ctrl+C, go
    // to the widget without it.
    const bool control =
        code == 8 || code == 9 || code == 10 || code == 22 || code == 24 || code == 26;
    if (!caracter && !control) {
        QPlainTextEdit::keyPressEvent(e);
        return;
    }
    // EntrarEnEdicion comes last because it changes the record's state: a character the field
    // rejects must not start an edit.
    if (!cargado_ || (caracter && !CampoAceptaCaracter(field, t.at(0))) || !EntrarEnEdicion())
        return;
    // Insertar applies the case and the length limit, which the widget's own key handling does not
    // know.
    if (caracter && !(mods & (Qt::ControlModifier | Qt::AltModifier)))
        Insertar(t);
    else
        QPlainTextEdit::keyPressEvent(e);
}

void TQelDBMemo::inputMethodEvent(QInputMethodEvent* e) {
    // A composition still in progress commits nothing, so it does not put the record into edit.
    if (e->commitString().isEmpty()) {
        QPlainTextEdit::inputMethodEvent(e);
        return;
    }
    if (!cargado_ || !EntrarEnEdicion())
        return;
    const int sitio = Sitio();
    if (sitio >= 0 && e->commitString().size() > sitio) {
        // The event is rebuilt with the commit cut to the room left; with none left it still ends
        // the composition, inserting nothing.
        QInputMethodEvent recortado(e->preeditString(), e->attributes());
        recortado.setCommitString(e->commitString().left(sitio), e->replacementStart(),
                                  e->replacementLength());
        QPlainTextEdit::inputMethodEvent(&recortado);
        return;
    }
    QPlainTextEdit::inputMethodEvent(e);
}

bool TQelDBMemo::canInsertFromMimeData(const QMimeData* source) const {
    return source->hasText();
}

void TQelDBMemo::insertFromMimeData(const QMimeData* source) {
    // The widget's paste() arrives here, so pasted text gets the same case, line-end and length
    // rules as typed text.
    if (source->hasText())
        Insertar(source->text());
}

// ---- cut, paste, clear and drops -------------------------------------------------------------

bool TQelDBMemo::PrepararCambio() {
    // The gate for cut, paste, clear and drop. The tests that change nothing run first, and the
    // edit is attempted only if they pass.
    if (!dataLink_->CanModify() || !cargado_ || !EntrarEnEdicion())
        return false;
    dataLink_->Modified();
    return true;
}

void TQelDBMemo::Cortar() {
    if (PrepararCambio())
        cut();
}

void TQelDBMemo::Pegar() {
    if (PrepararCambio())
        paste();
}

void TQelDBMemo::Borrar() {
    if (!PrepararCambio())
        return;
    // textCursor() returns a copy, so the cursor is set back after the removal. Unlike Cortar,
    // this leaves the clipboard alone.
    QTextCursor c = textCursor();
    c.removeSelectedText();
    setTextCursor(c);
}

QMenu* TQelDBMemo::CrearMenuContexto() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("MenuContexto"));
    const bool seleccion = textCursor().hasSelection();
    // Tests readOnly_ and not isReadOnly(): the widget is also read-only while the record is
    // merely not in edit, and the actions take care of that themselves.
    const bool editable =
        dataLink_->CanModify() && cargado_ && CampoEditable(dataLink_->Field()) && !readOnly_;
    auto accion = [&](const QString& texto, bool activa, auto&& hacer) {
        QAction* a = menu->addAction(texto);
        a->setEnabled(activa);
        connect(a, &QAction::triggered, this, hacer);
    };
    accion(QStringLiteral("Cortar"), editable && seleccion, [this] { Cortar(); });
    accion(QStringLiteral("Copiar"), seleccion, [this] { copy(); });
    const QMimeData* portapapeles = QApplication::clipboard()->mimeData();
    accion(QStringLiteral("Pegar"), editable && portapapeles && canInsertFromMimeData(portapapeles),
           [this] { Pegar(); });
    accion(QStringLiteral("Borrar"), editable && seleccion, [this] { Borrar(); });
    menu->addSeparator();
    accion(QStringLiteral("Seleccionar todo"), !document()->isEmpty(), [this] { selectAll(); });
    return menu;
}

void TQelDBMemo::contextMenuEvent(QContextMenuEvent* e) {
    QMenu* menu = CrearMenuContexto();
    // popup() returns at once, so the menu has to delete itself; otherwise one would pile up under
    // the memo for each right click.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

bool TQelDBMemo::AceptaSoltar(const QMimeData* datos) const {
    // Only answers whether a drop could be taken. It runs while the mouse is still dragging, so it
    // must not put the record into edit.
    return datos && datos->hasText() && dataLink_->CanModify() && cargado_ && !readOnly_ &&
           CampoEditable(dataLink_->Field());
}

void TQelDBMemo::dragEnterEvent(QDragEnterEvent* e) {
    if (!isReadOnly()) {
        QPlainTextEdit::dragEnterEvent(e);
        return;
    }
    // A memo read-only only because its record is not in edit takes a drop all the same.
    if (AceptaSoltar(e->mimeData()))
        e->acceptProposedAction();
    else
        e->ignore();
}

void TQelDBMemo::dragMoveEvent(QDragMoveEvent* e) {
    if (!isReadOnly()) {
        QPlainTextEdit::dragMoveEvent(e);
        return;
    }
    if (AceptaSoltar(e->mimeData()))
        e->acceptProposedAction();
    else
        e->ignore();
}

void TQelDBMemo::dropEvent(QDropEvent* e) {
    // PrepararCambio runs only for an acceptable drop, so a refused one leaves the record's state
    // alone.
    if (!AceptaSoltar(e->mimeData()) || !PrepararCambio()) {
        e->ignore();
        return;
    }
    // The caret where the text is dropped, then the memo's own insertion with its limits.
    setTextCursor(cursorForPosition(e->position().toPoint()));
    // The caret just set has no selection, so the whole existing text counts against the limit.
    Insertar(e->mimeData()->text());
    e->acceptProposedAction();
}

// ---- placement -------------------------------------------------------------------------------

void TQelDBMemo::changeEvent(QEvent* e) {
    QPlainTextEdit::changeEvent(e);
    // As a sibling, the button follows neither the memo's parent nor its enabled state or
    // direction by itself.
    switch (e->type()) {
    case QEvent::ParentChange:
        ColocarBoton();
        ActualizarLabels();
        break;
    case QEvent::EnabledChange:
        if (button_)
            button_->setEnabled(BotonHabilitado());
        break;
    case QEvent::LayoutDirectionChange:
        ColocarBoton();
        break;
    default:
        break;
    }
}

void TQelDBMemo::moveEvent(QMoveEvent* e) {
    QPlainTextEdit::moveEvent(e);
    ColocarBoton();
    ActualizarLabels();
}

void TQelDBMemo::resizeEvent(QResizeEvent* e) {
    QPlainTextEdit::resizeEvent(e);
    ColocarBoton();
}

void TQelDBMemo::showEvent(QShowEvent* e) {
    QPlainTextEdit::showEvent(e);
    // Asked once, at the first show that finds a main window; without one the flag stays false and
    // a later show tries again. A negative answer means read-only, and focusInEvent applies it.
    if (!preguntadoSoloLectura_ && MainWindowIntf()) {
        preguntadoSoloLectura_ = true;
        soloLecturaPrincipal_ = SendMessageToMain(UWM_SOLOLECTURA, this, 0) < 0;
    }
    ActualizarBoton();
    ActualizarLabels();
}

void TQelDBMemo::hideEvent(QHideEvent* e) {
    QPlainTextEdit::hideEvent(e);
    // Hiding the memo does not hide a sibling, so the button is hidden here.
    if (button_)
        button_->hide();
}
