// The role's daily work in the tests of who may write what: a connection of a user, and a
// Verifactu sheet computed and confirmed through that connection.
#pragma once

#include "datasets/qeldb.h"
#include "support/progfiles.h"
#include "support/qeldbrows.h"
#include "support/testdb.h"
#include "taxrecords/app/entornopendrel.h"
#include "taxrecords/sending/enviohoja.h"

#include <memory>

inline std::unique_ptr<TQelDB> AbrirComo(const TestDatabase& db, const char* usuario,
                                         const char* rol) {
    return std::make_unique<TQelDB>(db.path(), QString::fromLatin1(usuario),
                                    QString::fromLatin1(rol), QString(), QString(), true, false);
}

// PEPE works through the role; JUAN holds the role and every grant on every table of the
// database.
inline void CrearUsuariosRolYTodo(TestDatabase& base) {
    for (const char* sql : {"insert into USUARIO (CODIGO) values ('PEPE')",
                            "insert into USUARIO (CODIGO) values ('JUAN')",
                            "grant PENDREL_USUARIO to PEPE", "grant PENDREL_USUARIO to JUAN"})
        ExecSql(base, QString::fromLatin1(sql));
    ExecSql(base, QStringLiteral(
                      "execute block as declare t varchar(63); begin for select "
                      "trim(RDB$RELATION_NAME) from RDB$RELATIONS where coalesce(RDB$SYSTEM_FLAG, "
                      "0) = 0 and RDB$VIEW_BLR is null into :t do execute statement 'grant all "
                      "on \"' || t || '\" to JUAN'; end"));
}

// Sheet 1 of the Verifactu test environment, computed and confirmed by `db`'s user (and sent
// with `enviar`); returns how many records the run took, with its counts in `cuentas`.
inline int ConfirmarHojaVerifactu(TQelDB& db, TCuentasEnvio& cuentas, bool enviar = false) {
    Ejecutar(db, QStringLiteral("insert into SII_ENVIO_CAB (ID, COD_ENTORNO) values (1, "
                                "'VERIFACTU_PRUEBA')"));
    Ejecutar(db, QStringLiteral("execute procedure SII_ENVIO_CAL 1"));
    TModoPendrel modo;
    TEntornoPendrel entorno(db, modo, QStringLiteral("PENDREL"), QStringLiteral("9.8.7"));
    entorno.CargarEntorno(QStringLiteral("VERIFACTU_PRUEBA"));
    TContextoEnvio c;
    c.Db = &db;
    c.Entorno = &entorno;
    c.Modo = &modo;
    return TEnvioHoja::ConfirmarEnviar(c, nullptr, db.RWTransaction(), 1, true, enviar, cuentas,
                                       false, true);
}
