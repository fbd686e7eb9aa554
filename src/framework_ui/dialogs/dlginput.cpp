/*
 * Asks the user for a few values by way of an in-memory table with a single record. TDlgInput
 * supplies the panels, the table and its data source. QelInputBox turns a flat array into fields,
 * stores the initial values as the record, has edits created for them, fits the dialog to message
 * and edits, and reads the record back after the modal run. The order matters: fields exist before
 * the table opens, the record before the edits, and the widths before the message is measured.
 */
#include "framework_ui/dialogs/dlginput.h"

#include "datasets/qeldatasource.h"
#include "datasets/qelmemorytable.h"
#include "framework_ui/controls/qelcamposwin.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

TDlgInput::TDlgInput(QObject* owner) : TDlgBase(owner) {
    setObjectName(QStringLiteral("DlgInput"));
    setWindowTitle(QStringLiteral("Introducir datos"));
    SetTitulo(windowTitle());
    resize(459, height());
    PanelTop->setFixedHeight(47);
    auto* top = new QVBoxLayout(PanelTop);
    top->setContentsMargins(5, 5, 5, 5);
    LblMsg = new QLabel(PanelTop);
    LblMsg->setObjectName(QStringLiteral("LblMsg"));
    LblMsg->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    LblMsg->setWordWrap(true);
    top->addWidget(LblMsg);
    PanelTop->hide();
    PanelLeft->hide();
    PanelRight->hide();
    MemoMsg = new QPlainTextEdit(PanelCenter);
    MemoMsg->setObjectName(QStringLiteral("MemoMsg"));
    MemoMsg->setReadOnly(true);
    MemoMsg->setFocusPolicy(Qt::NoFocus);
    MemoMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Derived dialogs that do without the memo hide it, as TDlgFiltro does.
    MemoMsg->setFixedHeight(137);
    // The memo sits at the bottom of the centre panel whatever its height; the input controls
    // are placed above it by position, outside the layout.
    auto* centro = new QVBoxLayout(PanelCenter);
    centro->setContentsMargins(0, 0, 0, 0);
    centro->setSpacing(0);
    centro->addStretch(1);
    centro->addWidget(MemoMsg);
    // Table and data source are created empty and linked; whoever uses the dialog defines the
    // fields.
    MTCab = new TQelMemoryTable(this);
    MTCab->setObjectName(QStringLiteral("MTCab"));
    DSCab = new TQelDataSource(this);
    DSCab->setObjectName(QStringLiteral("DSCab"));
    DSCab->SetDataSet(MTCab);
}

// Runs after the destructors of derived dialogs, which may therefore still read their controls,
// and before QObject deletes the remaining children.
TDlgInput::~TDlgInput() {
    // The edits go before the data source they point to.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

void TDlgInput::FormAbrirDatasets() {
    // A dialog that defines no fields, such as TDlgFiltro, leaves the table closed.
    if (MTCab->FieldDefs().Count() > 0 || MTCab->FieldCount() > 0)
        MTCab->Open();
}

void TDlgInput::DoAbrirDatasets() {
    FormAbrirDatasets();
}

void TDlgInput::LblMsgResize() {
    if (!LblMsg->text().isEmpty()) {
        // The wrapped text's height at the label's width; a label's size hint is measured at a
        // width of its own choosing and would leave empty lines below the text.
        const int alto = LblMsg->heightForWidth(qMax(LblMsg->width(), PanelTop->width() - 10));
        // The 10 taken off the panel's width are its two margins of 5, and the 12 added here cover
        // them again with 2 to spare: a text 40 high gives a panel of 52. heightForWidth answers
        // -1 when the label has no such height, hence the size hint.
        PanelTop->setFixedHeight((alto > 0 ? alto : LblMsg->sizeHint().height()) + 12);
        PanelTop->show();
    } else {
        PanelTop->setFixedHeight(0);
        PanelTop->hide();
    }
}

namespace {

// The initial value's type picks the field type, and the size matters for the default case alone:
// 60 gives a string, 61 a memo. Null, empty and boolean values also end there.
TFieldType TipoDeValor(const Variant& v, int size) {
    switch (v.VarType()) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
        return ftInteger;
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDecimal:
        return ftFloat;
    case varDate:
        return ftDateTime;
    case varInt64:
    case varQWord:
        return ftLargeint;
    default:
        return size > 60 ? ftMemo : ftString;
    }
}

// Zero, a zero date and an empty text count as no value, so the field stays null and its edit
// starts blank. Booleans skip the numeric test, so false is not taken for a zero.
bool CuentaComoVacio(const Variant& v) {
    if (VarIsEmptyOrNull(v))
        return true;
    if (VarIsNumeric(v) && v.VarType() != varBoolean)
        return VarToFloat(v) == 0;
    if (v.VarType() == varDate)
        return v.AsDateTime() == 0;
    return VarToStr(v).isEmpty();
}

} // namespace

Variant QelInputBox(QObject* owner, const QString& caption, const QString& message,
                    const Variant& campos) {
    if (!VarIsArray(campos) || VarIsEmpty(campos))
        throw Exception(
            QStringLiteral("QelInputBox: El parámetro aCampos tiene que ser un VarArray."));
    if (VarArrayDimCount(campos) != 1)
        throw Exception(QStringLiteral(
            "QelInputBox: El parámetro aCampos tiene que ser un VarArray con dimensión 1."));
    const int low = VarArrayLowBound(campos, 1);
    // The lower bound need not be 0. Bounds 0 to 5 give 6 elements, which is two fields; an empty
    // array is refused below.
    const int count = VarArrayHighBound(campos, 1) - low + 1;
    if (count <= 0 || count % 3 != 0)
        throw Exception(QStringLiteral(
            "QelInputBox: El parámetro aCampos tiene que tener un múltiple de 3 de campos."));

    std::unique_ptr<TDlgInput> dlg(new TDlgInput(owner));
    QPointer<TDlgInput> vivo(dlg.get());
    // The owner may have destroyed the dialog during the modal run; the unique_ptr then gives it
    // up instead of deleting it again.
    auto soltar = [&] {
        if (!vivo)
            (void)dlg.release();
    };
    dlg->setWindowTitle(caption);
    dlg->SetTitulo(caption);
    dlg->MemoMsg->hide();
    if (!message.isEmpty()) {
        dlg->LblMsg->setText(message);
        dlg->PanelTop->show();
    }
    const int n = count / 3;
    std::vector<Variant> iniciales;
    for (int i = 0; i < n; ++i) {
        // Each field takes three elements: label, initial value and size. With low 0, the second
        // field reads elements 3, 4 and 5. A size that is no number counts as 0.
        const Variant etiqueta = campos.GetElement(low + 3 * i);
        const Variant inicial = campos.GetElement(low + 3 * i + 1);
        const int size = VarToIntDef(campos.GetElement(low + 3 * i + 2), 0);
        const TFieldType tipo = TipoDeValor(inicial, size);
        // Fields are named Campo_1, Campo_2 and so on, so equal labels do not clash. Only strings
        // carry a size.
        TFieldDef* def = dlg->MTCab->FieldDefs().Add(
            QStringLiteral("Campo_") + QString::number(i + 1), tipo, tipo == ftString ? size : 0);
        TField* field = def->CreateField(dlg->MTCab);
        field->SetDisplayLabel(VarToStr(etiqueta));
        // Kept until the record exists; a field cannot take a value before that.
        iniciales.push_back(inicial);
    }
    dlg->MTCab->Open();
    dlg->MTCab->Append();
    for (int i = 0; i < n; ++i)
        if (!CuentaComoVacio(iniciales[size_t(i)]))
            dlg->MTCab->Fields()[i]->SetAsVariant(iniciales[size_t(i)]);
    dlg->MTCab->Post();
    int anchoExtra = 0, altoExtra = 0;
    CrearCamposFromDataset(dlg->DSCab, dlg->PanelCenter, false, 1000, 240, anchoExtra, altoExtra);
    // The dialog only grows by what the edits need beyond its size; zero or less leaves it alone.
    if (altoExtra > 0)
        dlg->resize(dlg->width(), dlg->height() + altoExtra);
    if (anchoExtra > 0)
        dlg->resize(dlg->width() + anchoExtra, dlg->height());
    // The message is measured at the width the dialog gives it (the panels are laid out only
    // when it shows): the top panel spans the dialog, the label its inside.
    dlg->PanelTop->resize(dlg->width(), dlg->PanelTop->height());
    dlg->LblMsg->resize(dlg->width() - 10, dlg->LblMsg->height());
    // Uses the widths set just above and hides the top panel when there is no message.
    dlg->LblMsgResize();
    // The fields lie in the centre by position, outside its layout: the centre keeps their room
    // whatever height the message above takes, and the dialog grows to hold both.
    int alto = 0, ancho = 0, margen = -1;
    for (QWidget* w :
         dlg->PanelCenter->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w == dlg->MemoMsg || w->isHidden() || w->isWindow())
            continue;
        // QRect's bottom is the last row inside, so + 1 gives the height used. `margen` becomes
        // the smallest top, with -1 meaning none seen yet.
        alto = qMax(alto, w->geometry().bottom() + 1);
        ancho = qMax(ancho, w->geometry().right() + 1);
        margen = margen < 0 ? w->y() : qMin(margen, w->y());
    }
    // The top margin is repeated below and at the right. Edits 20 high at y 8 and 36 end at 56, so
    // the centre gets a minimum height of 64.
    if (alto > 0)
        dlg->PanelCenter->setMinimumSize(ancho + qMax(margen, 0), alto + qMax(margen, 0));
    const int resultado = dlg->ShowModal();
    Variant out;
    // `vivo` is tested first because the dialog must not be touched once destroyed.
    if (vivo && resultado != mrCancel && dlg->MTCab->Active() && !dlg->MTCab->IsEmpty()) {
        std::vector<Variant> valores;
        for (int i = 0; i < n; ++i) {
            TField* f = dlg->MTCab->Fields()[i];
            // A blank field gives Null, so the positions in the answer still match the fields
            // asked for.
            valores.push_back(f->IsNull() ? Variant::Null() : f->AsVariant());
        }
        out = VarArrayOf(valores);
    }
    soltar();
    // Still an empty Variant after a cancel or when the dialog was destroyed, which callers can
    // tell from an array of Nulls.
    return out;
}
