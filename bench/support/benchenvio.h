// Shared ground of the benchmarks that send the chained book's sheets: statements run on the
// company database in its read-write transaction, the sheets' invoices and the sending context.
// Bench-only.
#pragma once

#include "datasets/qeldb.h"
#include "fbaccess/ibsql.h"
#include "taxrecords/app/entornopendrel.h"
#include "taxrecords/sending/enviohoja.h"
#include "webservices/qelcert.h"

#include <QString>

// Runs one statement in the connection's read-write transaction (started when idle) and hands
// the executed statement to `leer` before the transaction is committed.
template <typename Leer>
inline void EnTransaccionBench(TQelDB& db, const QString& text, Leer leer) {
    TIBTransaction* tr = db.RWTransaction();
    if (!tr->Active())
        tr->StartTransaction();
    TIBSQL sql;
    sql.SetDatabase(db.Connection());
    sql.SetTransaction(tr);
    sql.SetSQLText(text);
    sql.ExecQuery();
    leer(sql);
    sql.Close();
    tr->Commit();
}

// Runs one statement in the connection's read-write transaction and commits it.
inline void EjecutarBench(TQelDB& db, const QString& text) {
    EnTransaccionBench(db, text, [](TIBSQL&) {});
}

// The first column of a one-row select (0 when null), its transaction committed.
inline int EnteroBench(TQelDB& db, const QString& text) {
    int n = 0;
    EnTransaccionBench(db, text, [&n](TIBSQL& sql) {
        n = sql.Fields(0).IsNull() ? 0 : sql.Fields(0).AsInteger();
    });
    return n;
}

// Inserts `n` issued invoices "E<lote>-1".."E<lote>-n" of the environment, each of 100 at 21%.
inline void InsertarFacturasBench(TQelDB& db, int n, int lote, const QString& entorno) {
    EjecutarBench(
        db, QStringLiteral(
                "execute block as declare i integer = 1; declare n varchar(20); begin "
                "while (i <= %1) do begin n = 'E%2-' || i; "
                "insert into SII_FAC_VTA (TIPO_REG, NRO_FACTURA, COD_ENTORNO, SERIE_FACTURA, "
                "FECHA_EXPEDICION, TIPO_FACT, DESC_OPERACION, CP_NIF, CP_RAZON_SOCIAL, "
                "CUOTA_TOTAL, IMPORTE_TOTAL) values ('P', :n, '%3', 'E', '2024-05-01', 'F1', "
                "'Venta ' || :i, 'A48123459', 'Cliente', 21, 121); "
                "insert into SII_FAC_VTA_DGL (TIPO_REG, NRO_FACTURA, NRO_LINEA, NOEX_TIPO, "
                "NOEX_TIPO_IMPOSITIVO, BASE_IMPONIBLE, NOEX_CUOTA_REPERCUTIDA) values ('P', :n, "
                "1, 'S1', 21, 100, 21); i = i + 1; end end")
                .arg(n)
                .arg(lote)
                .arg(entorno));
}

// The context a sheet is sent in.
inline TContextoEnvio ContextoBench(TQelDB& db, const TEntornoPendrel& entorno,
                                    const TModoPendrel& modo, const TQelCert& cert) {
    TContextoEnvio c;
    c.Db = &db;
    c.Entorno = &entorno;
    c.Modo = &modo;
    c.CertFirma = &cert;
    return c;
}
