/*
 * Edits form definitions kept in four linked tables. The header lists the forms of the current
 * application, two datasets at line level hold the pages and the tables of the current form, and
 * the detail holds the fields of the current table. The constructor gives each dataset its
 * statements and builds the pages bound to them; PonerParams supplies the key values that tie a
 * dataset to its master row, and DoAbrirDataset creates the header's edit controls the first time
 * the header is open. The second line dataset, linTabla_, is added here beside the inherited ones
 * and is the master of the detail.
 */
#include "framework_ui/admin/formdesigner.h"

#include "datasets/qeldatasource.h"
#include "datasets/qelibdataset.h"
#include "framework_ui/controls/qelcamposwin.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/controls/qeldbmemo.h"
#include "framework_ui/modules/dm.h"
#include "platform/db/fields.h"

#include <QBoxLayout>
#include <QTabBar>
#include <QTabWidget>

namespace {

// Adds a page to a tab widget, which takes ownership of it. The layout made here is needed later:
// Rejilla and the memo code below add their controls through the page's layout().
QWidget* Pagina(QTabWidget* pc, const char* name, const QString& caption) {
    auto* p = new QWidget;
    p->setObjectName(QLatin1String(name));
    auto* l = new QVBoxLayout(p);
    l->setContentsMargins(0, 0, 0, 0);
    pc->addTab(p, caption);
    return p;
}

// The page must already have a layout, as those from Pagina do.
TQelDBGrid* Rejilla(QWidget* pagina, const char* name, TDataSource* source) {
    auto* g = new TQelDBGrid(pagina);
    g->setObjectName(QLatin1String(name));
    g->SetDataSource(source);
    pagina->layout()->addWidget(g);
    return g;
}

} // namespace

// Datasets and their sources are set up first and the visible pages after them, because the grid
// and the memos need dsLinTabla to exist when they are bound.
TFormDesigner::TFormDesigner(QObject* owner) : TFormCabLinDet(owner) {
    setObjectName(QStringLiteral("FormDesigner"));
    SetTitulo(QStringLiteral("Formularios"));
    // :COD_APLICACION limits the list to one application; PonerParams takes its value from the
    // data module.
    Cab()->SelectSQL().SetText(QStringLiteral(
        "Select A.COD_APLICACION, A.CODIGO, A.COD_FORM, A.NOMBRE, A.DESCRIPCION, "
        "A.COD_FORM_TIPO, A.ES_FIJO, A.ES_CLASE_BASE, A.NOMBRE_CLASE, A.TITULO_PATRON\n"
        "From Z_FORM A\nwhere COD_APLICACION = :COD_APLICACION\nOrder By A.CODIGO"));
    // The insert names the key columns only; the remaining columns are written by the update
    // statement below.
    Cab()->InsertSQL().SetText(QStringLiteral(
        "Insert Into Z_FORM (COD_APLICACION, CODIGO) Values (:COD_APLICACION, :CODIGO)"));
    // Parameters with the OLD_ prefix carry the values the row had before editing, so the
    // statement finds the stored row even if a key was changed on screen.
    Cab()->DeleteSQL().SetText(QStringLiteral(
        "Delete From Z_FORM Where COD_APLICACION = :OLD_COD_APLICACION And CODIGO = :OLD_CODIGO"));
    // Reads a single row again by its key. Its column list has to match the one in the select, or
    // the refreshed row would not fit the fields of the dataset.
    Cab()->RefreshSQL().SetText(QStringLiteral(
        "Select A.COD_APLICACION, A.CODIGO, A.COD_FORM, A.NOMBRE, A.DESCRIPCION, "
        "A.COD_FORM_TIPO, A.ES_FIJO, A.ES_CLASE_BASE, A.NOMBRE_CLASE, A.TITULO_PATRON\n"
        "From Z_FORM A Where A.COD_APLICACION = :COD_APLICACION And A.CODIGO = :CODIGO"));
    Cab()->ModifySQL().SetText(
        QStringLiteral("Update Z_FORM Set\n  NOMBRE = :NOMBRE,\n  DESCRIPCION = :DESCRIPCION,\n"
                       "  COD_FORM_TIPO = :COD_FORM_TIPO,\n  ES_FIJO = :ES_FIJO,\n  ES_CLASE_BASE "
                       "= :ES_CLASE_BASE,\n"
                       "  NOMBRE_CLASE = :NOMBRE_CLASE,\n  TITULO_PATRON = :TITULO_PATRON\n"
                       "Where COD_APLICACION = :OLD_COD_APLICACION And CODIGO = :OLD_CODIGO"));
    Cab()->AfterOpen = [this](TDataSet* d) { CabAfterOpen(d); };

    // Shared by the select and the refresh of the pages, so both return the same columns; a new
    // column belongs here and in the update statement as well.
    const QString pestanas = QStringLiteral(
        "A.COD_APLICACION, A.COD_FORM, A.CODIGO, A.ETIQUETA, A.COD_POSICION, A.ES_FIJO, "
        "A.VISIBLE, A.ORDEN, A.PERTENECE_A");
    // The link to the header is COD_FORM = :CODIGO: the parameter bears the name of the header's
    // code column, so PonerParams has no case of its own for this dataset.
    Lin()->SelectSQL().SetText(QStringLiteral("Select ") + pestanas +
                               QStringLiteral("\nFrom Z_FORM_PESTANA A\nWhere A.COD_APLICACION "
                                              "= :COD_APLICACION And A.COD_FORM = :CODIGO\n"
                                              "Order By A.ORDEN"));
    Lin()->InsertSQL().SetText(QStringLiteral(
        "Insert Into Z_FORM_PESTANA (COD_APLICACION, COD_FORM, CODIGO) Values (:COD_APLICACION, "
        ":COD_FORM, :CODIGO)"));
    Lin()->DeleteSQL().SetText(QStringLiteral(
        "Delete From Z_FORM_PESTANA Where COD_APLICACION = :OLD_COD_APLICACION And COD_FORM = "
        ":OLD_COD_FORM And CODIGO = :OLD_CODIGO"));
    Lin()->RefreshSQL().SetText(QStringLiteral("Select ") + pestanas +
                                QStringLiteral("\nFrom Z_FORM_PESTANA A Where A.COD_APLICACION = "
                                               ":COD_APLICACION And A.COD_FORM = :COD_FORM And "
                                               "A.CODIGO = :CODIGO"));
    Lin()->ModifySQL().SetText(QStringLiteral(
        "Update Z_FORM_PESTANA Set\n  ETIQUETA = :ETIQUETA,\n  COD_POSICION = :COD_POSICION,\n"
        "  ES_FIJO = :ES_FIJO,\n  VISIBLE = :VISIBLE,\n  ORDEN = :ORDEN,\n"
        "  PERTENECE_A = :PERTENECE_A\nWhere COD_APLICACION = :OLD_COD_APLICACION And COD_FORM = "
        ":OLD_COD_FORM And CODIGO = :OLD_CODIGO"));

    // The second dataset at line level. The form is its QObject parent and deletes it.
    linTabla_ = new TQelIBDataSet(this);
    linTabla_->setObjectName(QStringLiteral("LinTabla"));
    // It shares the form's transaction, so its changes are committed or rolled back together with
    // those of the other datasets that use it.
    linTabla_->SetTransaction(IBT());
    linTabla_->SetLevel(1);
    const QString tablas = QStringLiteral(
        "A.COD_APLICACION, A.COD_FORM, A.CODIGO, A.DESCRIPCION, A.NOMBRE_TABLA, A.SQL, "
        "A.SQL_INSERT, A.SQL_DELETE, A.SQL_UPDATE, A.SQL_REFRESH, A.SQL_PRINT, A.SOLO_LECTURA, "
        "A.COD_FORM_TABLA_TIPO, A.COD_FORM_PESTANA, A.COD_FORM_POSICION, A.NIVEL");
    // Here the parameter is :COD_FORM, which does not match the name of the header's code column;
    // PonerParams fills it explicitly.
    linTabla_->SelectSQL().SetText(QStringLiteral("Select ") + tablas +
                                   QStringLiteral("\nFrom Z_FORM_TABLA A\nWhere A.COD_APLICACION "
                                                  "= :COD_APLICACION And A.COD_FORM = :COD_FORM\n"
                                                  "Order By A.NIVEL, A.CODIGO"));
    linTabla_->InsertSQL().SetText(QStringLiteral(
        "Insert Into Z_FORM_TABLA (COD_APLICACION, COD_FORM, CODIGO) Values (:COD_APLICACION, "
        ":COD_FORM, :CODIGO)"));
    linTabla_->DeleteSQL().SetText(QStringLiteral(
        "Delete From Z_FORM_TABLA Where COD_APLICACION = :OLD_COD_APLICACION And COD_FORM = "
        ":OLD_COD_FORM And CODIGO = :OLD_CODIGO"));
    linTabla_->RefreshSQL().SetText(QStringLiteral("Select ") + tablas +
                                    QStringLiteral("\nFrom Z_FORM_TABLA A Where A.COD_APLICACION "
                                                   "= :COD_APLICACION And A.COD_FORM = :COD_FORM "
                                                   "And A.CODIGO = :CODIGO"));
    linTabla_->ModifySQL().SetText(QStringLiteral(
        "Update Z_FORM_TABLA Set\n  DESCRIPCION = :DESCRIPCION,\n  NOMBRE_TABLA = :NOMBRE_TABLA,\n"
        "  SQL = :SQL,\n  SQL_INSERT = :SQL_INSERT,\n  SQL_DELETE = :SQL_DELETE,\n"
        "  SQL_UPDATE = :SQL_UPDATE,\n  SQL_REFRESH = :SQL_REFRESH,\n  SQL_PRINT = :SQL_PRINT,\n"
        "  SOLO_LECTURA = :SOLO_LECTURA,\n  COD_FORM_TABLA_TIPO = :COD_FORM_TABLA_TIPO,\n"
        "  COD_FORM_PESTANA = :COD_FORM_PESTANA,\n  COD_FORM_POSICION = :COD_FORM_POSICION,\n"
        "  NIVEL = :NIVEL\nWhere COD_APLICACION = :OLD_COD_APLICACION And COD_FORM = "
        ":OLD_COD_FORM And CODIGO = :OLD_CODIGO"));
    // This source feeds both the "Tablas" grid and the statement memos, so moving in the grid
    // changes the statements shown.
    auto* dsLinTabla = new TQelDataSource(this);
    dsLinTabla->setObjectName(QStringLiteral("DSLinTabla"));
    dsLinTabla->SetDataSet(linTabla_);

    const QString campos = QStringLiteral(
        "A.COD_APLICACION, A.COD_FORM, A.COD_TABLA, A.NOMBRE_CAMPO, A.COD_FORM_PESTANA, "
        "A.ETIQUETA, A.VISIBLE, A.POS_X, A.POS_Y, A.ANCHURA, A.POSICION, A.FILA, A.ORDER_BY, "
        "A.ORDEN");
    // A field is found by application, form and table. All three come from the current row of
    // linTabla_, not from the header.
    Det()->SelectSQL().SetText(QStringLiteral("Select ") + campos +
                               QStringLiteral("\nFrom Z_FORM_CAMPO A\nWhere A.COD_APLICACION = "
                                              ":COD_APLICACION And A.COD_FORM = :COD_FORM And "
                                              "A.COD_TABLA = :COD_TABLA\nOrder By A.ORDEN, "
                                              "A.NOMBRE_CAMPO"));
    Det()->InsertSQL().SetText(QStringLiteral(
        "Insert Into Z_FORM_CAMPO (COD_APLICACION, COD_FORM, COD_TABLA, NOMBRE_CAMPO) Values "
        "(:COD_APLICACION, :COD_FORM, :COD_TABLA, :NOMBRE_CAMPO)"));
    Det()->DeleteSQL().SetText(QStringLiteral(
        "Delete From Z_FORM_CAMPO Where COD_APLICACION = :OLD_COD_APLICACION And COD_FORM = "
        ":OLD_COD_FORM And COD_TABLA = :OLD_COD_TABLA And NOMBRE_CAMPO = :OLD_NOMBRE_CAMPO"));
    Det()->RefreshSQL().SetText(QStringLiteral("Select ") + campos +
                                QStringLiteral("\nFrom Z_FORM_CAMPO A Where A.COD_APLICACION = "
                                               ":COD_APLICACION And A.COD_FORM = :COD_FORM And "
                                               "A.COD_TABLA = :COD_TABLA And A.NOMBRE_CAMPO = "
                                               ":NOMBRE_CAMPO"));
    // The four key columns appear only in the Where, so this update does not rename a field or
    // move it to another table.
    Det()->ModifySQL().SetText(QStringLiteral(
        "Update Z_FORM_CAMPO Set\n  COD_FORM_PESTANA = :COD_FORM_PESTANA,\n  ETIQUETA = "
        ":ETIQUETA,\n  VISIBLE = :VISIBLE,\n  POS_X = :POS_X,\n  POS_Y = :POS_Y,\n  ANCHURA = "
        ":ANCHURA,\n  POSICION = :POSICION,\n  FILA = :FILA,\n  ORDER_BY = :ORDER_BY,\n  ORDEN = "
        ":ORDEN\nWhere COD_APLICACION = :OLD_COD_APLICACION And COD_FORM = :OLD_COD_FORM And "
        "COD_TABLA = :OLD_COD_TABLA And NOMBRE_CAMPO = :OLD_NOMBRE_CAMPO"));

    // Lines: pages "Pestañas" (the inherited lines grid) and "Tablas".
    PCLin()->setTabText(0, QString::fromUtf8("Pestañas"));
    PCLin()->setTabVisible(0, true);
    Rejilla(Pagina(PCLin(), "TSLinTabla", QStringLiteral("Tablas")), "GridLinTabla", dsLinTabla);
    // Details: the fields, and the statements of the current dataset.
    PCDet()->setTabText(0, QStringLiteral("Campos"));
    PCDet()->setTabVisible(0, true);
    // One row for each statement page: the page's object name, its caption and the column of
    // Z_FORM_TABLA it edits. Adding a page also needs its column in the select and update of
    // linTabla_.
    const struct {
        const char* page;
        const char* caption;
        const char* field;
    } sqls[] = {
        {"TSSqlSelect", "SQL Select", "SQL"},           {"TSSqlInsert", "SQL Insert", "SQL_INSERT"},
        {"TSSqlDelete", "SQL Delete", "SQL_DELETE"},    {"TSSqlUpdate", "SQL Update", "SQL_UPDATE"},
        {"TSSqlRefresh", "SQL Refresh", "SQL_REFRESH"}, {"TSSqlPrint", "SQL Print", "SQL_PRINT"}};
    for (const auto& s : sqls) {
        QWidget* p = Pagina(PCDet(), s.page, QLatin1String(s.caption));
        auto* memo = new TQelDBMemo(p);
        // mid(2) drops the "TS" of the page name, so "TSSqlSelect" gives "MemoSqlSelect".
        memo->setObjectName(QStringLiteral("Memo") + QLatin1String(s.page).mid(2));
        // Although these pages sit among the details, they edit the current row of linTabla_ and
        // not a row of the field list.
        memo->SetDataSource(dsLinTabla);
        memo->SetDataField(QLatin1String(s.field));
        p->layout()->addWidget(memo);
    }
    // The description has a page of its own in the header, which is why DoAbrirDataset leaves it
    // out of the visible fields.
    auto* desc = Pagina(PCCab(), "TSCabDescripcion", QString::fromUtf8("Descripción"));
    auto* memoDesc = new TQelDBMemo(desc);
    memoDesc->setObjectName(QStringLiteral("MemoDescripcion"));
    memoDesc->SetDataSource(DSCab());
    memoDesc->SetDataField(QStringLiteral("DESCRIPCION"));
    desc->layout()->addWidget(memoDesc);
    PanelDet()->setFixedHeight(220);
    resize(1000, 750);
}

// Sets the DelayPost property on the two code fields after each opening of the header. A field
// missing from the dataset is passed over.
void TFormDesigner::CabAfterOpen(TDataSet* dataSet) {
    for (const char* n : {"CODIGO", "COD_FORM_TIPO"})
        if (TField* f = dataSet->FindField(QLatin1String(n)))
            f->setProperty("DelayPost", true);
}

// The inherited method fills the parameters first; the values put here then replace those that
// need another source. A dataset that is not a TIBCustomDataSet is left as the base class set it.
void TFormDesigner::PonerParams(TDataSet* dataSet) {
    TFormCabLinDet::PonerParams(dataSet);
    auto* ib = qobject_cast<TIBCustomDataSet*>(dataSet);
    if (!ib)
        return;
    // Writes to each parameter of that name and does nothing when there is none, so a change to
    // the SQL text does not make it fail.
    auto poner = [ib](const char* nombre, const Variant& v) {
        TIBXSQLDA& ps = ib->Params();
        for (int i = 0; i < ps.Count(); ++i)
            if (ps[i].Name() == QLatin1String(nombre))
                ps[i].SetAsVariant(v);
    };
    // Gives Null for a dataset that is missing, closed or empty, and for a null or unknown field.
    // In SQL a comparison with Null is not true, so a detail without a master row opens with no
    // rows.
    auto valor = [](TDataSet* ds, const char* campo) {
        TField* f =
            ds && ds->Active() && !ds->IsEmpty() ? ds->FindField(QLatin1String(campo)) : nullptr;
        return f && !f->IsNull() ? f->Value() : Variant::Null();
    };
    // If the data module is not a TDM, the application code stays as the base class left it. For
    // linTabla_, COD_FORM takes the header's CODIGO, because the header has a COD_FORM column too
    // and that is not the key the rows are linked by.
    if (dataSet == Cab()) {
        if (auto* dm = qobject_cast<TDM*>(DataModule()))
            poner("COD_APLICACION", Variant(dm->CodAplicacion()));
    } else if (dataSet == linTabla_) {
        // The datasets of the header's form: its code as COD_FORM.
        poner("COD_FORM", valor(Cab(), "CODIGO"));
    } else if (dataSet == Det()) {
        // With COD_FORM 12 and CODIGO 3 in the current row of linTabla_, the fields listed are
        // those with COD_FORM 12 and COD_TABLA 3.
        poner("COD_APLICACION", valor(linTabla_, "COD_APLICACION"));
        poner("COD_FORM", valor(linTabla_, "COD_FORM"));
        poner("COD_TABLA", valor(linTabla_, "CODIGO"));
    }
}

void TFormDesigner::DoAbrirDataset(TDataSet* dataSet) {
    TFormCabLinDet::DoAbrirDataset(dataSet);
    // The controls are built once, on the first opening that leaves the header active. Later
    // openings stop here, or a second set of controls would be added to the same page.
    if (dataSet != Cab() || camposCab_ || !Cab()->Active())
        return;
    camposCab_ = true;
    for (int i = 0; i < Cab()->FieldCount(); ++i) {
        TField* f = Cab()->Fields()[i];
        const QString n = f->FieldName();
        // Fields outside this list are hidden before the controls are created from the dataset.
        f->SetVisible(n == QLatin1String("CODIGO") || n == QLatin1String("NOMBRE") ||
                      n == QLatin1String("COD_FORM_TIPO") || n == QLatin1String("TITULO_PATRON"));
    }
    int ancho = 0, alto = 0;
    // The controls go on the first header page and are bound to the header's source, so they
    // follow its current row.
    CrearCamposFromDataset(DSCab(), PCCab()->widget(0), false, -1, 240, ancho, alto);
}
