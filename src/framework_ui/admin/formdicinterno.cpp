/*
 * Shows the internal dictionary, with tables in the header and the fields of the current table in
 * the lines, and turns it into a SQL script. Both datasets get select, refresh, update and delete
 * statements built from two shared column lists. Three commands are bound in the constructor: one
 * copies the script from GenerarScript to the clipboard, one opens the current table or procedure,
 * and one opens the numbering form for it. GenerarScript walks the same datasets the user sees, so
 * it suspends their controls and automatic refresh and puts the header back on its row afterwards.
 * The height of the header panel is stored and restored with the form's properties.
 */
#include "framework_ui/admin/formdicinterno.h"

#include "datasets/qeldatasource.h"
#include "datasets/qelibdataset.h"
#include "dbutils/metadata/qelfbtable.h"
#include "fbaccess/ibdatabase.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "platform/db/fields.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/guards.h"

#include <QAction>
#include <QBoxLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QTabWidget>

namespace {

// A value inside single quotes in the script: its quotes doubled, so any text reads back as
// written.
QString Lit(const QString& v) {
    QString t = v;
    t.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + t + QLatin1Char('\'');
}

// A missing field, a null and an empty text all come back as an empty string, so callers that test
// isEmpty() treat the three alike.
QString Texto(TDataSet* ds, const char* campo) {
    TField* f = ds->FindField(QLatin1String(campo));
    return f && !f->IsNull() ? f->AsString() : QString();
}

// Asignaciones splits this list at comma and blank, so that separator must be kept, also where one
// literal joins the next. The key column comes first, because the update skips it by position.
const char* const kCamposTabla =
    "NOMBRE, DESCRIPCION, GRAN_TABLA, TEMPORAL, INICIALIZACION, ES_TABLA, WEB, WEB_ENLACE, "
    "IMPORT_ALIAS, IMPORT_TABLA, USUARIO_BLOQ, PROTEGER_NO_NULO, TRASPASO_PROGRAMADO, "
    "DATO_PERSONAL, FORMATO_OEM, TREE_VIEW, USAR_TABLA_TEMPORAL, SEPARAR_PROC, CAMPO_FILTRAR";

// Same rules as the list above, but here the first two columns form the key.
const char* const kCamposCampo =
    "NOMBRE_TABLA, NOMBRE_CAMPO, FIELD_POSITION, ETIQUETA, ANCHURA, POSICION, SOLO_LECTURA, "
    "VISIBLE, OJEAR_TABLA, OJEAR_SQL_SELECT, OJEAR_SQL_INSERT, OJEAR_SQL_UPDATE, "
    "OJEAR_SQL_DELETE, OJEAR_SQL_REFRESH, OBLIGATORIO, WEB_CABECERA, WEB_TOTALIZAR, WEB_DERECHA, "
    "WEB_ENLACE, VALOR_DEFECTO, REFRESCAR, SECUENCIA_TRASPASO, TRASPASO_PREVIO, "
    "TABLA_TRASPASO_PREVIO, FILTRAR_F6, MOSTRAR_F6, AYUDA, DATO_PERSONAL, CAMPO_NOT_NOT, "
    "NOT_NOT_VALORES, FILTRO_POR_DEFECTO, MIN_NRO_DIGITOS, FILTRO_DEL_SISTEMA, OJEAR_DESC, "
    "CAMPO_ETIQUETA, DESCRIPCION";

// "A = :A, B = :B" for the columns after the first `saltar`.
QString Asignaciones(const QString& lista, int saltar) {
    // For "NOMBRE, WEB, AYUDA" with saltar 1 the result is "WEB = :WEB" and "AYUDA = :AYUDA", each
    // indented and on its own line. If saltar reaches the number of columns, the result is empty.
    QStringList partes;
    const QStringList cols = lista.split(QStringLiteral(", "));
    for (int i = saltar; i < cols.size(); ++i)
        partes << QStringLiteral("  ") + cols.at(i) + QStringLiteral(" = :") + cols.at(i);
    return partes.join(QStringLiteral(",\n"));
}

} // namespace

TFormDicInterno::TFormDicInterno(QObject* owner) : TFormCabLinDet(owner) {
    setObjectName(QStringLiteral("FormDicInterno"));
    SetTitulo(QStringLiteral("Diccionario interno"));
    const QString tablas = QLatin1String(kCamposTabla);
    Cab()->SelectSQL().SetText(QStringLiteral("Select ") + tablas +
                               QStringLiteral("\nFrom Z_DIC_TABLAS A\nOrder By A.NOMBRE"));
    // The OLD_ parameter holds the name as it was before editing, which is what the stored row
    // still has.
    Cab()->DeleteSQL().SetText(
        QStringLiteral("Delete From Z_DIC_TABLAS Where NOMBRE = :OLD_NOMBRE"));
    Cab()->RefreshSQL().SetText(QStringLiteral("Select ") + tablas +
                                QStringLiteral("\nFrom Z_DIC_TABLAS A Where A.NOMBRE = :NOMBRE"));
    // Skipping one column keeps NOMBRE out of the Set part, so a table's entry cannot be renamed
    // from here.
    Cab()->ModifySQL().SetText(QStringLiteral("Update Z_DIC_TABLAS Set\n") +
                               Asignaciones(tablas, 1) +
                               QStringLiteral("\nWhere NOMBRE = :OLD_NOMBRE"));
    const QString campos = QLatin1String(kCamposCampo);
    // :NOMBRE is the header's key column, which ties the lines to the current table; GenerarScript
    // sets it again for each table it visits.
    Lin()->SelectSQL().SetText(QStringLiteral("Select ") + campos +
                               QStringLiteral("\nFrom Z_DIC_CAMPOS A\nwhere A.NOMBRE_TABLA = "
                                              ":NOMBRE\nOrder By A.NOMBRE_CAMPO"));
    Lin()->DeleteSQL().SetText(QStringLiteral("Delete From Z_DIC_CAMPOS Where NOMBRE_TABLA = "
                                              ":OLD_NOMBRE_TABLA And NOMBRE_CAMPO = "
                                              ":OLD_NOMBRE_CAMPO"));
    Lin()->RefreshSQL().SetText(QStringLiteral("Select ") + campos +
                                QStringLiteral("\nFrom Z_DIC_CAMPOS A Where A.NOMBRE_TABLA = "
                                               ":NOMBRE_TABLA And A.NOMBRE_CAMPO = :NOMBRE_CAMPO"));
    // Two columns are skipped, the table name and the field name, which identify the row in the
    // Where.
    Lin()->ModifySQL().SetText(QStringLiteral("Update Z_DIC_CAMPOS Set\n") +
                               Asignaciones(campos, 2) +
                               QStringLiteral("\nWhere NOMBRE_TABLA = :OLD_NOMBRE_TABLA And "
                                              "NOMBRE_CAMPO = :OLD_NOMBRE_CAMPO"));
    QWidget* pagina = PCCab()->widget(0);
    auto* l = new QVBoxLayout(pagina);
    l->setContentsMargins(0, 0, 0, 0);
    auto* grid = new TQelDBGrid(pagina);
    grid->setObjectName(QStringLiteral("GridCabGeneral"));
    grid->SetDataSource(DSCab());
    l->addWidget(grid);
    PanelCab()->setMinimumHeight(200);
    // Two inherited commands are given new captions and, below, new handlers. Item can return
    // null, hence the test before each caption.
    if (QAction* a = Item(QStringLiteral("Calcular1")))
        a->setText(QStringLiteral("Generar script"));
    if (QAction* a = Item(QStringLiteral("Confirmar1")))
        a->setText(QStringLiteral("Abrir"));
    AsignarHandler(QStringLiteral("Calcular1"), [this] { Calcular1Click(); });
    AsignarHandler(QStringLiteral("Confirmar1"), [this] { Confirmar1Click(); });
    if (QMenu* registro = findChild<QMenu*>(QStringLiteral("Registro1"))) {
        QAction* num = registro->addAction(QStringLiteral("Numeraciones"));
        num->setObjectName(QStringLiteral("Numeraciones1"));
        // addAction made the menu the parent of the action; the form takes that place here. The
        // menu goes on showing it, since that does not depend on the parent.
        num->setParent(this);
        // Bound as a handler of the form, so that the menu keeps it when it hides the commands
        // a form does not bind.
        AsignarHandler(QStringLiteral("Numeraciones1"), [this] { Numeraciones1Click(); });
    }
    resize(900, 650);
}

// Writes one statement for each value worth carrying over, each ended by ";" and a line break,
// with a COMMIT at the end. A closed header gives an empty text; an open header without rows gives
// the COMMIT alone.
QString TFormDicInterno::GenerarScript() {
    QString s;
    const QString fin = QStringLiteral(";\r\n");
    TDataSet* cab = Cab();
    TDataSet* lin = Lin();
    if (!cab->Active())
        return s;
    // Switched off for the walk, since the loop closes and reopens the lines itself for each
    // table.
    SetAutoRefreshDatasets(false);
    // Restores the form on each way out, an exception included. The destructor acts in a fixed
    // order: back to the remembered row, then controls on, then automatic refresh on, so the grids
    // do not follow the walk.
    struct Fin {
        TFormDicInterno* f;
        TDataSet* cab;
        QByteArray marca;
        ~Fin() {
            // The mark is empty when the header had no rows, and then there is no row to return
            // to.
            if (!marca.isEmpty() && cab->BookmarkValid(marca))
                cab->GotoBookmark(marca);
            cab->EnableControls();
            f->SetAutoRefreshDatasets(true);
        }
    } restaurar{this, cab, cab->IsEmpty() ? QByteArray() : cab->GetBookmark()};
    // Comes after the bookmark was taken and before the first move, so the user does not see the
    // cursor travel.
    cab->DisableControls();
    for (cab->First(); !cab->Eof(); cab->Next()) {
        const QString nombre = Texto(cab, "NOMBRE");
        // A table CLIENTES described as Ventas gives EXECUTE PROCEDURE Z_ACTU_ETIQ_TABLA
        // 'CLIENTES', 'Ventas'; and a table without a description gives no such line.
        if (!Texto(cab, "DESCRIPCION").isEmpty())
            s += QStringLiteral("EXECUTE PROCEDURE Z_ACTU_ETIQ_TABLA ") + Lit(nombre) +
                 QStringLiteral(", ") + Lit(Texto(cab, "DESCRIPCION")) + fin;
        // Each filled column becomes an update of its own. Empty ones are left out, so running the
        // script does not blank a value in the target.
        for (const char* c : {"TREE_VIEW", "SEPARAR_PROC", "CAMPO_FILTRAR"})
            if (!Texto(cab, c).isEmpty())
                s += QStringLiteral("UPDATE Z_DIC_TABLAS set ") + QLatin1String(c) +
                     QStringLiteral(" = ") + Lit(Texto(cab, c)) +
                     QStringLiteral(" where NOMBRE = ") + Lit(nombre) + fin;
        // The order matters: parameters are set while the dataset is closed and read from the
        // header's current row, so the rows opened next belong to this table.
        lin->Close();
        PonerParams(lin);
        lin->Open();
        for (lin->First(); !lin->Eof(); lin->Next()) {
            // The condition shared by the updates of this field. It begins with a blank because it
            // is appended directly after a value.
            const QString donde =
                QStringLiteral(" WHERE NOMBRE_TABLA=") + Lit(Texto(lin, "NOMBRE_TABLA")) +
                QStringLiteral(" AND NOMBRE_CAMPO=") + Lit(Texto(lin, "NOMBRE_CAMPO"));
            // Only a null label is skipped here; an empty one that is not null is still written,
            // unlike the texts tested with isEmpty().
            if (TField* e = lin->FindField(QStringLiteral("ETIQUETA")); e && !e->IsNull())
                s += QStringLiteral("EXECUTE PROCEDURE Z_ACTU_ETIQ_CAMPO ") +
                     Lit(Texto(lin, "NOMBRE_TABLA")) + QStringLiteral(", ") +
                     Lit(Texto(lin, "NOMBRE_CAMPO")) + QStringLiteral(", ") + Lit(e->AsString()) +
                     fin;
            for (const char* c : {"OJEAR_TABLA", "OJEAR_SQL_SELECT"})
                if (!Texto(lin, c).isEmpty())
                    s += QStringLiteral("UPDATE Z_DIC_CAMPOS SET ") + QLatin1String(c) +
                         QLatin1Char('=') + Lit(Texto(lin, c)) + donde + fin;
            // A number, so it is written without quotes, and zero is written too, as only null is
            // skipped.
            if (TField* p = lin->FindField(QStringLiteral("POSICION")); p && !p->IsNull())
                s += QStringLiteral("UPDATE Z_DIC_CAMPOS SET POSICION=") +
                     QString::number(p->AsInteger()) + donde + fin;
            for (const char* c : {"AYUDA", "OJEAR_DESC"})
                if (!Texto(lin, c).isEmpty())
                    s += QStringLiteral("UPDATE Z_DIC_CAMPOS SET ") + QLatin1String(c) +
                         QLatin1Char('=') + Lit(Texto(lin, c)) + donde + fin;
            const QString visible = Texto(lin, "VISIBLE");
            const QString soloLectura = Texto(lin, "SOLO_LECTURA");
            // Both flags go into one statement as soon as either is "S"; if neither is, the script
            // does not mention them.
            if (visible == QLatin1String("S") || soloLectura == QLatin1String("S"))
                s += QStringLiteral("UPDATE Z_DIC_CAMPOS SET VISIBLE=") + Lit(visible) +
                     QStringLiteral(", SOLO_LECTURA=") + Lit(soloLectura) + donde + fin;
            if (!Texto(lin, "DESCRIPCION").isEmpty())
                s += QStringLiteral("UPDATE Z_DIC_CAMPOS SET DESCRIPCION=") +
                     Lit(Texto(lin, "DESCRIPCION")) + donde + fin;
        }
    }
    // Added once, after the last table, so the changes made by the script are committed together.
    s += QStringLiteral("COMMIT") + fin;
    return s;
}

// The script is finished before the clipboard is cleared, so if building it raises an exception
// the clipboard keeps its content.
void TFormDicInterno::Calcular1Click() {
    QString script;
    {
        TQelHourglass reloj;
        script = GenerarScript();
    }
    QClipboard* c = QGuiApplication::clipboard();
    c->clear();
    c->setText(script);
}

// Looks up what the current name is in the database: a table opens as a read-only grid, a
// procedure in the query form. It does nothing without a current row.
void TFormDicInterno::Confirmar1Click() {
    TDataSet* cab = Cab();
    if (!cab->Active() || cab->IsEmpty())
        return;
    const QString nombre = Texto(cab, "NOMBRE");
    TIBFBTable meta(IBT()->DefaultDatabase(), nombre);
    if (meta.TableKind() == TIBFBTable::tkTable) {
        AbrirFormulario(this, FormClass(QStringLiteral("TFormCabLinDet")), 0,
                        QStringLiteral("NOMBRE_TABLA=") + nombre +
                            QStringLiteral(";TIPO_FORM=REJILLA;SOLO_LECTURA=S"));
    } else if (meta.TableKind() == TIBFBTable::tkProcedure) {
        // A procedure with no output fields has nothing to show, so this stops with a message
        // instead of opening a form.
        if (meta.FieldCount() == 0)
            throw Exception(QStringLiteral("El procedimiento ") + nombre +
                            QStringLiteral(" no devuelve campos"));
        AbrirFormulario(this, FormClass(QStringLiteral("TFormConsulta")), 0,
                        QStringLiteral("NOMBRE_TABLA=") + nombre);
    } else {
        throw Exception(QStringLiteral("No se reconoce el tipo (tabla o proc.) de ") + nombre);
    }
}

void TFormDicInterno::Numeraciones1Click() {
    TDataSet* cab = Cab();
    // On the row CLIENTES the code is "TABLA=CLIENTES"; without a current row it is empty and
    // names no table.
    const QString code = cab->Active() && !cab->IsEmpty()
                             ? QStringLiteral("TABLA=") + Texto(cab, "NOMBRE")
                             : QString();
    AbrirFormulario(FormPrincipal(), FormClass(QStringLiteral("TFormNumeracion")), 0, code);
}

// Takes back the stored height of the header panel once the inherited properties are restored.
// With no storage file name the panel stays as it is.
void TFormDicInterno::XMLPropStorageRestoreProperties() {
    TFormCabLinDet::XMLPropStorageRestoreProperties();
    if (PropStorageFileName().isEmpty())
        return;
    bool ok = false;
    // "-1" is the default for a height that was not stored. That case and a text that is not a
    // number both fall back to the panel's current height.
    int h = LeerValorForm(QStringLiteral("PanelCab.Height"), QStringLiteral("-1")).toInt(&ok);
    if (!ok || h == -1)
        h = PanelCab()->height();
    // Applied as a minimum, not as a fixed size, and not under 10: a stored 250 gives 250, a
    // stored 4 gives 10.
    PanelCab()->setMinimumHeight(qMax(10, h));
}

// Stores the actual height with the same lower limit of 10 that is used when it is read, and does
// so before the inherited saving runs.
void TFormDicInterno::XMLPropStorageSavingProperties() {
    if (!PropStorageFileName().isEmpty())
        GuardarValorForm(QStringLiteral("PanelCab.Height"),
                         QString::number(qMax(10, PanelCab()->height())));
    TFormCabLinDet::XMLPropStorageSavingProperties();
}
