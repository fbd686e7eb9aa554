// Confirming issued invoices into chained records on the company database (embedded engine):
// 1000 invoices per run, each confirmed in its own transaction (as a user confirms them one by
// one, a commit each) or all of them in one transaction. The company database writes with forced
// writes (every commit waits for the disk); the second argument 0 runs the same on a copy with
// asynchronous writes, which leaves the program's own work. CPU time is the whole process's: the
// embedded engine's threads count too. Verifactu: numbering, chain text,
// fingerprint, record XML, QR address and image. TicketBAI: the same with the XAdES-EPES
// signature made in process.
//
// BM_ConfirmarFrenteAlSuelo runs, interleaved batch by batch, the program's confirmation and its
// floor (class Suelo): the same database writes made straight through the client library, with the
// digest (Verifactu) or the signature (TicketBAI) that a record cannot do without, both on
// databases with asynchronous writes; it prints the CPU time of each per 1000 records and the
// ratio.
//
// CHAINED_BENCH_RESUMEN=1 fixes the records' generation time and the signing time and prints,
// after the runs, the SHA-256 of every stored record (chain text, XML, signature value,
// identifier, QR address and image) in chain order: two builds that print the same digest for
// the same filter made the same records byte for byte. It also counts the invoices whose copy of
// the record's XML differs from the record's (0 when the invoices hold their records' XML). The
// tests' certificate is made anew by every process: CHAINED_BENCH_P12 names a PKCS#12 file (with
// the tests' password) to sign with instead, so that TicketBAI digests compare across runs.
#include "datasets/qeldb.h"
#include "fbaccess/detail/fbhandles.h"
#include "fbaccess/ibdatabase.h"
#include "platform/certstore/opensslinit.h"
#include "startup/memoriaproceso.h"
#include "support/benchdb.h"
#include "support/testcerts.h"
#include "taxrecords/app/entornopendrel.h"
#include "taxrecords/books/formfacturaemitida.h"
#include "webservices/qelcert.h"
#include "webservices/qelfirmack.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QStringList>
#include <QtGlobal>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// 1000 invoices per run; CHAINED_BENCH_FACTURAS sets another count (a short run under a profiler).
const int kFacturas = [] {
    const int n = qEnvironmentVariableIntValue("CHAINED_BENCH_FACTURAS");
    return n > 0 ? n : 1000;
}();

const bool kResumen = qEnvironmentVariableIntValue("CHAINED_BENCH_RESUMEN") != 0;

QDateTime HoraFirmaFija() {
    return QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::OffsetFromUTC, 7200);
}

// Fixes the generation time of the records the transaction makes.
void FijarHora(TQelDB& db, TIBTransaction* tr) {
    TIBSQL sql;
    sql.SetDatabase(db.Connection());
    sql.SetTransaction(tr);
    sql.SetSQLText(QStringLiteral("select rdb$set_context('USER_TRANSACTION', "
                                  "'FECHA_HORA_HUSO', '2024-05-01T10:00:00+02:00') "
                                  "from RDB$DATABASE"));
    sql.ExecQuery();
    sql.Close();
}

struct Fixture {
    CompanyFile file;
    TModoPendrel modo;
    std::unique_ptr<TQelDB> db;
    std::unique_ptr<TEntornoPendrel> entorno;
    TQelCert cert;
    int lote = 0;

    Fixture(const char* codEntorno, bool forcedWrites) {
        LoadOpenSSLProviders();
        if (!forcedWrites) {
            const std::string command = "gfix -write async '" + file.path.toStdString() + "'";
            if (std::system(command.c_str()) != 0)
                throw std::runtime_error("gfix -write async failed");
        }
        db = std::make_unique<TQelDB>(file.path, QStringLiteral("SYSDBA"), QString(), QString(),
                                      QString(), true, false);
        entorno = std::make_unique<TEntornoPendrel>(*db, modo, QStringLiteral("PENDREL"),
                                                    QStringLiteral("1.0"));
        entorno->CargarEntorno(QString::fromLatin1(codEntorno));
        const QString p12 = qEnvironmentVariable("CHAINED_BENCH_P12");
        cert.SetFileName(p12.isEmpty() ? TestCerts::Get().ModernP12() : p12);
        cert.SetPassword(TestCerts::Password());
    }
    // Inserts the next 1000 invoices of the environment; their numbers.
    QStringList Lote() {
        ++lote;
        const QString prefijo = QStringLiteral("L%1-").arg(lote);
        TIBTransaction* tr = db->RWTransaction();
        if (!tr->Active())
            tr->StartTransaction();
        TIBSQL sql;
        sql.SetDatabase(db->Connection());
        sql.SetTransaction(tr);
        sql.SetSQLText(
            QStringLiteral(
                "execute block as declare i integer = 1; declare n varchar(20); begin "
                "while (i <= %1) do begin n = '%2' || i; "
                "insert into SII_FAC_VTA (TIPO_REG, NRO_FACTURA, COD_ENTORNO, SERIE_FACTURA, "
                "FECHA_EXPEDICION, DESC_OPERACION, CP_NIF, CP_RAZON_SOCIAL, CUOTA_TOTAL, "
                "IMPORTE_TOTAL) values ('P', :n, '%3', 'L', '2024-05-01', 'Venta ' || :i, "
                "'A48123459', 'Cliente', 21, 121); "
                "insert into SII_FAC_VTA_DGL (TIPO_REG, NRO_FACTURA, NRO_LINEA, NOEX_TIPO, "
                "NOEX_TIPO_IMPOSITIVO, BASE_IMPONIBLE, NOEX_CUOTA_REPERCUTIDA) "
                "values ('P', :n, 1, 'S1', 21, 100, 21); i = i + 1; end end")
                .arg(kFacturas)
                .arg(prefijo, entorno->CodEntorno()));
        sql.ExecQuery();
        tr->Commit();
        QStringList nros;
        for (int i = 1; i <= kFacturas; ++i)
            nros << prefijo + QString::number(i);
        return nros;
    }
    // Each invoice in a transaction of its own (committed by the confirmation), or all of them
    // in the caller's one transaction, committed at the end.
    void Confirmar(const QStringList& nros, bool unaTransaccion) {
        const TContextoFacturaEmitida c{db.get(), entorno.get(), &modo, &cert};
        TIBTransaction* tr = db->RWTransaction();
        if (unaTransaccion && !tr->Active())
            tr->StartTransaction();
        for (const QString& nro : nros) {
            if (kResumen) {
                if (!tr->Active())
                    tr->StartTransaction();
                FijarHora(*db, tr);
            }
            TFormFacturaEmitida::Confirmar(c, tr, QStringLiteral("P"), nro, -1);
        }
        if (unaTransaccion)
            tr->Commit();
    }
    // The digest of the environment's records in chain order.
    void Resumen(const char* nombre) {
        TIBTransaction* tr = db->RWTransaction();
        if (!tr->Active())
            tr->StartTransaction();
        TIBSQL sql;
        sql.SetDatabase(db->Connection());
        sql.SetTransaction(tr);
        sql.SetSQLText(QStringLiteral(
            "select TBAI_NRO, HUELLA_CADENA, XML, FIRMA_VALOR, TBAI_ID, TBAI_QR, TBAI_QR_IMG "
            "from SII_TBAI_NROS where COD_ENTORNO = :E order by TBAI_NRO"));
        sql.ParamByName(QStringLiteral("E")).SetAsString(entorno->CodEntorno());
        sql.ExecQuery();
        QCryptographicHash hash(QCryptographicHash::Sha256);
        int n = 0;
        for (; !sql.Eof(); sql.Next(), ++n)
            for (int i = 0; i < sql.FieldCount(); ++i) {
                const TIBXSQLVAR& f = sql.Fields(i);
                hash.addData(f.IsNull() ? QByteArray("<null>")
                             : i == 6   ? f.AsBytes()
                                        : f.AsString().toUtf8());
                hash.addData(QByteArray(1, '\0'));
            }
        sql.Close();
        // The invoice keeps a copy of its registration record's XML, stored by a statement of
        // its own: it must be the record's, byte for byte.
        sql.SetSQLText(QStringLiteral(
            "select count(*) from SII_FAC_VTA f join SII_TBAI_NROS n on n.COD_ENTORNO = "
            "f.COD_ENTORNO and n.TBAI_NRO = f.TBAI_NRO where f.COD_ENTORNO = :E and f.TBAI is "
            "distinct from n.XML"));
        sql.ParamByName(QStringLiteral("E")).SetAsString(entorno->CodEntorno());
        sql.ExecQuery();
        const int distintas = sql.Fields(0).AsInteger();
        sql.Close();
        tr->Commit();
        std::printf("%s: %d registros, resumen %s, %d facturas con otro XML que su registro\n",
                    nombre, n, hash.result().toHex().constData(), distintas);
    }
    // The XML and QR image of the environment's last record.
    void Muestra(QByteArray& xml, QByteArray& imagen) {
        TIBTransaction* tr = db->RWTransaction();
        if (!tr->Active())
            tr->StartTransaction();
        TIBSQL sql;
        sql.SetDatabase(db->Connection());
        sql.SetTransaction(tr);
        sql.SetSQLText(QStringLiteral("select first 1 XML, TBAI_QR_IMG from SII_TBAI_NROS where "
                                      "COD_ENTORNO = :E order by TBAI_NRO desc"));
        sql.ParamByName(QStringLiteral("E")).SetAsString(entorno->CodEntorno());
        sql.ExecQuery();
        xml = sql.Fields(0).AsString().toUtf8();
        imagen = sql.Fields(1).AsBytes();
        sql.Close();
        tr->Commit();
    }
};

// The process's CPU time in seconds (the embedded engine's threads included).
double TiempoCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct EvpKeyDeleter {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct EvpMdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};

// The private key of a PKCS#12 file.
std::unique_ptr<EVP_PKEY, EvpKeyDeleter> ClavePrivada(const QString& p12, const QString& password) {
    const QByteArray bytes = TestCerts::Read(p12);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    PKCS12* pkcs12 = d2i_PKCS12(nullptr, &p, long(bytes.size()));
    if (!pkcs12)
        throw std::runtime_error("cannot read the PKCS#12 file");
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    const int ok = PKCS12_parse(pkcs12, password.toUtf8().constData(), &key, &cert, nullptr);
    PKCS12_free(pkcs12);
    X509_free(cert);
    if (!ok || !key)
        throw std::runtime_error("cannot read the private key");
    return std::unique_ptr<EVP_PKEY, EvpKeyDeleter>(key);
}

// The floor of a confirmation, straight on the client library with statements prepared once: per
// invoice, in a transaction of its own, the invoice read, the chain's counter taken, the record
// row inserted once with its XML and QR image, the invoice marked confirmed with its record number
// and its copy of the XML, the commit; in memory, the chain text and its SHA-256 (Verifactu) or
// an RSA signature with SHA-256 of the record (TicketBAI). The XML and the image written are
// the bytes of a record the program made; the previous record is kept in memory.
class Suelo {
public:
    Suelo(const QString& path, bool verifactu, EVP_PKEY* clave)
        : verifactu_(verifactu), clave_(clave) {
        const QByteArray name = path.toUtf8();
        const char dpb[] = {isc_dpb_version1,
                            isc_dpb_user_name,
                            6,
                            'S',
                            'Y',
                            'S',
                            'D',
                            'B',
                            'A',
                            isc_dpb_lc_ctype,
                            4,
                            'U',
                            'T',
                            'F',
                            '8'};
        isc_attach_database(status_.Get(), short(name.size()), name.constData(), db_.Ptr(),
                            short(sizeof dpb), dpb);
        Check("attach");
        // The floor stores one record's XML for every number: the database's reading of a
        // record's XML, which would refuse it, is the program's work, not the floor's.
        Empezar();
        isc_dsql_execute_immediate(status_.Get(), db_.Ptr(), tr_.Ptr(), 0,
                                   "alter trigger SII_TBAI_NROS_XML inactive", 3, nullptr);
        Check("alter trigger");
        Terminar();
        Empezar();
        Preparar(factura_, "select COD_ENTORNO, SERIE_FACTURA, FECHA_EXPEDICION, TIPO_FACT, "
                           "CUOTA_TOTAL, IMPORTE_TOTAL from SII_FAC_VTA where TIPO_REG = ? and "
                           "NRO_FACTURA = ?");
        Preparar(contador_, "update SII_TBAI_CONTADOR set ULT_NRO = ULT_NRO + 1 where "
                            "COD_ENTORNO = ? returning ULT_NRO");
        Preparar(registro_,
                 "insert into SII_TBAI_NROS (COD_ENTORNO, TBAI_NRO, TIPO, TIPO_REG, NRO_FACTURA, "
                 "NIF_EMISOR, NOMBRE_EMISOR, SERIE_FACTURA, FECHA_EXPEDICION, FECHA_TXT, "
                 "TIPO_FACTURA, CUOTA_TOTAL_TXT, IMPORTE_TOTAL_TXT, FECHA_HORA_HUSO, ANT_NRO, "
                 "HUELLA_CADENA, XML, FIRMA_VALOR, TBAI_ID, TBAI_QR, TBAI_QR_IMG) values (?, ?, "
                 "'A', ?, ?, 'B12345674', 'Empresa', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        Preparar(confirmada_, "update SII_FAC_VTA set CONFIRMADO = 'S', TBAI_NRO = ?, TBAI = ? "
                              "where TIPO_REG = ? and NRO_FACTURA = ?");
        Terminar();
    }

    void Confirmar(const QStringList& nros, const QByteArray& xml, const QByteArray& imagen) {
        for (const QString& nro : nros)
            Uno(nro.toUtf8(), xml, imagen);
    }

private:
    struct Sentencia {
        qel::detail::FbStatement h;
        std::vector<char> in, out;
        XSQLDA* In() { return reinterpret_cast<XSQLDA*>(in.data()); }
        XSQLDA* Out() { return reinterpret_cast<XSQLDA*>(out.data()); }
    };
    // A text value (or NULL) bound to an input of a statement.
    struct Valor {
        short tipo = SQL_TEXT;
        QByteArray texto;
        ISC_LONG entero = 0;
        ISC_QUAD blob{};
        short nulo = 0;
    };

    void Check(const char* what) {
        if (status_.Failed())
            std::fprintf(stderr, "suelo: %s\n", what);
        status_.Check(65001, QString::fromLatin1(what));
    }
    void Empezar() {
        static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                   isc_tpb_rec_version, isc_tpb_wait};
        isc_start_transaction(status_.Get(), tr_.Ptr(), 1, db_.Ptr(), short(sizeof tpb), tpb);
        Check("start");
    }
    void Terminar() {
        isc_commit_transaction(status_.Get(), tr_.Ptr());
        Check("commit");
    }
    void Preparar(Sentencia& s, const char* sql) {
        isc_dsql_allocate_statement(status_.Get(), db_.Ptr(), s.h.Ptr());
        Check("allocate");
        s.out.assign(XSQLDA_LENGTH(8), 0);
        s.Out()->version = SQLDA_VERSION1;
        s.Out()->sqln = 8;
        isc_dsql_prepare(status_.Get(), tr_.Ptr(), s.h.Ptr(), 0, sql, 3, s.Out());
        Check("prepare");
        s.in.assign(XSQLDA_LENGTH(24), 0);
        s.In()->version = SQLDA_VERSION1;
        s.In()->sqln = 24;
        isc_dsql_describe_bind(status_.Get(), s.h.Ptr(), 1, s.In());
        Check("describe");
    }
    // Binds `valores` to the inputs, runs the statement and gives its single row of outputs,
    // each as text.
    void Ejecutar(Sentencia& s, std::vector<Valor>& valores, std::vector<QByteArray>* salida) {
        XSQLDA* in = s.In();
        for (int i = 0; i < in->sqld; ++i) {
            XSQLVAR& v = in->sqlvar[i];
            Valor& x = valores[std::size_t(i)];
            v.sqltype = short(x.tipo + 1);
            v.sqlscale = 0;
            if (x.tipo != SQL_BLOB)
                v.sqlsubtype = 0;
            v.sqlind = &x.nulo;
            if (x.tipo == SQL_TEXT) {
                v.sqldata = x.texto.data();
                v.sqllen = short(x.texto.size());
            } else if (x.tipo == SQL_LONG) {
                v.sqldata = reinterpret_cast<char*>(&x.entero);
                v.sqllen = sizeof x.entero;
            } else {
                v.sqldata = reinterpret_cast<char*>(&x.blob);
                v.sqllen = sizeof x.blob;
            }
        }
        XSQLDA* out = s.Out();
        std::vector<char> buffers(std::size_t(out->sqld) * 260);
        std::vector<short> nulos(std::size_t(out->sqld));
        for (int i = 0; i < out->sqld; ++i) {
            XSQLVAR& v = out->sqlvar[i];
            v.sqltype = SQL_VARYING + 1;
            v.sqlscale = 0;
            v.sqlsubtype = 0;
            v.sqllen = 256;
            v.sqldata = buffers.data() + i * 260;
            v.sqlind = &nulos[std::size_t(i)];
        }
        isc_dsql_execute2(status_.Get(), tr_.Ptr(), s.h.Ptr(), 3, in,
                          out->sqld > 0 ? out : nullptr);
        Check("execute");
        if (salida) {
            salida->clear();
            for (int i = 0; i < out->sqld; ++i) {
                const char* d = out->sqlvar[i].sqldata;
                const auto n = *reinterpret_cast<const unsigned short*>(d);
                salida->push_back(nulos[std::size_t(i)] ? QByteArray() : QByteArray(d + 2, n));
            }
        }
    }
    // A new blob with `bytes`; a text one holds UTF-8.
    ISC_QUAD Blob(const QByteArray& bytes, bool texto) {
        static const char bpb[] = {isc_bpb_version1,
                                   isc_bpb_source_type,
                                   1,
                                   1,
                                   isc_bpb_source_interp,
                                   1,
                                   4,
                                   isc_bpb_target_type,
                                   1,
                                   1,
                                   isc_bpb_target_interp,
                                   1,
                                   4};
        ISC_QUAD id{};
        qel::detail::FbBlob blob;
        isc_create_blob2(status_.Get(), db_.Ptr(), tr_.Ptr(), blob.Ptr(), &id,
                         texto ? short(sizeof bpb) : 0, texto ? bpb : nullptr);
        Check("create blob");
        for (qsizetype at = 0; at < bytes.size(); at += 32768) {
            const auto n =
                static_cast<unsigned short>(std::min<qsizetype>(32768, bytes.size() - at));
            isc_put_segment(status_.Get(), blob.Ptr(), n, bytes.constData() + at);
            Check("put segment");
        }
        isc_close_blob(status_.Get(), blob.Ptr());
        Check("close blob");
        return id;
    }
    static Valor Texto(const QByteArray& t) {
        Valor v;
        v.texto = t;
        return v;
    }
    static Valor Entero(int n) {
        Valor v;
        v.tipo = SQL_LONG;
        v.entero = n;
        return v;
    }
    Valor BlobDe(const QByteArray& bytes, bool texto) {
        Valor v;
        v.tipo = SQL_BLOB;
        v.blob = Blob(bytes, texto);
        return v;
    }

    void Uno(const QByteArray& nro, const QByteArray& xml, const QByteArray& imagen) {
        Empezar();
        std::vector<Valor> clave{Texto("P"), Texto(nro)};
        std::vector<QByteArray> f;
        Ejecutar(factura_, clave, &f);
        std::vector<Valor> entorno{Texto(f[0])};
        std::vector<QByteArray> numero;
        Ejecutar(contador_, entorno, &numero);
        const int tbaiNro = numero[0].trimmed().toInt();
        const QByteArray fecha = f[2].mid(8, 2) + '-' + f[2].mid(5, 2) + '-' + f[2].left(4);
        const QByteArray fhh = "2024-05-01T10:00:00+02:00";
        QByteArray cadena, id, firma;
        if (verifactu_) {
            cadena = "IDEmisorFactura=B12345674&NumSerieFactura=" + nro +
                     "&FechaExpedicionFactura=" + fecha + "&TipoFactura=" + f[3] +
                     "&CuotaTotal=" + f[4] + "&ImporteTotal=" + f[5] + "&Huella=" + anterior_ +
                     "&FechaHoraHusoGenRegistro=" + fhh;
            unsigned char md[EVP_MAX_MD_SIZE];
            unsigned len = 0;
            EVP_Digest(cadena.constData(), size_t(cadena.size()), md, &len, EVP_sha256(), nullptr);
            id = QByteArray(reinterpret_cast<const char*>(md), int(len)).toHex().toUpper();
            anterior_ = id;
        } else {
            std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter> ctx(EVP_MD_CTX_new());
            size_t len = 0;
            if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, clave_) != 1 ||
                EVP_DigestSign(ctx.get(), nullptr, &len,
                               reinterpret_cast<const unsigned char*>(xml.constData()),
                               size_t(xml.size())) != 1)
                throw std::runtime_error("cannot sign");
            QByteArray sig(int(len), '\0');
            if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                               reinterpret_cast<const unsigned char*>(xml.constData()),
                               size_t(xml.size())) != 1)
                throw std::runtime_error("cannot sign");
            firma = sig.left(int(len)).toBase64();
            id = "TBAI-B12345674-010524-" + firma.left(13) + "-123";
        }
        const QByteArray qr = "https://qr.example/?id=" + id + "&nf=" + nro + "&i=" + f[5];
        std::vector<Valor> registro{
            Texto(f[0]), Entero(tbaiNro),     Texto("P"),           Texto(nro),        Texto(f[1]),
            Texto(f[2]), Texto(fecha),        Texto(f[3]),          Texto(f[4]),       Texto(f[5]),
            Texto(fhh),  Entero(tbaiNro - 1), Texto(cadena),        BlobDe(xml, true), Texto(firma),
            Texto(id),   Texto(qr),           BlobDe(imagen, false)};
        for (Valor& v : registro)
            if (v.tipo == SQL_TEXT && v.texto.isEmpty())
                v.nulo = -1;
        Ejecutar(registro_, registro, nullptr);
        std::vector<Valor> confirmada{Entero(tbaiNro), BlobDe(xml, true), Texto("P"), Texto(nro)};
        Ejecutar(confirmada_, confirmada, nullptr);
        Terminar();
    }

    const bool verifactu_;
    EVP_PKEY* clave_;
    qel::detail::FbStatus status_;
    qel::detail::FbAttachment db_;
    qel::detail::FbTransaction tr_;
    Sentencia factura_, contador_, registro_, confirmada_;
    QByteArray anterior_;
};

// First argument 0: a commit per invoice (as a user confirms them one by one); 1: one
// transaction. Second argument: forced writes (1) or asynchronous writes (0).
void Run(benchmark::State& state, Fixture& f) {
    for (auto _ : state) {
        state.PauseTiming();
        const QStringList nros = f.Lote();
        state.ResumeTiming();
        f.Confirmar(nros, state.range(0) != 0);
    }
    state.SetItemsProcessed(state.iterations() * kFacturas);
    if (kResumen)
        f.Resumen(f.entorno->CodEntorno().toUtf8().constData());
}

void BM_ConfirmarVerifactu1000(benchmark::State& state) {
    if (state.range(1) != 0) {
        static Fixture f("VERIFACTU_PRUEBA", true);
        Run(state, f);
    } else {
        static Fixture f("VERIFACTU_PRUEBA", false);
        Run(state, f);
    }
}
BENCHMARK(BM_ConfirmarVerifactu1000)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(3);

void BM_ConfirmarTicketBai1000(benchmark::State& state) {
    if (state.range(1) != 0) {
        static Fixture f("VIV240", true);
        Run(state, f);
    } else {
        static Fixture f("VIV240", false);
        Run(state, f);
    }
}
BENCHMARK(BM_ConfirmarTicketBai1000)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(3);

// The program's confirmation against its floor, a batch of each in turn, each on a database of
// its own with asynchronous writes, every invoice in a transaction of its own. Argument: 0
// Verifactu, 1 TicketBAI.
void BM_ConfirmarFrenteAlSuelo(benchmark::State& state) {
    const bool verifactu = state.range(0) == 0;
    const char* codEntorno = verifactu ? "VERIFACTU_PRUEBA" : "VIV240";
    Fixture programa(codEntorno, false);
    Fixture base(codEntorno, false);
    const QString p12 = qEnvironmentVariable("CHAINED_BENCH_P12");
    const auto clave =
        ClavePrivada(p12.isEmpty() ? TestCerts::Get().ModernP12() : p12, TestCerts::Password());
    Suelo suelo(base.file.path, verifactu, clave.get());
    double cpuPrograma = 0, cpuSuelo = 0;
    QByteArray xml, imagen;
    for (auto _ : state) {
        const QStringList nrosPrograma = programa.Lote();
        const QStringList nrosSuelo = base.Lote();
        const double t0 = TiempoCpu();
        programa.Confirmar(nrosPrograma, false);
        const double t1 = TiempoCpu();
        if (xml.isEmpty())
            programa.Muestra(xml, imagen);
        const double t2 = TiempoCpu();
        suelo.Confirmar(nrosSuelo, xml, imagen);
        const double t3 = TiempoCpu();
        cpuPrograma += t1 - t0;
        cpuSuelo += t3 - t2;
    }
    const double porMil = 1000.0 / double(kFacturas) / double(state.iterations());
    state.counters["programa_ms"] = cpuPrograma * porMil * 1000.0;
    state.counters["suelo_ms"] = cpuSuelo * porMil * 1000.0;
    state.counters["razon"] = cpuSuelo > 0 ? cpuPrograma / cpuSuelo : 0.0;
    std::printf("%s: confirmar %.0f ms de CPU por 1000 registros, suelo %.0f ms, razón %.2f\n",
                codEntorno, cpuPrograma * porMil * 1000.0, cpuSuelo * porMil * 1000.0,
                cpuSuelo > 0 ? cpuPrograma / cpuSuelo : 0.0);
}
BENCHMARK(BM_ConfirmarFrenteAlSuelo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    // The program's setting of the allocator, as its main sets it (QEL_BENCH_SIN_AJUSTE=1 leaves
    // the library's defaults): both sides run in this process, so both have it.
    if (qEnvironmentVariableIsEmpty("QEL_BENCH_SIN_AJUSTE"))
        AjustarMemoriaDelProceso();
    if (kResumen)
        TQelFirmaCK::SetSigningClock(&HoraFirmaFija);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
