// A Verifactu reply's lines stored for the whole operation at once (the reply's template writes
// them into SII_ENVIO_RESP_LINEA, then runs SII_ENVIO_RESP_LINEAS) leave every table as storing
// them line by line with SII_ENVIO_RESP_REG_DUP: the lines, the invoices, the records and the
// operation, for replies of every kind. A reply the set statements take writes each row once.
#include "hojarol.h"
#include "support/errorof.h"

#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// One line of a reply: the invoice's key, the operation's kind, the record's state, the error's
// code and text, the duplicate's state and the code of the submission that took it first.
struct LineaRespuesta {
    const char* clave;
    const char* operacion;
    const char* estado;
    const char* codError;
    const char* descError;
    const char* estadoDup;
    const char* csv;
};

struct Caso {
    const char* nombre;
    int oper;
    // What the operation's lines hold before the reply (one reply stored line by line).
    std::vector<LineaRespuesta> antes;
    std::vector<LineaRespuesta> respuesta;
    // The states of the sheet's lines after the reply (line number "|" state, by ";").
    const char* estados;
    // Whether the set statements store it (each row written once).
    bool conjunto;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Caso's namespace.
// Without it a failing case would be printed as a dump of the struct's bytes.
void PrintTo(const Caso& c, std::ostream* os) {
    *os << c.nombre;
}

// Gives an SQL literal for a reply's value. A null pointer becomes the bare word null, whereas an
// empty text becomes '' and stays a value. Quotes are doubled, so O'X is written 'O''X'.
QString Texto(const char* t) {
    if (!t)
        return QStringLiteral("null");
    return u'\'' + QString::fromUtf8(t).replace(u'\'', QStringLiteral("''")) + u'\'';
}

const Caso kCasos[] = {
    {"EveryRecordAccepted",
     1,
     {},
     {{"V-0001", "Alta", "Correcto", nullptr, nullptr, nullptr, nullptr},
      {"V-0002", "Alta", "Correcto", nullptr, nullptr, nullptr, nullptr},
      {"V-0003", "Anulacion", "Correcto", nullptr, nullptr, nullptr, nullptr}},
     "1|CORRECTO;2|CORRECTO;3|CORRECTO;4|-;5|-",
     true},
    {"RefusedAcceptedWithErrorsAndDuplicates",
     1,
     {},
     {{"V-0001", "Alta", "Incorrecto", "1100", "Rechazada", nullptr, nullptr},
      {"V-0002", "Alta", "AceptadoConErrores", "2004", "Con errores", nullptr, nullptr},
      {"V-0003", "Anulacion", "Incorrecto", "3000", "Duplicada", "Correcta", " CSV-1 "}},
     "1|INCORRECTO;2|ACEPTADO_CON_ERRORES;3|DUPLICADO;4|-;5|-",
     true},
    {"KeysWithBlanksWithoutKindUnknownOrEmpty",
     1,
     {},
     {{" V-0001 ", nullptr, "Correcto", nullptr, nullptr, nullptr, nullptr},
      {"V-9999", "Alta", "Correcto", nullptr, nullptr, nullptr, nullptr},
      {nullptr, "Alta", "Correcto", nullptr, nullptr, nullptr, nullptr},
      {"V-0002", "Alta", "01", "5", "Duplicado", nullptr, nullptr}},
     "1|CORRECTO;2|DUPLICADO;3|-;4|-;5|-",
     true},
    {"ASecondReplyOverTheFirstsStatesAndCounts",
     1,
     {{"V-0001", "Alta", "Incorrecto", "1100", "Rechazada", nullptr, nullptr},
      {"V-0002", "Alta", "AceptadoConErrores", "2004", "Con errores", nullptr, nullptr},
      {"V-0003", "Anulacion", "Incorrecto", "1100", "Rechazada", nullptr, nullptr}},
     {{"V-0001", "Alta", "Correcto", nullptr, nullptr, nullptr, nullptr},
      {"V-0002", "Alta", "AceptadoConErrores", "2004", "Con errores", nullptr, nullptr},
      {"V-0003", "Anulacion", "Incorrecto", "1100", "Rechazada", "AceptadaConErrores", "CSV-2"}},
     "1|CORRECTO;2|ACEPTADO_CON_ERRORES;3|ACEPTADO_CON_ERRORES;4|-;5|-",
     true},
    {"TwoAnswersForOneLineGoInTheirOrder",
     1,
     {},
     {{"V-0001", "Alta", "Incorrecto", "1100", "Rechazada", nullptr, nullptr},
      {"V-0002", "Alta", "Correcto", nullptr, nullptr, nullptr, nullptr},
      {"V-0001", "Alta", "Correcto", nullptr, nullptr, nullptr, nullptr}},
     "1|CORRECTO;2|CORRECTO;3|-;4|-;5|-",
     false},
    {"AKeyWithoutKindNamesTwoLines",
     2,
     {},
     {{"V-0002", nullptr, "Correcto", nullptr, nullptr, nullptr, nullptr}},
     "1|-;2|-;3|-;4|CORRECTO;5|CORRECTO",
     false},
    {"AnInvoiceAnsweredForTwoLines",
     2,
     {},
     {{"V-0002", "Anulacion", "Incorrecto", "1100", "Rechazada", nullptr, nullptr},
      {"V-0002", "Alta", "Correcto", nullptr, nullptr, nullptr, nullptr}},
     "1|-;2|-;3|-;4|CORRECTO;5|INCORRECTO",
     false},
};

// SetUp prepares sheet 900 and the counting triggers through db_. The test body then works in one
// transaction of its own, tr_, which is never committed, so both ways of storing a reply can be
// tried from the same starting point and read back before anything is undone.
class RespuestaHojaTest : public ::testing::TestWithParam<Caso> {
protected:
    void SetUp() override {
        db_ = AbrirComo(base_, "SYSDBA", "");
        Ejecutar(*db_, QStringLiteral("delete from SII_FAC_VTA where NRO_FACTURA starting with "
                                      "'K-'"));
        TCuentasEnvio cuentas;
        // A failure here leaves SetUp at once. GoogleTest then skips the test body but still runs
        // TearDown, with tr_ not yet started.
        ASSERT_EQ(ConfirmarHojaVerifactu(*db_, cuentas), 3);
        // V-0003's annulment has a record of its own; sheet 900 answers for records of both
        // kinds: operation 1 one line per invoice, operation 2 V-0002's registration and
        // annulment.
        for (const QString& sql : {
                 // The procedure is run by selecting from it, so the block takes its result into n
                 // and itself returns no rows.
                 QStringLiteral("execute block as declare n integer; begin select S_TBAI_NRO "
                                "from SII_FAC_VTA_ANULAR('P', 'V-0003') into :n; end"),
                 QStringLiteral("insert into SII_ENVIO_CAB (ID, COD_ENTORNO) values (900, "
                                "'VERIFACTU_PRUEBA')"),
                 QStringLiteral("insert into SII_ENVIO_OPER (ID, COD_LIBRO, NRO_LINEA, TIPO_OPER) "
                                "values (900, '240_1_1', 1, 'A00')"),
                 QStringLiteral("insert into SII_ENVIO_OPER (ID, COD_LIBRO, NRO_LINEA, TIPO_OPER) "
                                "values (900, '240_1_1', 2, 'A00')"),
             })
            Ejecutar(*db_, sql);
        // The order matters: a row's position becomes its NRO_LINEA, from 1 to 5, and the estados
        // of the cases refer to those numbers.
        const struct {
            int oper;
            const char* tipo;
            const char* factura;
        } lineas[] = {{1, "A00", "V-0001"},
                      {1, "A00", "V-0002"},
                      {1, "AN0", "V-0003"},
                      {2, "A00", "V-0002"},
                      {2, "AN0", "V-0002"}};
        int nro = 0;
        for (const auto& l : lineas)
            Ejecutar(*db_, QStringLiteral("insert into SII_ENVIO (ID, COD_LIBRO, NRO_LINEA, "
                                          "NRO_LINEA_OPER, TIPO_OPER, TIPO_REG, NRO_FAC_VTA) "
                                          "values (900, '240_1_1', %1, %2, '%3', 'P', '%4')")
                               .arg(++nro)
                               .arg(l.oper)
                               .arg(QLatin1String(l.tipo), QLatin1String(l.factura)));
        // Counts the writes of each row of the three tables in the transaction.
        for (const char* tabla : {"SII_ENVIO", "SII_FAC_VTA", "SII_TBAI_NROS"}) {
            // The text that tells one row from another in the counts, such as 900/1 for the first
            // line of the sheet. Two rows giving the same text would have their writes added
            // together and look like one row written twice.
            const QString clave = QLatin1String(tabla) == QLatin1String("SII_ENVIO")
                                      ? QStringLiteral("NEW.ID || '/' || NEW.NRO_LINEA")
                                  : QLatin1String(tabla) == QLatin1String("SII_FAC_VTA")
                                      ? QStringLiteral("NEW.NRO_FACTURA")
                                      : QStringLiteral("NEW.TBAI_NRO");
            // Each update of a row adds one to a context variable of the transaction named by
            // round, table and row, for instance 1SII_ENVIO/900/1 in round 1; before any round is
            // set the prefix is empty. MAS_ESCRITO keeps the highest count reached by any row, so
            // a single read tells whether some row was written more than once.
            Ejecutar(*db_, QStringLiteral(
                               "create trigger T_CUENTA_%1 for %1 after update position 99 as "
                               "declare k varchar(100); declare n integer; begin k = "
                               "coalesce(rdb$get_context('USER_TRANSACTION', 'RONDA'), '') || "
                               "'%1/' || %2; n = coalesce(cast(rdb$get_context('USER_TRANSACTION', "
                               "k) as integer), 0) + 1; rdb$set_context('USER_TRANSACTION', k, n); "
                               "if (n > coalesce(cast(rdb$get_context('USER_TRANSACTION', "
                               "'MAS_ESCRITO') as integer), 0)) "
                               "then rdb$set_context('USER_TRANSACTION', 'MAS_ESCRITO', n); end")
                               .arg(QLatin1String(tabla), clave));
        }
    }
    void TearDown() override {
        // The transaction is inactive when SetUp failed before the body could start it.
        if (tr_.Active())
            tr_.Rollback();
    }

    void Empezar() {
        tr_.SetDefaultDatabase(db_->Connection());
        tr_.StartTransaction();
    }
    // A statement run in the test's transaction, left open when it has rows.
    void Correr(TIBSQL& sql, const QString& texto) {
        sql.SetDatabase(db_->Connection());
        sql.SetTransaction(&tr_);
        sql.SetSQLText(texto);
        sql.ExecQuery();
    }
    void Sql(const QString& texto) {
        TIBSQL sql;
        Correr(sql, texto);
    }
    // Puts a whole result into one text that can be compared: columns joined by "|", rows by ";",
    // nulls as "-", with padding trimmed. A query without rows gives an empty text.
    QString Leer(const QString& texto) {
        TIBSQL sql;
        Correr(sql, texto);
        QStringList filas;
        // Eof is tested before the first Next because the query is already on its first row once
        // executed.
        for (; !sql.Eof(); sql.Next()) {
            QStringList columnas;
            for (int i = 0; i < sql.FieldCount(); ++i)
                columnas << (sql.Fields(i).IsNull() ? QStringLiteral("-")
                                                    : sql.Fields(i).AsString().trimmed());
            filas << columnas.join(u'|');
        }
        sql.Close();
        return filas.join(u';');
    }
    // Everything a reply changes, and what the work tables kept.
    QString Estado() {
        // The five parts are separated by line breaks and each list is ordered, so the text does
        // not depend on the order in which rows were written. The last part counts the rows in the
        // work tables: if storing by sets left rows there that storing line by line does not, the
        // comparison would fail.
        return Leer("select NRO_LINEA, RES_ESTADO_REG, RES_COD_ERROR, RES_DESC_ERROR, "
                    "RES_CSV_ORIGINAL from SII_ENVIO where ID = 900 order by 1") +
               u'\n' +
               Leer("select NRO_FACTURA, RES_ESTADO_REG, RES_COD_ERROR, RES_DESC_ERROR, "
                    "ENVIADO, ENVIADO_ANULACION, REGISTRADO from SII_FAC_VTA where COD_ENTORNO "
                    "= 'VERIFACTU_PRUEBA' order by 1") +
               u'\n' +
               Leer("select TBAI_NRO, EN_DUDA, ENVIADO from SII_TBAI_NROS where COD_ENTORNO = "
                    "'VERIFACTU_PRUEBA' order by 1") +
               u'\n' +
               Leer("select NRO_LINEA, ENVIO_ESTADO, ENVIO_CODIGO, ENVIO_MENSAJE, REGS_TOTAL, "
                    "REGS_ACEPTADOS, REGS_SIN_ESTADO from SII_ENVIO_OPER where ID = 900 order by "
                    "1") +
               u'\n' +
               Leer("select (select count(*) from SII_ENVIO_RESP_LINEA), (select count(*) from "
                    "SII_ENVIO_RESP_CAMBIO) from RDB$DATABASE");
    }
    // The order must match both the last parameters of SII_ENVIO_RESP_REG_DUP and the columns from
    // CLAVE to CSV_ORIGINAL in the insert of PorConjuntos. An accepted line gives 'V-0001',
    // 'Alta', 'Correcto', null, null, null, null.
    QString Valores(const LineaRespuesta& l) const {
        return QStringList{Texto(l.clave),    Texto(l.operacion), Texto(l.estado),
                           Texto(l.codError), Texto(l.descError), Texto(l.estadoDup),
                           Texto(l.csv)}
            .join(QStringLiteral(", "));
    }
    void LineaALinea(int oper, const std::vector<LineaRespuesta>& lineas) {
        // The values are put in by the last arg, after the number, so a "%1" inside a reply's text
        // would not be taken for a placeholder.
        for (const LineaRespuesta& l : lineas)
            Sql(QStringLiteral("execute procedure SII_ENVIO_RESP_REG_DUP 900, '240_1_1', %1, %2")
                    .arg(oper)
                    .arg(Valores(l)));
        // Both ways end with this same step, so any difference in the operation's row comes from
        // how the lines were stored.
        Operacion(oper);
    }
    void PorConjuntos(int oper, const std::vector<LineaRespuesta>& lineas) {
        for (const LineaRespuesta& l : lineas)
            Sql(QStringLiteral("insert into SII_ENVIO_RESP_LINEA (ID, COD_LIBRO, NRO_LINEA_OPER, "
                               "CLAVE, OPERACION, ESTADO, COD_ERROR, DESC_ERROR, ESTADO_DUP, "
                               "CSV_ORIGINAL) values (900, '240_1_1', %1, %2)")
                    .arg(oper)
                    .arg(Valores(l)));
        // Runs once, after all the lines are in the table, since it has to see the reply as a
        // whole.
        Sql(QStringLiteral("execute procedure SII_ENVIO_RESP_LINEAS 900, '240_1_1', %1").arg(oper));
        Operacion(oper);
    }
    void Operacion(int oper) {
        Sql(QStringLiteral("execute procedure SII_ENVIO_RESP_OPER 900, '240_1_1', %1, null")
                .arg(oper));
    }
    // The most writes of one row since the counts were cleared.
    int MasEscrito() {
        return Leer("select coalesce(rdb$get_context('USER_TRANSACTION', 'MAS_ESCRITO'), 0) from "
                    "RDB$DATABASE")
            .toInt();
    }
    // Counts anew: the writes of a row are counted under the round's name.
    void BorrarCuentas() {
        // Counts cannot be cleared one by one without knowing their names, so the round number
        // goes up and later writes are counted under new names. Only MAS_ESCRITO is removed
        // outright. RDB$DATABASE has a single row, so each function is called once.
        Sql("select rdb$set_context('USER_TRANSACTION', 'RONDA', "
            "coalesce(cast(rdb$get_context('USER_TRANSACTION', 'RONDA') as integer), 0) + 1), "
            "rdb$set_context('USER_TRANSACTION', 'MAS_ESCRITO', null) from RDB$DATABASE");
    }

    // Members are destroyed in reverse order: the transaction goes first, then the connection it
    // uses, then the database. Keep this order of declaration.
    TestDatabase base_;
    std::unique_ptr<TQelDB> db_;
    TIBTransaction tr_;
};

TEST_P(RespuestaHojaTest, StoredForTheOperationAsLineByLine) {
    const Caso& caso = GetParam();
    Empezar();
    // The operation's records are in doubt, as when its request went; the reply before this one
    // is stored line by line.
    Sql(QStringLiteral("execute procedure SII_ENVIO_INICIAR 900, '240_1_1', %1").arg(caso.oper));
    // With no earlier reply the call is skipped altogether, because LineaALinea would run
    // SII_ENVIO_RESP_OPER even for an empty list.
    if (!caso.antes.empty())
        LineaALinea(caso.oper, caso.antes);
    // Marks the state from which both ways start, after the operation is begun and any earlier
    // reply is stored.
    Sql("savepoint ANTES");

    LineaALinea(caso.oper, caso.respuesta);
    // Kept as text in memory, so it outlives the rollback that removes the rows it was read from.
    const QString lineaALinea = Estado();
    Sql("rollback to savepoint ANTES");
    // Rolling back to a savepoint restores the tables but not the context variables of the
    // transaction, so the writes made line by line would otherwise still be counted.
    BorrarCuentas();

    PorConjuntos(caso.oper, caso.respuesta);
    const QString porConjuntos = Estado();
    EXPECT_EQ(porConjuntos.toStdString(), lineaALinea.toStdString());
    // Checked against fixed states as well, because two ways that went wrong alike would still be
    // equal to each other.
    EXPECT_EQ(Leer("select NRO_LINEA, RES_ESTADO_REG from SII_ENVIO where ID = 900 order by 1")
                  .toStdString(),
              caso.estados);
    if (caso.conjunto) {
        // Exactly one: a reply that updated no counted row would give 0 and fail too.
        EXPECT_EQ(MasEscrito(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Respuestas, RespuestaHojaTest, ::testing::ValuesIn(kCasos),
                         [](const ::testing::TestParamInfo<Caso>& i) {
                             // GoogleTest takes only letters, digits and underscores here and
                             // needs each name to be unique, which limits what nombre may hold.
                             return std::string(i.param.nombre);
                         });

} // namespace
