// Sending 1000 records to the local tax service against a python requests client that posts the
// same bodies to the same service over one session: the CPU time of each, measured in one run
// and interleaved in pairs, with their ratio and the machine's load.
//   build/bench/bench_envio_requests_bench [RONDAS] [--http] [--solo ticketbai|verifactu]
// Two cases: TicketBAI (the demo's VIV240 sending its chained book through the TicketBAI service:
// one request per signed record) and Verifactu (one 1000-record sheet, one request of some
// 2.5 MB). The service is the tests' stand-in (the code of tools/qeltaxservice) in a process of
// its own on 127.0.0.1, over HTTPS (plain HTTP with --http), with its document checks off so that
// it answers at once. Each round makes and confirms 1000 new invoices (not timed), then times the
// program's sending of the sheet (the CPU time of this process, the embedded engine's writes
// included; the database writes asynchronously); python then posts the bodies and header lines
// the program sent, read back from the exchange records, and reports its own CPU time around
// the posting loop. The peer is always the system's /usr/bin/python3 with the distribution's
// requests (python3-requests), run isolated (-I: no user site, no PYTHONPATH), so that the ratio
// means the same on every machine and not whatever python3 comes first on PATH; the header line
// prints its version and where requests came from. Prints every pair, the medians, the ratios and
// /proc/loadavg. The allocator is set as the program sets it. The Verifactu case also times, in
// each round after the pair, the floor of storing the reply (class SueloRespuesta): the statements
// the reply's template runs for it, with the values of the reply the program received in that
// round, straight through the client library on a sheet of the same invoices in a database of its
// own; it prints the floor's CPU time beside the pair's, with the ratio program/floor and, in the
// medians, program/(1.3 python + floor). To profile the timed sending alone: BENCH_PERF_CTL=FIFO
// with
//   perf record --control=fifo:FIFO -D -1 ... (the program enables perf around each sending).
// To compare the bodies two builds post: `--guardar-hoja FILE` keeps a copy of the company
// database with the first Verifactu sheet made and confirmed, before it is sent; `--hoja FILE`
// sends that sheet from a copy of FILE instead of making one (one round).
//
// ENVIO_BENCH_RESUMEN=1 fixes the records' generation time and the signing time, and the service
// prints, as it ends, the SHA-256 of every request body it received, in order: two builds that
// print the same digest for the same case and rounds posted the same bodies byte for byte. The
// tests' certificate is made anew by every process: ENVIO_BENCH_P12 names a PKCS#12 file (with the
// tests' password) to sign with instead, so that TicketBAI digests compare across runs.
#include "base/qelutils.h"
#include "datasets/qeldb.h"
#include "fbaccess/detail/fbhandles.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "platform/certstore/opensslinit.h"
#include "startup/memoriaproceso.h"
#include "support/benchdb.h"
#include "support/benchenvio.h"
#include "support/localtaxservice.h"
#include "support/testcerts.h"
#include "taxrecords/app/entornopendrel.h"
#include "taxrecords/sending/enviohoja.h"
#include "webservices/qelcert.h"
#include "webservices/qelfirmack.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kFacturas = 1000;

const bool kResumen = qEnvironmentVariableIntValue("ENVIO_BENCH_RESUMEN") != 0;

QDateTime HoraFirmaFija() {
    return QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::OffsetFromUTC, 7200);
}

double CpuSegundos() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Switches a waiting `perf record --control=fifo:...` on and off around the timed part.
void PerfControl(const char* orden) {
    static const QByteArray fifo = qgetenv("BENCH_PERF_CTL");
    if (fifo.isEmpty())
        return;
    QFile f(QString::fromLocal8Bit(fifo));
    if (f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        f.write(orden);
}

double RelojSegundos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The posting loop of the peer: reads the requests the program sent (NNNN.head: the request line
// and header lines; NNNN.body: the body), then posts them in order over one session and prints
// its CPU and wall seconds around the loop.
// The peer's interpreter: the system's own, never one found on PATH.
const char kPythonPath[] = "/usr/bin/python3";
const char kPythonAislado[] = "-I";

const char kPython[] = R"PY(
import os, sys, time
import requests, urllib3
urllib3.disable_warnings()
folder, base = sys.argv[1], sys.argv[2].rstrip('/')
skip = {'host', 'content-length', 'expect', 'accept', 'connection', 'user-agent'}
reqs = []
for name in sorted(n for n in os.listdir(folder) if n.endswith('.head')):
    with open(os.path.join(folder, name), 'rb') as f:
        lines = f.read().decode('utf-8').split('\r\n')
    method, path = lines[0].split(' ')[:2]
    headers = {}
    for line in lines[1:]:
        if ':' in line:
            k, v = line.split(':', 1)
            if k.strip().lower() not in skip:
                headers[k.strip()] = v.strip()
    with open(os.path.join(folder, name[:-5] + '.body'), 'rb') as f:
        body = f.read()
    reqs.append((base + path, headers, body))
s = requests.Session()
s.verify = False
c0, w0 = time.process_time(), time.perf_counter()
for url, headers, body in reqs:
    r = s.post(url, data=body, headers=headers, verify=False)
    r.content
    if r.status_code != 200:
        sys.exit('status %d for %s' % (r.status_code, url))
c1, w1 = time.process_time(), time.perf_counter()
print('%.4f %.4f %d' % (c1 - c0, w1 - w0, len(reqs)))
)PY";

// The values a Verifactu reply's template hands to the database: per line the invoice's number,
// the operation, the record's state, the error's code and text, the duplicate's state and the
// code of the submission that registered it first; of the submission its state, code and waiting
// time. An element that is missing or empty gives NULL, as in the template.
struct RespuestaVerifactu {
    struct Linea {
        QByteArray numSerie, tipoOperacion, estado, codError, descError, estadoDup, csvDup;
    };
    std::vector<Linea> lineas;
    QByteArray estadoEnvio, csv, espera;
};

RespuestaVerifactu LeerRespuesta(const QString& xml) {
    RespuestaVerifactu r;
    QXmlStreamReader x(xml);
    bool enLinea = false;
    while (!x.atEnd()) {
        const QXmlStreamReader::TokenType t = x.readNext();
        if (t == QXmlStreamReader::EndElement && x.name() == u"RespuestaLinea")
            enLinea = false;
        if (t != QXmlStreamReader::StartElement)
            continue;
        const QStringView n = x.name();
        if (n == u"RespuestaLinea") {
            r.lineas.emplace_back();
            enLinea = true;
            continue;
        }
        QByteArray* campo = nullptr;
        if (enLinea) {
            RespuestaVerifactu::Linea& l = r.lineas.back();
            if (n == u"NumSerieFactura")
                campo = &l.numSerie;
            else if (n == u"TipoOperacion")
                campo = &l.tipoOperacion;
            else if (n == u"EstadoRegistro")
                campo = &l.estado;
            else if (n == u"CodigoErrorRegistro")
                campo = &l.codError;
            else if (n == u"DescripcionErrorRegistro")
                campo = &l.descError;
            else if (n == u"EstadoRegistroDuplicado")
                campo = &l.estadoDup;
            else if (n == u"IdPeticionRegistroDuplicado")
                campo = &l.csvDup;
        } else if (n == u"CSV") {
            campo = &r.csv;
        } else if (n == u"TiempoEsperaEnvio") {
            campo = &r.espera;
        } else if (n == u"EstadoEnvio") {
            campo = &r.estadoEnvio;
        }
        if (campo)
            *campo = x.readElementText().toUtf8();
    }
    if (x.hasError())
        throw std::runtime_error("the reply cannot be read: " + x.errorString().toStdString());
    return r;
}

// The floor of storing a Verifactu reply, straight on the client library with its two statements
// prepared once: in one transaction, the procedure the reply's template runs for each line
// (SII_ENVIO_RESP_REG_DUP) with the line's values, in the reply's order, then the one it runs for
// the submission (SII_ENVIO_RESP_OPER), and the commit. The sheet it writes to holds the same
// invoices as the program's and stands where the program's stood when its reply came.
class SueloRespuesta {
public:
    explicit SueloRespuesta(const QString& path) {
        const QByteArray name = path.toUtf8();
        QByteArray dpb(1, char(isc_dpb_version1));
        dpb += char(isc_dpb_user_name) + QByteArray(1, 6) + "SYSDBA";
        dpb += char(isc_dpb_lc_ctype) + QByteArray(1, 4) + "UTF8";
        isc_attach_database(status_.Get(), short(name.size()), name.constData(), db_.Ptr(),
                            short(dpb.size()), dpb.constData());
        Check("attach");
        Empezar();
        Preparar(linea_, "execute procedure SII_ENVIO_RESP_REG_DUP ?, ?, ?, ?, ?, ?, ?, ?, ?, ?");
        Preparar(operacion_, "execute procedure SII_ENVIO_RESP_OPER ?, ?, ?, ?, ?, ?, ?");
        Terminar();
    }

    void Guardar(int id, const QByteArray& libro, int oper, const RespuestaVerifactu& r) {
        Empezar();
        for (const RespuestaVerifactu::Linea& l : r.lineas) {
            Valor valores[] = {Entero(id),        Texto(libro),           Entero(oper),
                               Texto(l.numSerie), Texto(l.tipoOperacion), Texto(l.estado),
                               Texto(l.codError), Texto(l.descError),     Texto(l.estadoDup),
                               Texto(l.csvDup)};
            Ejecutar(linea_, valores);
        }
        // The template gives the submission no message.
        Valor valores[] = {Entero(id),   Texto(libro), Entero(oper),   Texto(r.estadoEnvio),
                           Texto(r.csv), Texto({}),    Texto(r.espera)};
        Ejecutar(operacion_, valores);
        Terminar();
    }

private:
    struct Sentencia {
        qel::detail::FbStatement h;
        std::vector<char> in;
        XSQLDA* In() { return reinterpret_cast<XSQLDA*>(in.data()); }
    };
    // An integer, or a text in UTF-8 (NULL when empty), bound to an input.
    struct Valor {
        bool entero = false;
        ISC_LONG numero = 0;
        QByteArray texto;
        short nulo = 0;
    };
    static Valor Entero(int n) {
        Valor v;
        v.entero = true;
        v.numero = n;
        return v;
    }
    static Valor Texto(const QByteArray& t) {
        Valor v;
        v.texto = t;
        v.nulo = t.isEmpty() ? -1 : 0;
        return v;
    }

    void Check(const char* what) { status_.Check(65001, QString::fromLatin1(what)); }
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
        isc_dsql_prepare(status_.Get(), tr_.Ptr(), s.h.Ptr(), 0, sql, 3, nullptr);
        Check("prepare");
        s.in.assign(XSQLDA_LENGTH(16), 0);
        s.In()->version = SQLDA_VERSION1;
        s.In()->sqln = 16;
        isc_dsql_describe_bind(status_.Get(), s.h.Ptr(), 1, s.In());
        Check("describe");
    }
    template <size_t N> void Ejecutar(Sentencia& s, Valor (&valores)[N]) {
        XSQLDA* in = s.In();
        if (in->sqld != int(N))
            throw std::runtime_error("a statement of the floor takes another number of values");
        for (size_t i = 0; i < N; ++i) {
            XSQLVAR& v = in->sqlvar[i];
            Valor& x = valores[i];
            v.sqlind = &x.nulo;
            v.sqlscale = 0;
            if (x.entero) {
                v.sqltype = SQL_LONG + 1;
                v.sqlsubtype = 0;
                v.sqldata = reinterpret_cast<char*>(&x.numero);
                v.sqllen = sizeof x.numero;
            } else {
                v.sqltype = SQL_TEXT + 1;
                v.sqlsubtype = 4; // UTF8
                v.sqldata = x.texto.data();
                v.sqllen = short(x.texto.size());
            }
        }
        isc_dsql_execute(status_.Get(), tr_.Ptr(), s.h.Ptr(), 3, in);
        Check("execute");
    }

    qel::detail::FbStatus status_;
    qel::detail::FbAttachment db_;
    qel::detail::FbTransaction tr_;
    Sentencia linea_, operacion_;
};

struct Caso {
    const char* nombre;
    const char* entorno;
    const char* ws;
};

struct Fixture {
    CompanyFile file;
    TModoPendrel modo;
    std::unique_ptr<TQelDB> db;
    std::unique_ptr<TEntornoPendrel> entorno;
    TQelCert cert;
    int lote = 0;
    QString ws;

    QString codEntorno;
    QString guardar;      // --guardar-hoja: where the first sheet's database goes
    int hojaGuardada = 0; // --hoja: the saved sheet to send

    Fixture(const Caso& caso, const QString& base, const QString& desde)
        : ws(QString::fromLatin1(caso.ws)), codEntorno(QString::fromLatin1(caso.entorno)) {
        if (!desde.isEmpty()) {
            QFile id(desde + QStringLiteral(".id"));
            if (!id.open(QIODevice::ReadOnly) || !QFile::remove(file.path) ||
                !QFile::copy(desde, file.path))
                throw std::runtime_error("cannot copy the saved sheet");
            hojaGuardada = id.readAll().trimmed().toInt();
        }
        {
            TIBDatabase d;
            d.Params().Add(QStringLiteral("force_write=0"));
            OpenBenchConnection(d, file.path);
            d.Close();
        }
        Abrir();
        const QString p12 = qEnvironmentVariable("ENVIO_BENCH_P12");
        cert.SetFileName(p12.isEmpty() ? TestCerts::Get().ModernP12() : p12);
        cert.SetPassword(TestCerts::Password());
        // A saved sheet's database has it already (and its invoices are confirmed).
        if (desde.isEmpty())
            Exec(QStringLiteral(
                     "update SII_FAC_VTA set TBAI_OBLIGATORIO = 'N' where COD_ENTORNO = '%1'")
                     .arg(entorno->CodEntorno()));
        Exec(QStringLiteral("update WS set URL_BASE = '%1' where CODIGO = 'VERIFACTU'")
                 .arg(base + QStringLiteral("verifactu")));
        Exec(QStringLiteral("update WS set URL_BASE = '%1' where CODIGO = 'TICKETBAI'")
                 .arg(base + QStringLiteral("tbai")));
        // The chained book through the TicketBAI service, one request per record (the demo
        // sends it through Bizkaia's LROE, one request per sheet).
        if (ws == QLatin1String("TICKETBAI"))
            Exec(QStringLiteral("update SII_ENVIO_CONFIG set COD_WS = 'TICKETBAI', COD_WS_OP = "
                                "'ENVIO_HOJA' where COD_ENTORNO = '%1' and COD_LIBRO = '240_1_1' "
                                "and TIPO_OPER = 'A00'")
                     .arg(entorno->CodEntorno()));
    }
    void Abrir() {
        db = std::make_unique<TQelDB>(file.path, QStringLiteral("SYSDBA"), QString(), QString(),
                                      QString(), true, false);
        entorno = std::make_unique<TEntornoPendrel>(*db, modo, QStringLiteral("PENDREL"),
                                                    QStringLiteral("1.0"));
        entorno->CargarEntorno(codEntorno);
    }
    // A copy of the database as it is now, with the sheet's identifier beside it.
    void Guardar(int id) {
        entorno.reset();
        db.reset();
        QFile::remove(guardar);
        QFile idFile(guardar + QStringLiteral(".id"));
        if (!QFile::copy(file.path, guardar) || !idFile.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot save the sheet");
        idFile.write(QByteArray::number(id));
        guardar.clear();
        Abrir();
    }
    void Exec(const QString& text) { EjecutarBench(*db, text); }
    int Entero(const QString& text) { return EnteroBench(*db, text); }
    TContextoEnvio Contexto() const { return ContextoBench(*db, *entorno, modo, cert); }
    // 1000 new invoices of the environment in a computed, confirmed sheet: its identifier.
    int Hoja() {
        if (hojaGuardada > 0)
            return std::exchange(hojaGuardada, -1);
        if (hojaGuardada < 0)
            throw std::runtime_error("a saved sheet is sent once");
        ++lote;
        InsertarFacturasBench(*db, kFacturas, lote, entorno->CodEntorno());
        const int id =
            Entero(QStringLiteral("select gen_id(GEN_SII_ENVIO_CAB, 1) from RDB$DATABASE"));
        Exec(QStringLiteral("insert into SII_ENVIO_CAB (ID, COD_ENTORNO, LIBROS) values (%1, '%2', "
                            "'240_1_1')")
                 .arg(id)
                 .arg(entorno->CodEntorno()));
        Exec(QStringLiteral("execute procedure SII_ENVIO_CAL %1").arg(id));
        TIBTransaction* tr = db->RWTransaction();
        if (kResumen) {
            // The records' generation time, read by the confirmation in this transaction.
            if (!tr->Active())
                tr->StartTransaction();
            TIBSQL sql;
            sql.SetDatabase(db->Connection());
            sql.SetTransaction(tr);
            sql.SetSQLText(QStringLiteral("select rdb$set_context('USER_TRANSACTION', "
                                          "'FECHA_HORA_HUSO', '2024-05-01T10:00:00+02:00') "
                                          "from RDB$DATABASE"));
            sql.ExecQuery();
            sql.Close();
        }
        TCuentasEnvio cuentas;
        const int total = TEnvioHoja::ConfirmarEnviar(Contexto(), nullptr, tr, id, true, false,
                                                      cuentas, false, !kResumen);
        if (db->RWTransaction()->Active())
            db->RWTransaction()->Commit();
        if (total != kFacturas)
            throw std::runtime_error("the sheet holds " + std::to_string(total) +
                                     " records, not the 1000 invoices");
        if (!guardar.isEmpty())
            Guardar(id);
        return id;
    }
    // Sends the sheet: CPU and wall seconds.
    std::pair<double, double> Enviar(int id) {
        TCuentasEnvio cuentas;
        PerfControl("enable\n");
        const double c0 = CpuSegundos(), w0 = RelojSegundos();
        TEnvioHoja::ConfirmarEnviar(Contexto(), nullptr, db->RWTransaction(), id, false, true,
                                    cuentas, false, true);
        if (db->RWTransaction()->Active())
            db->RWTransaction()->Commit();
        const double c1 = CpuSegundos(), w1 = RelojSegundos();
        PerfControl("disable\n");
        if (cuentas.RegsEnvOK != kFacturas)
            throw std::runtime_error("not every record was accepted: " +
                                     std::to_string(cuentas.RegsEnvOK));
        return {c1 - c0, w1 - w0};
    }
    // The reply of the first exchange after `desde`, as stored.
    QString Recibido(int desde) {
        QString datos;
        EnTransaccionBench(*db,
                           QStringLiteral("select first 1 DATOS_RECEP from WS_RESULTADO where ID > "
                                          "%1 and COD_WS = '%2' and TIPO = 'OK' order by ID")
                               .arg(desde)
                               .arg(ws),
                           [&datos](TIBSQL& sql) {
                               if (!sql.Eof())
                                   datos = sql.Fields(0).AsString();
                           });
        return datos;
    }
    // The book and number of the sheet's operation (a 1000-record sheet makes one).
    std::pair<QByteArray, int> Operacion(int id) {
        QByteArray libro;
        int oper = -1, n = 0;
        EnTransaccionBench(*db,
                           QStringLiteral("select COD_LIBRO, NRO_LINEA from SII_ENVIO_OPER where "
                                          "ID = %1")
                               .arg(id),
                           [&](TIBSQL& sql) {
                               for (; !sql.Eof(); sql.Next(), ++n) {
                                   libro = sql.Fields(0).AsString().trimmed().toUtf8();
                                   oper = sql.Fields(1).AsInteger();
                               }
                           });
        if (n != 1)
            throw std::runtime_error("the floor's sheet has " + std::to_string(n) +
                                     " operations, not one");
        return {libro, oper};
    }
    // Writes the requests of the exchanges after `desde` into `carpeta` for the peer.
    int Volcar(int desde, const QString& carpeta) {
        QDir(carpeta).removeRecursively();
        QDir().mkpath(carpeta);
        TIBTransaction* tr = db->RWTransaction();
        if (!tr->Active())
            tr->StartTransaction();
        TIBSQL sql;
        sql.SetDatabase(db->Connection());
        sql.SetTransaction(tr);
        sql.SetSQLText(QStringLiteral("select DATOS_ENVIO, COM_ENVIO from WS_RESULTADO where ID > "
                                      "%1 and COD_WS = '%2' and TIPO = 'OK' order by ID")
                           .arg(desde)
                           .arg(ws));
        sql.ExecQuery();
        int n = 0;
        for (; !sql.Eof(); sql.Next(), ++n) {
            const QString com = sql.Fields(1).AsString();
            const QString nombre = carpeta + QStringLiteral("/%1").arg(n, 6, 10, QLatin1Char('0'));
            QFile head(nombre + QStringLiteral(".head"));
            QFile body(nombre + QStringLiteral(".body"));
            if (!head.open(QIODevice::WriteOnly) || !body.open(QIODevice::WriteOnly))
                throw std::runtime_error("cannot write the requests");
            head.write(com.left(com.indexOf(QStringLiteral("\r\n\r\n"))).toUtf8());
            body.write(sql.Fields(0).AsString().toUtf8());
        }
        sql.Close();
        tr->Commit();
        return n;
    }
};

double Mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

QString Carga() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(u' ', 0, 2)
                                       : QStringLiteral("?");
}

int Servicio(bool tls) {
    LocalTaxService servicio(0, tls);
    servicio.SetComprobarDocumentos(false);
    std::printf("%s\n", qPrintable(servicio.Url(QString())));
    std::fflush(stdout);
    std::string linea;
    while (std::getline(std::cin, linea)) {
    }
    if (kResumen) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        const QList<TestRequest> requests = servicio.Requests();
        for (const TestRequest& r : requests) {
            std::fprintf(
                stderr, "body received: sha256 %s, %lld bytes\n",
                QCryptographicHash::hash(r.Body, QCryptographicHash::Sha256).toHex().constData(),
                static_cast<long long>(r.Body.size()));
            hash.addData(r.Body);
            hash.addData(QByteArray(1, '\0'));
        }
        std::printf("bodies received %lld, sha256 %s\n", qlonglong(requests.size()),
                    hash.result().toHex().constData());
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The program's setting of the allocator, as its main sets it (QEL_BENCH_SIN_AJUSTE=1 leaves
    // the library's defaults, to see what it brings).
    if (qEnvironmentVariableIsEmpty("QEL_BENCH_SIN_AJUSTE"))
        AjustarMemoriaDelProceso();
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool http = args.removeAll(QStringLiteral("--http")) > 0;
    // --solo ticketbai|verifactu: one case only (to profile it).
    QString solo;
    if (const qsizetype i = args.indexOf(QStringLiteral("--solo")); i > 0 && i + 1 < args.size()) {
        solo = args.at(i + 1).toLower();
        args.remove(i, 2);
    }
    QString guardar, hojaDesde;
    if (const qsizetype i = args.indexOf(QStringLiteral("--guardar-hoja"));
        i > 0 && i + 1 < args.size()) {
        guardar = args.at(i + 1);
        args.remove(i, 2);
    }
    if (const qsizetype i = args.indexOf(QStringLiteral("--hoja")); i > 0 && i + 1 < args.size()) {
        hojaDesde = args.at(i + 1);
        args.remove(i, 2);
        solo = QStringLiteral("verifactu");
    }
    if (args.value(1) == QLatin1String("--servicio"))
        return Servicio(!http);
    const int rondas =
        hojaDesde.isEmpty() ? std::max(1, args.value(1, QStringLiteral("3")).toInt()) : 1;
    if (kResumen)
        TQelFirmaCK::SetSigningClock(&HoraFirmaFija);
    try {
        LoadOpenSSLProviders();
        SetVar(QStringLiteral("SSL_SIN_VERIFICAR"), QStringLiteral("S"));
        QProcess servicio;
        servicio.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        servicio.start(app.applicationFilePath(),
                       http ? QStringList{QStringLiteral("--servicio"), QStringLiteral("--http")}
                            : QStringList{QStringLiteral("--servicio")});
        if (!servicio.waitForStarted() || !servicio.waitForReadyRead(30000))
            throw std::runtime_error("the local tax service did not start");
        const QString base = QString::fromLatin1(servicio.readLine()).trimmed();
        QTemporaryDir temp;
        const QString script = temp.filePath(QStringLiteral("peer.py"));
        {
            QFile f(script);
            if (!f.open(QIODevice::WriteOnly))
                throw std::runtime_error("cannot write the python peer");
            f.write(kPython);
        }
        const QString origen = QUrl(base).adjusted(QUrl::RemovePath).toString();
        const QString interprete = QString::fromLatin1(kPythonPath);
        const QStringList aislado{QString::fromLatin1(kPythonAislado)};
        {
            // Which interpreter and which requests the ratios are against.
            QProcess version;
            version.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            version.start(
                interprete,
                aislado +
                    QStringList{QStringLiteral("-c"),
                                QStringLiteral("import sys, requests; print(sys.version.split()"
                                               "[0], requests.__version__, requests.__file__)")});
            if (!version.waitForFinished(60000) || version.exitCode() != 0)
                throw std::runtime_error("the python peer needs /usr/bin/python3 with "
                                         "python3-requests");
            std::printf("python peer: %s %s\n", kPythonPath,
                        version.readAllStandardOutput().trimmed().constData());
        }

        const Caso casos[] = {{"TicketBAI 1000 records", "VIV240", "TICKETBAI"},
                              {"Verifactu 1000-record sheet", "VERIFACTU_PRUEBA", "VERIFACTU"}};
        std::vector<std::unique_ptr<Fixture>> fixtures;
        for (const Caso& caso : casos) {
            const bool verifactu = QLatin1String(caso.ws) == QLatin1String("VERIFACTU");
            fixtures.push_back(
                std::make_unique<Fixture>(caso, base, verifactu ? hojaDesde : QString()));
            if (verifactu)
                fixtures.back()->guardar = guardar;
        }
        // The floor of the Verifactu reply: the same invoices' sheet in a database of its own.
        std::unique_ptr<Fixture> baseSuelo;
        std::unique_ptr<SueloRespuesta> suelo;
        if (solo.isEmpty() || QStringLiteral("verifactu").contains(solo)) {
            baseSuelo = std::make_unique<Fixture>(casos[1], base, QString());
            suelo = std::make_unique<SueloRespuesta>(baseSuelo->file.path);
        }
        std::vector<double> programa[2], python[2], cpuSuelo;
        std::printf("service %s, %d rounds, load %s\n", qPrintable(base), rondas,
                    qPrintable(Carga()));
        std::fflush(stdout);
        for (int ronda = 1; ronda <= rondas; ++ronda) {
            for (int k = 0; k < 2; ++k) {
                if (!solo.isEmpty() && !QString::fromLatin1(casos[k].ws).toLower().contains(solo))
                    continue;
                Fixture& f = *fixtures[size_t(k)];
                const int id = f.Hoja();
                const int desde = f.Entero(QStringLiteral("select max(ID) from WS_RESULTADO"));
                const auto [cpu, wall] = f.Enviar(id);
                const QString carpeta = temp.filePath(QStringLiteral("req"));
                const int n = f.Volcar(desde, carpeta);
                QProcess py;
                py.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                py.start(interprete, aislado + QStringList{script, carpeta, origen});
                if (!py.waitForFinished(600000) || py.exitCode() != 0)
                    throw std::runtime_error("the python peer failed");
                const QStringList out =
                    QString::fromLatin1(py.readAllStandardOutput()).trimmed().split(u' ');
                const double pyCpu = out.value(0).toDouble(), pyWall = out.value(1).toDouble();
                programa[k].push_back(cpu);
                python[k].push_back(pyCpu);
                std::printf("round %d, %s: program cpu %.3f s (wall %.3f s, %d requests), "
                            "python requests cpu %.3f s (wall %.3f s), ratio %.2f\n",
                            ronda, casos[k].nombre, cpu, wall, n, pyCpu, pyWall,
                            pyCpu > 0 ? cpu / pyCpu : 0.0);
                std::fflush(stdout);
                if (k == 1 && suelo) {
                    Fixture& b = *baseSuelo;
                    const int idSuelo = b.Hoja();
                    const auto [libro, oper] = b.Operacion(idSuelo);
                    // Where the program's sheet stood when its reply came: records in doubt.
                    b.Exec(QStringLiteral("execute procedure SII_ENVIO_INICIAR %1, '%2', %3")
                               .arg(idSuelo)
                               .arg(QString::fromUtf8(libro))
                               .arg(oper));
                    const RespuestaVerifactu r = LeerRespuesta(f.Recibido(desde));
                    if (r.lineas.size() != size_t(kFacturas))
                        throw std::runtime_error("the reply holds " +
                                                 std::to_string(r.lineas.size()) + " lines");
                    const double c0 = CpuSegundos();
                    suelo->Guardar(idSuelo, libro, oper, r);
                    const double sc = CpuSegundos() - c0;
                    const int aceptados = b.Entero(
                        QStringLiteral("select count(*) from SII_ENVIO e join SII_ESTADO_REG r on "
                                       "r.CODIGO = e.RES_ESTADO_REG where e.ID = %1 and "
                                       "r.ACEPTADO = 'S'")
                            .arg(idSuelo));
                    if (aceptados != kFacturas)
                        throw std::runtime_error("the floor accepted " + std::to_string(aceptados) +
                                                 " records");
                    cpuSuelo.push_back(sc);
                    std::printf("round %d, %s: floor cpu %.3f s (the reply's %d states stored "
                                "straight through the client library), program/floor %.2f, "
                                "floor/python %.2f\n",
                                ronda, casos[k].nombre, sc, int(r.lineas.size()),
                                sc > 0 ? cpu / sc : 0.0, pyCpu > 0 ? sc / pyCpu : 0.0);
                    std::fflush(stdout);
                }
            }
        }
        for (int k = 0; k < 2; ++k) {
            if (programa[k].empty())
                continue;
            const double p = Mediana(programa[k]), y = Mediana(python[k]);
            std::printf("median %s: program cpu %.3f s, python requests cpu %.3f s, ratio %.2f\n",
                        casos[k].nombre, p, y, y > 0 ? p / y : 0.0);
        }
        if (!cpuSuelo.empty()) {
            const double p = Mediana(programa[1]), y = Mediana(python[1]), z = Mediana(cpuSuelo);
            std::printf("median %s: floor cpu %.3f s, program/floor %.2f, floor/python %.2f, "
                        "program/(1.3 python + floor) %.2f\n",
                        casos[1].nombre, z, z > 0 ? p / z : 0.0, y > 0 ? z / y : 0.0,
                        p / (1.3 * y + z));
        }
        std::printf("load average: %s\n", qPrintable(Carga()));
        servicio.closeWriteChannel();
        if (!servicio.waitForFinished(60000))
            servicio.kill();
        if (kResumen)
            std::printf("%s", servicio.readAllStandardOutput().constData());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_envio_requests_bench: %s\n", e.what());
        return 1;
    }
}
