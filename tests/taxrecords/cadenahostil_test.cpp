// The chain under a user who runs statements of his own: neither the role PENDREL_USUARIO nor a
// user holding every grant on every table numbers, stores or forks a record outside the
// confirmation. The second call of a deferred record takes from its caller only what the caller
// makes (values set by hand in the transaction's context are not read), the inner steps of the
// chain are not the role's to call, and a number taken without its record is never committed.
// The program's own confirmation still works for the role.
#include "datasets/qeldb.h"
#include "datasets/qelquery.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "hojarol.h"
#include "platform/db/fields.h"
#include "support/errorof.h"
#include "support/progfiles.h"
#include "support/qeldbrows.h"
#include "support/testdb.h"
#include "taxrecords/app/entornopendrel.h"
#include "taxrecords/books/formfacturaemitida.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// The comparisons pass through this conversion so that a failed check prints readable text; gtest
// has no printer of its own for QString.
std::string S(const QString& s) {
    return s.toStdString();
}

// The chain, the pending numbers, its counter and the state of every invoice.
QString Estado(TQelDB& db) {
    // Three ordered result sets joined by '#' make one text, so a test proves that nothing changed
    // by comparing it before and after. The orderings keep the text the same for the same rows. Of
    // the QR image only the length enters the text.
    return Filas(db, QStringLiteral("select TBAI_NRO, TIPO, NRO_FACTURA, FECHA_TXT, "
                                    "IMPORTE_TOTAL_TXT, ANT_NRO, ANT_HUELLA, TBAI_ID, XML, "
                                    "HUELLA_CADENA, EN_DUDA, ENVIADO, octet_length(TBAI_QR_IMG) "
                                    "from SII_TBAI_NROS order by COD_ENTORNO, TBAI_NRO")) +
           u'#' +
           Filas(db, QStringLiteral("select COD_ENTORNO, ULT_NRO from SII_TBAI_CONTADOR "
                                    "order by COD_ENTORNO")) +
           u'#' +
           Filas(db, QStringLiteral("select NRO_FACTURA, CONFIRMADO, ENVIADO, ANULADO, TBAI_NRO, "
                                    "TBAI_ANULACION_NRO, FECHA_EXPEDICION, IMPORTE_TOTAL from "
                                    "SII_FAC_VTA order by TIPO_REG, NRO_FACTURA"));
}

// Runs `pasos` in one transaction of `db`, then commits it (rolls it back when `confirmar` is
// false): the first error, empty when everything went through. After an error the transaction is
// rolled back.
QString Intento(TQelDB& db, const std::vector<QString>& pasos, bool confirmar = true) {
    // Joins the connection's read-write transaction if one is already running and starts it
    // otherwise. A caller that leaves work open in it has that work committed or rolled back
    // together with the steps.
    TIBTransaction* tr = db.RWTransaction();
    if (!tr->Active())
        tr->StartTransaction();
    // The commit sits inside the guarded function because several refusals come only there: a
    // first call alone executes without error and fails when the transaction tries to end without
    // its record. With the commit outside, that error would escape instead of being returned.
    const QString error = ErrorOf([&] {
        for (const QString& sql : pasos) {
            TQelQueryLease q(db, tr);
            q->SetSQLText(sql);
            // The selects passed here call rdb$set_context, which acts as the row is produced, so
            // they are opened as a result set and not merely executed. The test is case-sensitive:
            // a step has to begin with a lower-case "select" to be opened.
            if (sql.startsWith(QLatin1String("select")))
                q->Open();
            else
                q->ExecSQL();
        }
        // When `confirmar` is false the steps stay uncommitted and the rollback below undoes them.
        // An empty result then means that the steps ran, without saying whether a commit would
        // have been accepted.
        if (confirmar)
            tr->Commit();
    });
    // After a successful commit the transaction is no longer active and this does nothing. It acts
    // after an error, also one raised by the commit itself, and after a run that was not to be
    // committed, so the next attempt on the connection starts afresh.
    if (tr->Active())
        tr->Rollback();
    return error;
}

// The rows of `sql` in the transaction of `db` that is running.
QString FilasEn(TQelDB& db, const QString& sql) {
    // Reads through the caller's transaction, so it sees records that are not committed yet and
    // that the administrator's connection cannot see. It starts no transaction of its own: the
    // caller must have one running.
    TIBTransaction* tr = db.RWTransaction();
    TQelQueryLease q(db, tr);
    q->SetSQLText(sql);
    q->Open();
    QStringList filas;
    for (; !q->Eof(); q->Next()) {
        QStringList columnas;
        // A null becomes "-", columns are joined by '|' and rows by ';', as in the expected texts
        // of these tests. Trimming removes the blanks that pad fixed-length columns, which would
        // otherwise break the comparisons.
        for (int i = 0; i < q->FieldCount(); ++i)
            columnas << (q->Fields()[i]->IsNull() ? QStringLiteral("-")
                                                  : q->Fields()[i]->AsString().trimmed());
        filas << columnas.join(u'|');
    }
    q->Close();
    return filas.join(u';');
}

// The program's confirmation and annulment for the Verifactu test environment. The environment
// is loaded when this is made: loading it commits the connection's transaction.
struct Programa {
    // `ctx` receives the addresses of `entorno` and `modo`, members of this same object, so a copy
    // would still point into the one it was copied from. Use it where it was made and keep it
    // alive for as long as the context is used.
    explicit Programa(TQelDB& db, const char* codEntorno = "VERIFACTU_PRUEBA")
        : db(db), entorno(db, modo, QStringLiteral("PENDREL"), QStringLiteral("9.8.7")) {
        entorno.CargarEntorno(QString::fromLatin1(codEntorno));
        ctx.Db = &db;
        ctx.Entorno = &entorno;
        ctx.Modo = &modo;
    }
    // Works in the connection's read-write transaction. DelPrograma depends on this: it starts
    // that transaction beforehand and, by rolling it back, undoes the whole confirmation.
    void Confirmar(const char* factura) {
        TFormFacturaEmitida::Confirmar(ctx, db.RWTransaction(), QStringLiteral("P"),
                                       QString::fromLatin1(factura), -1);
    }
    void Anular(const char* factura) {
        // The annulment hands back two texts that the tests ignore; what it made is read from the
        // tables instead.
        QString r1, r2;
        TFormFacturaEmitida::Anular(ctx, db.RWTransaction(), QStringLiteral("P"),
                                    QString::fromLatin1(factura), false, false, false, r1, r2, -1);
    }

    // The order of these members matters. C++ initialises them as declared, and `entorno` is built
    // from `db` and `modo`, which therefore have to come before it.
    TQelDB& db;
    TModoPendrel modo;
    TEntornoPendrel entorno;
    TContextoFacturaEmitida ctx;
};

// Makes a new Programa for each invoice, which loads the environment again and so commits whatever
// the connection had pending. Call it between transactions, not inside one that is meant to be
// rolled back.
void Confirmar(TQelDB& db, const char* factura) {
    Programa(db).Confirmar(factura);
}

// Every record of these tests is made at this time: the program's record and one made by hand
// through the procedures then have the same generation time, chain text and Huella.
const QString kFijarHora = QStringLiteral(
    "select rdb$set_context('USER_TRANSACTION', 'FECHA_HORA_HUSO', '2024-03-06T10:00:00+01:00') "
    "from RDB$DATABASE");

// A record as the program makes it: its XML, identifier and signature value.
struct Hecho {
    // The texts start as null, so a record that was not found reaches Literal as SQL null. For a
    // Verifactu record `id` is also its Huella, 64 characters long, which the tests check before
    // using it.
    QString xml, id, firma;
};

// The last record of the chain of `codEntorno` that the program makes for `factura` (its
// confirmation, or its annulment), in a transaction of `db` that is rolled back after.
Hecho DelPrograma(TQelDB& db, const char* factura, bool anular,
                  const char* codEntorno = "VERIFACTU_PRUEBA") {
    // Has to come before StartTransaction: making it loads the environment, which commits, and a
    // commit would end the transaction that the fixed time and the later rollback belong to.
    Programa programa(db, codEntorno);
    TIBTransaction* tr = db.RWTransaction();
    tr->StartTransaction();
    Hecho h;
    {
        // The time is fixed before the confirmation or annulment because the context value belongs
        // to this transaction and goes into the record. Tests that later repeat the calls by hand
        // fix the same time, and so can hand in this XML and identifier as the ones of their own
        // record.
        TQelQueryLease q(db, tr);
        q->SetSQLText(kFijarHora);
        q->Open();
        q->Close();
    }
    if (anular)
        programa.Anular(factura);
    else
        programa.Confirmar(factura);
    {
        TQelQueryLease q(db, tr);
        // The counter holds the last number taken, so joining on it finds the record just made:
        // after two stored records the counter says 3 and row 3 is read. The query runs in the
        // same transaction because the row is not committed.
        q->SetSQLText(QStringLiteral("select n.XML, n.TBAI_ID, n.FIRMA_VALOR from SII_TBAI_NROS "
                                     "n join SII_TBAI_CONTADOR c on c.COD_ENTORNO = "
                                     "n.COD_ENTORNO and c.ULT_NRO = n.TBAI_NRO where "
                                     "n.COD_ENTORNO = '%1'")
                          .arg(QLatin1String(codEntorno)));
        q->Open();
        if (!q->Eof()) {
            h.xml = q->Fields()[0]->AsString();
            h.id = q->Fields()[1]->AsString();
            h.firma = q->Fields()[2]->AsString();
        }
        q->Close();
    }
    // Gives the number back along with the record. The counter returns to 2 in the example, and a
    // later call by hand takes number 3 again, the number for which the returned XML was made.
    tr->Rollback();
    return h;
}

// `s` as an SQL literal; a null string as null.
QString Literal(QString s) {
    // Null and empty differ here: a null string gives the SQL word null, while an empty one gives
    // a pair of quotes. The argument is taken by value because doubling its quotes changes it, so
    // V'1 becomes 'V''1'.
    if (s.isNull())
        return QStringLiteral("null");
    return u'\'' + s.replace(u'\'', QStringLiteral("''")) + u'\'';
}

// The second call of V-0003's confirmation, or of V-0002's annulment, with `xml` and `id`.
QString Segunda(bool anular, const QString& xml, const QString& id) {
    // The invoices are fixed by what each call needs: V-0003 is still unconfirmed and V-0002 is
    // already confirmed and can be annulled. Either call concerns number 3, the next one of the
    // chain. The null between the XML and the identifier is the place of the signature value,
    // which these Verifactu records go without.
    return anular ? QStringLiteral("execute procedure SII_FAC_VTA_ANULAR 'P', 'V-0002', ") +
                        Literal(xml) + QStringLiteral(", null, ") + Literal(id)
                  : QStringLiteral("execute procedure SII_FAC_VTA_CONF 'P', 'V-0003', ") +
                        Literal(xml) + QStringLiteral(", null, ") + Literal(id) +
                        QStringLiteral(", 'https://qr'");
}

// Numbers V-0003 like the short call with two arguments, but the final 'S' values defer the
// record: its values are kept in SII_REGISTRO_PENDIENTE and its row waits for the second call.
const char kPrimeraDiferida[] = "execute procedure SII_FAC_VTA_CONF 'P', 'V-0003', null, null, "
                                "null, null, null, null, null, null, null, 'S', 'S'";
// Its XML and identifier are not those of a record. Where a case still ends in another refusal,
// such as a missing record or an invoice changed in between, that check was made before the
// contents of the XML were looked at.
const char kSegunda[] =
    "execute procedure SII_FAC_VTA_CONF 'P', 'V-0003', '<x/>', 'f', 'id', 'https://qr'";

// Two invoices are confirmed by the program, so the next number is 3. Each attempt then runs in
// its own transaction, first for PEPE, who has only the role, and then for JUAN, who also holds
// every table grant, and the stored state must stay as it was. Finally the program confirms V-0003
// to show that the refused attempts did not block the chain.
TEST(CadenaHostilTest, NoUserForksOrNumbersTheChainOutsideTheConfirmation) {
    TestDatabase base;
    CrearUsuariosRolYTodo(base);
    {
        // The program's confirmation, as the role: two records of three invoices.
        auto pepe = AbrirComo(base, "PEPE", "PENDREL_USUARIO");
        Confirmar(*pepe, "V-0001");
        Confirmar(*pepe, "V-0002");
    }
    auto admin = AbrirComo(base, "SYSDBA", "");
    // `h1` and `h2` are the identifiers of the first two records. A right third record names `h2`
    // as its previous one; `h1` serves as the wrong, older link in the values set by hand.
    const QString h1 = Filas(*admin, QStringLiteral("select TBAI_ID from SII_TBAI_NROS where "
                                                    "COD_ENTORNO = 'VERIFACTU_PRUEBA' and "
                                                    "TBAI_NRO = 1"));
    const QString h2 = Filas(*admin, QStringLiteral("select TBAI_ID from SII_TBAI_NROS where "
                                                    "COD_ENTORNO = 'VERIFACTU_PRUEBA' and "
                                                    "TBAI_NRO = 2"));
    // A SHA-256 in hexadecimal has 64 digits. The check also stops the test if a confirmation
    // stored nothing, since an empty identifier would make the later comparisons meaningless.
    ASSERT_EQ(h1.size(), 64);
    ASSERT_EQ(h2.size(), 64);
    const QString antes = Estado(*admin);
    Hecho alta;
    {
        auto pepe = AbrirComo(base, "PEPE", "PENDREL_USUARIO");
        // Made after `antes` was taken on purpose: DelPrograma rolls its confirmation back, and
        // the comparisons below would show it if any of it had stayed.
        alta = DelPrograma(*pepe, "V-0003", false);
    }
    ASSERT_EQ(alta.id.size(), 64);

    // Every value of a deferred record set by hand in the transaction's context, as the first
    // call used to keep them.
    const QString aMano =
        "select rdb$set_context('USER_TRANSACTION', 'SII_REGISTRO.COD_ENTORNO', "
        "'VERIFACTU_PRUEBA'), rdb$set_context('USER_TRANSACTION', 'SII_REGISTRO.TIPO_REG', 'P'), "
        "rdb$set_context('USER_TRANSACTION', 'SII_REGISTRO.NRO_FACTURA', 'V-0003'), "
        "rdb$set_context('USER_TRANSACTION', 'SII_REGISTRO.TBAI_NRO', '3'), "
        "rdb$set_context('USER_TRANSACTION', 'SII_REGISTRO.NIF_EMISOR', 'B00000000'), "
        "rdb$set_context('USER_TRANSACTION', 'SII_REGISTRO.FECHA_EXPEDICION', '2024-03-06'), "
        "rdb$set_context('USER_TRANSACTION', 'SII_REGISTRO.IMPORTE_TOTAL_TXT', '1.00'), "
        "rdb$set_context('USER_TRANSACTION', 'SII_REGISTRO.ANT_NRO', '1'), "
        "rdb$set_context('USER_TRANSACTION', 'SII_REGISTRO.ANT_HUELLA', '" +
        h1 + "'), rdb$set_context('USER_TRANSACTION', 'SII_REGISTRO.VERIFACTU', 'S'), " +
        "rdb$set_context('USER_TRANSACTION', 'SII_REGISTRO.FECHA_HORA_HUSO', "
        "'2024-03-06T10:00:00+01:00') from RDB$DATABASE";

    // These are fragments looked for inside the whole error text. "no permission" is the database
    // engine's refusal of a missing grant; the others are messages of the database's own checks,
    // so each case also tells which of the two stopped it.
    const QString sinPermiso = QStringLiteral("no permission");
    const QString pendiente = QString::fromUtf8("El registro encadenado 3 del entorno "
                                                "VERIFACTU_PRUEBA (factura V-0003) está numerado "
                                                "y no se ha guardado");
    // An annulment takes its number from the same chain as the confirmations, so the one of V-0002
    // is number 3 as well and not a second use of number 2.
    const QString anulacion = QString::fromUtf8("El registro encadenado 3 del entorno "
                                                "VERIFACTU_PRUEBA (factura V-0002) está numerado "
                                                "y no se ha guardado");
    const QString sinRegistro = QStringLiteral("La factura V-0003 no tiene registro encadenado.");
    const QString noNumerado = QString::fromUtf8("no se ha numerado en esta transacción");
    const QString guardado =
        QString::fromUtf8("El registro encadenado 2 de la factura V-0002 ya está guardado");
    const QString soloProc =
        QStringLiteral("Los registros encadenados solo los escriben sus procedimientos.");
    const QString cambiada = QString::fromUtf8("han cambiado desde que se numeró su registro "
                                               "encadenado 3");
    // `pasos` run in order in one transaction until the first error, which may be that of the
    // commit. The two expected errors differ only where SII_REGISTRO_PENDIENTE is written
    // directly: the role lacks the grant, while the user who has it is stopped by the rule that
    // only the procedures write these records.
    struct Ataque {
        const char* nombre;
        std::vector<QString> pasos;
        QString rol;   // the error for the role
        QString todos; // for a user with every grant on every table
    };
    // With records 1 and 2 stored, each case begins with 3 as the next number. For example, the
    // identifier 'FALSO' is accepted for number 3 after a first call, but the commit refuses
    // because the record was not stored. In the case that moves the counter first, the missing
    // permission ends the attempt at its first step and the rest does not run.
    const Ataque ataques[] = {
        {"a deferred first call committed alone", {kPrimeraDiferida}, pendiente, pendiente},
        {"a first call committed alone",
         {"execute procedure SII_FAC_VTA_CONF 'P', 'V-0003'"},
         pendiente,
         pendiente},
        {"an identifier set after a first call, committed without the record",
         {"execute procedure SII_FAC_VTA_CONF 'P', 'V-0003'",
          "execute procedure SII_TBAI_NROS_FIJAR_ID 'VERIFACTU_PRUEBA', 3, 'FALSO'"},
         pendiente,
         pendiente},
        {"an annulment's first call committed alone",
         {"execute procedure SII_FAC_VTA_ANULAR 'P', 'V-0002'"},
         anulacion,
         anulacion},
        {"the counter moved by hand",
         {"execute procedure SII_TBAI_SIGUIENTE 'VERIFACTU_PRUEBA'"},
         sinPermiso,
         sinPermiso},
        {"a record made by hand at number 9",
         {"execute procedure SII_TBAI_CREAR_REGISTRO 'VERIFACTU_PRUEBA', 9, 'A', 'P', 'V-0003', "
          "null"},
         sinPermiso,
         sinPermiso},
        {"a record's values worked out by hand",
         {"execute procedure SII_TBAI_DATOS_REGISTRO 'VERIFACTU_PRUEBA', 3, 'A', 'P', 'V-0003'"},
         sinPermiso,
         sinPermiso},
        {"the second call with every value by hand and no first call",
         {aMano, kSegunda},
         sinRegistro,
         sinRegistro},
        {"the counter by hand, then the second call",
         {"execute procedure SII_TBAI_SIGUIENTE 'VERIFACTU_PRUEBA'", aMano, kSegunda},
         sinPermiso,
         sinPermiso},
        {"an identifier for a number nobody took",
         {"execute procedure SII_TBAI_NROS_FIJAR_ID 'VERIFACTU_PRUEBA', 3, 'FALSO'"},
         noNumerado,
         noNumerado},
        {"an identifier for a stored record",
         {"execute procedure SII_TBAI_NROS_FIJAR_ID 'VERIFACTU_PRUEBA', 2, 'FALSO'"},
         guardado,
         guardado},
        {"any image on a record",
         {"execute procedure SII_TBAI_NROS_FIJAR_QR_IMG 'VERIFACTU_PRUEBA', 2, x'00'"},
         sinPermiso,
         sinPermiso},
        {"an image that is not the QR bitmap",
         {"execute procedure SII_TBAI_NROS_GUARDAR_QR_IMG 'VERIFACTU_PRUEBA', 2, x'424D00'"},
         QStringLiteral("no es un mapa de bits de 150 puntos de ancho"),
         QStringLiteral("no es un mapa de bits de 150 puntos de ancho")},
        {"a pending number written by hand",
         {"insert into SII_REGISTRO_PENDIENTE (COD_ENTORNO, TBAI_NRO, TIPO, TIPO_REG, "
          "NRO_FACTURA, DIFERIDO) values ('VERIFACTU_PRUEBA', 3, 'A', 'P', 'V-0003', 'N')"},
         sinPermiso,
         soloProc},
        {"a pending number taken off by hand after a first call",
         {kPrimeraDiferida, "delete from SII_REGISTRO_PENDIENTE"},
         sinPermiso,
         soloProc},
        {"a deferred record's values changed by hand",
         {kPrimeraDiferida,
          "update SII_REGISTRO_PENDIENTE set IMPORTE_TOTAL_TXT = '1.00', ANT_NRO = 1, "
          "ANT_HUELLA = '" +
              h1 + "'",
          kSegunda},
         sinPermiso,
         soloProc},
        {"the invoice changed between the two calls",
         {kPrimeraDiferida,
          "update SII_FAC_VTA set FECHA_EXPEDICION = '2024-03-07' where NRO_FACTURA = 'V-0003'",
          kSegunda},
         cambiada,
         cambiada},
    };
    for (const char* usuario : {"PEPE", "JUAN"}) {
        auto db = AbrirComo(base, usuario, "PENDREL_USUARIO");
        for (const Ataque& a : ataques) {
            SCOPED_TRACE(std::string(usuario) + ": " + a.nombre);
            const QString error = Intento(*db, a.pasos);
            const QString& esperado =
                QLatin1String(usuario) == QLatin1String("PEPE") ? a.rol : a.todos;
            // The test for an empty error makes an attempt that went through fail by itself: an
            // empty expected text would otherwise be found in any error, an empty one included.
            EXPECT_TRUE(!error.isEmpty() && error.contains(esperado)) << S(error);
        }
        // The administrator's connection reads the committed state once after the whole list, so
        // this covers the attempts of this user together.
        EXPECT_EQ(S(Estado(*admin)), S(antes));

        // The forged chain: the first call, an older fingerprint and a smaller amount set in
        // the context, then the second call with the program's XML. The record goes after
        // record 2 with the invoice's amount, whatever the context says.
        TIBTransaction* tr = db->RWTransaction();
        // Started explicitly because Intento leaves no transaction running. The steps below must
        // share one transaction: the context values and the number taken by the first call exist
        // only in it.
        tr->StartTransaction();
        EXPECT_EQ(S(ErrorOf([&] {
                      // The fixed time comes first so that the record gets the same Huella as
                      // `alta`. The values by hand come after the first call, where they would
                      // replace the kept ones if the second call read them from the context.
                      for (const QString& sql : {kFijarHora, QString::fromLatin1(kPrimeraDiferida),
                                                 aMano, Segunda(false, alta.xml, alta.id)}) {
                          TQelQueryLease q(*db, tr);
                          q->SetSQLText(sql);
                          if (sql.startsWith(QLatin1String("select")))
                              q->Open();
                          else
                              q->ExecSQL();
                      }
                  })),
                  "");
        // Had the context been read, the row would say previous record 1, the fingerprint `h1` and
        // 1.00. It says 2, `h2` and 12.10, taken from the chain and the invoice. The row is read
        // inside the transaction because it is not committed.
        EXPECT_EQ(S(FilasEn(*db, QStringLiteral("select TBAI_NRO, ANT_NRO, ANT_HUELLA, "
                                                "IMPORTE_TOTAL_TXT, TBAI_ID from SII_TBAI_NROS "
                                                "where COD_ENTORNO = 'VERIFACTU_PRUEBA' and "
                                                "TBAI_NRO = 3"))),
                  S("3|2|" + h2 + "|12.10|" + alta.id));
        // Frees number 3 for the next user of the loop and for the program's confirmation after
        // it.
        tr->Rollback();
        EXPECT_EQ(S(Estado(*admin)), S(antes));
    }

    // The program's own confirmation goes on from where the chain is.
    {
        auto pepe = AbrirComo(base, "PEPE", "PENDREL_USUARIO");
        Confirmar(*pepe, "V-0003");
    }
    // The identifier is left out of this query: the time is not fixed for this confirmation, so
    // its Huella need not be that of `alta`.
    EXPECT_EQ(S(Filas(*admin, QStringLiteral("select TBAI_NRO, ANT_NRO, ANT_HUELLA, "
                                             "IMPORTE_TOTAL_TXT from SII_TBAI_NROS where "
                                             "COD_ENTORNO = 'VERIFACTU_PRUEBA' and TBAI_NRO = 3"))),
              S("3|2|" + h2 + "|12.10"));
    // The counter stands at 3 and not higher, so none of the refused or rolled back attempts used
    // up a number.
    EXPECT_EQ(S(Filas(*admin, QStringLiteral("select ULT_NRO from SII_TBAI_CONTADOR where "
                                             "COD_ENTORNO = 'VERIFACTU_PRUEBA'"))),
              "3");
}

// A user whom an administrator granted every routine of the database (the inner steps of the
// chain among them: SII_TBAI_CREAR_REGISTRO, the numbering, the identifier and the image) besides
// every grant on every table makes no record outside a confirmation or an annulment that numbered
// it in the same transaction: before, a second record of an invoice stored at the next number
// made every later confirmation of the environment fail with a key violation.
TEST(CadenaHostilTest, AUserGrantedTheInnerStepsMakesNoRecordOutsideItsNumbering) {
    // LUIS may execute the inner procedures, so the refusals expected here cannot come from a
    // missing grant. They have to come from the procedures' own checks or from the one made at the
    // commit.
    TestDatabase base;
    CrearUsuariosRolYTodo(base);
    // The grants are made by blocks that walk the system tables, so routines and tables added to
    // the database later are covered without changing the test. System objects, routines inside
    // packages and views are skipped, and the quotes around each name keep it exactly as stored.
    for (const char* sql :
         {"insert into USUARIO (CODIGO) values ('LUIS')", "grant PENDREL_USUARIO to LUIS",
          "execute block as declare n varchar(63); begin for select trim(RDB$PROCEDURE_NAME) "
          "from RDB$PROCEDURES where coalesce(RDB$SYSTEM_FLAG, 0) = 0 and RDB$PACKAGE_NAME is "
          "null into :n do execute statement 'grant execute on procedure \"' || n || '\" to "
          "LUIS'; for select trim(RDB$FUNCTION_NAME) from RDB$FUNCTIONS where "
          "coalesce(RDB$SYSTEM_FLAG, 0) = 0 and RDB$PACKAGE_NAME is null into :n do execute "
          "statement 'grant execute on function \"' || n || '\" to LUIS'; end",
          "execute block as declare t varchar(63); begin for select trim(RDB$RELATION_NAME) from "
          "RDB$RELATIONS where coalesce(RDB$SYSTEM_FLAG, 0) = 0 and RDB$VIEW_BLR is null into :t "
          "do execute statement 'grant all on \"' || t || '\" to LUIS'; end"})
        ExecSql(base, QString::fromLatin1(sql));
    {
        auto pepe = AbrirComo(base, "PEPE", "PENDREL_USUARIO");
        Confirmar(*pepe, "V-0001");
        Confirmar(*pepe, "V-0002");
    }
    auto admin = AbrirComo(base, "SYSDBA", "");
    const QString antes = Estado(*admin);

    // Asks for number 3 as a registration ('A') of V-0001, which already has record 1. Alone it
    // names a number not taken in the transaction; after `siguiente`, which takes 3, it names an
    // invoice that does not hold that number.
    const QString crear3 = QStringLiteral("execute procedure SII_TBAI_CREAR_REGISTRO "
                                          "'VERIFACTU_PRUEBA', 3, 'A', 'P', 'V-0001', null");
    const QString siguiente =
        QStringLiteral("execute procedure SII_TBAI_SIGUIENTE 'VERIFACTU_PRUEBA'");
    // One expected error is enough here, unlike in the test above, because a single user runs the
    // cases.
    struct Caso {
        const char* nombre;
        std::vector<QString> pasos;
        const char* error;
    };
    // Each case starts from a counter at 2. A plain first call for V-0003 takes 3 and writes its
    // row at once, so making 3 again is refused as already done and 4 as not numbered. A number
    // taken and given an identifier and an image still lacks its record, and ends in the same
    // refusal as a number taken alone.
    const Caso casos[] = {
        {"a second record of a confirmed invoice at the next number",
         {crear3},
         "El registro encadenado 3 de la factura V-0001 no se ha numerado en esta transacción"},
        {"a number taken, then a record of an invoice that does not hold it",
         {siguiente, crear3},
         "El registro encadenado 3 no es el registro de la factura V-0001: solo lo hacen la "
         "confirmación y la anulación que lo numeran."},
        {"a number taken, then the annulment of an invoice not annulled",
         {siguiente, "execute procedure SII_TBAI_CREAR_REGISTRO 'VERIFACTU_PRUEBA', 3, 'N', 'P', "
                     "'V-0001', null"},
         "El registro encadenado 3 no es la anulación de la factura V-0001"},
        {"a confirmation's number made again for another invoice",
         {"execute procedure SII_FAC_VTA_CONF 'P', 'V-0003'", crear3},
         "El registro encadenado 3 del entorno VERIFACTU_PRUEBA ya está hecho"},
        {"the number after a confirmation's",
         {"execute procedure SII_FAC_VTA_CONF 'P', 'V-0003'",
          "execute procedure SII_TBAI_CREAR_REGISTRO 'VERIFACTU_PRUEBA', 4, 'A', 'P', 'V-0001', "
          "null"},
         "El registro encadenado 4 de la factura V-0001 no se ha numerado en esta transacción"},
        {"an image on a stored record",
         {"execute procedure SII_TBAI_NROS_FIJAR_QR_IMG 'VERIFACTU_PRUEBA', 2, x'00'"},
         "El registro encadenado 2 de la factura V-0002 ya está guardado"},
        {"an image on a number nobody took",
         {"execute procedure SII_TBAI_NROS_FIJAR_QR_IMG 'VERIFACTU_PRUEBA', 3, x'00'"},
         "no se ha numerado en esta transacción"},
        {"an identifier on a stored record",
         {"execute procedure SII_TBAI_NROS_FIJAR_ID 'VERIFACTU_PRUEBA', 2, 'X'"},
         "El registro encadenado 2 de la factura V-0002 ya está guardado"},
        {"a number taken alone",
         {siguiente},
         "El registro encadenado 3 del entorno VERIFACTU_PRUEBA está numerado y no se ha "
         "guardado"},
        {"a number taken, then an identifier and an image for it",
         {siguiente, "execute procedure SII_TBAI_NROS_FIJAR_ID 'VERIFACTU_PRUEBA', 3, 'X'",
          "execute procedure SII_TBAI_NROS_FIJAR_QR_IMG 'VERIFACTU_PRUEBA', 3, x'00'"},
         "El registro encadenado 3 del entorno VERIFACTU_PRUEBA está numerado y no se ha "
         "guardado"},
    };
    {
        auto luis = AbrirComo(base, "LUIS", "PENDREL_USUARIO");
        for (const Caso& c : casos) {
            SCOPED_TRACE(c.nombre);
            const QString error = Intento(*luis, c.pasos);
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << S(error);
            // Checked after each case, so a change is reported under the name of the attempt that
            // caused it.
            EXPECT_EQ(S(Estado(*admin)), S(antes));
        }
    }

    // The confirmations of the environment go on: the next one takes number 3.
    {
        auto pepe = AbrirComo(base, "PEPE", "PENDREL_USUARIO");
        Confirmar(*pepe, "V-0003");
    }
    // The whole chain is compared: each record names the one before it, and "-" is the null of the
    // first, which has none.
    EXPECT_EQ(S(Filas(*admin, QStringLiteral("select TBAI_NRO, NRO_FACTURA, ANT_NRO from "
                                             "SII_TBAI_NROS where COD_ENTORNO = "
                                             "'VERIFACTU_PRUEBA' order by TBAI_NRO"))),
              "1|V-0001|-;2|V-0002|1;3|V-0003|2");
}

// The record the database keeps is the one the service reads: the second call of the
// confirmation and of the annulment refuse, for the role, an XML whose invoice, previous record,
// amounts or Huella are not the record's, or that could read two ways, and store nothing. The
// program's own XML goes through, deferred or not.
TEST(CadenaHostilTest, TheSecondCallStoresOnlyTheRecordsOwnXml) {
    // Each wrong document is the program's own XML with one thing altered, so the refusal can be
    // tied to that alteration. The unaltered XML is then sent through the same calls and has to be
    // accepted.
    TestDatabase base;
    CrearUsuariosRolYTodo(base);
    auto pepe = AbrirComo(base, "PEPE", "PENDREL_USUARIO");
    Confirmar(*pepe, "V-0001");
    Confirmar(*pepe, "V-0002");
    auto admin = AbrirComo(base, "SYSDBA", "");
    // The number alone identifies the record because this test makes records in one environment
    // only.
    const QString h1 = Filas(*admin, QStringLiteral("select TBAI_ID from SII_TBAI_NROS where "
                                                    "TBAI_NRO = 1"));
    const QString h2 = Filas(*admin, QStringLiteral("select TBAI_ID from SII_TBAI_NROS where "
                                                    "TBAI_NRO = 2"));
    // Both records are number 3, since each is made after record 2 and rolled back. They are
    // alternatives for the same place in the chain, not two consecutive records.
    const Hecho alta = DelPrograma(*pepe, "V-0003", false);
    const Hecho baja = DelPrograma(*pepe, "V-0002", true);
    ASSERT_EQ(alta.id.size(), 64);
    ASSERT_EQ(baja.id.size(), 64);
    const QString antes = Estado(*admin);

    // `xml` with `de` (which it must hold) replaced by `a`.
    const auto cambio = [](QString xml, const QString& de, const QString& a) {
        // Without this check a text that is not in the XML would leave the document unaltered, and
        // the case would no longer try what its name says. The replacement changes every
        // occurrence of the text.
        EXPECT_TRUE(xml.contains(de)) << S(de);
        return xml.replace(de, a);
    };
    const QString importe = QStringLiteral("<sf:ImporteTotal>12.10</sf:ImporteTotal>");
    const QString uno = QStringLiteral("<sf:ImporteTotal>1.00</sf:ImporteTotal>");
    const QString anterior = QStringLiteral("<sf:NumSerieFactura>V-0002</sf:NumSerieFactura>");
    // The element is built from the identifier, which is the Huella of the record, so the case
    // that replaces it can find it in the XML.
    const QString huella = "<sf:Huella>" + alta.id + "</sf:Huella>";
    const QString prefijo = QStringLiteral("El XML del registro encadenado 3 de la factura ");
    struct Falso {
        const char* nombre;
        bool anular;
        QString xml, id, error;
    };
    // Where two values depend on each other both are altered. In the case of the wrong Huella the
    // element and the identifier are both `h1`, so they agree with each other and only working the
    // Huella out again from the record can refuse them. The next case keeps the true XML and
    // alters the identifier alone. For the older previous record both its number and its Huella
    // change, and the message names the number, the first difference found.
    const Falso falsos[] = {
        {"an older record named as the previous one", false,
         cambio(cambio(alta.xml, anterior,
                       QStringLiteral("<sf:NumSerieFactura>V-0001</sf:NumSerieFactura>")),
                h2, h1),
         alta.id,
         prefijo + "V-0003 no es el del registro: Encadenamiento/RegistroAnterior/"
                   "NumSerieFactura es \"V-0001\" y en el registro es \"V-0002\". No se guarda."},
        {"an amount of 1.00", false, cambio(alta.xml, importe, uno), alta.id,
         prefijo + "V-0003 no es el del registro: ImporteTotal es \"1.00\" y en el registro es "
                   "\"12.10\". No se guarda."},
        {"a Huella that is not the SHA-256 of the record's chain text", false,
         cambio(alta.xml, huella, "<sf:Huella>" + h1 + "</sf:Huella>"), h1,
         prefijo + "V-0003 no es el del registro: Huella es \"" + h1 + "\" y en el registro es \"" +
             alta.id + "\". No se guarda."},
        {"an identifier that is not the Huella", false, alta.xml, h1,
         prefijo + "V-0003: el identificador \"" + h1 + "\" no es la huella del registro"},
        {"the amount twice", false, cambio(alta.xml, importe, importe + uno), alta.id,
         prefijo + "V-0003 tiene más de un elemento ImporteTotal: no se guarda."},
        {"the record's amount in a comment", false,
         cambio(alta.xml, importe, "<!--" + importe + "-->" + uno), alta.id,
         prefijo + "V-0003 tiene comentarios, secciones CDATA o declaraciones: no se guarda."},
        {"no XML", false, QString(), alta.id, prefijo + "V-0003 está vacío: no se guarda."},
        {"no XML for the annulment", true, QString(), baja.id,
         prefijo + "V-0002 está vacío: no se guarda."},
        {"an encoding that is not the record's", false,
         cambio(alta.xml, QStringLiteral("encoding=\"UTF-8\""),
                QStringLiteral("encoding = 'ISO-8859-1'")),
         alta.id, prefijo + "V-0003 no está en UTF-8: no se guarda."},
        {"an annulment stored as the registration", false, baja.xml, baja.id,
         prefijo + "V-0003 no es un alta (RegistroAlta): es RegistroAnulacion. No se guarda."},
        {"an annulment of another invoice", true,
         cambio(baja.xml,
                QStringLiteral("<sf:NumSerieFacturaAnulada>V-0002</sf:NumSerieFacturaAnulada>"),
                QStringLiteral("<sf:NumSerieFacturaAnulada>V-0001</sf:NumSerieFacturaAnulada>")),
         baja.id,
         prefijo + "V-0002 no es el del registro: IDFactura/NumSerieFacturaAnulada es "
                   "\"V-0001\" y en el registro es \"V-0002\". No se guarda."},
    };
    // The first calls: a confirmation's row written at numbering, or kept for the second call;
    // an annulment's.
    const std::vector<QString> altas = {QStringLiteral("execute procedure SII_FAC_VTA_CONF 'P', "
                                                       "'V-0003'"),
                                        QString::fromLatin1(kPrimeraDiferida)};
    const QString anulacion = QStringLiteral("execute procedure SII_FAC_VTA_ANULAR 'P', 'V-0002'");
    for (const Falso& f : falsos) {
        // Each wrong registration is tried after both kinds of first call, and each wrong
        // annulment after its only one: nine cases twice and two once, 20 attempts in all.
        for (const QString& primera : f.anular ? std::vector<QString>{anulacion} : altas) {
            SCOPED_TRACE(std::string(f.nombre) + " after " + S(primera));
            // The time is fixed before numbering so that the record in the database has the Huella
            // of the XML made earlier. Otherwise the Huella would differ in every case, and not
            // just in the one meant to test it.
            const QString error =
                Intento(*pepe, {kFijarHora, primera, Segunda(f.anular, f.xml, f.id)});
            EXPECT_TRUE(error.contains(f.error)) << S(error);
            EXPECT_EQ(S(Estado(*admin)), S(antes));
        }
    }

    // The program's records go through both calls as they are.
    EXPECT_EQ(S(Intento(*pepe, {kFijarHora, anulacion, Segunda(true, baja.xml, baja.id)}, false)),
              "");
    // Not committed, like the annulment before it, so that number 3 is free again for the deferred
    // form below.
    EXPECT_EQ(S(Intento(*pepe, {kFijarHora, altas[0], Segunda(false, alta.xml, alta.id)}, false)),
              "");
    // This one is committed, which also shows that the check at the commit lets a deferred number
    // through once its record is stored.
    EXPECT_EQ(S(Intento(*pepe, {kFijarHora, altas[1], Segunda(false, alta.xml, alta.id)})), "");
    EXPECT_EQ(S(Filas(*admin, QStringLiteral("select TBAI_NRO, NRO_FACTURA, ANT_NRO, TBAI_ID "
                                             "from SII_TBAI_NROS where TBAI_NRO = 3"))),
              S("3|V-0003|2|" + alta.id));
}

// An XML too long to be read into a text at once (more than 32765 bytes) is read where it is
// stored, and reads as the same XML made short: the same refusals with the same messages, and the
// program's record goes through.
TEST(CadenaHostilTest, ALongXmlIsReadAsTheSameXmlMadeShort) {
    // Each case is sent short and then padded, and both must give the same message. A difference
    // would mean that the two ways of reading the XML disagree about the same document.
    TestDatabase base;
    CrearUsuariosRolYTodo(base);
    auto pepe = AbrirComo(base, "PEPE", "PENDREL_USUARIO");
    Confirmar(*pepe, "V-0001");
    Confirmar(*pepe, "V-0002");
    auto admin = AbrirComo(base, "SYSDBA", "");
    const Hecho alta = DelPrograma(*pepe, "V-0003", false);
    ASSERT_EQ(alta.id.size(), 64);
    const QString antes = Estado(*admin);

    const QString importe = QStringLiteral("<sf:ImporteTotal>12.10</sf:ImporteTotal>");
    const QString tipo = QStringLiteral("<sf:TipoFactura>");
    // `corto` and `largo` replace without checking that they found anything, so the presence of
    // both texts is made sure of here, once for all the cases.
    ASSERT_TRUE(alta.xml.contains(importe) && alta.xml.contains(tipo)) << S(alta.xml);
    // `xml` with `de` replaced by `a`, and the same with 33000 spaces and line ends before its
    // invoice type.
    const auto corto = [](QString xml, const QString& de, const QString& a) {
        return xml.replace(de, a);
    };
    const auto largo = [&](const QString& xml) {
        QString relleno;
        // 330 lines of 99 spaces and a line end make 33000 characters, one byte each in UTF-8,
        // which is above the 32765 bytes of a single text. They stand between two elements, so the
        // value of no element changes.
        for (int i = 0; i < 330; ++i)
            relleno += QString(99, u' ') + u'\n';
        return QString(xml).replace(tipo, relleno + tipo);
    };
    // Measured in UTF-8 bytes because the limit is one of bytes, not of characters.
    ASSERT_GT(largo(alta.xml).toUtf8().size(), 33000);
    const QString prefijo = QStringLiteral("El XML del registro encadenado 3 de la factura V-0003");
    // The faults are of different kinds: a wrong value, a character of several bytes, a repeated
    // element, a reference that XML does not define, a missing end tag and a comment. The euro
    // sign matters in the long form, where a value cut by bytes and not by characters would spoil
    // the message.
    const struct {
        const char* nombre;
        QString xml, error;
    } casos[] = {
        {"an amount of 1.00", corto(alta.xml, importe, "<sf:ImporteTotal>1.00</sf:ImporteTotal>"),
         prefijo + " no es el del registro: ImporteTotal es \"1.00\" y en el registro es "
                   "\"12.10\". No se guarda."},
        {"an amount beyond ASCII",
         corto(alta.xml, importe, QString::fromUtf8("<sf:ImporteTotal>12,10 €</sf:ImporteTotal>")),
         prefijo + QString::fromUtf8(" no es el del registro: ImporteTotal es \"12,10 €\" y en el "
                                     "registro es \"12.10\". No se guarda.")},
        {"the amount twice", corto(alta.xml, importe, importe + importe),
         prefijo + " tiene más de un elemento ImporteTotal: no se guarda."},
        {"an amount with an unknown reference",
         corto(alta.xml, importe, "<sf:ImporteTotal>12.10&euro;</sf:ImporteTotal>"),
         prefijo + " no se puede leer en el elemento ImporteTotal: no se guarda."},
        {"an amount without its end", corto(alta.xml, importe, "<sf:ImporteTotal>12.10"),
         prefijo + " no se puede leer en el elemento ImporteTotal: no se guarda."},
        {"the record's amount in a comment", corto(alta.xml, importe, "<!--" + importe + "-->"),
         prefijo + " tiene comentarios, secciones CDATA o declaraciones: no se guarda."},
    };
    // The engine's message without the routines and lines it was raised from, which depend on
    // where in the reading the fault was met.
    const auto mensaje = [](const QString& error) {
        // When the marker is not there indexOf gives -1, and left with a negative length returns
        // the whole text, so an error without a trace is compared complete.
        return error.left(error.indexOf(QLatin1String("\nAt ")));
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        const QString error = Intento(*pepe, {kFijarHora, QString::fromLatin1(kPrimeraDiferida),
                                              Segunda(false, c.xml, alta.id)});
        EXPECT_TRUE(error.contains(c.error)) << S(error);
        // The padded document has to give exactly the message of the short one, not merely contain
        // the expected fragment. The second attempt can take number 3 again because the error of
        // the first rolled its transaction back.
        EXPECT_EQ(S(mensaje(Intento(*pepe, {kFijarHora, QString::fromLatin1(kPrimeraDiferida),
                                            Segunda(false, largo(c.xml), alta.id)}))),
                  S(mensaje(error)));
        EXPECT_EQ(S(Estado(*admin)), S(antes));
    }

    // Runs with the default commit, so the padded record really is stored and the administrator's
    // connection can read it below.
    EXPECT_EQ(S(Intento(*pepe, {kFijarHora, QString::fromLatin1(kPrimeraDiferida),
                                Segunda(false, largo(alta.xml), alta.id)})),
              "");
    // The 'S' shows that the XML was stored with its padding and not cut at the limit of one text.
    EXPECT_EQ(S(Filas(*admin, QStringLiteral("select TBAI_NRO, NRO_FACTURA, TBAI_ID, "
                                             "iif(octet_length(XML) > 33000, 'S', 'N') from "
                                             "SII_TBAI_NROS where TBAI_NRO = 3"))),
              S("3|V-0003|" + alta.id + "|S"));
}

// The check reads a record's XML as a namespace-aware parser does, for the role and for a user
// with every grant, Verifactu and TicketBAI, short and padded past what one text holds: an
// element is found by its path of local names whatever its prefix (any letter), and a checked
// name where the format does not put it (inside the signature, in no namespace, twice on one
// path) is refused. Before, a prefix beyond ASCII hid the forged element and the true values
// copied into ds:Object were checked instead. The program's records go through, also written
// under such a prefix.
TEST(CadenaHostilTest, TheCheckReadsTheXmlAsANamespaceAwareParserDoes) {
    // Works with two chains, one for Verifactu and one for TicketBAI, and with a registration and
    // an annulment of each. Every case changes one of those four documents, and the unaltered ones
    // must pass for the same users and in both lengths.
    TestDatabase base;
    CrearUsuariosRolYTodo(base);
    Hecho alta, baja, tbai, tbaiBaja;
    {
        auto pepe = AbrirComo(base, "PEPE", "PENDREL_USUARIO");
        Confirmar(*pepe, "V-0001");
        Confirmar(*pepe, "V-0002");
        // VIV240 has its own counter, so T-0001 and T-0002 are its records 1 and 2, and the next
        // record there is again number 3. That is why one message prefix serves both environments.
        Programa(*pepe, "VIV240").Confirmar("T-0001");
        Programa(*pepe, "VIV240").Confirmar("T-0002");
        alta = DelPrograma(*pepe, "V-0003", false);
        baja = DelPrograma(*pepe, "V-0002", true);
        tbai = DelPrograma(*pepe, "T-0003", false, "VIV240");
        tbaiBaja = DelPrograma(*pepe, "T-0002", true, "VIV240");
    }
    auto admin = AbrirComo(base, "SYSDBA", "");
    // Unlike in the earlier tests the environment has to be in the condition, because both chains
    // now have a record 1 and a record 2.
    const QString h1 = Filas(*admin, QStringLiteral("select TBAI_ID from SII_TBAI_NROS where "
                                                    "COD_ENTORNO = 'VERIFACTU_PRUEBA' and "
                                                    "TBAI_NRO = 1"));
    const QString h2 = Filas(*admin, QStringLiteral("select TBAI_ID from SII_TBAI_NROS where "
                                                    "COD_ENTORNO = 'VERIFACTU_PRUEBA' and "
                                                    "TBAI_NRO = 2"));
    ASSERT_EQ(alta.id.size(), 64);
    ASSERT_EQ(baja.id.size(), 64);
    // The TicketBAI cases hand in the stored signature value next to an altered XML. With an empty
    // value there would be nothing to compare, so the test stops here.
    ASSERT_FALSE(tbai.firma.isEmpty());
    ASSERT_FALSE(tbaiBaja.firma.isEmpty());
    const QString antes = Estado(*admin);

    const QString sf = QStringLiteral("https://www2.agenciatributaria.gob.es/static_files/common/"
                                      "internet/dep/aplicaciones/es/aeat/tike/cont/ws/"
                                      "SuministroInformacion.xsd");
    const QString ds = QStringLiteral("http://www.w3.org/2000/09/xmldsig#");
    // `xml` with `de` (which it must hold) replaced by `a`.
    const auto cambio = [](QString xml, const QString& de, const QString& a) {
        EXPECT_TRUE(xml.contains(de)) << S(de) << S(xml);
        return xml.replace(de, a);
    };
    // `nombre` holding `valor` under the prefix "ñ" bound to `espacio`.
    const auto ene = [](const char* nombre, const QString& valor, const QString& espacio) {
        // For instance, ImporteTotal with 1.00 gives an element named ñ:ImporteTotal that declares
        // its own prefix. To a namespace-aware parser it is the same element as sf:ImporteTotal
        // when the namespace is the same.
        return QString::fromUtf8("<ñ:%1 xmlns:ñ=\"%2\">%3</ñ:%1>")
            .arg(QLatin1String(nombre), espacio, valor);
    };
    // A Verifactu `xml` signed with a signature whose object holds `dentro` (in no namespace).
    const auto firmado = [&](const QString& xml, const QString& dentro) {
        // The signature goes in just before the end tag of the record, whichever of the two kinds
        // it is. Only its structure matters here: the signed information and the value are empty,
        // and `dentro` is placed in its object.
        const QString fin = xml.contains(QLatin1String("</sf:RegistroAlta>"))
                                ? QStringLiteral("</sf:RegistroAlta>")
                                : QStringLiteral("</sf:RegistroAnulacion>");
        return cambio(xml, fin,
                      "<ds:Signature xmlns:ds=\"" + ds +
                          "\"><ds:SignedInfo/><ds:SignatureValue/><ds:Object>" + dentro +
                          "</ds:Object></ds:Signature>" + fin);
    };
    const QString importe = QStringLiteral("<sf:ImporteTotal>12.10</sf:ImporteTotal>");
    const QString numero = QStringLiteral("<sf:NumSerieFactura>V-0003</sf:NumSerieFactura>");
    const QString anterior = QStringLiteral("<sf:NumSerieFactura>V-0002</sf:NumSerieFactura>");
    const QString huellaAnterior = "<sf:Huella>" + h2 + "</sf:Huella>";
    const QString anulada =
        QStringLiteral("<sf:NumSerieFacturaAnulada>V-0002</sf:NumSerieFacturaAnulada>");
    // The pattern allows attributes in the start tag and takes the whole element with its tags, so
    // the same text can be replaced in one place and inserted in another.
    const QString valorFirma =
        QRegularExpression(QStringLiteral("<ds:SignatureValue[^>]*>[^<]*</ds:SignatureValue>"))
            .match(tbai.xml)
            .captured(0);
    ASSERT_FALSE(valorFirma.isEmpty()) << S(tbai.xml);
    // The element has no prefix in the program's XML. The last case depends on this: it puts the
    // same total under the prefix T and expects a refusal for its namespace.
    const QString importeTbai =
        QRegularExpression(QStringLiteral("<ImporteTotalFactura>[^<]*</ImporteTotalFactura>"))
            .match(tbai.xml)
            .captured(0);
    ASSERT_FALSE(importeTbai.isEmpty()) << S(tbai.xml);
    const QString prefijo = QStringLiteral("El XML del registro encadenado 3 de la factura ");

    // Tells which of the four documents a case altered, and through `llamadas` which first call,
    // signature value and identifier go with it.
    enum Registro { kAlta, kBaja, kTbai, kTbaiBaja };
    struct Caso {
        const char* nombre;
        Registro registro;
        QString xml, error;
    };
    // Several cases put a false value where the format expects it and the true one inside the
    // signature. With 1.00 in the record and 12.10 in the object, the message must name 1.00,
    // which shows that the element was found by its path and not by the first familiar tag. The
    // reverse, a true record with a stray amount in the signature, is refused for the place of the
    // element. The 300 blanks push the encoding far into the declaration, so reading only its
    // beginning would miss it.
    const Caso casos[] = {
        {"an amount under a prefix beyond ASCII, the true one inside the signature", kAlta,
         firmado(cambio(alta.xml, importe, ene("ImporteTotal", "1.00", sf)),
                 QStringLiteral("<ImporteTotal>12.10</ImporteTotal>")),
         prefijo + "V-0003 no es el del registro: ImporteTotal es \"1.00\" y en el registro es "
                   "\"12.10\". No se guarda."},
        {"an older previous record under such a prefix", kAlta,
         firmado(cambio(cambio(alta.xml, anterior, ene("NumSerieFactura", "V-0001", sf)),
                        huellaAnterior, ene("Huella", h1, sf)),
                 anterior + huellaAnterior),
         prefijo + "V-0003 no es el del registro: Encadenamiento/RegistroAnterior/"
                   "NumSerieFactura es \"V-0001\" y en el registro es \"V-0002\". No se guarda."},
        {"another annulled invoice under such a prefix", kBaja,
         firmado(cambio(baja.xml, anulada, ene("NumSerieFacturaAnulada", "V-0001", sf)),
                 QStringLiteral("<NumSerieFacturaAnulada>V-0002</NumSerieFacturaAnulada>")),
         prefijo + "V-0002 no es el del registro: IDFactura/NumSerieFacturaAnulada es "
                   "\"V-0001\" y en el registro es \"V-0002\". No se guarda."},
        {"the true record with another amount inside the signature", kAlta,
         firmado(alta.xml, QStringLiteral("<ImporteTotal>1.00</ImporteTotal>")),
         prefijo + "V-0003 tiene el elemento ImporteTotal en /RegistroAlta/Signature/Object/"
                   "ImporteTotal, donde el formato no lo lleva: no se guarda."},
        {"the amount in no namespace", kAlta,
         cambio(alta.xml, importe, QStringLiteral("<ImporteTotal>12.10</ImporteTotal>")),
         prefijo + "V-0003 tiene el elemento ImporteTotal sin espacio de nombres: no se guarda."},
        {"the amount twice under two prefixes", kAlta,
         cambio(alta.xml, importe, importe + ene("ImporteTotal", "1.00", sf)),
         prefijo + "V-0003 tiene más de un elemento ImporteTotal: no se guarda."},
        {"the invoice's number with trailing blanks", kAlta,
         cambio(alta.xml, numero,
                QStringLiteral("<sf:NumSerieFactura>V-0003  </sf:NumSerieFactura>")),
         prefijo + "V-0003 no es el del registro: IDFactura/NumSerieFactura es \"V-0003  \" y "
                   "en el registro es \"V-0003\". No se guarda."},
        {"a prefix nobody declared", kAlta,
         cambio(alta.xml, importe, QStringLiteral("<x:ImporteTotal>12.10</x:ImporteTotal>")),
         prefijo + "V-0003 no se puede leer en el elemento x:ImporteTotal: su prefijo no está "
                   "declarado. No se guarda."},
        {"another encoding late in the declaration", kAlta,
         cambio(alta.xml, QStringLiteral("encoding=\"UTF-8\""),
                QString(300, u' ') + QStringLiteral("encoding=\"ISO-8859-1\"")),
         prefijo + "V-0003 no está en UTF-8: no se guarda."},
        {"a TicketBAI signature value under a prefix beyond ASCII, the stored one inside the "
         "signature",
         kTbai,
         cambio(cambio(tbai.xml, valorFirma, ene("SignatureValue", QStringLiteral("T1RSQQ=="), ds)),
                QStringLiteral("</ds:Object>"), valorFirma + "</ds:Object>"),
         prefijo + "T-0003: el valor de firma que se guarda no es el SignatureValue del XML. No "
                   "se guarda."},
        {"a TicketBAI annulment's signature value the same way", kTbaiBaja,
         cambio(cambio(tbaiBaja.xml,
                       QRegularExpression(QStringLiteral("<ds:SignatureValue[^>]*>[^<]*</ds:"
                                                         "SignatureValue>"))
                           .match(tbaiBaja.xml)
                           .captured(0),
                       ene("SignatureValue", QStringLiteral("T1RSQQ=="), ds)),
                QStringLiteral("</ds:Object>"),
                "<SignatureValue>" + tbaiBaja.firma + "</SignatureValue></ds:Object>"),
         prefijo + "T-0002: el valor de firma que se guarda no es el SignatureValue del XML. No "
                   "se guarda."},
        {"a TicketBAI total in the format's namespace", kTbai,
         cambio(tbai.xml, importeTbai,
                QString(importeTbai)
                    .replace(QLatin1String("ImporteTotalFactura>"),
                             QStringLiteral("T:ImporteTotalFactura>"))),
         prefijo + "T-0003 tiene el elemento ImporteTotalFactura en un espacio de nombres que el "
                   "formato no le da: no se guarda."},
    };
    // `xml` padded with blanks past what one text holds, before its first element.
    const auto largo = [](const QString& xml) {
        QString relleno;
        for (int i = 0; i < 330; ++i)
            relleno += QString(99, u' ') + u'\n';
        // Looks for IDVersion without a prefix, so it also serves the documents that lack the
        // sf:TipoFactura tag used in the test above, among them the annulments and those rewritten
        // under another prefix.
        const qsizetype fin = xml.indexOf(u'>', xml.indexOf(QLatin1String("IDVersion")));
        return QString(xml).insert(fin + 1, relleno);
    };
    // Gives the steps of one attempt: the fixed time, the first call that takes number 3 and the
    // second call with the XML under test. The identifier and signature value stay those of the
    // program's record, so in the altered cases only the XML disagrees.
    const auto llamadas = [&](Registro r, const QString& xml) -> std::vector<QString> {
        switch (r) {
        case kAlta:
            return {kFijarHora, QStringLiteral("execute procedure SII_FAC_VTA_CONF 'P', 'V-0003'"),
                    Segunda(false, xml, alta.id)};
        case kBaja:
            return {kFijarHora,
                    QStringLiteral("execute procedure SII_FAC_VTA_ANULAR 'P', 'V-0002'"),
                    Segunda(true, xml, baja.id)};
        case kTbai:
            // TicketBAI passes its signature value, which the Verifactu calls leave null, and it
            // is compared with the SignatureValue of the XML. For this reason Segunda cannot be
            // used here.
            return {kFijarHora, QStringLiteral("execute procedure SII_FAC_VTA_CONF 'P', 'T-0003'"),
                    "execute procedure SII_FAC_VTA_CONF 'P', 'T-0003', " + Literal(xml) + ", " +
                        Literal(tbai.firma) + ", " + Literal(tbai.id) + ", 'https://qr'"};
        case kTbaiBaja:
            // Leaves the switch for the return after it, so that the function ends in a return
            // whatever the value of the enumeration.
            break;
        }
        // The TicketBAI annulment is called with a signature value but a null identifier, whereas
        // the Verifactu one hands in its Huella.
        return {kFijarHora, QStringLiteral("execute procedure SII_FAC_VTA_ANULAR 'P', 'T-0002'"),
                "execute procedure SII_FAC_VTA_ANULAR 'P', 'T-0002', " + Literal(xml) + ", " +
                    Literal(tbaiBaja.firma) + ", null"};
    };
    for (const char* usuario : {"PEPE", "JUAN"}) {
        auto db = AbrirComo(base, usuario, "PENDREL_USUARIO");
        for (const Caso& c : casos) {
            // Both lengths are tried because a long XML is read by another way than a short one,
            // and each refusal must hold in both. The length is checked first, so that a padding
            // that failed does not pass for a long case.
            for (bool esLargo : {false, true}) {
                SCOPED_TRACE(std::string(usuario) + ": " + c.nombre + (esLargo ? ", long" : ""));
                const QString xml = esLargo ? largo(c.xml) : c.xml;
                if (esLargo)
                    ASSERT_GT(xml.toUtf8().size(), 33000);
                const QString error = Intento(*db, llamadas(c.registro, xml));
                EXPECT_TRUE(error.contains(c.error)) << S(error);
                EXPECT_EQ(S(Estado(*admin)), S(antes));
            }
        }
        // The program's records, and the same written under a prefix beyond ASCII, go through.
        const auto otroPrefijo = [](QString xml) {
            // Two replacements are needed: in the declaration the prefix is followed by '=' and
            // not by ':', so the first one does not reach it. Changing only the tags would leave
            // the new prefix undeclared, which is itself refused.
            return xml.replace(QLatin1String("sf:"), QString::fromUtf8("ñ:"))
                .replace(QLatin1String("xmlns:sf="), QString::fromUtf8("xmlns:ñ="));
        };
        // The rewritten documents keep the identifier of the original. They can be accepted
        // because the Huella comes from the values of the record and not from the way its tags are
        // written.
        const struct {
            Registro r;
            QString xml;
        } buenos[] = {{kAlta, alta.xml},
                      {kAlta, otroPrefijo(alta.xml)},
                      {kBaja, otroPrefijo(baja.xml)},
                      {kTbai, tbai.xml},
                      {kTbaiBaja, tbaiBaja.xml}};
        for (const auto& b : buenos)
            for (bool esLargo : {false, true}) {
                SCOPED_TRACE(std::string(usuario) + ": " + S(b.xml.left(40)) +
                             (esLargo ? ", long" : ""));
                // Rolled back each time, since every one of these documents is number 3 of its
                // chain and a committed one would take the place of the next.
                EXPECT_EQ(S(Intento(*db, llamadas(b.r, esLargo ? largo(b.xml) : b.xml), false)),
                          "");
            }
        EXPECT_EQ(S(Estado(*admin)), S(antes));
    }
}

} // namespace
