// Sending a submission sheet of 1000 chained issued invoices to the local tax service (HTTPS on
// 127.0.0.1) on the company database (embedded engine). Verifactu: one submission with the 1000
// stored records, the reply of 1000 lines read into the sheet and the invoices. TicketBAI: one
// request per signed record as stored. The records are made (confirmed) before the timing; the
// timing covers building the request, sending it, reading the reply and storing the states.
// The database writes its pages synchronously (forced writes, the engine's default), so on a slow
// disk most of the wall time is the engine's page writes at the commits; the "Asincrona" variant
// runs the same on a file with forced writes off, to tell the disk from the rest.
#include "base/qelutils.h"
#include "datasets/qeldb.h"
#include "datasets/qelquery.h"
#include "dbutils/connection/qeldbutils.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "platform/certstore/opensslinit.h"
#include "support/benchdb.h"
#include "support/benchenvio.h"
#include "support/localtaxservice.h"
#include "support/testcerts.h"
#include "taxrecords/app/entornopendrel.h"
#include "taxrecords/books/formfacturaemitida.h"
#include "taxrecords/sending/enviohoja.h"
#include "webservices/qelcert.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <stdexcept>

namespace {

constexpr int kFacturas = 1000;

struct Fixture {
    CompanyFile file;
    TModoPendrel modo;
    std::unique_ptr<TQelDB> db;
    std::unique_ptr<TEntornoPendrel> entorno;
    TQelCert cert;
    LocalTaxService servicio;
    int lote = 0;

    explicit Fixture(const char* codEntorno, bool escriturasForzadas = true) {
        LoadOpenSSLProviders();
        if (!escriturasForzadas) {
            TIBDatabase d;
            d.Params().Add(QStringLiteral("force_write=0"));
            OpenBenchConnection(d, file.path);
            d.Close();
        }
        SetVar(QStringLiteral("SSL_SIN_VERIFICAR"), QStringLiteral("S"));
        db = std::make_unique<TQelDB>(file.path, QStringLiteral("SYSDBA"), QString(), QString(),
                                      QString(), true, false);
        entorno = std::make_unique<TEntornoPendrel>(*db, modo, QStringLiteral("PENDREL"),
                                                    QStringLiteral("1.0"));
        entorno->CargarEntorno(QString::fromLatin1(codEntorno));
        cert.SetFileName(TestCerts::Get().ModernP12());
        cert.SetPassword(TestCerts::Password());
        // The demo invoices stay out of the chained book: every sheet holds its 1000.
        Exec(
            QStringLiteral("update SII_FAC_VTA set TBAI_OBLIGATORIO = 'N' where COD_ENTORNO = '%1'")
                .arg(entorno->CodEntorno()));
        // The timing is the program's: the stand-in does not run its schema and signature
        // checks (external programs) on every request.
        servicio.SetComprobarDocumentos(false);
        Exec(QStringLiteral("update WS set URL_BASE = '%1' where CODIGO = 'VERIFACTU'")
                 .arg(servicio.Url(QStringLiteral("verifactu"))));
        Exec(QStringLiteral("update WS set URL_BASE = '%1' where CODIGO = 'TICKETBAI'")
                 .arg(servicio.Url(QStringLiteral("tbai"))));
    }
    void Exec(const QString& text) { EjecutarBench(*db, text); }
    TContextoEnvio Contexto() const { return ContextoBench(*db, *entorno, modo, cert); }
    // 1000 new invoices of the environment in a computed, confirmed sheet: its identifier.
    int Hoja() {
        ++lote;
        InsertarFacturasBench(*db, kFacturas, lote, entorno->CodEntorno());
        Exec(QStringLiteral("insert into SII_ENVIO_CAB (ID, COD_ENTORNO, LIBROS) values (%1, "
                            "'%2', '240_1_1')")
                 .arg(lote)
                 .arg(entorno->CodEntorno()));
        Exec(QStringLiteral("execute procedure SII_ENVIO_CAL %1").arg(lote));
        TCuentasEnvio cuentas;
        const int total = TEnvioHoja::ConfirmarEnviar(Contexto(), nullptr, db->RWTransaction(),
                                                      lote, true, false, cuentas, false, true);
        if (db->RWTransaction()->Active())
            db->RWTransaction()->Commit();
        if (total != kFacturas)
            throw std::runtime_error("the sheet does not hold the invoices");
        return lote;
    }
};

void Run(benchmark::State& state, Fixture& f) {
    for (auto _ : state) {
        state.PauseTiming();
        const int id = f.Hoja();
        state.ResumeTiming();
        TCuentasEnvio cuentas;
        TEnvioHoja::ConfirmarEnviar(f.Contexto(), nullptr, f.db->RWTransaction(), id, false, true,
                                    cuentas, false, true);
        if (f.db->RWTransaction()->Active())
            f.db->RWTransaction()->Commit();
        state.PauseTiming();
        if (cuentas.RegsEnvOK != kFacturas)
            state.SkipWithError("not every record was accepted");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFacturas);
}

void BM_EnviarHojaVerifactu1000(benchmark::State& state) {
    static Fixture f("VERIFACTU_PRUEBA");
    Run(state, f);
}
BENCHMARK(BM_EnviarHojaVerifactu1000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EnviarHojaVerifactu1000Asincrona(benchmark::State& state) {
    static Fixture f("VERIFACTU_PRUEBA", false);
    Run(state, f);
}
BENCHMARK(BM_EnviarHojaVerifactu1000Asincrona)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EnviarHojaTicketBai1000(benchmark::State& state) {
    static Fixture f("VIV240");
    Run(state, f);
}
BENCHMARK(BM_EnviarHojaTicketBai1000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
