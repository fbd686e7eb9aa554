/*
 * Saves and clears the column layout that the connected database user keeps for a grid, in tables
 * keyed by application, form, dataset and field. Both entry points first run the checks that
 * gather the grid's form, dataset, transaction and key names, then issue their statements one
 * after another through a single statement object on the dataset's own transaction. Saving
 * registers the form, the dataset and the fields, replaces the user's rows and prunes field rows
 * without users; clearing only deletes the user's rows. Nothing is committed until the last
 * statement has succeeded.
 */
#include "framework_ui/modules/dmgridconfig.h"

#include "base/qelutilsbase.h"
#include "base/trace.h"
#include "datasets/qeldatasource.h"
#include "dbutils/connection/qeldbfactory.h"
#include "dbutils/select/qeldssql.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/iberrors.h"
#include "fbaccess/ibsql.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/controls/qelvoutilswin.h"
#include "framework_ui/forms/qelformbase.h"
#include "platform/db/dataset.h"
#include "platform/db/fields.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/variant.h"

#include <QPointer>

namespace {

QString S(const char* text) {
    return QString::fromUtf8(text);
}

// The pointers are borrowed from the grid and not owned. After Comprobar returns, form, dataSet
// and transaccion are set, while dataSource is null when the grid's source is not a
// TQelDataSource.
struct TRejilla {
    QWidget* form = nullptr;
    TDataSet* dataSet = nullptr;
    TQelDataSource* dataSource = nullptr;
    TIBTransaction* transaccion = nullptr;
    QString nombreForm, codForm, clase, codTabla;
};

// Steps shared by saving and clearing: the checks and the names.
TRejilla Comprobar(TQelDBGrid* grid, const QString& codAplicacion) {
    TRejilla r;
    // The cast gives null for a form that isn't a TQelFormBase, and such a grid is refused with
    // the same message as one without a dataset.
    r.form = qobject_cast<TQelFormBase*>(GetFormDe(grid));
    TDataSource* source = grid->GetDataSource();
    r.dataSet = source ? source->DataSet() : nullptr;
    if (!r.form || !r.dataSet)
        throw Exception(S("No se puede guardar el estado de este tipo de rejilla (no tiene fuente "
                          "de datos asignado)."));
    r.dataSource = qobject_cast<TQelDataSource*>(source);
    r.transaccion = GetDataSetTransaction(r.dataSet);
    // The property is looked up first because Qt's setProperty would add a dynamic property to a
    // dataset whose class doesn't declare it.
    if (r.dataSet->metaObject()->indexOfProperty("RecargaDic") >= 0)
        r.dataSet->setProperty("RecargaDic", true);
    if (!r.transaccion || !r.transaccion->DefaultDatabase())
        throw Exception(S("No se puede guardar el estado de este tipo de rejilla (el dataset no "
                          "lleva transacción)."));
    if (codAplicacion.isEmpty())
        throw Exception(S("Error interno: No está definido el código de la aplicación."));
    const QString componente = r.form->objectName();
    r.nombreForm = StripNumSuffixEx(componente, u"_");
    r.codForm = r.nombreForm.toUpper();
    r.clase = QString::fromLatin1(r.form->metaObject()->className());
    if (r.codForm.isEmpty())
        throw Exception(S("Error interno: No se puede leer el nombre del formulario ") +
                        componente + S("."));
    // Names of up to 60 characters are accepted. Both this check and the one on the dataset name
    // run before any statement, so a refused name leaves the tables unchanged.
    if (r.codForm.size() > 60)
        throw Exception(S("Error interno: El nombre del formulario ") + componente +
                        S(" es demasiado largo."));
    r.codTabla = r.dataSet->objectName().toUpper();
    if (r.codTabla.isEmpty())
        throw Exception(S("Error interno: El dataset no lleva nombre."));
    if (r.codTabla.size() > 60)
        throw Exception(S("Error interno: El nombre del dataset ") + r.codTabla +
                        S(" es demasiado largo."));
    return r;
}

// A statement on the grid's transaction, released on every path.
class TSentencia {
public:
    explicit TSentencia(TIBTransaction* tr) {
        TIBDatabase* db = tr->DefaultDatabase();
        TIBTransaction* t = tr;
        CreateDBComponents(QString(), QString(), QString(), QString(), db, t, q_, true, true,
                           false);
    }
    ~TSentencia() { FreeDBComponent(q_); }
    // A copy would free the same q_ a second time in its destructor.
    TSentencia(const TSentencia&) = delete;
    TSentencia& operator=(const TSentencia&) = delete;
    TIBSQL* operator->() const { return q_; }
    // Closing first lets one object run the whole series of statements. The order for each is Sql,
    // then its Param calls, then ExecQuery or HayFila.
    void Sql(const QString& sql) {
        q_->Close();
        q_->SetSQLText(sql);
    }
    void Param(const char* nombre, const Variant& valor) {
        q_->ParamByName(QLatin1String(nombre)).SetAsVariant(valor);
    }
    // Runs a select; true when it gave a row.
    bool HayFila() {
        q_->ExecQuery();
        // Only the presence of a row is kept. The cursor is closed at once, so the next Sql can
        // follow directly.
        const bool hay = !q_->Eof();
        q_->Close();
        return hay;
    }

private:
    TIBSQL* q_ = nullptr;
};

Variant TextoONull(const QString& s) {
    return s.isEmpty() ? Variant::Null() : Variant(s);
}

// Z_FORM as the form registration of the data module writes it.
void RegistrarForm(TSentencia& q, const QString& codAplicacion, const TRejilla& r) {
    // The tests run from the main form down and the first match wins: a main form that also
    // inherits from TFormConsulta gets the ES_PRINCIPAL type. A form that matches none of them
    // keeps FORMULARIO.
    QString condicion = QStringLiteral("CODIGO = 'FORMULARIO' ");
    if (r.form == FormPrincipal())
        condicion = QStringLiteral("ES_PRINCIPAL = 'S' ");
    else if (InheritsFromClass(r.form, QStringLiteral("TFormConsulta")))
        condicion = QStringLiteral("ES_INFORME = 'S' ");
    else if (InheritsFromClass(r.form, QStringLiteral("TFormCabLinDet")))
        condicion = QStringLiteral("ES_CABLINDET = 'S' ");
    else if (InheritsFromClass(r.form, QStringLiteral("TDlgBase")))
        condicion = QStringLiteral("CODIGO = 'DIALOGO' ");
    q.Sql(QStringLiteral("select CODIGO from Z_FORM_TIPO where ") + condicion);
    q->ExecQuery();
    // Without a matching type row tipo stays empty, and the write below stores it as null.
    const QString tipo = q->Eof() ? QString() : q->Fields(0).AsString();
    q->Close();

    q.Sql(QStringLiteral(
        "select NOMBRE, COD_FORM_TIPO, NOMBRE_CLASE, ES_FIJO from Z_FORM where COD_APLICACION = "
        ":COD_APLICACION and CODIGO = :CODIGO "));
    q.Param("COD_APLICACION", codAplicacion);
    q.Param("CODIGO", r.codForm);
    q->ExecQuery();
    // Eof is tested first, so the fields are read only when there is a row. A row that already
    // agrees in all four columns ends the method without a write, which spares users without the
    // grant a refused statement.
    const bool actualizar =
        q->Eof() || q->FieldByName(QStringLiteral("NOMBRE")).AsString() != r.nombreForm ||
        q->FieldByName(QStringLiteral("COD_FORM_TIPO")).AsString() != tipo ||
        q->FieldByName(QStringLiteral("NOMBRE_CLASE")).AsString() != r.clase ||
        q->FieldByName(QStringLiteral("ES_FIJO")).AsString() != QLatin1String("S");
    q->Close();
    if (!actualizar)
        return;
    // With no MATCHING clause Firebird matches on the primary key, so one statement covers both a
    // missing row and an outdated one.
    q.Sql(QStringLiteral("update or insert into Z_FORM (COD_APLICACION, CODIGO, NOMBRE, "
                         "COD_FORM_TIPO, ES_FIJO, NOMBRE_CLASE ) values ( :COD_APLICACION, "
                         ":CODIGO, :NOMBRE, :COD_FORM_TIPO, 'S', :NOMBRE_CLASE) "));
    q.Param("COD_APLICACION", codAplicacion);
    q.Param("CODIGO", r.codForm);
    q.Param("NOMBRE", r.nombreForm);
    q.Param("COD_FORM_TIPO", TextoONull(tipo));
    // A class name over 60 characters is stored as null, whereas a form name of that length is
    // refused earlier by Comprobar.
    q.Param("NOMBRE_CLASE", r.clase.size() > 60 ? Variant::Null() : Variant(r.clase));
    q->ExecQuery();
}

// SQL code of a statement refused for want of a grant.
constexpr long kSqlCodeNoPermission = -551;

// The form's and the dataset's rows (Z_FORM, Z_FORM_TABLA) register the program's forms, which
// only an administrator writes: for an ordinary user the refused statement changes nothing, the
// rows stay as they are and the user's own layout, which needs only the column rows, is saved
// all the same.
template <class F> void RegistrarSiSePuede(const char* que, F&& registrar) {
    try {
        registrar();
    } catch (const EIBError& e) {
        // Only the missing grant is swallowed. Any other database error goes on to the caller and
        // ends the save before the user's old rows are deleted.
        if (e.SQLCode() != kSqlCodeNoPermission)
            throw;
        Trace(tlTrace, QStringLiteral("Rejilla: ") + QLatin1String(que) +
                           QStringLiteral(" no se registra (sin permiso): ") + e.Message());
    }
}

// USER is evaluated by the server as the connected user, so other users' layouts stay untouched.
// Having no rows to delete is no error, and the commit is left to the caller.
void BorrarFilasUsuario(TSentencia& q, const QString& codAplicacion, const TRejilla& r) {
    q.Sql(QStringLiteral("delete from Z_FORM_CAMPO_USUARIO where COD_APLICACION = "
                         ":COD_APLICACION and COD_FORM = :COD_FORM and COD_TABLA = :COD_TABLA "
                         "AND COD_USUARIO = USER "));
    q.Param("COD_APLICACION", codAplicacion);
    q.Param("COD_FORM", r.codForm);
    q.Param("COD_TABLA", r.codTabla);
    q->ExecQuery();
}

} // namespace

// Replaces the user's layout as a whole instead of updating it row by row. The parent rows come
// first, then the old user rows go, then one row is inserted for each column bound to a field.
void GuardarConfigRejilla(TQelDBGrid* grid, const QString& codAplicacion) {
    const TRejilla r = Comprobar(grid, codAplicacion);
    TSentencia q(r.transaccion);
    RegistrarSiSePuede("el formulario", [&] { RegistrarForm(q, codAplicacion, r); });

    q.Sql(QStringLiteral("select * from Z_FORM_TABLA where COD_APLICACION = :COD_APLICACION and "
                         "COD_FORM = :COD_FORM and CODIGO = :CODIGO "));
    q.Param("COD_APLICACION", codAplicacion);
    q.Param("COD_FORM", r.codForm);
    q.Param("CODIGO", r.codTabla);
    // The insert is tried only when the row is missing, so a user without the grant normally
    // passes here with just a select.
    if (!q.HayFila())
        RegistrarSiSePuede("la tabla del formulario", [&] {
            q.Sql(QStringLiteral("update or insert into Z_FORM_TABLA (COD_APLICACION, COD_FORM, "
                                 "CODIGO ) values ( :COD_APLICACION, :COD_FORM, :CODIGO) "));
            q.Param("COD_APLICACION", codAplicacion);
            q.Param("COD_FORM", r.codForm);
            q.Param("CODIGO", r.codTabla);
            q->ExecQuery();
        });
    // The old rows must go before the loop: its plain inserts would otherwise add to them, and
    // columns no longer in the grid would keep their rows.
    BorrarFilasUsuario(q, codAplicacion, r);

    const TStringList* orden = r.dataSource ? &r.dataSource->Orden() : nullptr;
    for (int i = 0; i < grid->ColumnCount(); ++i) {
        TQelColumn* col = grid->Column(i);
        TField* campo = col ? col->Field() : nullptr;
        // A column without a field has no name to be stored under and is skipped, but i still
        // counts it. If column 1 of three has no field, the stored POSICION values are 0 and 2.
        if (!campo)
            continue;
        const QString nombre = campo->FieldName();
        q.Sql(QStringLiteral("select * from Z_FORM_CAMPO where COD_APLICACION = :COD_APLICACION "
                             "and COD_FORM = :COD_FORM and COD_TABLA = :COD_TABLA and "
                             "NOMBRE_CAMPO = :NOMBRE_CAMPO "));
        q.Param("COD_APLICACION", codAplicacion);
        q.Param("COD_FORM", r.codForm);
        q.Param("COD_TABLA", r.codTabla);
        q.Param("NOMBRE_CAMPO", nombre);
        // This insert is not wrapped in RegistrarSiSePuede, so a refusal here ends the save: the
        // user's layout row depends on the field being registered.
        if (!q.HayFila()) {
            q.Sql(QStringLiteral("update or insert into Z_FORM_CAMPO (COD_APLICACION, COD_FORM, "
                                 "COD_TABLA, NOMBRE_CAMPO ) values (:COD_APLICACION, :COD_FORM, "
                                 ":COD_TABLA, :NOMBRE_CAMPO) "));
            q.Param("COD_APLICACION", codAplicacion);
            q.Param("COD_FORM", r.codForm);
            q.Param("COD_TABLA", r.codTabla);
            q.Param("NOMBRE_CAMPO", nombre);
            q->ExecQuery();
        }
        Variant ordenPos = Variant::Null();
        if (orden) {
            const int k = orden->IndexOf(nombre);
            // The sign carries whether the entry has an object and the size carries its place,
            // counted from 1 because 0 could hold no sign. The first entry with an object gives 1;
            // the third without one gives -3. A field outside the order keeps null.
            if (k >= 0)
                ordenPos = Variant(orden->Objects(k) ? k + 1 : -(k + 1));
        }
        q.Sql(QStringLiteral(
            "insert into Z_FORM_CAMPO_USUARIO (COD_APLICACION, COD_FORM, COD_TABLA, NOMBRE_CAMPO, "
            "COD_USUARIO, VISIBLE, POS_X, POS_Y, ANCHURA, POSICION, ORDER_BY ) values "
            "(:COD_APLICACION, :COD_FORM, :COD_TABLA, :NOMBRE_CAMPO, USER, :VISIBLE, :POS_X, "
            ":POS_Y, :ANCHURA, :POSICION, :ORDER_BY_POS) "));
        q.Param("COD_APLICACION", codAplicacion);
        q.Param("COD_FORM", r.codForm);
        q.Param("COD_TABLA", r.codTabla);
        q.Param("NOMBRE_CAMPO", nombre);
        q.Param("VISIBLE", col->Visible ? S("S") : S("N"));
        q.Param("POS_X", Variant::Null());
        q.Param("POS_Y", Variant::Null());
        // A hidden column keeps the width it was given, if any.
        const int ancho = grid->isColumnHidden(i) ? col->Width : grid->columnWidth(i);
        // A width of zero or less is stored as null, meaning no width of its own.
        q.Param("ANCHURA", ancho > 0 ? Variant(ancho) : Variant::Null());
        q.Param("POSICION", i);
        q.Param("ORDER_BY_POS", ordenPos);
        q->ExecQuery();
    }

    // A field row goes only when no user shows the field any more: removing it would cascade
    // to the layout rows of every other user.
    q.Sql(QStringLiteral(
        "delete from Z_FORM_CAMPO a where a.COD_APLICACION = :COD_APLICACION and a.COD_FORM = "
        ":COD_FORM and a.COD_TABLA = :COD_TABLA and not exists (select 1 from "
        "Z_FORM_CAMPO_USUARIO b where b.COD_APLICACION = a.COD_APLICACION and b.COD_FORM = "
        "a.COD_FORM and b.COD_TABLA = a.COD_TABLA and b.NOMBRE_CAMPO = a.NOMBRE_CAMPO) "));
    // This runs after the inserts, so the fields just saved already have a user row and survive.
    // It also removes those whose last layout row was deleted above.
    q.Param("COD_APLICACION", codAplicacion);
    q.Param("COD_FORM", r.codForm);
    q.Param("COD_TABLA", r.codTabla);
    q->ExecQuery();
    // The retaining commit makes the changes permanent but keeps the transaction's context open,
    // so the grid's dataset, which shares it, can stay open. Other pending work on that
    // transaction is committed along with it.
    r.transaccion->CommitRetaining();
}

// Applies the same checks as saving, and so raises the same errors, though it needs only the key
// names and the transaction. The form, dataset and field rows stay; field rows left without users
// go at the next save for that form and dataset.
void LimpiarConfigRejilla(TQelDBGrid* grid, const QString& codAplicacion) {
    const TRejilla r = Comprobar(grid, codAplicacion);
    TSentencia q(r.transaccion);
    BorrarFilasUsuario(q, codAplicacion, r);
    r.transaccion->CommitRetaining();
}
