// The texts of a chained record: CRC-8, encoding of query values, amounts, the TicketBAI
// identifier, both QR addresses, the Verifactu fingerprint, and the QR image read back by an
// independent decoder (zbarimg).
#include "taxrecords/records/textosregistro.h"

#include "support/qrsymbol.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <random>

namespace {

std::string S(const QString& s) {
    return s.toStdString();
}

TEST(TextosRegistro, Crc8OfTextsAndBuffers) {
    const struct {
        const char* texto;
        int crc;
    } cases[] = {{"", 0}, {"abc", 95}, {"123456789", 244}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texto);
        EXPECT_EQ(CalcularCRC8(QString::fromLatin1(c.texto), 263, 0), c.crc);
        EXPECT_EQ(CRC8Buffer(c.texto, int(strlen(c.texto)), 263, 0), c.crc);
    }
    // An empty text gives the initial value unchanged.
    EXPECT_EQ(CalcularCRC8(QString(), 263, 77), 77);
}

TEST(TextosRegistro, QueryValuesAreEncodedByteByByte) {
    const struct {
        const char* valor;
        const char* codificado;
    } cases[] = {
        {"A/1 2", "A%2F1%202"},
        {"Az09!$'()*,-.", "Az09!$'()*,-."},
        // RFC 3986 leaves them unreserved.
        {"_~", "_~"},
        {"\"#%&+:;<=>?@[\\]^`{|}", "%22%23%25%26%2B%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D"},
        {"\t\x7f", "%09%7F"},
        // UTF-8 bytes.
        {"ñ€", "%C3%B1%E2%82%AC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.valor);
        EXPECT_EQ(S(CodificarValorQr(QString::fromUtf8(c.valor))), c.codificado);
    }
}

TEST(TextosRegistro, AmountsHaveTwoDecimalsAndAPoint) {
    const struct {
        double importe;
        const char* texto;
    } cases[] = {{1234.5, "1234.50"},
                 {-12, "-12.00"},
                 {0, "0.00"},
                 {2140.6, "2140.60"},
                 {0.005, "0.01"},
                 {-0.004, "0.00"},
                 {1e9, "1000000000.00"},
                 // Half a cent, from the decimal value whatever its binary neighbour.
                 {1.005, "1.01"},
                 {-2.675, "-2.68"},
                 {2.675, "2.68"},
                 {-1.005, "-1.01"},
                 {1.004999, "1.00"},
                 {0.125, "0.13"},
                 {-0.005, "-0.01"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texto);
        EXPECT_EQ(S(TextoImporte(c.importe)), c.texto);
    }
}

TEST(TextosRegistro, TicketBaiIdentifier) {
    const QString id =
        TbaiIdentificador("B00000000", QDate(2024, 3, 5), QStringLiteral("ABCDEFGHIJKLMNOPQRS"));
    EXPECT_EQ(S(id), "TBAI-B00000000-050324-ABCDEFGHIJKLM-101");
    EXPECT_EQ(id.size(), 39);
    // A short signature value is taken whole.
    EXPECT_EQ(S(TbaiIdentificador("B00000000", QDate(1999, 12, 31), "abc")),
              "TBAI-B00000000-311299-abc-087");
}

TEST(TextosRegistro, TicketBaiQrAddresses) {
    const QString base = QStringLiteral("https://batuz.eus/QRTBAI/");
    const QString id = QStringLiteral("TBAI-B00000000-050324-ABCDEFGHIJKLM-101");
    const struct {
        const char* serie;
        const char* nf;
        double importe;
        bool reestampar;
        const char* url;
    } cases[] = {
        {"T", "T-0001", 2140.6, false,
         "https://batuz.eus/QRTBAI/?id=TBAI-B00000000-050324-ABCDEFGHIJKLM-101&s=T&nf=T-0001"
         "&i=2140.60&cr=118"},
        // A blank series is left out on confirmation, written as stored when re-stamping.
        {"  ", "A/1 2", -12, false,
         "https://batuz.eus/QRTBAI/?id=TBAI-B00000000-050324-ABCDEFGHIJKLM-101&nf=A%2F1%202"
         "&i=-12.00&cr=041"},
        {"  ", "A/1 2", 0, true,
         "https://batuz.eus/QRTBAI/?id=TBAI-B00000000-050324-ABCDEFGHIJKLM-101&s=%20%20"
         "&nf=A%2F1%202&i=0.00&cr=249"},
        {" T ", "T-0001", 2140.6, false,
         "https://batuz.eus/QRTBAI/?id=TBAI-B00000000-050324-ABCDEFGHIJKLM-101&s=T&nf=T-0001"
         "&i=2140.60&cr=118"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(S(TbaiUrlQr(base, id, QString::fromUtf8(c.serie), QString::fromUtf8(c.nf),
                              c.importe, c.reestampar)),
                  c.url);
    }
}

TEST(TextosRegistro, VerifactuQrAddressAndFingerprint) {
    EXPECT_EQ(S(VerifactuUrlQr("https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR", "89890001K",
                               "12345678&G33", QDate(2024, 9, 1), 241.4)),
              "https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR?nif=89890001K&numserie="
              "12345678%26G33&fecha=01-09-2024&importe=241.40");
    EXPECT_EQ(S(VerifactuUrlQr("https://q/", "B00000000", "A/1 2", QDate(2024, 3, 5), -12)),
              "https://q/?nif=B00000000&numserie=A%2F1%202&fecha=05-03-2024&importe=-12.00");
    // The tax agency's example of a first registration record.
    EXPECT_EQ(S(HuellaVerifactu(
                  "IDEmisorFactura=89890001K&NumSerieFactura=12345678/G33&FechaExpedicionFactura="
                  "01-01-2024&TipoFactura=F1&CuotaTotal=12.35&ImporteTotal=123.45&Huella=&"
                  "FechaHoraHusoGenRegistro=2024-01-01T19:20:30+01:00")),
              "3C464DAF61ACB827C65FDA19F352A4E3BDC2C640E9E9FC4CC058073F38F12F60");
    // UTF-8 bytes: "ñ" is C3 B1.
    EXPECT_EQ(S(HuellaVerifactu(QString::fromUtf8("ñ"))),
              "024BB90888CA89A15A19E9BDD8C712BFB070465FCE1EF25E43C170EA44FC5E5F");
}

TEST(TextosRegistro, QrImageIsA150By150BitmapThatReadsBackAtLevelMWithItsQuietZone) {
    const QString urls[] = {
        QStringLiteral("https://batuz.eus/QRTBAI/?id=TBAI-B00000000-050324-ABCDEFGHIJKLM-101&s=T"
                       "&nf=T-0001&i=2140.60&cr=118"),
        QStringLiteral("https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR?nif=B00000000&numserie="
                       "V-0001&fecha=05-03-2024&importe=2140.60"),
        QString::fromUtf8("https://q/?nf=A%2F1&d=ñ"),
    };
    for (const QString& url : urls) {
        SCOPED_TRACE(S(url));
        const QByteArray bmp = ImagenQr(url);
        ASSERT_TRUE(bmp.startsWith("BM"));
        QImage image;
        ASSERT_TRUE(image.loadFromData(bmp, "BMP"));
        EXPECT_EQ(image.width(), 150);
        EXPECT_EQ(image.height(), 150);
        // The corners stay white, the symbol is drawn in black.
        EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_EQ(image.pixel(149, 149) & 0xFFFFFF, 0xFFFFFFu);
        // Read back as a reader would: the address, level M and a quiet zone of four modules
        // (within a pixel's rounding).
        const TQrLeido leido = LeerQr(image);
        EXPECT_EQ(S(leido.texto), S(url));
        EXPECT_EQ(leido.nivel, 'M');
        EXPECT_GE(leido.margen, 3.6);
    }
}

// The image is made with a fixed mask and rewritten with the mask libzint would choose itself:
// it must be libzint's own, byte for byte (the records store it and their digests cover it).
// Symbol versions 1 to 10 take that way, larger ones are libzint's; the lengths at each version's
// boundary (byte mode at level M: 14, 26, 42, 62, 84, 106, 122, 152, 180, 213 bytes) are on both
// sides of it.
TEST(TextosRegistro, QrImageIsTheOneLibzintMakesWithItsOwnMaskChoice) {
    std::vector<QString> urls = {
        QStringLiteral("https://batuz.eus/QRTBAI/?id=TBAI-B00000000-050324-ABCDEFGHIJKLM-101&s=T"
                       "&nf=T-0001&i=2140.60&cr=118"),
        QStringLiteral("https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR?nif=B00000000&numserie="
                       "V-0001&fecha=05-03-2024&importe=2140.60"),
        VerifactuUrlQr("https://www2.agenciatributaria.gob.es/wlpl/TIKE-CONT/ValidarQR",
                       "89890001K", QString::fromUtf8("FAC/2024 ñ#&?%000123456789"),
                       QDate(2024, 12, 31), -123456789.99),
        TbaiUrlQr("https://tbai.egoitza.gipuzkoa.eus/qr/",
                  TbaiIdentificador("B00000000", QDate(2024, 1, 2), "aBcD+/=0123456789"),
                  QStringLiteral("SERIE LARGA/2024"), QStringLiteral("00000000000000000001"), 0.01,
                  false),
        QStringLiteral("0"),
        QStringLiteral("12345678901234567890123456789012345678901234567890"),
        QStringLiteral("HTTPS://Q.ES/ABC?X=12345678 $%*+-./:"),
        QString::fromUtf8("€ñ\t\x01"),
    };
    for (int longitud : {14, 26, 42, 62, 84, 106, 122, 152, 180, 213})
        for (int d : {0, 1})
            urls.push_back(QString(longitud + d, QLatin1Char('z')));
    urls.push_back(QString(400, QLatin1Char('q')));
    for (const QString& url : urls) {
        SCOPED_TRACE(S(url));
        EXPECT_EQ(ImagenQr(url), ImagenQrLibzint(url));
    }
    // Addresses as confirmation makes them, and texts of every length up to version 10 mixing
    // the encodings' modes (digits, upper-case letters, bytes, characters beyond ASCII): every
    // mask gets chosen many times.
    std::mt19937 azar(53);
    auto entre = [&azar](int a, int b) { return std::uniform_int_distribution<int>(a, b)(azar); };
    auto texto = [&](int longitud, const char* alfabeto) {
        QString t;
        const int n = int(strlen(alfabeto));
        for (int i = 0; i < longitud; ++i)
            t += QLatin1Char(alfabeto[entre(0, n - 1)]);
        return t;
    };
    const char* kNumSerie = "ABCXYZ0123456789/-. &%?#_";
    for (int i = 0; i < 3000; ++i) {
        QString url;
        switch (i % 3) {
        case 0:
            url = VerifactuUrlQr(
                "https://www2.agenciatributaria.gob.es/wlpl/TIKE-CONT/ValidarQR",
                texto(9, "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ"), texto(entre(1, 60), kNumSerie),
                QDate(2024, 1, 1).addDays(entre(0, 1000)), entre(-100000000, 100000000) / 100.0);
            break;
        case 1:
            url = TbaiUrlQr("https://batuz.eus/QRTBAI/",
                            TbaiIdentificador(texto(9, "0123456789ABCDEFGHJ"),
                                              QDate(2024, 1, 1).addDays(entre(0, 1000)),
                                              texto(13, "abcdefABCDEF0123456789+/=")),
                            texto(entre(0, 20), kNumSerie), texto(entre(1, 20), kNumSerie),
                            entre(-100000000, 100000000) / 100.0, i % 2 == 0);
            break;
        default: {
            const int longitud = entre(1, 200);
            static const char* const kModos[] = {
                "0123456789",
                "ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:", "abcdefghijklmnopqrstuvwxyz=&?_"};
            while (url.size() < longitud) {
                if (entre(0, 9) == 0)
                    url += QChar(char16_t(entre(0xA0, 0x3000)));
                else
                    url += texto(entre(1, 12), kModos[entre(0, 2)]);
            }
        }
        }
        SCOPED_TRACE(S(url));
        ASSERT_EQ(ImagenQr(url), ImagenQrLibzint(url));
    }
    // A few read back by an independent decoder at level M.
    for (size_t i : {size_t(0), size_t(2), size_t(8), size_t(26)}) {
        const QString& url = urls[i];
        SCOPED_TRACE(S(url));
        QImage image;
        ASSERT_TRUE(image.loadFromData(ImagenQr(url), "BMP"));
        const TQrLeido leido = LeerQr(image);
        EXPECT_EQ(S(leido.texto), S(url));
        EXPECT_EQ(leido.nivel, 'M');
    }
}

} // namespace
