/*
 * Turns the text typed in the SQL tool into one of two outcomes: a form opened with a code string,
 * or a statement run against the database. ClasificarConsultaSQL makes that choice and returns it;
 * it may prepare the text or read metadata, but it does not execute what was typed.
 * BtnAceptarClick then acts on the decision, looking at Code first and at Sentencia only when Code
 * is empty. Ejecutar runs a confirmed statement in a separate transaction that copies the settings
 * of the form's own.
 */
#include "framework_ui/admin/formconsultasql.h"

#include "dbutils/metadata/qelfbtable.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "framework_ui/modules/dmintf.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/guards.h"
#include "platform/ui/uiservice.h"

#include <QBoxLayout>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

namespace {

QString S(const char* t) {
    return QString::fromUtf8(t);
}

// Wraps the text in double quotes and doubles those inside: Select "A" becomes "Select ""A""".
QString Entrecomillado(const QString& valor) {
    QString v = valor;
    v.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + v + QLatin1Char('"');
}

// The call of a procedure with its inputs as parameters.
QString LlamadaProcedimiento(const TIBFBTable& proc, const QString& nombre) {
    QStringList params;
    for (int i = 0; i < proc.ParamCount(); ++i)
        params << QStringLiteral(":") + proc.GetParam(i)->Name;
    // A procedure ALTA with inputs CLIENTE and FECHA gives "execute procedure ALTA(:CLIENTE,
    // :FECHA)"; without inputs the parentheses are left out.
    return QStringLiteral("execute procedure ") + nombre +
           (params.isEmpty()
                ? QString()
                : QStringLiteral("(") + params.join(QStringLiteral(", ")) + QStringLiteral(")"));
}

// A value of a form code ("NAME=value;..."): quoted, with its double quotes doubled, when it
// holds what the code's reading would take apart (";", "=", quotes, blanks at its ends).
QString ValorCode(const QString& valor) {
    // CLIENTES passes as it is, while A;B comes back as "A;B" in quotes, since a bare ";" would
    // end the value early.
    if (!valor.contains(QLatin1Char(';')) && !valor.contains(QLatin1Char('"')) &&
        !valor.contains(QLatin1Char('\'')) && !valor.contains(QLatin1Char('=')) &&
        valor.trimmed() == valor)
        return valor;
    return Entrecomillado(valor);
}

} // namespace

// The tests run from the prefixes to several words to a single word, and the first that fits
// decides. Text with nothing left after its leading comments gives an empty decision, so nothing
// is opened or run.
TDecisionConsultaSQL ClasificarConsultaSQL(const QString& textoOriginal, TIBDatabase* database,
                                           TIBTransaction* transaction) {
    TDecisionConsultaSQL d;
    const QString texto = textoOriginal.trimmed();
    const QString cuerpo = SinComentariosIniciales(texto);
    // This copy serves the tests only: upper case, with line breaks and tabs as blanks, so
    // "select" followed by a new line still counts as a first word. What is passed on comes from
    // texto or cuerpo, which keep the typed case.
    QString plano = cuerpo;
    plano.replace(QLatin1Char('\r'), QLatin1Char(' '))
        .replace(QLatin1Char('\n'), QLatin1Char(' '))
        .replace(QLatin1Char('\t'), QLatin1Char(' '));
    plano = plano.toUpper();
    if (cuerpo.isEmpty())
        return d;
    // Tested before the search for blanks, because "G: clientes" holds one and would otherwise be
    // taken for a statement. mid(2) drops the prefix, giving "NOMBRE_TABLA=clientes".
    if (plano.startsWith(QLatin1String("G:"))) {
        d.FormConsulta = true;
        d.Code = QStringLiteral("NOMBRE_TABLA=") + ValorCode(cuerpo.mid(2).trimmed());
        return d;
    }
    if (plano.startsWith(QLatin1String("T:"))) {
        d.Code = QStringLiteral("NOMBRE_TABLA=") + ValorCode(cuerpo.mid(2).trimmed()) +
                 QStringLiteral(";TIPO_FORM=REJILLA");
        return d;
    }
    if (plano.contains(QLatin1Char(' '))) {
        // SectionSkipEmpty keeps runs of blanks from producing empty words.
        const QString palabra = plano.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
        const bool select = palabra == QLatin1String("SELECT") || palabra == QLatin1String("WITH");
        if (select || palabra == QLatin1String("EXECUTE")) {
            TIBSQL q;
            q.SetDatabase(database);
            q.SetTransaction(transaction);
            // Read before the start below, so that Fin can tell a transaction begun here from one
            // the caller already had open.
            const bool activa = transaction->Active();
            if (!activa)
                transaction->StartTransaction();
            // Ends the transaction on each way out, a failed Prepare included, but only if it was
            // started here; work pending in the caller's transaction is not touched.
            struct Fin {
                TIBTransaction* t;
                bool activa;
                ~Fin() {
                    if (!activa && t->Active())
                        t->Rollback();
                }
            } fin{transaction, activa};
            q.SetSQLText(texto);
            // Preparing makes the engine parse the text, so a syntax error is raised here, before
            // a form opens, and the parameters become known.
            q.Prepare();
            const bool conParams = q.Params().Count() > 0;
            d.FormConsulta = conParams;
            if (select || conParams)
                // As typed, leading comments too: the forms tell a SELECT past them.
                d.Code = QStringLiteral("SQL=") + Entrecomillado(texto) +
                         QStringLiteral(";TIPO_FORM=REJILLA;MOSTRAR_TODO=S");
            else
                d.Sentencia = texto;
        } else {
            // Other statements are not prepared here, so an error in them shows up only when
            // Ejecutar runs them.
            d.Sentencia = texto;
        }
        return d;
    }
    // Firebird stores unquoted names in upper case, so clientes is looked up as CLIENTES; a name
    // typed in double quotes keeps its case.
    TIBFBTable meta(database, cuerpo.startsWith(QLatin1Char('"')) ? cuerpo : cuerpo.toUpper());
    if (meta.TableKind() == TIBFBTable::tkTable) {
        d.Code = QStringLiteral("NOMBRE_TABLA=") + ValorCode(cuerpo) +
                 QStringLiteral(";TIPO_FORM=REJILLA;MOSTRAR_TODO=S");
    } else if (meta.TableKind() == TIBFBTable::tkProcedure) {
        d.FormConsulta = meta.ParamCount() > 0;
        if (meta.FieldCount() > 0) {
            d.Code = QStringLiteral("NOMBRE_TABLA=") + ValorCode(cuerpo) +
                     QStringLiteral(";MOSTRAR_TODO=S");
        } else {
            // Without output fields there are no rows to select, so the call itself is used: as
            // the form's SQL when it has inputs to fill, else as the statement to run.
            const QString llamada = LlamadaProcedimiento(meta, cuerpo);
            if (d.FormConsulta)
                d.Code = QStringLiteral("SQL=") + ValorCode(llamada);
            else
                d.Sentencia = llamada;
        }
    } else {
        throw Exception(QStringLiteral("No se reconoce el tipo (tabla o proc.) de ") + cuerpo);
    }
    return d;
}

TFormConsultaSQL::TFormConsultaSQL(QObject* owner) : TFormCabLinDet(owner) {
    setObjectName(QStringLiteral("FormConsultaSQL"));
    SetTitulo(QStringLiteral("Consultas SQL"));
    QWidget* pagina = PCCab()->widget(0);
    auto* l = new QVBoxLayout(pagina);
    l->setContentsMargins(2, 2, 2, 2);
    memoSql_ = new QPlainTextEdit(pagina);
    memoSql_->setObjectName(QStringLiteral("MemoSql"));
    memoSql_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    l->addWidget(memoSql_);
    PanelCab()->setMinimumHeight(160);
    PanelBottom()->show();
    // Drops the connections the base class made from this button to the form, leaving
    // BtnAceptarClick as the form's only response to a click. It has to come before the connect,
    // which it would otherwise undo as well.
    disconnect(BtnAceptar(), nullptr, this, nullptr);
    connect(BtnAceptar(), &QPushButton::clicked, this, [this] { BtnAceptarClick(); });
    resize(700, 400);
}

void TFormConsultaSQL::FormCreate() {
    TFormCabLinDet::FormCreate();
    SetListaPermitida(false);
}

void TFormConsultaSQL::BtnAceptarClick() {
    TQelDMIntf* dm = GetDM();
    if (!dm || !IBT())
        return;
    TDecisionConsultaSQL d;
    {
        // The block ends the hourglass before a form opens or the question is asked.
        TQelHourglass reloj;
        d = ClasificarConsultaSQL(memoSql_->toPlainText(), IBT()->DefaultDatabase(), IBT());
    }
    if (!d.Code.isEmpty()) {
        abierto_ = AbrirFormulario(this,
                                   FormClass(d.FormConsulta ? QStringLiteral("TFormConsulta")
                                                            : QStringLiteral("TFormCabLinDet")),
                                   0, d.Code);
        return;
    }
    if (!d.Sentencia.isEmpty() && Preguntar(S("¿Quiere ejecutar la instrucción?")))
        Ejecutar(d.Sentencia);
}

void TFormConsultaSQL::Ejecutar(const QString& sentencia) {
    // Its own transaction: the form's transaction, and what the user did in it, stay apart.
    TIBTransaction tr;
    tr.SetDefaultDatabase(IBT()->DefaultDatabase());
    // Same transaction settings as the form's, though the two commit and roll back independently.
    tr.Params().Assign(IBT()->Params());
    try {
        tr.StartTransaction();
        TIBSQL q;
        q.SetDatabase(IBT()->DefaultDatabase());
        q.SetTransaction(&tr);
        q.SetSQLText(sentencia);
        {
            TQelHourglass reloj;
            q.ExecQuery();
        }
        q.Close();
        // The user said so before it ran: it is kept.
        tr.Commit();
    } catch (const std::exception&) {
        // The transaction is not active if StartTransaction itself failed. By now q has been
        // destroyed, as it lives inside the try block, and the error is shown only after the
        // rollback.
        if (tr.Active())
            tr.Rollback();
        MostrarError(ExceptionMessage(std::current_exception()));
    }
}
