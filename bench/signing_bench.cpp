// Signing a TicketBAI invoice: in-process (xmlsec library) against the xmlsec1 program run once
// per record, which is how a signing program outside the process costs. The ratio of the two
// is what the in-process signer is for.
#include "platform/certstore/opensslinit.h"
#include "webservices/qelcert.h"
#include "webservices/qelfirmack.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// Times signing the same invoice in two ways: with TQelFirmaCK inside this process, and by
// starting the xmlsec1 program for each iteration. Both benchmarks read ticketbai.xml and the
// golden test key from kData and prepare their input before the timed loop. The second loop
// therefore also pays for process start, key loading and file access every time. Both report
// wall-clock time, and main creates the Qt application before it runs either.
const QString kData = QStringLiteral(QEL_SOURCE_DIR "/tests/webservices/data/");

QByteArray Read(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void BM_SignInProcess(benchmark::State& state) {
    LoadOpenSSLProviders();
    TQelCert cert;
    cert.SetFileName(kData + "golden.p12");
    cert.SetPassword("golden");
    // The signer receives the certificate's address, so cert is declared first and is destroyed
    // after it.
    TQelFirmaCK firma({}, {}, {}, {},
                      "FORMAT=XADES_DETACHED\nSIG_LOCATION=T:TicketBai\nSIG_CANON=C14N\n"
                      "SIG_DIGEST=sha256\nSIG_CONTENT_ID=#",
                      &cert);
    const QByteArray doc = Read(kData + "ticketbai.xml");
    QByteArray out;
    for (auto _ : state) {
        if (!firma.Sign(doc, out))
            state.SkipWithError("signing failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same record through the xmlsec1 program: a template with an enveloped reference, signed
// with the same key.
void BM_SignWithXmlsec1Program(benchmark::State& state) {
    QTemporaryDir dir;
    QByteArray doc = Read(kData + "ticketbai.xml");
    // The empty DigestValue, SignatureValue and X509Data are slots that xmlsec1 fills in. URI=""
    // refers to the whole document, and the enveloped transform leaves the signature itself out of
    // the digest.
    const QByteArray sig =
        "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>"
        "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
        "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
        "<ds:Reference URI=\"\"><ds:Transforms><ds:Transform Algorithm=\"http://www.w3.org/2000/"
        "09/xmldsig#enveloped-signature\"/></ds:Transforms><ds:DigestMethod Algorithm=\"http://"
        "www.w3.org/2001/04/xmlenc#sha512\"/><ds:DigestValue/></ds:Reference></ds:SignedInfo>"
        "<ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo></ds:Signature>";
    // Puts the signature in as the last child of the root element; the closing tag must match
    // exactly, T: prefix included, or the template gets no signature.
    doc.replace("</T:TicketBai>", sig + "</T:TicketBai>");
    const QString templ = dir.filePath("t.xml");
    QFile f(templ);
    f.open(QIODevice::WriteOnly);
    f.write(doc);
    // Closing flushes the buffered text, so the child process reads a complete template.
    f.close();
    for (auto _ : state) {
        QProcess p;
        p.start("xmlsec1",
                {"--sign", "--privkey-pem", kData + "golden.key.pem," + kData + "golden.cert.pem",
                 "--output", dir.filePath("s.xml"), templ});
        // waitForFinished also returns false when the program could not start; the exit code is
        // read only once the process has ended within 60 seconds.
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            state.SkipWithError("xmlsec1 failed");
    }
    state.SetItemsProcessed(state.iterations());
}
// The signing runs in a child process whose CPU time is not this thread's, so the rate has to come
// from wall-clock time.
BENCHMARK(BM_SignWithXmlsec1Program)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
