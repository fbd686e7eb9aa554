#include "framework_ui/dialogs/dlgselventana.h"

#include "datasets/qelmemorytable.h"
#include "framework_ui/controls/qelcamposwin.h"
#include "platform/db/fields.h"

#include <QHeaderView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {

const QString kTitulo = QStringLiteral("VENTANA_TITULO");
const QString kNombre = QStringLiteral("VENTANA_NOMBRE");

} // namespace

TDlgSelVentana::TDlgSelVentana(QObject* owner) : TDlgInput(owner) {
    setObjectName(QStringLiteral("DlgSelVentana"));
    setWindowTitle(QStringLiteral("Seleccionar ventana"));
    SetTitulo(windowTitle());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    MemoMsg->hide();
    QelDBGrid1 = new QTreeWidget(PanelCenter);
    QelDBGrid1->setObjectName(QStringLiteral("QelDBGrid1"));
    QelDBGrid1->setRootIsDecorated(false);
    QelDBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    QelDBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    QelDBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QelDBGrid1->setColumnCount(1);
    QelDBGrid1->header()->setStretchLastSection(true);
    if (auto* lay = qobject_cast<QVBoxLayout*>(PanelCenter->layout()))
        lay->insertWidget(0, QelDBGrid1, 1);
    connect(QelDBGrid1, &QTreeWidget::itemDoubleClicked, this, [this] { QelDBGrid1DblClick(); });
    connect(QelDBGrid1, &QTreeWidget::currentItemChanged, this, [this] {
        const int fila = QelDBGrid1->indexOfTopLevelItem(QelDBGrid1->currentItem());
        if (fila >= 0 && MTCab->Active() && MTCab->RecNo() != fila + 1)
            MTCab->SetRecNo(fila + 1);
    });
    MTCab->FieldDefs()
        .Add(kTitulo, ftString, 254)
        ->CreateField(MTCab)
        ->SetDisplayLabel(QStringLiteral("Título"));
    MTCab->FieldDefs().Add(kNombre, ftString, 254)->CreateField(MTCab)->SetVisible(false);
}

void TDlgSelVentana::DoAbrirDatasets() {
    FormAbrirDatasets();
}

void TDlgSelVentana::FormAbrirDatasets() {
    TDlgInput::FormAbrirDatasets();
    struct Fila {
        QString titulo, nombre;
    };
    std::vector<Fila> filas;
    for (TQelFormBase* f : TQelFormBase::Formularios())
        if (f->objectName() != objectName())
            filas.push_back({f->windowTitle(), f->objectName()});
    std::stable_sort(filas.begin(), filas.end(), [](const Fila& a, const Fila& b) {
        return QString::compare(a.titulo, b.titulo, Qt::CaseInsensitive) < 0;
    });
    for (const Fila& fila : filas) {
        MTCab->Append();
        MTCab->FieldByName(kTitulo)->SetAsString(fila.titulo);
        MTCab->FieldByName(kNombre)->SetAsString(fila.nombre);
        MTCab->Post();
    }
    MTCab->First();
    Listar();
}

void TDlgSelVentana::Listar() {
    QelDBGrid1->clear();
    QelDBGrid1->setHeaderLabels({MTCab->FieldByName(kTitulo)->DisplayLabel()});
    if (!MTCab->Active())
        return;
    const int actual = MTCab->RecNo();
    MTCab->First();
    while (!MTCab->Eof()) {
        new QTreeWidgetItem(QelDBGrid1, {MTCab->FieldByName(kTitulo)->AsString()});
        MTCab->Next();
    }
    if (actual > 0)
        MTCab->SetRecNo(actual);
    if (QelDBGrid1->topLevelItemCount() > 0)
        QelDBGrid1->setCurrentItem(QelDBGrid1->topLevelItem(qMax(0, actual - 1)));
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
        if (vivo && resultado == mrOk && dlg->MTCab->Active() && !dlg->MTCab->IsEmpty())
            nombre = dlg->MTCab->FieldByName(kNombre)->AsString();
    } catch (...) {
        if (!vivo)
            (void)dlg.release();
        throw;
    }
    // Closing frees the dialog later; it goes now.
    if (!vivo)
        (void)dlg.release();
    dlg.reset();
    for (TQelFormBase* f : TQelFormBase::Formularios()) {
        if (nombre.isEmpty() || f->objectName() != nombre)
            continue;
        QWidget* v = f->Ventana();
        if (auto* sub = qobject_cast<QMdiSubWindow*>(v); sub && sub->mdiArea())
            sub->mdiArea()->setActiveSubWindow(sub);
        v->show();
        v->raise();
        v->activateWindow();
        return f;
    }
    return nullptr;
}
