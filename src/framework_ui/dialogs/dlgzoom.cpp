/*
 * Shows one record as a vertical list, one row per field, in a read-only grid over a memory table.
 * The constructor builds the chain of table, data source and grid; MostrarZoom works out a title,
 * copies the fields into the table as text and runs the dialog modally. The rows are copies, so
 * the dialog never writes to the dataset it was given. The dialog may be destroyed while it runs,
 * so both ways out of MostrarZoom settle who frees it.
 */
#include "framework_ui/dialogs/dlgzoom.h"

#include "datasets/qeldatasource.h"
#include "datasets/qelmemorytable.h"
#include "dbutils/select/qeldssql.h"
#include "fbaccess/ibcustomdataset.h"
#include "framework_ui/controls/qelcamposwin.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/controls/qelvoutilswin.h"
#include "platform/db/fields.h"

#include <QHeaderView>
#include <QPointer>
#include <QVBoxLayout>
#include <memory>

TDlgZoom::TDlgZoom(QObject* owner) : TDlgBase(owner) {
    setObjectName(QStringLiteral("DlgZoom"));
    setWindowTitle(QStringLiteral("Zoom"));
    SetTitulo(windowTitle());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMaximizeButtonHint);
    resize(620, 420);
    PanelTop->hide();
    PanelLeft->hide();
    PanelRight->hide();
    Lista = new TQelMemoryTable(this);
    Lista->setObjectName(QStringLiteral("Lista"));
    struct Col {
        const char* nombre;
        const char* etiqueta;
        int size;
        int ancho;
    };
    // The first number is the field's size in characters, the second its display width in the
    // grid. The size of ContCampo goes together with the cut to 120 in MostrarZoom; change both or
    // neither.
    for (const Col& c : {Col{"NomCampo", "Nombre", 60, 20}, Col{"ContCampo", "Valor", 120, 30},
                         Col{"NomInt", "Nombre interno", 60, 20}}) {
        TField* f = Lista->FieldDefs()
                        .Add(QString::fromLatin1(c.nombre), ftString, c.size)
                        ->CreateField(Lista);
        f->SetDisplayLabel(QString::fromUtf8(c.etiqueta));
        f->SetDisplayWidth(c.ancho);
    }
    DS = new TQelDataSource(this);
    DS->setObjectName(QStringLiteral("DS"));
    DS->SetDataSet(Lista);
    QelDBGrid1 = new TQelDBGrid(PanelCenter);
    QelDBGrid1->setObjectName(QStringLiteral("QelDBGrid1"));
    QelDBGrid1->SetReadOnly(true);
    QelDBGrid1->SetOptionsRx(rdgAllowSortTitle);
    for (TRxDBGridKeyStroke& k : QelDBGrid1->KeyStrokes())
        k.Enabled = false;
    QelDBGrid1->horizontalHeader()->setStretchLastSection(true);
    // A centre panel with a layout of another kind gives null here, and the grid is then left out
    // of it.
    auto* lay = PanelCenter->layout() ? qobject_cast<QVBoxLayout*>(PanelCenter->layout())
                                      : new QVBoxLayout(PanelCenter);
    if (lay) {
        lay->setContentsMargins(0, 0, 0, 0);
        lay->addWidget(QelDBGrid1, 1);
    }
    QelDBGrid1->SetDataSource(DS);
}

TDlgZoom::~TDlgZoom() {
    // The grid is a child of the centre panel and the data source a child of the dialog; unlinking
    // them first makes the order in which they are destroyed irrelevant.
    QelDBGrid1->SetDataSource(nullptr);
}

void MostrarZoom(TDataSet* dataSet) {
    if (!dataSet)
        return;
    auto dlg = std::make_unique<TDlgZoom>(GetFormDe(dataSet));
    QPointer<TDlgZoom> vivo(dlg.get());
    // While the guard still points to the dialog nothing is released, and the unique_ptr deletes
    // it when the function ends.
    auto soltar = [&] {
        // Closing frees the dialog later; a dialog freed already is not freed twice.
        if (!vivo)
            (void)dlg.release();
    };
    try {
        QString titulo;
        const TStringList* lineas = nullptr;
        if (auto* q = qobject_cast<TIBQuery*>(dataSet))
            lineas = &q->SQL();
        else if (auto* d = qobject_cast<TIBDataSet*>(dataSet))
            lineas = &d->SelectSQL();
        if (lineas) {
            // The lines "select *" and "from T" become " select * from T". A statement without
            // lines leaves the title empty and falls back to Zoom.
            for (int i = 0; i < lineas->Count(); ++i)
                titulo += QStringLiteral(" ") + lineas->Strings(i);
        } else {
            GetDataSetTableName(dataSet, titulo);
        }
        if (titulo.isEmpty())
            titulo = QStringLiteral("Zoom");
        dlg->SetTitulo(titulo);
        dlg->setWindowTitle(titulo);
        dlg->AfterConstruction();
        TQelMemoryTable* l = dlg->Lista;
        if (!l->Active())
            l->Open();
        for (int i = 0; i < dataSet->FieldCount(); ++i) {
            TField* f = dataSet->Fields()[i];
            l->Insert();
            l->FieldByName(QStringLiteral("NomCampo"))->SetAsString(f->DisplayName());
            QString valor;
            // A field that cannot be turned into text gets an empty value, and the remaining
            // fields are still listed.
            try {
                valor = f->AsString();
            } catch (const std::exception&) {
            }
            // A text of 200 characters keeps its first 120, the size of the column.
            l->FieldByName(QStringLiteral("ContCampo"))->SetAsString(valor.left(120));
            l->FieldByName(QStringLiteral("NomInt"))->SetAsString(f->FieldName());
            l->Post();
        }
        l->First();
        dlg->ShowModal();
    } catch (...) {
        // This has to run before the rethrow, because unwinding destroys the unique_ptr.
        soltar();
        throw;
    }
    soltar();
}
