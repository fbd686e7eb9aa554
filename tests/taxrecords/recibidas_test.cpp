// Received invoices as the tax services get them, sent from submission sheets to the local
// services (SII and Bizkaia's LROE, chapter 2): each header field the window fills and the
// formats have a place for reaches the record, the invoice's own regime keys among them (and
// each of an issued invoice's in its SII record); a REAGYP purchase (key 02) carries its
// compensation and no rate or tax, which the services ask, and a record shaped as before is
// refused. A reply the service gave while another connection holds one of the sheet's invoices
// is stored once the row is free, or kept and stored by the next run without sending the
// records again. A sheet's summary counts the received invoices it confirmed. A blank
// exemption cause is no cause.
#include "taxrecords/sending/enviohoja.h"

#include "base/qelutils.h"
#include "datasets/qeldb.h"
#include "datasets/qelquery.h"
#include "fbaccess/ibdatabase.h"
#include "platform/certstore/opensslinit.h"
#include "platform/db/fields.h"
#include "platform/net/http.h"
#include "support/gzipd.h"
#include "support/localtaxservice.h"
#include "support/testdb.h"
#include "taxrecords/app/entornopendrel.h"
#include "webservices/taxformats.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

// Qt strings are turned into std::string so that gtest can compare them and print them readably
// when a check fails.
std::string S(const QString& s) {
    return s.toStdString();
}

// Stands in for the window during a run: it answers yes to each question, so a run never stops for
// input, and keeps the messages in order. The list outlives a run, so a test that checks messages
// clears it before the run it checks.
struct Ventana : TEnvioVentana {
    void Mensaje(const QString& t) override { mensajes << t; }
    bool Preguntar(const QString&) override { return true; }
    QStringList mensajes;
};

// One database connection with the environment built on it. The tests open several of these on the
// same file to play separate users, or to read what another connection has stored.
struct Conexion {
    Conexion(const QString& path, const char* entorno) {
        db = std::make_unique<TQelDB>(path, TestDatabase::user(), QString(), QString(), QString(),
                                      true, false);
        env = std::make_unique<TEntornoPendrel>(*db, modo, QStringLiteral("PENDREL"),
                                                QStringLiteral("9.8.7"));
        // Runs that send load VIV240, the environment the sheets belong to. The helpers that only
        // run SQL pass an empty name, since they use nothing but the connection.
        env->CargarEntorno(QString::fromLatin1(entorno));
    }
    // The context holds plain pointers into this object, so the Conexion must outlive whatever
    // uses the context.
    TContextoEnvio Contexto() const {
        TContextoEnvio c;
        c.Db = db.get();
        c.Entorno = env.get();
        c.Modo = &modo;
        return c;
    }
    // The order of these three matters: the environment is built on the database and the mode, and
    // members are destroyed in reverse, so it goes first, then the connection, then the mode.
    TModoPendrel modo;
    std::unique_ptr<TQelDB> db;
    std::unique_ptr<TEntornoPendrel> env;
};

// The two services of Bizkaia's received invoices: its LROE (the demo's) and the SII.
enum class Servicio { Lroe, Sii };

// Gives a test its own database, local tax service and temporary directory. The usual path is
// Preparar for the invoices, Usar for the service, Hoja for the sheet and Enviar for the run; then
// Estados and Documento show what was stored and what went out.
class RecibidasTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadOpenSSLProviders(); }
    void SetUp() override {
        // Set here and emptied in TearDown, so the setting lasts for one test. Reenviar does not
        // rely on it: it turns verification off in its own request.
        SetVar("SSL_SIN_VERIFICAR", "S");
        servicio_ = std::make_unique<LocalTaxService>();
        ASSERT_TRUE(temp_.isValid());
        // The earlier TMPDIR is kept because the variable belongs to the whole process; TearDown
        // puts it back so that later tests do not point into a deleted directory.
        tmpAnterior_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", temp_.path().toLocal8Bit());
        // The function that opens a file is replaced with one that does nothing, so a run cannot
        // launch a viewer on the test machine. TearDown sets it back to empty.
        TEnvioHoja::SetAbrirFichero([](const QString&) {});
        // Both services now point to the local one. The received invoices already in VIV240 are
        // removed too, so that a sheet of book 240_2 holds just the test's own and the counts and
        // states can be compared exactly.
        Preparar({"update WS set URL_BASE = '" + servicio_->Url("sii") + "' where CODIGO = 'SII'",
                  "update WS set URL_BASE = '" + servicio_->Url("lroe") + "' where CODIGO = 'LROE'",
                  "delete from SII_FAC_COM where COD_ENTORNO = 'VIV240'"});
    }
    void TearDown() override {
        TEnvioHoja::SetAbrirFichero({});
        qputenv("TMPDIR", tmpAnterior_);
        // The connections of the runs are closed here, before the service goes and before the
        // members, the database file among them, are destroyed.
        conexiones_.clear();
        servicio_.reset();
        SetVar("SSL_SIN_VERIFICAR", "");
    }
    // For the LROE nothing is changed, as the demo data already sends book 240_2 there. The change
    // to SII is never undone within a test, so a test that covers both has to do the LROE first.
    void Usar(Servicio s) {
        if (s == Servicio::Sii)
            Preparar({"update SII_ENVIO_CONFIG set COD_WS = 'SII', COD_WS_OP = 'RECIBIDAS' where "
                      "COD_ENTORNO = 'VIV240' and COD_LIBRO = '240_2' and TIPO_OPER = 'A00'"});
    }
    // Runs the statements in order on a connection of its own, which is closed on return. Later
    // statements can therefore build on earlier ones, such as a line on the invoice inserted
    // before it.
    void Preparar(const QStringList& sqls) {
        Conexion c(file_.path(), "");
        for (const QString& sql : sqls) {
            TQelQueryLease q(*c.db);
            q->SetSQLText(sql);
            q->ExecSQL();
        }
    }
    // Gives a query's result as one string to compare: columns joined with '|', rows with ';' and
    // NULL as "-", so two rows may read "R-1|S;R-2|-". No rows give an empty string. The
    // connection is new, so uncommitted changes of other connections are not seen.
    QString Rows(const QString& sql) {
        Conexion c(file_.path(), "");
        TQelQueryLease lease(*c.db);
        TIBQuery* q = lease.Query();
        q->SetSQLText(sql);
        q->Open();
        QStringList rows;
        for (; !q->Eof(); q->Next()) {
            QStringList columns;
            for (int i = 0; i < q->FieldCount(); ++i) {
                TField* f = q->Fields()[i];
                // CHAR columns come padded with blanks to their full length; without the trim the
                // expected strings would have to carry them.
                columns << (f->IsNull() ? QStringLiteral("-") : f->AsString().trimmed());
            }
            rows << columns.join('|');
        }
        return rows.join(';');
    }
    // Makes a sheet for the received book and returns its ID. The ID is taken from the generator
    // first, because the insert and the procedure that works out the sheet both need it. The
    // invoices must be in the database before this call.
    int Hoja() {
        const int id = Rows("select gen_id(GEN_SII_ENVIO_CAB, 1) from RDB$DATABASE").toInt();
        Preparar({QStringLiteral("insert into SII_ENVIO_CAB (ID, COD_ENTORNO, LIBROS) values (%1, "
                                 "'VIV240', '240_2')")
                      .arg(id),
                  QStringLiteral("execute procedure SII_ENVIO_CAL %1").arg(id)});
        return id;
    }
    // Runs a sheet on a new connection, as if the program had just been started, and returns the
    // total the run reports. `confirmar` asks it to confirm the invoices too; sending is always
    // asked for. The counts are left in `cuentas`.
    int Enviar(int id, bool confirmar, TCuentasEnvio& cuentas) {
        // The connection is kept until TearDown instead of being closed after the run, so several
        // runs of a test leave several connections open at once.
        conexiones_.push_back(std::make_unique<Conexion>(file_.path(), "VIV240"));
        Conexion& c = *conexiones_.back();
        return TEnvioHoja::ConfirmarEnviar(c.Contexto(), &ventana_, c.db->RWTransaction(), id,
                                           confirmar, true, cuentas, false, true);
    }
    // The state stored for the sheet's records, in line order: "R-1|CORRECTO" when accepted,
    // "R-1|-" while no reply is stored. An error code follows the state after a colon; with none,
    // ':' || NULL is NULL in SQL and the inner coalesce turns it into nothing.
    QString Estados(int id) {
        return Rows(QStringLiteral("select NRO_FAC_COM, coalesce(RES_ESTADO_REG, '-') || "
                                   "coalesce(':' || RES_COD_ERROR, '') from SII_ENVIO where ID = "
                                   "%1 order by NRO_LINEA")
                        .arg(id));
    }
    // The record document of the last request: the SOAP body, or the LROE document inflated.
    QByteArray Documento(Servicio s) const {
        // Needs at least one request received, as last() may not be called on an empty list. After
        // a Reenviar the last request is the resent one, so read the program's own document before
        // that.
        const TestRequest p = servicio_->Requests().last();
        return Compacto(s == Servicio::Sii ? LocalTaxService::CuerpoSoap(p.Body) : GzipD(p.Body));
    }
    // The XML without the blanks between its elements.
    static QByteArray Compacto(const QByteArray& xml) {
        // With the layout gone, an expected fragment can span several elements, such as
        // "<FacturaRectificativa><Codigo>R1<", however the document was indented. Blanks inside a
        // text, as in "Papel y tóner", stay because they are not between '>' and '<'.
        return QString::fromUtf8(xml)
            .replace(QRegularExpression(QStringLiteral(">\\s+<")), QStringLiteral("><"))
            .toUtf8();
    }
    // Sends the request `p` again with its record document changed by `cambiar` (the SOAP
    // envelope, or the LROE document before it is compressed again): the state and code of the
    // first record of the reply ("Incorrecto B4_2000121").
    QString Reenviar(Servicio s, const TestRequest& p,
                     const std::function<void(QByteArray&)>& cambiar) const {
        THttpRequest r;
        r.Method = QStringLiteral("POST");
        // Split at '/', pieces 0 to 2 of the URL are the scheme, the empty piece between the two
        // slashes, and the host with its port. The target of the original request is put after
        // them, so the resent one reaches the same operation.
        r.Url = servicio_->Url(s == Servicio::Sii ? "sii" : "lroe").section(u'/', 0, 2) +
                QString::fromLatin1(p.Target);
        r.Tls.VerifyPeer = false;
        r.Tls.VerifyHost = false;
        // Copies the headers that say what the body is and which operation it belongs to. The rest
        // are left to the client: a length, for one, would no longer fit the changed body. Names
        // are compared in lower case because HTTP ignores their case.
        for (const auto& [nombre, valor] : p.Headers) {
            const QByteArray n = nombre.toLower();
            if (n == "content-type" || n == "content-encoding" || n.startsWith("eus-bizkaia") ||
                n == "soapaction")
                r.Headers << QString::fromLatin1(nombre + ": " + valor);
        }
        // For SII the whole envelope is taken, not just its body as in Documento, since it has to
        // be sent again. It is compacted before `cambiar` runs, so the fragments to replace can be
        // written without layout.
        QByteArray documento = Compacto(s == Servicio::Sii ? p.Body : GzipD(p.Body));
        cambiar(documento);
        if (s == Servicio::Sii) {
            r.Body = documento;
        } else {
            // Compressed by the system's gzip program, which must be in the path of the machine
            // that runs the tests.
            QProcess gzip;
            gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c")});
            EXPECT_TRUE(gzip.waitForStarted());
            gzip.write(documento);
            // Closing the input tells gzip that the document is complete; otherwise it would wait
            // for more and never finish.
            gzip.closeWriteChannel();
            EXPECT_TRUE(gzip.waitForFinished());
            r.Body = gzip.readAllStandardOutput();
        }
        THttpClient cliente;
        QBuffer salida;
        salida.open(QIODevice::WriteOnly);
        cliente.Perform(r, &salida);
        // The LROE answers compressed, the SII in plain XML.
        const QByteArray respuesta = s == Servicio::Sii ? salida.data() : GzipD(salida.data());
        // Returns the text between the first occurrence of a tag and the next '<', or nothing if
        // the tag is missing. The SII tags are given without '<', yet the opening tag is the one
        // found, as it comes before the closing one.
        const auto dentro = [&respuesta](const QByteArray& etiqueta) {
            const qsizetype a = respuesta.indexOf(etiqueta);
            if (a < 0)
                return QByteArray();
            const qsizetype desde = a + etiqueta.size();
            return respuesta.mid(desde, respuesta.indexOf('<', desde) - desde);
        };
        // An accepted record without an error code gives "Correcto " with the blank still at the
        // end, which is why the caller checks the start of the text and not the whole of it.
        return QString::fromUtf8(
            dentro(s == Servicio::Sii ? "siiR:EstadoRegistro>" : "<EstadoRegistro>") + ' ' +
            dentro(s == Servicio::Sii ? "siiR:CodigoErrorRegistro>" : "<CodigoErrorRegistro>"));
    }

    // Declared first and so destroyed last, after the connections that have it open.
    TestDatabase file_;
    std::unique_ptr<LocalTaxService> servicio_;
    std::vector<std::unique_ptr<Conexion>> conexiones_;
    Ventana ventana_;
    QTemporaryDir temp_;
    QByteArray tmpAnterior_;
};

// A minimal received invoice: %1 is our own number, %2 the supplier's. It has no lines or amounts
// and is neither confirmed nor sent; tests that need more update it afterwards.
const char kFacturaBase[] =
    "insert into SII_FAC_COM (TIPO_REG, NRO_FACTURA, COD_ENTORNO, NRO_FACTURA_EMISOR, "
    "FECHA_EXPEDICION, DESC_OPERACION, CP_RAZON_SOCIAL, CP_NIF, TIPO_FACTURA, CLAVE_REG_ESP_1) "
    "values ('P', '%1', 'VIV240', '%2', '2024-03-04', 'Compra', 'Papelera del Norte, S.A.', "
    "'A48123459', 'F1', '01')";

// A header field the window fills, the value typed, and what its record carries in each
// service; null where the format has no place for it.
struct Campo {
    // The value is pasted into an update as it stands, so texts and dates carry their own quotes
    // and amounts do not. Expected fragments usually end in '<' to compare the whole value:
    // "<NumFactura>PN-0117<" does not match a longer number such as PN-01175.
    const char* columna;
    const char* valor; // SQL literal
    const char* sii;
    const char* lroe;
};

// All these values go into one invoice at once. Dates change from 2024-03-04 to 04-03-2024 and
// amounts gain two decimals. The LROE record keeps F1 as the type of a rectifying invoice and puts
// R1 in its own block, and repeats IDClave for each regime key where SII has numbered elements.
// 'R-0' stands for the rectified invoice's own number, while the records must show its supplier
// number and date.
const Campo kCampos[] = {
    {"NRO_FACTURA_EMISOR", "'PN-0117'", "<sii:NumSerieFacturaEmisor>PN-0117<",
     "<NumFactura>PN-0117<"},
    {"NRO_FACTURA_EMISOR_FIN", "'PN-0119'", "<sii:NumSerieFacturaEmisorResumenFin>PN-0119<",
     "<NumFacturaFin>PN-0119<"},
    {"SERIE_FACTURA", "'PN'", nullptr, "<SerieFactura>PN<"},
    {"FECHA_EXPEDICION", "'2024-03-04'", "<sii:FechaExpedicionFacturaEmisor>04-03-2024<",
     "<FechaExpedicionFactura>04-03-2024<"},
    {"FECHA_OPERACION", "'2024-03-02'", "<sii:FechaOperacion>02-03-2024<",
     "<FechaOperacion>02-03-2024<"},
    {"FECHA_RECEPCION", "'2024-03-06'", nullptr, "<FechaRecepcion>06-03-2024<"},
    {"FECHA_REG_CONTABLE", "'2024-03-07'", "<sii:FechaRegContable>07-03-2024<",
     "<FechaRegistroContable>07-03-2024<"},
    {"DESC_OPERACION", "'Papel y tóner'", "<sii:DescripcionOperacion>Papel y tóner<",
     "<DescripcionOperacion>Papel y tóner<"},
    {"CP_RAZON_SOCIAL", "'Papelera del Sur, S.A.'", "<sii:NombreRazon>Papelera del Sur, S.A.<",
     "<ApellidosNombreRazonSocial>Papelera del Sur, S.A.<"},
    {"CP_NIF", "'A48123459'", "<sii:NIF>A48123459<", "<NIF>A48123459<"},
    {"TIPO_FACTURA", "'R1'", "<sii:TipoFactura>R1<", "<TipoFactura>F1<"},
    {"RECTIF_TIPO_FACT", "'R1'", nullptr, "<FacturaRectificativa><Codigo>R1<"},
    {"RECTIF_TIPO", "'S'", "<sii:TipoRectificativa>S<", "<Tipo>S</Tipo>"},
    {"RECTIV_NRO_FACTURA_SUST", "'R-0'",
     "<sii:IDFacturaRectificada><sii:NumSerieFacturaEmisor>PN-0100</"
     "sii:NumSerieFacturaEmisor><sii:FechaExpedicionFacturaEmisor>01-02-2024<",
     "<IDFacturaRectificadaSustituida><NumFactura>PN-0100</"
     "NumFactura><FechaExpedicionFactura>01-02-2024<"},
    {"IMPORTE_TOTAL", "121", "<sii:ImporteTotal>121.00<", "<ImporteTotalFactura>121.00<"},
    {"BASE_IMPONIBLE_A_COSTE", "80", "<sii:BaseImponibleACoste>80.00<",
     "<BaseImponibleACoste>80.00<"},
    {"CLAVE_REG_ESP_1", "'01'", "<sii:ClaveRegimenEspecialOTrascendencia>01<",
     "<IDClave><ClaveRegimenIvaOpTrascendencia>01<"},
    {"CLAVE_REG_ESP_2", "'09'", "<sii:ClaveRegimenEspecialOTrascendenciaAdicional1>09<",
     "<IDClave><ClaveRegimenIvaOpTrascendencia>09<"},
    {"CLAVE_REG_ESP_3", "'12'", "<sii:ClaveRegimenEspecialOTrascendenciaAdicional2>12<",
     "<IDClave><ClaveRegimenIvaOpTrascendencia>12<"},
    {"NUM_REG_ACUERDO_FACTURACION", "'ACU-2024-1'",
     "<sii:NumRegistroAcuerdoFacturacion>ACU-2024-1<",
     "<NumRegistroAcuerdoFacturacion>ACU-2024-1<"},
    {"REF_EXTERNA", "'EXT-9'", "<sii:RefExterna>EXT-9<", "<ReferenciaExterna>EXT-9<"},
    {"ENTIDAD_SUCEDIDA_NOMBRE_RAZON", "'Sucedida, S.A.'",
     "<sii:EntidadSucedida><sii:NombreRazon>Sucedida, S.A.<",
     "<EntidadSucedida><NombreRazon>Sucedida, S.A.<"},
    {"ENTIDAD_SUCEDIDA_NIF", "'B95000001'", "<sii:NIF>B95000001</sii:NIF></sii:EntidadSucedida>",
     "<NIF>B95000001</NIF></EntidadSucedida>"},
};

TEST_F(RecibidasTest, EveryHeaderFieldTheWindowFillsReachesItsRecord) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    // The LROE goes first because Usar cannot switch back to it.
    for (const Servicio s : {Servicio::Lroe, Servicio::Sii}) {
        SCOPED_TRACE(s == Servicio::Sii ? "SII" : "LROE");
        // The invoices of the first pass stay in the database, so the second needs numbers of its
        // own.
        const QString nro = s == Servicio::Sii ? QStringLiteral("R-S") : QStringLiteral("R-L");
        const QString rectificada = nro + QStringLiteral("-0");
        // The invoice it rectifies, already sent.
        Preparar({QString::fromLatin1(kFacturaBase).arg(rectificada, "PN-0100"),
                  QStringLiteral("update SII_FAC_COM set FECHA_EXPEDICION = '2024-02-01', "
                                 "CONFIRMADO = 'S', ENVIADO = 'S' where NRO_FACTURA = '%1'")
                      .arg(rectificada),
                  QString::fromLatin1(kFacturaBase).arg(nro, "X")});
        QStringList sets;
        // The table is a constant and the number of the rectified invoice depends on the pass, so
        // 'R-0' is replaced here, for example with 'R-L-0'.
        for (const Campo& c : kCampos)
            sets << QLatin1String(c.columna) + QStringLiteral(" = ") +
                        QString::fromUtf8(c.valor).replace(QStringLiteral("'R-0'"),
                                                           u'\'' + rectificada + u'\'');
        // The line agrees with the header typed above it: base 100 at 21 % gives a tax of 21 and
        // the total of 121 that the record must show.
        Preparar({QStringLiteral("update SII_FAC_COM set ") + sets.join(", ") +
                      QStringLiteral(" where NRO_FACTURA = '%1'").arg(nro),
                  QStringLiteral("insert into SII_FAC_COM_DGL (TIPO_REG, NRO_FACTURA, NRO_LINEA, "
                                 "INV_SUJ_PASIVO, BASE_IMPONIBLE, TIPO_IMPOSITIVO, "
                                 "CUOTA_SOPORTADA, CUOTA_DEDUCIBLE) values ('P', '%1', 1, 'N', "
                                 "100, 21, 21, 21)")
                      .arg(nro)});
        Usar(s);
        const int id = Hoja();
        TCuentasEnvio cuentas;
        EXPECT_EQ(Enviar(id, true, cuentas), 1);
        // If the state is wrong, the failure prints the service's last reply, which holds the
        // reason. value() is used because it gives an empty reply, instead of failing, when there
        // was none.
        EXPECT_EQ(S(Estados(id)), S(nro + "|CORRECTO"))
            << servicio_->Respuestas().value(servicio_->Respuestas().size() - 1).data();
        const QString documento = QString::fromUtf8(Documento(s));
        for (const Campo& c : kCampos) {
            // In this table the nulls are all on the SII side: the invoice series, the date of
            // receipt and the separate rectification type.
            const char* esperado = s == Servicio::Sii ? c.sii : c.lroe;
            if (esperado) {
                EXPECT_TRUE(documento.contains(QString::fromUtf8(esperado)))
                    << c.columna << ": " << esperado << "\n"
                    << S(documento);
            }
        }
    }
}

// The same for an issued invoice without chained record, in its SII record (book 240_1_2).
const Campo kCamposEmitida[] = {
    {"NRO_FACTURA_FIN", "'SE-0009'", "<sii:NumSerieFacturaEmisorResumenFin>SE-0009<", nullptr},
    {"FECHA_EXPEDICION", "'2024-06-03'", "<sii:FechaExpedicionFacturaEmisor>03-06-2024<", nullptr},
    {"FECHA_OPERACION", "'2024-06-01'", "<sii:FechaOperacion>01-06-2024<", nullptr},
    {"DESC_OPERACION", "'Curso de inglés'", "<sii:DescripcionOperacion>Curso de inglés<", nullptr},
    {"CP_RAZON_SOCIAL", "'Academia Primera, S.L.'",
     "<sii:Contraparte><sii:NombreRazon>Academia Primera, S.L.<", nullptr},
    {"CP_NIF_REPRESENTANTE", "'12345678Z'", "<sii:NIFRepresentante>12345678Z<", nullptr},
    {"CP_NIF", "'B20555017'", "<sii:NIF>B20555017</sii:NIF></sii:Contraparte>", nullptr},
    {"CLAVE_REG_ESP_1", "'01'", "<sii:ClaveRegimenEspecialOTrascendencia>01<", nullptr},
    {"CLAVE_REG_ESP_2", "'09'", "<sii:ClaveRegimenEspecialOTrascendenciaAdicional1>09<", nullptr},
    {"CLAVE_REG_ESP_3", "'12'", "<sii:ClaveRegimenEspecialOTrascendenciaAdicional2>12<", nullptr},
    {"NUM_REG_ACUERDO_FACTURACION", "'ACU-7'", "<sii:NumRegistroAcuerdoFacturacion>ACU-7<",
     nullptr},
    {"BASE_IMPONIBLE_A_COSTE", "80", "<sii:BaseImponibleACoste>80.00<", nullptr},
    {"REF_EXTERNA", "'EXT-7'", "<sii:RefExterna>EXT-7<", nullptr},
    {"ENTIDAD_SUCEDIDA_NOMBRE_RAZON", "'Sucedida, S.A.'",
     "<sii:EntidadSucedida><sii:NombreRazon>Sucedida, S.A.<", nullptr},
    {"ENTIDAD_SUCEDIDA_NIF", "'B95000001'", "<sii:NIF>B95000001</sii:NIF></sii:EntidadSucedida>",
     nullptr},
    {"MACRODATO", "'S'", "<sii:Macrodato>S<", nullptr},
    {"IMP_TRANS_INMUEBLES_SUJETO_IVA", "50", "<sii:ImporteTransmisionInmueblesSujetoAIVA>50.00<",
     nullptr},
    {"CUPON", "'S'", "<sii:Cupon>S<", nullptr},
    {"FACT_DISP_ADIC_TERC", "'S'",
     "<sii:FacturacionDispAdicionalTerceraYsextayDelMercadoOrganizadoDelGas>S<", nullptr},
    {"FACT_SIN_IDENTIF_DEST_ART61", "'S'", "<sii:FacturaSinIdentifDestinatarioAritculo6.1.d>S<",
     nullptr},
};

// The invoice is inserted with plain values and then updated from the table, so that a value such
// as 'Curso de inglés' in the record proves that the updated column was read. The expected
// fragments are all for SII; the LROE column of this table is null throughout.
TEST_F(RecibidasTest, EveryHeaderFieldOfAnIssuedInvoiceReachesItsSiiRecord) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    QStringList sets;
    for (const Campo& c : kCamposEmitida)
        sets << QLatin1String(c.columna) + QStringLiteral(" = ") + QString::fromUtf8(c.valor);
    // TBAI_OBLIGATORIO = 'N' makes this the invoice without chained record. Its line, 100 at 21 %,
    // is there so that the record has a tax breakdown to send.
    Preparar({"insert into SII_FAC_VTA (TIPO_REG, NRO_FACTURA, COD_ENTORNO, FECHA_EXPEDICION, "
              "TIPO_FACT, DESC_OPERACION, CP_NIF, CP_RAZON_SOCIAL, TBAI_OBLIGATORIO) values ('P', "
              "'SE-0001', 'VIV240', '2024-06-03', 'F1', 'Curso', 'B20555017', 'Academia', 'N')",
              "insert into SII_FAC_VTA_DGL (TIPO_REG, NRO_FACTURA, NRO_LINEA, BASE_IMPONIBLE, "
              "NOEX_TIPO, NOEX_TIPO_IMPOSITIVO, NOEX_CUOTA_REPERCUTIDA) values ('P', 'SE-0001', 1, "
              "100, 'S1', 21, 21)",
              QStringLiteral("update SII_FAC_VTA set ") + sets.join(", ") +
                  QStringLiteral(" where NRO_FACTURA = 'SE-0001'")});
    // The steps of Hoja are repeated here because that helper makes sheets for book 240_2 and this
    // one is for the issued book 240_1_2.
    const int id = Rows("select gen_id(GEN_SII_ENVIO_CAB, 1) from RDB$DATABASE").toInt();
    Preparar({QStringLiteral("insert into SII_ENVIO_CAB (ID, COD_ENTORNO, LIBROS) values (%1, "
                             "'VIV240', '240_1_2')")
                  .arg(id),
              QStringLiteral("execute procedure SII_ENVIO_CAL %1").arg(id)});
    TCuentasEnvio cuentas;
    // The total is not checked: SetUp removes received invoices but no issued ones, so the sheet
    // may hold others of the demo. For the same reason the state is asked for SE-0001 alone.
    Enviar(id, true, cuentas);
    EXPECT_EQ(S(Rows(QStringLiteral("select NRO_FAC_VTA, RES_ESTADO_REG from SII_ENVIO where ID = "
                                    "%1 and NRO_FAC_VTA = 'SE-0001'")
                         .arg(id))),
              "SE-0001|CORRECTO")
        << servicio_->Respuestas().value(servicio_->Respuestas().size() - 1).data();
    const QString documento = QString::fromUtf8(Documento(Servicio::Sii));
    for (const Campo& c : kCamposEmitida) {
        EXPECT_TRUE(documento.contains(QString::fromUtf8(c.sii)))
            << c.columna << ": " << c.sii << "\n"
            << S(documento);
    }
}

// A REAGYP purchase: base 1000, compensation 12 % (120). Under key 02 a line carries no rate
// and no tax and carries the compensation; the same record with the rate and tax the program
// sent before (SII: also under the general key it wrote for every invoice) is refused.
TEST_F(RecibidasTest, AReagypPurchaseSendsItsCompensationWithoutRateOrTax) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    struct Caso {
        Servicio servicio;
        const char* linea;   // the line as the program sends it now
        const char* antes;   // ... and as it was sent before, with the key
        const char* clave;   // the key as it went out before
        const char* rechazo; // the service's answer to that
    };
    const Caso casos[] = {
        {Servicio::Lroe,
         "<BaseImponible>1000.00</BaseImponible><CuotaIVADeducible>120.00</CuotaIVADeducible>"
         "<PorcentajeCompensacionREAGYP>12.00</PorcentajeCompensacionREAGYP>"
         "<ImporteCompensacionREAGYP>120.00</ImporteCompensacionREAGYP>",
         "<BaseImponible>1000.00</BaseImponible><TipoImpositivo>0.00</TipoImpositivo>"
         "<CuotaIVASoportada>0.00</CuotaIVASoportada><CuotaIVADeducible>120.00</"
         "CuotaIVADeducible><PorcentajeCompensacionREAGYP>12.00</PorcentajeCompensacionREAGYP>"
         "<ImporteCompensacionREAGYP>120.00</ImporteCompensacionREAGYP>",
         "<ClaveRegimenIvaOpTrascendencia>02<", "Incorrecto B4_2000121"},
        {Servicio::Sii,
         "<sii:DetalleIVA><sii:BaseImponible>1000.00</sii:BaseImponible>"
         "<sii:PorcentCompensacionREAGYP>12.00</sii:PorcentCompensacionREAGYP>"
         "<sii:ImporteCompensacionREAGYP>120.00</sii:ImporteCompensacionREAGYP>",
         "<sii:DetalleIVA><sii:TipoImpositivo>0.00</sii:TipoImpositivo><sii:BaseImponible>"
         "1000.00</sii:BaseImponible><sii:CuotaSoportada>0.00</sii:CuotaSoportada>"
         "<sii:PorcentCompensacionREAGYP>12.00</sii:PorcentCompensacionREAGYP>"
         "<sii:ImporteCompensacionREAGYP>120.00</sii:ImporteCompensacionREAGYP>",
         "<sii:ClaveRegimenEspecialOTrascendencia>01<", "Incorrecto 1100"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.servicio == Servicio::Sii ? "SII" : "LROE");
        // Each case its own invoices (those of the first are sent and stay).
        const QString suf = c.servicio == Servicio::Sii ? QStringLiteral("S") : QStringLiteral("L");
        // The supplier's numbers, such as AG-1L and GE-1L, mark where each invoice's record begins
        // in the document and let the resent copies be renamed.
        const QByteArray ag = "AG-1" + suf.toLatin1(), ge = "GE-1" + suf.toLatin1();
        const QString base = QString::fromLatin1(kFacturaBase);
        const QString linea = QStringLiteral(
            "insert into SII_FAC_COM_DGL (TIPO_REG, NRO_FACTURA, NRO_LINEA, INV_SUJ_PASIVO, "
            "BASE_IMPONIBLE, TIPO_IMPOSITIVO, CUOTA_SOPORTADA, CUOTA_DEDUCIBLE, "
            "PORC_COMPENSACION_REAGYP, IMPORTE_COMPENSACION_REAGYP) values ('P', '%1', 1, 'N', "
            "%2)");
        // The values of a line are base, rate, tax, deductible amount, compensation percentage and
        // compensation. The first invoice has 12 % of 1000 = 120 as compensation and as deductible
        // amount, with rate and tax at 0; the second has an ordinary 21 % tax and a compensation
        // of 12 beside it.
        Preparar({base.arg("R-AG" + suf, QString::fromLatin1(ag)),
                  QStringLiteral("update SII_FAC_COM set CLAVE_REG_ESP_1 = '02', DESC_OPERACION = "
                                 "'Cosecha' where NRO_FACTURA = 'R-AG%1'")
                      .arg(suf),
                  linea.arg("R-AG" + suf, QStringLiteral("1000, 0, 0, 120, 12, 120")),
                  // Another purchase with a compensation typed on a line under the general key.
                  base.arg("R-GE" + suf, QString::fromLatin1(ge)),
                  linea.arg("R-GE" + suf, QStringLiteral("100, 21, 21, 21, 12, 12"))});
        Usar(c.servicio);
        // The header's total is worked out from the line: 1000 + 120 = 1120, so the compensation
        // counts although the tax is 0. Joining '' to the amount makes the database return it as
        // text with its two decimals.
        EXPECT_EQ(S(Rows("select IMPORTE_TOTAL || '' from SII_FAC_COM where NRO_FACTURA = 'R-AG" +
                         suf + "'")),
                  "1120.00");
        const int id = Hoja();
        TCuentasEnvio cuentas;
        EXPECT_EQ(Enviar(id, true, cuentas), 2);
        EXPECT_EQ(S(Estados(id)), S("R-AG" + suf + "|CORRECTO;R-GE" + suf + "|CORRECTO"));
        // Kept before anything is resent, since each Reenviar adds a request to the service's list
        // and last() would then give that one.
        const TestRequest peticion = servicio_->Requests().last();
        const QByteArray documento = Documento(c.servicio);
        // The text from AG to GE belongs to the REAGYP invoice and the rest to the other. indexOf
        // gives -1 for a number that is missing, so the two asserts check that both are there and
        // in this order before the document is cut.
        const qsizetype pag = documento.indexOf(ag), pge = documento.indexOf(ge);
        ASSERT_GT(pag, 0);
        ASSERT_GT(pge, pag);
        const QByteArray reagyp = documento.mid(pag, pge - pag);
        EXPECT_TRUE(reagyp.contains(c.linea)) << reagyp.data();
        EXPECT_TRUE(reagyp.contains(c.servicio == Servicio::Sii
                                        ? "<sii:ClaveRegimenEspecialOTrascendencia>02<"
                                        : "<ClaveRegimenIvaOpTrascendencia>02<"));
        // No compensation under the general key.
        EXPECT_FALSE(documento.mid(pge).contains("CompensacionREAGYP")) << documento.data();

        // Before: the rate and tax beside the compensation (and, in SII, the general key), as
        // a new invoice of the supplier.
        EXPECT_EQ(S(Reenviar(c.servicio, peticion,
                             [&](QByteArray& d) {
                                 // With a new number the record is not a second copy of the
                                 // invoice already accepted, so the refusal has to come from its
                                 // content.
                                 d.replace(ag, "AG-2" + suf.toLatin1());
                                 // The line was found in the document above, so this replacement
                                 // does take effect. For the LROE the key is replaced with itself
                                 // and stays 02; for SII it goes from 02 to 01. The GE invoice
                                 // travels along unchanged, but Reenviar reads the first record's
                                 // answer, which is that of AG.
                                 d.replace(c.linea, c.antes);
                                 d.replace(c.servicio == Servicio::Sii
                                               ? "<sii:ClaveRegimenEspecialOTrascendencia>02<"
                                               : "<ClaveRegimenIvaOpTrascendencia>02<",
                                           c.clave);
                             })),
                  c.rechazo);
        // The record as the program sends it now is taken.
        EXPECT_TRUE(Reenviar(c.servicio, peticion, [&](QByteArray& d) {
                        // Here nothing but the number changes. It is the counterpart of the
                        // refusal above: it shows that resending in itself does not get a record
                        // refused.
                        d.replace(ag, "AG-3" + suf.toLatin1());
                    }).startsWith("Correcto "));
    }
}

// A sheet of received invoices with one unconfirmed: the run confirms it and says so.
TEST_F(RecibidasTest, TheSheetSummaryCountsTheReceivedInvoicesItConfirmed) {
    // This invoice has no lines; its amounts are typed on the header, 100 + 21 = 121.
    Preparar({QString::fromLatin1(kFacturaBase).arg("R-1", "PN-1"),
              "update SII_FAC_COM set BASE_IMPONIBLE = 100, TIPO_IMPOSITIVO = 21, "
              "CUOTA_SOPORTADA = 21, IMPORTE_TOTAL = 121 where NRO_FACTURA = 'R-1'"});
    const int id = Hoja();
    TCuentasEnvio cuentas;
    const int total = Enviar(id, true, cuentas);
    EXPECT_EQ(total, 1);
    // The summary below takes its numbers from these counts and from the total that the run
    // returned.
    EXPECT_EQ(cuentas.NumConfirmados, 1);
    EXPECT_EQ(S(Rows("select CONFIRMADO, ENVIADO from SII_FAC_COM where NRO_FACTURA = 'R-1'")),
              "S|S");
    EXPECT_EQ(S(TEnvioHoja::ResumenEnvio(total, true, cuentas)),
              "De un total de 1 registro se han\r\nconfirmado 1 registro\r\nenviado 1 registro "
              "sin error y 0 con error");
    // Sent again: nothing left to confirm.
    const int otra = Hoja();
    // The invoice is already confirmed and sent, so the new sheet is empty. The same counts are
    // passed in again with a 1 in them, and the 0 expected next shows that a run starts them
    // afresh.
    EXPECT_EQ(Enviar(otra, true, cuentas), 0);
    EXPECT_EQ(cuentas.NumConfirmados, 0);
}

// Another connection holds one invoice of a sheet (a window that changed it and has not saved)
// while the sheet is sent: the service takes the records and its reply waits for the row. Freed
// within the wait, the reply is stored in the same run; held longer, the reply is kept and the
// user told so, and the next run stores it without sending the records again.
TEST_F(RecibidasTest, AReplyMeetingAnInvoiceHeldElsewhereIsKeptAndStored) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    // The first pass frees the row while the run waits for it, the second holds it until the run
    // has returned.
    for (const bool suelta : {true, false}) {
        SCOPED_TRACE(suelta ? "freed while waiting" : "held past the wait");
        const QString uno = suelta ? QStringLiteral("R-1") : QStringLiteral("R-3");
        const QString dos = suelta ? QStringLiteral("R-2") : QStringLiteral("R-4");
        Preparar({QString::fromLatin1(kFacturaBase).arg(uno, uno + QStringLiteral("-P")),
                  QString::fromLatin1(kFacturaBase).arg(dos, dos + QStringLiteral("-P"))});
        const int id = Hoja();
        // Confirmed first: the sheet's confirmation writes the invoices too.
        TCuentasEnvio cuentas;
        {
            // The flags ask to confirm and not to send. Done before the row is held, this leaves
            // the later run with nothing to write to the invoices until the reply arrives. The
            // connection closes at the end of the block, so it holds no rows itself.
            Conexion c(file_.path(), "VIV240");
            EXPECT_EQ(TEnvioHoja::ConfirmarEnviar(c.Contexto(), &ventana_, c.db->RWTransaction(),
                                                  id, true, false, cuentas, false, true),
                      2);
        }
        // Plays the other user. The transaction is started by hand and left open after the update,
        // and this is what keeps the row of `dos` locked; `uno` stays free.
        Conexion otra(file_.path(), "");
        TIBTransaction* t = otra.db->RWTransaction();
        t->StartTransaction();
        {
            TQelQueryLease q(*otra.db, t);
            q->SetSQLText(QStringLiteral("update SII_FAC_COM set DESC_OPERACION = 'Compra "
                                         "corregida' where NRO_FACTURA = '%1'")
                              .arg(dos));
            q->ExecSQL();
        }
        // With 20000 the wait is much longer than the 800 ms after which the thread lets the row
        // go; with 600 it runs out, as nobody frees the row during the run. The call returns the
        // earlier limit, which is put back after the run because it is shared by later sendings.
        const int antes = TEnvioHoja::SetPlazoRespuestaBloqueada(suelta ? 20000 : 600);
        std::thread libera;
        // Enviar blocks this thread while it waits, so the row has to be freed from another one.
        // Until the join, `t` is left to that thread alone.
        if (suelta)
            libera = std::thread([t] {
                std::this_thread::sleep_for(std::chrono::milliseconds(800));
                t->Rollback();
            });
        ventana_.mensajes.clear();
        const int enviados = Enviar(id, false, cuentas);
        // In the second pass no thread was started, and joining an empty std::thread throws. In
        // the first the join is required: a thread still joinable when destroyed ends the program.
        if (libera.joinable())
            libera.join();
        TEnvioHoja::SetPlazoRespuestaBloqueada(antes);
        // The total is 2 in both passes, as it counts the records handled; whether their reply was
        // stored is seen in the counts below.
        EXPECT_EQ(enviados, 2);
        EXPECT_EQ(servicio_->Requests().size(), 1);
        if (suelta) {
            EXPECT_TRUE(ventana_.mensajes.isEmpty()) << S(ventana_.mensajes.join('\n'));
            EXPECT_EQ(cuentas.RegsEnvOK, 2);
        } else {
            // An assert, because the next checks read the first message and there must be one.
            ASSERT_EQ(ventana_.mensajes.size(), 1);
            EXPECT_TRUE(ventana_.mensajes[0].startsWith(
                "El servicio ha respondido a la operación 240_2/1 de la hoja "))
                << S(ventana_.mensajes[0]);
            // The user must get the notice of the kept reply, not a message about the row being
            // held by someone else.
            EXPECT_FALSE(ventana_.mensajes[0].contains("Otro usuario"));
            EXPECT_EQ(cuentas.RegsNoEnv, 2);
            // Just the row of `dos` was held, yet neither invoice has a state: the reply to an
            // operation is stored whole or not at all. The invoices also stay as not sent, and
            // both count in RegsNoEnv.
            EXPECT_EQ(S(Estados(id)), S(uno + "|-;" + dos + "|-"));
            EXPECT_EQ(S(Rows(QStringLiteral("select NRO_FACTURA, ENVIADO from SII_FAC_COM where "
                                            "NRO_FACTURA in ('%1', '%2') order by 1")
                                 .arg(uno, dos))),
                      S(uno + "|N;" + dos + "|N"));
            // Frees the row and drops the other user's text, so the description read at the end is
            // still "Compra" and not "Compra corregida".
            t->Rollback();
            // The next run stores the kept reply: nothing goes to the service again.
            EXPECT_EQ(Enviar(id, false, cuentas), 2);
            // The service still has one request, so the two records now stored as sent come from
            // the reply kept by the earlier run.
            EXPECT_EQ(servicio_->Requests().size(), 1);
            EXPECT_EQ(cuentas.RegsEnvOK, 2);
        }
        EXPECT_EQ(S(Estados(id)), S(uno + "|CORRECTO;" + dos + "|CORRECTO"));
        EXPECT_EQ(S(Rows(QStringLiteral("select NRO_FACTURA, ENVIADO, DESC_OPERACION from "
                                        "SII_FAC_COM where NRO_FACTURA in ('%1', '%2') order by 1")
                             .arg(uno, dos))),
                  S(uno + "|S|Compra;" + dos + "|S|Compra"));
        // A later run has nothing to send and the service never answered a record as refused.
        EXPECT_EQ(Enviar(id, false, cuentas), 0);
        EXPECT_EQ(servicio_->Requests().size(), 1);
        // Two accepted records for two invoices: none was taken twice, even in the pass that
        // needed a second run.
        EXPECT_EQ(servicio_->Aceptados().size(), 2);
        // A new service starts with no requests, so the next pass can again expect exactly one.
        // Its address may differ from the old one's, so the LROE row is pointed to it; the SII row
        // is left alone because this test does not send there.
        servicio_ = std::make_unique<LocalTaxService>();
        Preparar(
            {"update WS set URL_BASE = '" + servicio_->Url("lroe") + "' where CODIGO = 'LROE'"});
    }
}

// A blank exemption cause on a line written before the line trigger cleaned it is no cause for
// the totals either: the header keeps the line's tax, the invoice can be confirmed, "Refrescar"
// gives the same header, and the database's upgrade stores the cause as NULL.
TEST(ExencionEnBlanco, IsNoCauseAndTheUpgradeStoresItAsNull) {
    // Nothing is sent in this test, so it uses a database alone, without the fixture and its
    // service.
    TestDatabase db;
    // The trigger is switched off so that the blank cause is stored as typed, and the change is
    // committed before the inserts so that it applies to them. It is switched on again afterwards,
    // and the rest of the test runs with it active.
    ASSERT_TRUE(RunIsqlScript(
        db, "ALTER TRIGGER SII_FAC_VTA_DGL_SIN_CUOTA INACTIVE;\nCOMMIT;\n"
            "insert into SII_FAC_VTA (TIPO_REG, NRO_FACTURA, COD_ENTORNO, FECHA_EXPEDICION, "
            "TIPO_FACT, DESC_OPERACION, CP_NIF, CP_RAZON_SOCIAL, TBAI_OBLIGATORIO) values ('P', "
            "'B-1', 'VIV240', '2024-06-03', 'F1', 'Curso', 'B20555017', 'Academia Primera, "
            "S.L.', 'N');\n"
            "insert into SII_FAC_VTA_DGL (TIPO_REG, NRO_FACTURA, NRO_LINEA, BASE_IMPONIBLE, "
            "EXENTA_CAUSA, NOEX_TIPO, NOEX_TIPO_IMPOSITIVO, NOEX_CUOTA_REPERCUTIDA) values ('P', "
            "'B-1', 1, 100, '', 'S1', 21, 21);\nCOMMIT;\n"
            "ALTER TRIGGER SII_FAC_VTA_DGL_SIN_CUOTA ACTIVE;\n"));
    // Gives rows in the same form as the fixture's Rows. It connects anew for each query, so it
    // reads committed data and leaves no connection open when the upgrade script runs.
    const auto filas = [&db](const QString& sql) {
        TQelDB c(db.path(), TestDatabase::user(), QString(), QString(), QString(), true, false);
        TQelQueryLease lease(c);
        TIBQuery* q = lease.Query();
        q->SetSQLText(sql);
        q->Open();
        QStringList rows;
        for (; !q->Eof(); q->Next()) {
            QStringList columns;
            for (int i = 0; i < q->FieldCount(); ++i)
                columns << (q->Fields()[i]->IsNull() ? QStringLiteral("-")
                                                     : q->Fields()[i]->AsString().trimmed());
            rows << columns.join('|');
        }
        q->Close();
        return rows.join(';');
    };
    // Read three times: after the insert, after the recalculation and after the upgrade. The four
    // amounts must be the same in all of them.
    const QString cabecera = QStringLiteral(
        "select BASE_IMPONIBLE || '', CUOTA_IVA || '', CUOTA_TOTAL || '', IMPORTE_TOTAL || '' "
        "from SII_FAC_VTA where NRO_FACTURA = 'B-1'");
    // The brackets tell a blank cause from a missing one: a blank gives "[]", while NULL joined to
    // text is NULL and would show as "-". This proves that the line really is in the state the
    // test is about.
    EXPECT_EQ(S(filas("select '[' || EXENTA_CAUSA || ']' from SII_FAC_VTA_DGL where NRO_FACTURA "
                      "= 'B-1'")),
              "[]");
    // The line's tax of 21 is kept beside its base, 100 + 21 = 121. Had the blank been taken as a
    // cause, the line would count as exempt.
    EXPECT_EQ(S(filas("select S_BASE_IMPONIBLE || '', S_CUOTA_IVA || '', S_IMPORTE_TOTAL || '' "
                      "from SII_FAC_VTA_TOTALES('P', 'B-1')")),
              "100.00|21.00|121.00");
    EXPECT_EQ(S(filas(cabecera)), "100.00|21.00|21.00|121.00");
    // "Refrescar" and the confirmation's check.
    {
        // The connection closes at the end of the block, before the header is read again through
        // another one.
        TQelDB c(db.path(), TestDatabase::user(), QString(), QString(), QString(), true, false);
        TQelQueryLease q(c);
        q->SetSQLText("update SII_FAC_VTA set RECALCULAR = 'S' where NRO_FACTURA = 'B-1'");
        q->ExecSQL();
        // Nothing is read back from the check; an error raised by it would end the test as failed.
        q->SetSQLText("execute procedure SII_FAC_VTA_CUADRE 'P', 'B-1'");
        q->ExecSQL();
    }
    EXPECT_EQ(S(filas(cabecera)), "100.00|21.00|21.00|121.00");

    // The upgrade script is read from the source tree, so the test runs the very file that
    // upgrades a database and follows its changes.
    QFile script(QStringLiteral(QEL_SOURCE_DIR "/db/342_exenta_en_blanco.sql"));
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    ASSERT_TRUE(RunIsqlScript(db, QString::fromUtf8(script.readAll())));
    // The cause is now NULL, shown as the word through coalesce, and the line keeps its tax of 21:
    // the upgrade changes the cause without touching the amount.
    EXPECT_EQ(S(filas("select coalesce(EXENTA_CAUSA, 'NULL'), NOEX_CUOTA_REPERCUTIDA || '' from "
                      "SII_FAC_VTA_DGL where NRO_FACTURA = 'B-1'")),
              "NULL|21.00");
    EXPECT_EQ(S(filas(cabecera)), "100.00|21.00|21.00|121.00");
}

} // namespace
