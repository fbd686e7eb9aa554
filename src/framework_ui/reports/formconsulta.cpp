/*
 * Asks for a query's parameters, reads its rows and previews, prints or exports them. SetCode
 * completes a command with its report definition from VW_TPV_INFORME_FR and hands it to the base
 * form. CrearParametros gives a statement with parameters a one-row memory table at level 0, while
 * the data stands at level 1; posting that row closes the data, and Accept opens it again.
 * EjecutarInforme then loads the template, links the datasets to the report and prepares it. The
 * code in codInforme_ ties the definition, its template and the saving of a changed design
 * together.
 */
#include "framework_ui/reports/formconsulta.h"
#include "framework_ui/controls/qelvoutilswin.h"

#include "base/qelutilsbase.h"
#include "base/trace.h"
#include "datasets/qeldatasource.h"
#include "datasets/qeldb.h"
#include "datasets/qelmemorytable.h"
#include "datasets/qelquery.h"
#include "dbutils/connection/qeldbutils.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "dbutils/dictionary/qelmemtab.h"
#include "dbutils/metadata/qeldbtools.h"
#include "dbutils/select/qeldssql.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "framework_ui/controls/qelcamposwin.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/forms/formclasses.h"
#include "framework_ui/menus/qelappmenus.h"
#include "framework_ui/modules/dm.h"
#include "framework_ui/modules/dmintf.h"
#include "framework_ui/reports/forminfoinforme.h"
#include "framework_ui/reports/qelreporthelper.h"
#include "platform/db/fields.h"
#include "platform/report/frprint.h"
#include "platform/report/frreport.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/guards.h"
#include "platform/ui/messages.h"
#include "platform/ui/uiservice.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTabWidget>
#include <QTimer>

namespace {

QString S(const char* t) {
    return QString::fromUtf8(t);
}

// The value of a parameter line "NAME=value" of a command; empty when it has none.
QString ParamComando(const TQelComando* cmd, const QString& nombre) {
    if (!cmd)
        return QString();
    // The first line with the name wins. The name is trimmed and compared without case, but the
    // value is returned as written: "informe = A1" gives " A1".
    for (const QString& l : cmd->Parametros()) {
        const qsizetype eq = l.indexOf(QLatin1Char('='));
        if (eq > 0 && l.left(eq).trimmed().compare(nombre, Qt::CaseInsensitive) == 0)
            return l.mid(eq + 1);
    }
    return QString();
}

// Drops each line of that name and appends the new one, so exactly one remains, now at the end.
// Lines without a name before the equals sign are kept.
void PonerParamComando(TQelComando* cmd, const QString& nombre, const QString& valor) {
    QStringList lineas;
    for (const QString& l : cmd->Parametros()) {
        const qsizetype eq = l.indexOf(QLatin1Char('='));
        if (!(eq > 0 && l.left(eq).trimmed().compare(nombre, Qt::CaseInsensitive) == 0))
            lineas << l;
    }
    lineas << nombre + QLatin1Char('=') + valor;
    cmd->SetParametros(lineas);
}

// CrearParametros searches for the same four names in a list of its own; the two have to be kept
// in step.
bool EsSimulacion(const QString& nombre) {
    const QString n = nombre.toUpper();
    return n == QLatin1String("SIM") || n == QLatin1String("P_SIM") ||
           n == QLatin1String("SIMULACION") || n == QLatin1String("P_SIMULACION");
}

int SimulacionDe(QObject* dm) {
    auto* d = qobject_cast<TDM*>(dm);
    return d ? d->Simulacion() : 0;
}

// Empty for a dataset that is not a Firebird one, which makes CrearParametros pass over it.
QString TextoSQL(TDataSet* ds) {
    auto* ib = qobject_cast<TIBCustomDataSet*>(ds);
    return ib ? ib->SelectSQL().Text() : QString();
}

} // namespace

// ---- TFormConsulta ------------------------------------------------------------------------------

TFormConsulta::TFormConsulta(QObject* owner) : TFormCabLinDet(owner) {
    setObjectName(QStringLiteral("FormConsulta"));
    report_ = new TfrReport(this);
    report_->setObjectName(QStringLiteral("frReport41"));
    report_->OnGetValue = [this](const QString& n, Variant& v) { frReport41GetValue(n, v); };
    // The extension comes after the form's own value handler, which it then runs itself.
    helper_ = new TQelLRHelper(this, report_);
    helper_->setObjectName(QStringLiteral("QelLRHelper1"));
    // The menu is found by its object name; a form without it simply gets neither entry.
    if (QMenu* editar = findChild<QMenu*>(QStringLiteral("Editar1"))) {
        editar->addSeparator();
        auto* diseno = editar->addAction(S("Diseño"));
        diseno->setObjectName(QStringLiteral("Diseo1"));
        // Reparenting makes the form, and no longer the menu, the owner of the action.
        diseno->setParent(this);
        connect(diseno, &QAction::triggered, this, [this] { Diseo1Click(); });
        auto* info = editar->addAction(QStringLiteral("Info. informe"));
        info->setObjectName(QStringLiteral("MIInfoInforme"));
        info->setParent(this);
        connect(info, &QAction::triggered, this, [this] { MIInfoInformeClick(); });
    }
    // Accept runs the query (and the automatic report), it does not close the form.
    disconnect(BtnAceptar(), nullptr, this, nullptr);
    connect(BtnAceptar(), &QPushButton::clicked, this, [this] { BtnAceptarClick(); });
    PanelBottom()->show();
    for (const char* item : {"Exportar1", "Ordenarasc1"}) {
        if (QAction* a = Item(QLatin1String(item))) {
            // The handlers already connected to this form go first, or one click would run both
            // theirs and the one below.
            disconnect(a, &QAction::triggered, this, nullptr);
            if (qstrcmp(item, "Exportar1") == 0)
                connect(a, &QAction::triggered, this, [this] { Exportar1Click(); });
            else
                connect(a, &QAction::triggered, this, [this] { Ordenarasc1Click(); });
        }
    }
}

TFormConsulta::~TFormConsulta() {
    // The parameter tables' controls and data sources let go before the tables.
    for (TDataSource* s : dsParams_)
        delete s;
    dsParams_.clear();
}

// The contents go into a dictionary owned by the form and the caller's pointer is not kept. Null
// leaves the present dictionary as it is.
void TFormConsulta::SetDic(TDicInterno* dic) {
    if (!dic)
        return;
    if (!dic_)
        dic_ = std::make_unique<TDicInterno>();
    dic_->Assign(dic);
}

void TFormConsulta::FormCreate() {
    // SetDic may have made the dictionary already. From here on it exists, before the base class
    // does its part of the creation.
    if (!dic_)
        dic_ = std::make_unique<TDicInterno>();
    TFormCabLinDet::FormCreate();
    SetListaPermitida(false);
}

// Returns the form to the state before any code was set. Sources are deleted before the tables
// they point to, and the report is unlinked from its datasets because it was given a parameter
// table directly.
void TFormConsulta::LimpiarListas() {
    TFormCabLinDet::LimpiarListas();
    for (TDataSource* s : dsParams_)
        delete s;
    dsParams_.clear();
    for (TQelMemoryTable* t : tablasParams_)
        delete t;
    tablasParams_.clear();
    dsInforme_.clear();
    if (report_)
        for (const QString& n : report_->DataSetNames())
            report_->SetDataSet(n, nullptr);
    enDiseno_ = false;
    plantillaCargada_ = false;
    disenoCambiado_ = false;
    // No design is assumed until CargarPlantilla finds a template text that is not blank.
    sinDiseno_ = true;
    codInforme_.clear();
    tituloTabla_.clear();
    tituloTablaLeido_ = false;
    codFormOrigen_.clear();
}

// The length is tested before the assignment, so a code that is too long leaves the previous one
// in place.
void TFormConsulta::SetCodInforme(const QString& codigo) {
    if (codigo.size() > 20)
        throw Exception(S("El código del informe no puede superar 20 carácteres (") + codigo +
                        QStringLiteral(")"));
    codInforme_ = codigo;
}

// Works in three stages: take the command from the code, look up or create its report definition
// and write what was found back into the command, then let the base form process the completed
// text. Without a command the base form gets the code unchanged.
void TFormConsulta::SetCode(const QString& code) {
    PonerCode(code);
    TQelComando* cmd = Comando();
    if (!cmd)
        return TFormCabLinDet::SetCode(code);
    codInforme_ = ParamComando(cmd, QStringLiteral("INFORME"));
    codFormOrigen_ = ParamComando(cmd, QStringLiteral("COD_FORM_ORIGEN"));
    TQelDMIntf* dm = GetDM();
    QString sqlDefinicion;
    // A lookup needs a key: a command id from 0 up, an originating form or a report code. With
    // none of them no definition is searched for or created.
    if (dm && (cmd->Id() >= 0 || !codFormOrigen_.isEmpty() || !codInforme_.isEmpty())) {
        bool encontrado = true;
        {
            TIBTransaction* tr = IBT();
            // The lease works in the form's transaction and ends with this block, before
            // CrearInforme takes one of its own.
            TQelQueryLease lease(*dm->IBDBProd(), tr);
            TIBQuery* q = lease.Query();
            if (!codInforme_.isEmpty()) {
                // Looks redundant but applies the length check, which the direct assignment from
                // the command's parameter passed by.
                SetCodInforme(codInforme_);
                q->SetSQLText(QStringLiteral("select CODIGO, NOMBRE_PROC, SQL from "
                                             "VW_TPV_INFORME_FR where CODIGO = :COD_INFORME "));
                q->ParamByName(QStringLiteral("COD_INFORME"))->SetAsString(codInforme_);
                q->Open();
                if (!q->Eof())
                    sqlDefinicion = q->FieldByName(QStringLiteral("SQL"))->AsString();
                // A row that names no procedure also counts as not found when the command names a
                // table: CrearInforme then calls the procedure with the existing code and that
                // table.
                if (q->Eof())
                    encontrado = false;
                else if (q->FieldByName(QStringLiteral("NOMBRE_PROC"))->AsString().isEmpty() &&
                         !cmd->NombreTabla().isEmpty())
                    encontrado = false;
                q->Close();
            } else {
                // The constants 1 and 2 rank the two halves: with order by 1, a definition tied to
                // the command id comes before one tied to the form, and just the first row is
                // read.
                q->SetSQLText(QStringLiteral(
                    "select 1, CODIGO, NOMBRE_PROC, SQL from VW_TPV_INFORME_FR where ID_COMANDO = "
                    ":ID_COMANDO union select 2, CODIGO, NOMBRE_PROC, SQL from VW_TPV_INFORME_FR "
                    "where COD_FORM = :COD_FORM order by 1 "));
                q->ParamByName(QStringLiteral("ID_COMANDO"))->SetAsInteger(cmd->Id());
                q->ParamByName(QStringLiteral("COD_FORM"))->SetAsString(codFormOrigen_);
                q->Open();
                QString proc;
                if (!q->Eof()) {
                    SetCodInforme(q->FieldByName(QStringLiteral("CODIGO"))->AsString());
                    // Written into the command so that the text passed to the base form carries
                    // the code that was found.
                    PonerParamComando(cmd, QStringLiteral("INFORME"), codInforme_);
                    proc = q->FieldByName(QStringLiteral("NOMBRE_PROC"))->AsString();
                    sqlDefinicion = q->FieldByName(QStringLiteral("SQL"))->AsString();
                    // The procedure of the definition takes the place of the table, but a command
                    // that named no table is not given one here.
                    if (!proc.isEmpty() && !cmd->NombreTabla().isEmpty())
                        cmd->SetNombreTabla(proc);
                }
                q->Close();
                // An empty code means that the query returned no row.
                if (codInforme_.isEmpty() || (proc.isEmpty() && !cmd->NombreTabla().isEmpty()))
                    encontrado = false;
            }
        }
        if (!encontrado) {
            // Can fill codInforme_ from the procedure's output, which is why the parameter is
            // written after it.
            CrearInforme();
            if (!codInforme_.isEmpty())
                PonerParamComando(cmd, QStringLiteral("INFORME"), codInforme_);
        }
    }
    // A report asked for by its code alone shows the statement of its definition.
    if (cmd->Form().isEmpty() && cmd->Sql().isEmpty() && cmd->NombreTabla().isEmpty() &&
        !sqlDefinicion.trimmed().isEmpty())
        cmd->SetSql(sqlDefinicion);
    // Level 1 is where this class looks for the report's data; level 0 is left to the parameters.
    if (cmd->Form().isEmpty())
        PonerParamComando(cmd, QStringLiteral("NIVEL"), QStringLiteral("1"));
    // After the base call the command is asked for again and the code is read from it. The saved
    // value serves when that command has no INFORME line.
    const QString guardadoInforme = codInforme_;
    TFormCabLinDet::SetCode(cmd->GetTextoConPrefijo());
    codInforme_ = ParamComando(Comando(), QStringLiteral("INFORME"));
    if (codInforme_.isEmpty())
        codInforme_ = guardadoInforme;
    codFormOrigen_ = ParamComando(Comando(), QStringLiteral("COD_FORM_ORIGEN"));
    AjustarPaneles();
    // The data pages the user's run builds still have to be laid out.
    SetPanelesPendientes();
}

void TFormConsulta::CrearInforme() {
    TQelDMIntf* dm = GetDM();
    if (!dm)
        return;
    // Committed on its own: the definition (and the code it gets) stays although the form's
    // transaction is rolled back when the form closes.
    TQelQueryLease lease(*dm->IBDBProd());
    CrearInformeEn(lease.Transaction());
    // Reached when the procedure did not throw; a failure leaves by the exception, without this
    // commit.
    lease.Release(true);
}

// Runs in the caller's transaction and does not commit, so GuardarPlantilla can create the
// definition and store its template as one unit. The description names the command when its id is
// 0 or more, otherwise the originating form, otherwise neither.
void TFormConsulta::CrearInformeEn(TIBTransaction* tr) {
    TQelComando* cmd = Comando();
    const int id = cmd ? cmd->Id() : -1;
    QString desc = QStringLiteral("Inf. FR");
    if (id >= 0)
        desc = QStringLiteral("Inf. FR para comando ") + QString::number(id);
    else if (!codFormOrigen_.isEmpty())
        desc = QStringLiteral("Inf. FR para formulario ") + codFormOrigen_;
    Variant salida;
    // The order of the values must match the procedure's input parameters. An empty report code is
    // sent as null.
    ExecProc(
        tr, QStringLiteral("TPV_CREAR_INFORME"),
        VarArrayOf({codInforme_.isEmpty() ? Variant::Null() : Variant(codInforme_), Variant(desc),
                    Variant(id), Variant(QStringLiteral("INFORME_FR")), Variant(codFormOrigen_),
                    Variant(QString::fromLatin1(metaObject()->className())),
                    Variant(cmd ? cmd->NombreTabla() : QString())}),
        salida);
    // The first output value becomes the code when the form had none; a code already set is kept
    // whatever the procedure returns.
    if (codInforme_.isEmpty() && VarIsArray(salida))
        SetCodInforme(VarToStr(salida.GetElement(0)));
}

TDataSet* TFormConsulta::CrearDataset(const QString& sql, const QString& nombreTabla,
                                      const QString& codigo, bool soloLectura, int zona, int tipo,
                                      int nivel, const QString& sqlInsert, const QString& sqlDelete,
                                      const QString& sqlUpdate, const QString& sqlRefresh) {
    QString nombre = codigo;
    // A dataset named like its table is called LinDatos, or a unique variant when that is taken.
    // CrearParametros relies on the "Datos" part to form the name of the parameter table.
    if (nombre == nombreTabla)
        nombre = FindComponent(this, QStringLiteral("LinDatos"))
                     ? UniqueComponentName(this, QStringLiteral("LinDatos"), true)
                     : QStringLiteral("LinDatos");
    TDataSet* ds = TFormCabLinDet::CrearDataset(sql, nombreTabla, nombre, soloLectura, zona, tipo,
                                                nivel, sqlInsert, sqlDelete, sqlUpdate, sqlRefresh);
    if (ds)
        CrearParametros(ds);
    return ds;
}

// Builds what the user fills in for a statement with parameters: a memory table with one row, its
// data source and the controls on the header pages. A dataset without SQL or without parameters is
// left alone.
void TFormConsulta::CrearParametros(TDataSet* dataSet) {
    auto* ib = qobject_cast<TIBCustomDataSet*>(dataSet);
    if (!ib || TextoSQL(dataSet).trimmed().isEmpty())
        return;
    int nParams = 0;
    if (auto* q = qobject_cast<TIBQuery*>(dataSet)) {
        // Prepared before counting, since the parameters are taken from the prepared statement.
        // TIBQuery is handled apart so that its own Params are the ones counted.
        q->Prepare();
        nParams = q->Params().Count();
    } else {
        ib->Prepare();
        nParams = ib->Params().Count();
    }
    if (nParams == 0)
        return;
    const QString base = dataSet->objectName();
    // The five letters of "DATOS" are replaced, found without regard to case: LinDatos gives
    // LinParams, LinDatos2 gives LinParams2, and a name without them such as Cab gives CabParams.
    const qsizetype pos = base.toUpper().indexOf(QLatin1String("DATOS"));
    QString nombre = pos >= 0 ? base.left(pos) + QStringLiteral("Params") + base.mid(pos + 5)
                              : base + QStringLiteral("Params");
    if (FindComponent(this, nombre))
        nombre = UniqueComponentName(this, nombre, true);
    Trace(tlAll, QStringLiteral("MTCab name: ") + nombre);
    auto* mt = new TQelMemoryTable(this);
    mt->setObjectName(nombre);
    mt->IBTransaction = IBT();
    // Level 0 together with membership of tablasParams_ is how AplicarParametros recognises this
    // table.
    mt->Level = 0;
    // Every post of the row, including the one at the end of this method, closes the data read
    // with the earlier values.
    mt->AfterPost = [this](TDataSet* d) { CabAfterPost(d); };
    tablasParams_.append(mt);
    auto* source = new TQelDataSource(this);
    source->setObjectName(QStringLiteral("DS") + nombre);
    dsParams_.append(source);
    // With several parameter tables the last one created holds this name for now;
    // EnlazarDatasetsInforme gives it to the first before a report runs.
    report_->SetDataSet(QStringLiteral("frDBDataSet41"), mt);
    CrearMemTabFromDataset(mt, dataSet, true, true, dic_.get());
    if (!mt->Active())
        mt->Open();
    // The table must hold one current row to edit: one is appended when it is empty, otherwise the
    // first is used.
    if (mt->IsEmpty()) {
        mt->Append();
    } else {
        mt->First();
        mt->Edit();
    }
    for (const char* n : {"SIM", "P_SIM", "SIMULACION", "P_SIMULACION"})
        if (TField* f = mt->FindField(QLatin1String(n))) {
            // The user does not choose this value: the field is hidden and takes the data module's
            // setting. The search ends at the first of the four names found.
            f->SetVisible(false);
            f->SetValue(Variant(SimulacionDe(DataModule())));
            break;
        }
    mt->Post();
    // Linked once the row is posted, so the filling above reaches no control through this source.
    source->SetDataSet(mt);
    int ancho = 0, alto = 0;
    // The last two arguments return how much room the new controls need. The window grows by that
    // much and never shrinks, and the header panel gets a minimum height to match.
    CrearCamposFromDataset(source, PCCab(), false, 1000, 240, ancho, alto);
    if (ancho > 0 || alto > 0)
        resize(width() + qMax(0, ancho), height() + qMax(0, alto));
    if (alto > 0)
        PanelCab()->setMinimumHeight(PanelCab()->height() + alto);
}

void TFormConsulta::DoAbrirDatasets() {
    QList<TDataSet*> nivel0, nivel1;
    GetDatasetsNivel(0, nivel0);
    GetDatasetsNivel(1, nivel1);
    // Data at level 1 with nothing at level 0 means that no parameter table exists yet. They are
    // made before the base form opens the datasets.
    if (nivel0.isEmpty() && !nivel1.isEmpty()) {
        for (TDataSet* ds : nivel1)
            CrearParametros(ds);
        PanelCab()->show();
    }
    TFormCabLinDet::DoAbrirDatasets();
}

// Also records which sources feed the report, under "fr" plus the source's name: DSLinDatos
// becomes frDSLinDatos. The first source showing the dataset is taken, and opening it again adds
// no second entry.
void TFormConsulta::DoAbrirDataset(TDataSet* dataSet) {
    for (QObject* c : qel::detail::ComponentesPropios(this)) {
        auto* s = qobject_cast<TDataSource*>(c);
        if (!s || s->DataSet() != dataSet)
            continue;
        bool ya = false;
        for (const auto& p : dsInforme_)
            ya = ya || p.second == s;
        if (!ya)
            dsInforme_.append({QStringLiteral("fr") + s->objectName(), QPointer<TDataSource>(s)});
        break;
    }
    // A parameter table is open with its one row: reopening it would lose the values.
    if (auto* mt = qobject_cast<TQelMemoryTable*>(dataSet);
        mt && tablasParams_.contains(mt) && mt->Active()) {
        // Calls the grandparent directly, which leaves out the TFormCabLinDet step that would
        // reopen the table.
        TFormChild::DoAbrirDataset(dataSet);
        return;
    }
    TFormCabLinDet::DoAbrirDataset(dataSet);
}

void TFormConsulta::IniciarSincronizacion(TDataSet* dataSet) {
    // Level 0 holds the parameters, and their data is read on Accept, so no synchronisation starts
    // from it.
    if (GetNivel(dataSet) != 0)
        TFormCabLinDet::IniciarSincronizacion(dataSet);
}

// The rows on show belong to the former parameters. They are closed but not read again here;
// Accept, the report and the export open them when needed.
void TFormConsulta::CabAfterPost(TDataSet*) {
    QList<TDataSet*> nivel1;
    GetDatasetsNivel(1, nivel1);
    for (TDataSet* ds : nivel1)
        if (ds->Active())
            ds->Close();
}

// Fills the parameter row from the first source that has a value: the value at the field's
// position, the code's parameter of that name, the dictionary default, then the simulation
// setting. When every field gets one, the query is started without waiting for the user.
void TFormConsulta::AplicarParametros(TDataSet* dataSet) {
    auto* mt = qobject_cast<TQelMemoryTable*>(dataSet);
    if (!mt || mt->Level != 0 || !tablasParams_.contains(mt)) {
        TFormCabLinDet::AplicarParametros(dataSet);
        return;
    }
    // With nothing passed in, the row stays as it was made: dictionary defaults are not applied
    // and nothing runs by itself.
    if (CodeParams().Count() == 0 && valores_.isEmpty())
        return;
    bool todos = true;
    if (mt->IsEmpty())
        mt->Append();
    else
        mt->Edit();
    // The edits the form shows, by field name (a hidden simulation field has none).
    QSet<QString> conEdicion;
    for (QObject* c : qel::detail::ComponentesPropios(this))
        if (TField* f = GetCampoDeControl(c); f && f->DataSet() == mt)
            conEdicion.insert(f->FieldName().toUpper());
    for (int i = 0; i < mt->FieldCount(); ++i) {
        TField* f = mt->Fields()[i];
        if (TraceEnabled(tlAll))
            Trace(tlAll, mt->objectName() + QLatin1Char('.') + f->FieldName() +
                             QStringLiteral(" visible=") + (f->Visible() ? '1' : '0'));
        Variant valor;
        bool hay = false;
        // Values go by position: two values for three fields fill the first two and leave the
        // third to the search by name. An empty Variant leaves its field untouched and prevents
        // the automatic run.
        if (i < valores_.size()) {
            if (VarIsEmpty(valores_.at(i)))
                todos = false;
            else {
                valor = valores_.at(i);
                hay = true;
            }
        } else if (CodeParams().IndexOfName(f->FieldName()) >= 0) {
            QString t = CodeParams().Values(f->FieldName());
            // Brackets fix the value: "[5]" sets 5 and makes the field read-only. The length test
            // keeps a lone bracket from being taken as a pair.
            if (t.size() >= 2 && t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
                t = t.mid(1, t.size() - 2);
                f->SetReadOnly(true);
            }
            valor = Variant(t);
            hay = true;
        } else if (TCampo* c = dic_ ? dic_->FindCampo(f->FieldName()) : nullptr;
                   c && !VarIsEmpty(c->ValorDefecto)) {
            valor = c->ValorDefecto;
            hay = true;
        } else if (EsSimulacion(f->FieldName())) {
            // A simulation field shown in an edit is left to the user, so the form must not run by
            // itself.
            if (conEdicion.contains(f->FieldName().toUpper())) {
                todos = false;
            } else {
                valor = Variant(SimulacionDe(DataModule()));
                hay = true;
            }
        } else {
            todos = false;
        }
        if (hay) {
            // Read after the bracket case may have set it, so a fixed value is read-only again
            // once it has been written.
            const bool ro = f->ReadOnly();
            f->SetReadOnly(false);
            // Text goes in as a string so that the field converts it to its own type.
            if (VarIsStr(valor))
                f->SetAsString(VarToStr(valor));
            else
                f->SetValue(valor);
            f->SetReadOnly(ro);
        }
    }
    mt->Post();
    // Posted and not called, so the query starts from DoComando after the current opening work has
    // returned.
    if (todos)
        PostQelMessage(this, UWM_COMANDO, 1);
}

void TFormConsulta::DoComando(const TQelMessage& msg) {
    if (msg.WParam() == 1) {
        BtnAceptarClick();
        return;
    }
    TFormCabLinDet::DoComando(msg);
}

void TFormConsulta::BtnAceptarClick() {
    // Comes first so that values still being typed are stored. That post closes the old rows, and
    // AbrirNivel then reads them with the new values.
    PostDataSets();
    AbrirNivel(1, false);
    // Preview takes precedence when the code asks for both.
    if (CodeParams().Values(QStringLiteral("AUTO_PRELIMINAR")) == QLatin1String("S"))
        EjecutarInforme(false);
    else if (CodeParams().Values(QStringLiteral("AUTO_IMPRIMIR")) == QLatin1String("S"))
        EjecutarInforme(true);
}

// Takes the title from the current record of the first Firebird dataset at level 1, then from the
// base form, then from the table's description, with the company's short name in brackets in
// front.
QString TFormConsulta::GetTitulo() {
    QString prefijo;
    if (auto* dm = qobject_cast<TDM*>(DataModule()); dm && !dm->EmpresaNombreCorto().isEmpty())
        prefijo = QStringLiteral("[") + dm->EmpresaNombreCorto() + QStringLiteral("] ");
    QList<TDataSet*> nivel1;
    GetDatasetsNivel(1, nivel1);
    for (TDataSet* ds : nivel1) {
        if (!qobject_cast<TIBCustomDataSet*>(ds))
            continue;
        const QString t = ds->Active() ? GetTituloRegistro(ds, QString()) : QString();
        if (!t.isEmpty())
            return prefijo + t;
        // Ends the search at the first Firebird dataset, whether or not it gave a title.
        break;
    }
    QString t = TFormCabLinDet::GetTitulo();
    // The base title may already begin with the company, which must not appear twice.
    if (!prefijo.isEmpty() && !t.startsWith(prefijo))
        t = prefijo + t;
    // Before the rows are read (its parameters asked) the window is named by what it reads,
    // never by the company alone.
    if (t.trimmed() == prefijo.trimmed()) {
        if (!tituloTablaLeido_) {
            // Set before the lookup so that it is tried once, even when the description turns out
            // empty or the lookup throws.
            tituloTablaLeido_ = true;
            TQelComando* cmd = Comando();
            const QString tabla = cmd ? cmd->NombreTabla() : QString();
            TQelDMIntf* dm = GetDM();
            if (!tabla.isEmpty() && dm && dm->IBDBProd())
                tituloTabla_ = dm->IBDBProd()->DescripcionTabla(tabla);
        }
        t = prefijo + (tituloTabla_.isEmpty() ? QStringLiteral("Informe") : tituloTabla_);
    }
    return t;
}

void TFormConsulta::frReport41GetValue(const QString& parName, Variant& parValue) {
    if (TQelDMIntf* dm = GetDM(); dm && dm->IBDBProd()) {
        // A variable of the installation with this name replaces the value; without one, parValue
        // keeps what it held.
        const Variant v = dm->IBDBProd()->GetVarInstalacion(parName);
        if (!VarIsEmpty(v))
            parValue = v;
    }
}

// Repeated before each design or run, because a source may have been given another dataset since
// it was recorded. A destroyed source reads as null and unlinks its name.
void TFormConsulta::EnlazarDatasetsInforme() {
    for (const auto& p : dsInforme_)
        report_->SetDataSet(p.first, p.second ? p.second->DataSet() : nullptr);
    if (!tablasParams_.isEmpty())
        report_->SetDataSet(QStringLiteral("frDBDataSet41"), tablasParams_.first());
}

void TFormConsulta::CargarPlantilla() {
    if (codInforme_.isEmpty())
        throw Exception(
            QStringLiteral("No se ha definido el nombre del informe para el formulario ") +
            objectName());
    // The code is checked before this test, so a missing code raises an error even when a template
    // is loaded.
    if (plantillaCargada_)
        return;
    TQelDMIntf* dm = GetDM();
    if (!dm)
        return;
    TQelHourglass reloj;
    bool existe = false;
    QString texto;
    {
        // Read in the form's transaction. The block ends the lease before CrearInforme takes its
        // own.
        TIBTransaction* tr = IBT();
        TQelQueryLease lease(*dm->IBDBProd(), tr);
        TIBQuery* q = lease.Query();
        q->SetSQLText(
            QStringLiteral("select PLANTILLA from VW_TPV_INFORME_FR where CODIGO = :COD_INFORME "));
        q->ParamByName(QStringLiteral("COD_INFORME"))->SetAsString(codInforme_);
        q->Open();
        if (!q->Eof()) {
            existe = true;
            TField* f = q->FieldByName(QStringLiteral("PLANTILLA"));
            texto = f->IsNull() ? QString() : f->AsString();
            Trace(tlTrace, QStringLiteral("Tipo campo: ") +
                               QString::fromLatin1(f->metaObject()->className()));
        }
        q->Close();
    }
    if (!existe) {
        CrearInforme();
        // A definition created just now has no template to load.
        sinDiseno_ = true;
    } else {
        // An empty text is no design either.
        sinDiseno_ = texto.trimmed().isEmpty();
        if (!sinDiseno_) {
            Trace(tlTrace, S("Diseño cargado:") + QStringLiteral("\r\n") + texto);
            report_->LoadFromString(texto);
        }
    }
    // Set on both paths, so the database is not asked again until LimpiarListas resets it. A
    // failure further up leaves it false and the next call tries again.
    plantillaCargada_ = true;
    disenoCambiado_ = false;
}

void TFormConsulta::GuardarPlantilla() {
    // Without a change there is nothing to write, and no report code is needed.
    if (!disenoCambiado_)
        return;
    if (codInforme_.isEmpty())
        throw Exception(
            QStringLiteral("No se ha definido el nombre del informe para el formulario ") +
            objectName());
    TQelDMIntf* dm = GetDM();
    if (!dm)
        return;
    const QString texto = report_->SaveToString();
    Trace(tlTrace, QStringLiteral("Guardar plantilla:") + QStringLiteral("\r\n") + texto);
    // A transaction of its own: the design the user chose to keep is committed even when the
    // form's own work is then rolled back (a form closing rolls its transaction back).
    TQelQueryLease lease(*dm->IBDBProd());
    TIBQuery* q = lease.Query();
    q->SetSQLText(
        QStringLiteral("select PLANTILLA from VW_TPV_INFORME_FR where CODIGO = :COD_INFORME "));
    q->ParamByName(QStringLiteral("COD_INFORME"))->SetAsString(codInforme_);
    q->Open();
    const bool existe = !q->Eof();
    q->Close();
    // Created in the lease's own transaction, so the new definition and its template are committed
    // together or not at all.
    if (!existe)
        CrearInformeEn(lease.Transaction());
    q->SetSQLText(QStringLiteral(
        "update VW_TPV_INFORME_FR set PLANTILLA = :PLANTILLA where CODIGO = :COD_INFORME "));
    q->ParamByName(QStringLiteral("PLANTILLA"))->SetAsString(texto);
    q->ParamByName(QStringLiteral("COD_INFORME"))->SetAsString(codInforme_);
    q->ExecSQL();
    lease.Release(true);
    // Cleared after the commit: a failed save leaves the design marked as changed.
    disenoCambiado_ = false;
}

void TFormConsulta::Diseo1Click() {
    // Restores the flag on every way out, also when loading or designing throws.
    const QScopedValueRollback<bool> fin(enDiseno_, true);
    // An unsaved design stays in the report object and is edited further instead of being read
    // from the database.
    if (!disenoCambiado_)
        CargarPlantilla();
    EnlazarDatasetsInforme();
    // Just the datasets in browse state move to their first row; closed ones and ones being edited
    // are not disturbed.
    for (const auto& p : dsInforme_)
        if (TDataSet* ds = p.second ? p.second->DataSet() : nullptr; ds && ds->State() == dsBrowse)
            ds->First();
    // Design is a replaceable function and may be unset. A true result counts as a changed design,
    // which DoClose offers to save.
    if (frDialogs().Design && frDialogs().Design(*report_, this)) {
        disenoCambiado_ = true;
        sinDiseno_ = false;
    }
}

void TFormConsulta::MIInfoInformeClick() {
    if (codInforme_.isEmpty())
        return;
    AbrirFormulario(this, FormClass(QStringLiteral("TFormInfoInforme")), 0,
                    QStringLiteral("CODIGO=") + codInforme_);
}

// Opens the data if needed, loads the design, stops when there is no design or no rows, then
// prepares the report and previews or prints it. AUTO_CIERRE in the code ends the form afterwards.
void TFormConsulta::EjecutarInforme(bool imprimir) {
    TFormCabLinDet::EjecutarInforme(imprimir);
    QList<TDataSet*> nivel1;
    // The count is tested first because first() needs a list that is not empty.
    if (GetDatasetsNivel(1, nivel1) > 0 && !nivel1.first()->Active())
        AbrirNivel(1, false);
    const bool autoCierre =
        CodeParams().Values(QStringLiteral("AUTO_CIERRE")) == QLatin1String("S");
    if (!disenoCambiado_)
        CargarPlantilla();
    if (sinDiseno_)
        throw Exception(S("No se ha definido ningún diseño para el informe actual."));
    // Parameters that select nothing would print a blank page: the user is told instead.
    if (!nivel1.isEmpty() && nivel1.first()->Active() && nivel1.first()->IsEmpty()) {
        MostrarMensaje(S("No hay datos que imprimir con estos parámetros. Revise los parámetros "
                         "del informe."));
        // Applies here too, so a form opened just to print does not stay behind when there were no
        // rows.
        if (autoCierre)
            TFormChild::Aceptar();
        return;
    }
    EnlazarDatasetsInforme();
    QList<TDataSet*> desactivados;
    // Enables the controls again when the method ends, also by an exception. It keeps a reference
    // to the list, so datasets added below are covered.
    struct Reactivar {
        QList<TDataSet*>& l;
        ~Reactivar() {
            for (TDataSet* d : l)
                d->EnableControls();
        }
    } reactivar{desactivados};
    // A dataset reached through two sources is disabled once, which matches the single
    // EnableControls it gets at the end.
    for (const auto& p : dsInforme_)
        if (TDataSet* ds = p.second ? p.second->DataSet() : nullptr;
            ds && ds->State() == dsBrowse && !desactivados.contains(ds)) {
            ds->DisableControls();
            desactivados << ds;
            ds->First();
        }
    report_->Title = windowTitle();
    bool preparado = false;
    {
        // The busy cursor lasts for the preparation and is gone before a preview or dialog opens.
        TQelHourglass reloj;
        preparado = report_->PrepareReport();
    }
    if (!preparado)
        throw Exception(S("Error al preparar el informe. Revise por favor el diseño."));
    if (!imprimir) {
        if (frDialogs().ShowPreview)
            frDialogs().ShowPreview(*report_, this);
    } else {
        const QString impresora = CodeParams().Values(QStringLiteral("IMPRESORA"));
        const bool automatico =
            CodeParams().Values(QStringLiteral("AUTO_IMPRIMIR")) == QLatin1String("S");
        // Printing goes straight to the named printer when AUTO_IMPRIMIR is S. If that call
        // returns false, or the run is not automatic, the print dialog is used.
        if (!(automatico && frPrintOnPrinter(*report_, impresora)))
            frPrintWithDialog(*report_, this);
    }
    if (autoCierre)
        TFormChild::Aceptar();
}

// From the parameter row, sorting means choosing the order of the data below it, provided the rows
// carry S$STRID_PARAMS. In other cases the general ascending sort action runs.
void TFormConsulta::Ordenarasc1Click() {
    TDataSource* s = GetDataSource();
    TDataSet* activo = s ? s->DataSet() : nullptr;
    QList<TDataSet*> nivel1;
    GetDatasetsNivel(1, nivel1);
    if (activo && GetNivel(activo) == 0 && !nivel1.isEmpty()) {
        TDataSet* datos = nivel1.first();
        if (!datos->Active())
            AbrirNivel(1, false);
        if (TField* f = datos->FindField(QStringLiteral("S$STRID_PARAMS"))) {
            QString tabla;
            if (auto* ib = qobject_cast<TIBCustomDataSet*>(datos))
                GetTableNameFromSQL(ib->SelectSQL().Text(), tabla);
            AbrirFormularioDependiente(this, FormClass(QStringLiteral("TFormProcOrdenacion")), 0,
                                       QStringLiteral("NOMBRE_PROC=") + tabla +
                                           QStringLiteral(";STRID_PARAMS=") + f->AsString());
            // Closed so that the next opening reads the rows again after the ordering form was
            // used.
            for (TDataSet* ds : nivel1)
                ds->Close();
            return;
        }
    }
    if (auto* dmp = dynamic_cast<TQelDMPrincipalIntf*>(DMPrincipal()))
        dmp->EjecutarAccion(QStringLiteral("DBOrdenarASC"));
}

void TFormConsulta::Exportar1Click() {
    auto* dmp = dynamic_cast<TQelDMPrincipalIntf*>(DMPrincipal());
    if (dmp)
        dmp->EjecutarAccion(QStringLiteral("Exportar"));
    QList<TDataSet*> nivel1;
    // The rows must be read and the grid focused before the second action, which gets no dataset
    // as an argument.
    if (GetDatasetsNivel(1, nivel1) > 0 && !nivel1.first()->Active())
        AbrirNivel(1, false);
    if (QWidget* grid = findChild<QWidget*>(QStringLiteral("GridLinGeneral")))
        grid->setFocus();
    if (dmp)
        dmp->EjecutarAccion(QStringLiteral("DBExportarExcel"));
}

void TFormConsulta::DoShow() {
    TFormCabLinDet::DoShow();
    // Waits for the event loop, so the focus is set after the showing has finished. With the form
    // as context, the call is dropped if the form is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (QWidget* pagina = PCCab()->currentWidget())
            FocoPrimerCampo(pagina);
    });
}

void TFormConsulta::DoClose(TCloseAction& action) {
    if (disenoCambiado_ && Preguntar(S("Ha cambiado el diseño del informe, ¿lo quiere guardar?")))
        GuardarPlantilla();
    // Answering no discards the change. After an accepted save the flag is already clear, and a
    // save that throws never reaches this or the base close.
    disenoCambiado_ = false;
    TFormCabLinDet::DoClose(action);
}

// ---- GenFormConsulta ----------------------------------------------------------------------------

TFormConsulta* GenFormConsulta(QWidget* owner, const QString& informe, const QString& params,
                               const QList<Variant>& valores, bool dependiente, TDicInterno* dic) {
    // The data module comes from the owner, which therefore has to be a TFormBase; any other
    // owner, or null, ends in the exception below.
    auto* base = qobject_cast<TFormBase*>(owner);
    TQelDMIntf* dm = base ? base->GetDM() : nullptr;
    if (!dm)
        throw Exception(QStringLiteral("unitformconsulta.GenFormConsulta error interno: No se "
                                       "puede averiguar el datamodule."));
    QString p = params;
    // A first part without an equals sign may be a bare table, procedure or view name: if CLIENTES
    // is known, "CLIENTES;ID=5" becomes "NOMBRE_TABLA=CLIENTES;ID=5". The upper-case copy serves
    // the search alone, and the text keeps its own case.
    const QString primera = p.section(QLatin1Char(';'), 0, 0).trimmed().toUpper();
    if (!primera.isEmpty() && !primera.contains(QLatin1Char('=')) && dm->IBDBProd()) {
        TQelDB* db = dm->IBDBProd();
        if (db->TableList()->IndexOf(primera) >= 0 || db->ProcedureList()->IndexOf(primera) >= 0 ||
            db->UserViewList()->IndexOf(primera) >= 0)
            p = QStringLiteral("NOMBRE_TABLA=") + p;
    }
    const QString code =
        informe.isEmpty() ? p : QStringLiteral("INFORME=") + informe + QStringLiteral(";") + p;
    const TFormFactory clase = FormClass(QStringLiteral("TFormConsulta"));
    // Opened with an empty code, because the values and the dictionary have to reach the form
    // before its real code does.
    TQelFormBase* f = dependiente ? AbrirFormularioDependiente(owner, clase, 0, QString())
                                  : AbrirFormulario(owner, clase, 0, QString());
    auto* form = qobject_cast<TFormConsulta*>(f);
    if (!form)
        return nullptr;
    // Both come before SetCode: CrearParametros uses the dictionary while datasets are created,
    // and AplicarParametros reads the values.
    form->SetValores(valores);
    form->SetDic(dic);
    form->SetCode(code);
    return form;
}

// ---- registration -------------------------------------------------------------------------------

void RegisterReportForms() {
    RegisterReportExtension();
    // GenFormConsulta and MIInfoInformeClick find these classes by name through FormClass, so
    // registration has to run before either is used.
    RegisterClassOf<TFormConsulta>();
    RegisterClassOf<TFormInfoInforme>();
    // Lets callers that know just the hook open this form; the pointer GenFormConsulta returns is
    // dropped.
    SetGenFormConsultaHook([](QWidget* owner, const QString& informe, const QString& code,
                              const QList<Variant>& valores, bool dependiente, TDicInterno* dic) {
        GenFormConsulta(owner, informe, code, valores, dependiente, dic);
    });
    // The report library passes the filter before the proposed name and the UI service takes them
    // the other way round, so both file functions swap the two.
    frDialogs().SaveFile = [](QWidget*, const QString& caption, const QString& filter,
                              const QString& propuesto) {
        return UIService().ElegirFicheroGuardar(caption, propuesto, filter);
    };
    frDialogs().OpenFile = [](QWidget*, const QString& caption, const QString& filter,
                              const QString& propuesto) {
        return UIService().ElegirFicheroAbrir(caption, propuesto, filter);
    };
    frDialogs().Error = [](QWidget*, const QString& texto) { MostrarError(texto); };
}
