/*
 * Lists the program's windows by title and activates the one the user accepts. Opening the
 * dialog's data gathers framework forms and visible foreign windows, sorts them and writes them as
 * rows of the memory table, which the grid shows through DSCab. SeleccionarVentana takes the
 * hidden name from the current row, destroys the dialog and then looks the window up again by that
 * name. No window pointer is kept across the modal loop, so a window closed in the meantime is
 * simply not found.
 */
#include "framework_ui/dialogs/dlgselventana.h"

#include "datasets/qeldatasource.h"
#include "datasets/qelmemorytable.h"
#include "framework_ui/controls/qelcamposwin.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "platform/db/fields.h"

#include <QHeaderView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

namespace {

const QString kTitulo = QStringLiteral("VENTANA_TITULO");
const QString kNombre = QStringLiteral("VENTANA_NOMBRE");

// The hidden name of a window in the list; a window without a name is told apart by its address.
QString NombreVentana(const QWidget* w) {
    // An unnamed window at address 0x1a2b becomes "@1a2b". The same function builds the row and
    // does the later comparison, so both sides must keep using it.
    return w->objectName().isEmpty() ? QStringLiteral("@") + QString::number(quintptr(w), 16)
                                     : w->objectName();
}

// The program's windows that are no framework form and that the user has before him: the
// hidden ones are Qt's own parts (a maximized sub-window's buttons taken off the menu bar, a
// chooser kept for later), which showing would scatter over the main window.
QList<QWidget*> VentanasAjenasAbiertas() {
    QList<QWidget*> out;
    for (QWidget* w : VentanasAjenas())
        if (w->isVisible())
            out << w;
    return out;
}

} // namespace

TDlgSelVentana::TDlgSelVentana(QObject* owner) : TDlgInput(owner) {
    setObjectName(QStringLiteral("DlgSelVentana"));
    setWindowTitle(QStringLiteral("Seleccionar ventana"));
    SetTitulo(windowTitle());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    MemoMsg->hide();
    MTCab->FieldDefs()
        .Add(kTitulo, ftString, 254)
        ->CreateField(MTCab)
        ->SetDisplayLabel(QStringLiteral("Título"));
    MTCab->FieldDefs().Add(kNombre, ftString, 254)->CreateField(MTCab)->SetVisible(false);
    QelDBGrid1 = new TQelDBGrid(PanelCenter);
    QelDBGrid1->setObjectName(QStringLiteral("QelDBGrid1"));
    QelDBGrid1->SetOptions((QelDBGrid1->Options() | dgRowSelect | dgAlwaysShowSelection) &
                           ~dgEditing);
    QelDBGrid1->SetReadOnly(true);
    QelDBGrid1->horizontalHeader()->setStretchLastSection(true);
    QelDBGrid1->SetDataSource(DSCab);
    QelDBGrid1->OnDblClick = [this](TQelDBGrid*) { QelDBGrid1DblClick(); };
    if (auto* lay = qobject_cast<QVBoxLayout*>(PanelCenter->layout()))
        lay->insertWidget(0, QelDBGrid1, 1);
}

void TDlgSelVentana::DoAbrirDatasets() {
    // FormAbrirDatasets is not virtual in the base class; this override is what makes the
    // inherited opening code reach the version that fills the list.
    FormAbrirDatasets();
}

void TDlgSelVentana::FormAbrirDatasets() {
    // The table has to be open before rows can be appended, and it opens because the constructor
    // has already given it fields.
    TDlgInput::FormAbrirDatasets();
    struct Fila {
        QString titulo, nombre;
    };
    std::vector<Fila> filas;
    for (TQelFormBase* f : TQelFormBase::Formularios())
        if (f->objectName() != objectName())
            filas.push_back({f->windowTitle(), f->objectName()});
    for (QWidget* w : VentanasAjenasAbiertas())
        filas.push_back({w->windowTitle(), NombreVentana(w)});
    // The sort is stable, so among equal titles framework forms stay ahead of foreign windows and
    // each group keeps its order.
    std::stable_sort(filas.begin(), filas.end(), [](const Fila& a, const Fila& b) {
        return QString::compare(a.titulo, b.titulo, Qt::CaseInsensitive) < 0;
    });
    // The grid does not follow the table while the rows go in; it catches up once, at the first
    // row.
    MTCab->DisableControls();
    for (const Fila& fila : filas) {
        MTCab->Append();
        MTCab->FieldByName(kTitulo)->SetAsString(fila.titulo);
        MTCab->FieldByName(kNombre)->SetAsString(fila.nombre);
        MTCab->Post();
    }
    MTCab->First();
    MTCab->EnableControls();
    QelDBGrid1->setFocus();
}

void TDlgSelVentana::QelDBGrid1DblClick() {
    Aceptar();
}

QWidget* SeleccionarVentana(QWidget* principal) {
    auto dlg = std::make_unique<TDlgSelVentana>(principal);
    QPointer<TDlgSelVentana> vivo(dlg.get());
    QString nombre;
    try {
        dlg->AfterConstruction();
        const int resultado = dlg->ShowModal();
        // The name stays empty if the dialog was cancelled, destroyed while running or had no
        // rows, and the function then answers null.
        if (vivo && resultado == mrOk && dlg->MTCab->Active() && !dlg->MTCab->IsEmpty())
            nombre = dlg->MTCab->FieldByName(kNombre)->AsString();
    } catch (...) {
        // A dialog already destroyed must not be deleted again by its unique_ptr during unwinding.
        if (!vivo)
            (void)dlg.release();
        throw;
    }
    // Closing frees the dialog later; it goes now.
    if (!vivo)
        (void)dlg.release();
    dlg.reset();
    if (nombre.isEmpty())
        return nullptr;
    for (TQelFormBase* f : TQelFormBase::Formularios()) {
        if (f->objectName() != nombre)
            continue;
        QWidget* v = f->Ventana();
        // A form inside an MDI area is activated through the area first; raising the widget alone
        // would not make it the area's active sub-window.
        if (auto* sub = qobject_cast<QMdiSubWindow*>(v); sub && sub->mdiArea())
            sub->mdiArea()->setActiveSubWindow(sub);
        v->show();
        v->raise();
        v->activateWindow();
        return f;
    }
    // Foreign windows are collected afresh, so one hidden since the list was shown is no longer a
    // match.
    for (QWidget* w : VentanasAjenasAbiertas())
        if (NombreVentana(w) == nombre) {
            w->show();
            w->raise();
            w->activateWindow();
            return w;
        }
    return nullptr;
}
