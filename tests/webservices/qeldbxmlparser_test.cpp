// The XML and JSON forms of the template engine: directives, the tax messages built from the
// templates in db/ (checked with xmllint against the official schemas), replies read back into
// the database, and hostile replies.
#include "webservices/qeldbjsonparser.h"
#include "webservices/qeldbxmlparser.h"

#include "base/qelutilsbase.h"
#include "platform/rtl/exceptions.h"
#include "support/errorof.h"
#include "support/sqlfixture.h"
#include "taxformats.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <iterator>

namespace {

// Base fixture for the tests below. SqlFixture supplies the database, and sys holds one sample row
// whose columns templates reach as SYS$ fields. A test either calls Export for a whole run in one
// step or builds its own parser when it needs a reply, another row or another mark prefix.
class XmlTemplateTest : public SqlFixture {
protected:
    void SetUp() override {
        SqlFixture::SetUp();
        // The aliases are the names that templates write after SYS$. NULO is there to be null, so
        // that tests can see what a missing value does to an attribute, an element or a required
        // node, and TEXTO is the value that the conditions compare.
        sys = Sql(QStringLiteral("select 1 as COD_EMPRESA, 1 as ID_ENVIO, 1 as ID_FACTURA,"
                                 " cast(null as varchar(10)) as NULO, 'dato' as TEXTO,"
                                 " cast(1.5 as double precision) as REAL_ from RDB$DATABASE"));
    }
    void TearDown() override {
        // The query goes before the base class closes the connection it was made on.
        sys.reset();
        SqlFixture::TearDown();
    }
    // The code is pasted into the SQL literal as it is, so it must be a plain constant without an
    // apostrophe.
    QString Template(const char* code) {
        return Scalar(QStringLiteral("select ESQUEMA from WS_DATOS_FORMATO where CODIGO = '") +
                      QLatin1String(code) + u'\'');
    }
    // The stored record templates read their values from the initial row (INI$), which the
    // demo services' initial select gives; here the sample row serves as both.
    QString Export(const QString& schema) {
        TQelDBXmlParser parser(sys.get(), sys.get());
        parser.SetEsquema(schema);
        parser.Exportar();
        return parser.GetDatos();
    }
    // Tied to the fixture's current connection: a test that opens another one has to release this
    // query first and make a new one afterwards.
    std::unique_ptr<TIBSQL> sys;
};

TEST_F(XmlTemplateTest, VerifactuSubmissionFromTheStoredTemplateIsValid) {
    QEL_SKIP_WITHOUT_TAX_FORMATS();
    const QString xml = Export(Template("VERIFACTU_ALTA"));
    EXPECT_TRUE(xml.startsWith(QLatin1String("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")));
    // The counts hang together: of three records one is marked as the first and the other two
    // carry a reference to the record before them, 1 + 2 = 3.
    EXPECT_EQ(xml.count(QLatin1String("<sum1:RegistroAlta>")), 3);
    EXPECT_EQ(xml.count(QLatin1String("<sum1:DetalleDesglose>")), 5);
    EXPECT_EQ(xml.count(QLatin1String("<sum1:PrimerRegistro>S</sum1:PrimerRegistro>")), 1);
    EXPECT_EQ(xml.count(QLatin1String("<sum1:RegistroAnterior>")), 2);
    EXPECT_EQ(xml.count(QLatin1String("<sum1:Destinatarios>")), 2);
    EXPECT_TRUE(xml.contains(QLatin1String("<sum1:ImporteTotal>2140.60</sum1:ImporteTotal>")));
    // In element text the angle brackets and the ampersand are escaped, but double quotes stay as
    // they are.
    EXPECT_TRUE(
        xml.contains(QLatin1String("Servicio de mantenimiento &lt;anual&gt; &amp; \"urgente\"")));
    // The output is indented by two spaces a level, so four spaces put the record two levels below
    // the root.
    EXPECT_TRUE(xml.contains(QLatin1String("\r\n    <sum1:RegistroAlta>\r\n")));
    // The counts above cannot see elements in the wrong order or of the wrong type; the schema
    // check can.
    EXPECT_TRUE(ValidXml(xml, QStringLiteral("verifactu/SuministroLR.xsd")));
}

// The invoice leaves the template unsigned (its schema check, once signed, is in
// templatesign_test.cpp).
TEST_F(XmlTemplateTest, TicketBaiInvoiceFromTheStoredTemplate) {
    const QString xml = Export(Template("TBAI_ALTA"));
    EXPECT_EQ(xml.count(QLatin1String("<DetalleIVA>")), 3);
    // The pattern runs up to the next tag, so a time with anything after its seconds would not
    // match.
    EXPECT_TRUE(xml.contains(QLatin1String("<HoraExpedicionFactura>10:15:00<")));
    EXPECT_FALSE(xml.contains(QLatin1String("Signature")));
}

TEST_F(XmlTemplateTest, DirectivesShapeTheDocument) {
    // With TEXTO = 'dato' the first condition holds, so a stays and its ELSE partner b goes; the
    // second fails, so c goes and d stays. In e only the attribute with a null value is left out,
    // f has nothing but a null and goes as a whole, and g is repeated for the rows 1, 2 and 3 of
    // L.
    const QString xml = Export(QStringLiteral(
        "<r _QEL.SQL=\"L=select 1 as N from RDB$DATABASE union all select 2 from RDB$DATABASE "
        "union all select 3 from RDB$DATABASE\">"
        "<a _QEL.IF=\"SYS$TEXTO = 'dato'\">si</a><b _QEL.ELSE=\"S\">no</b>"
        "<c _QEL.IF=\"SYS$TEXTO = 'otro'\">si</c><d _QEL.ELSE=\"S\">no</d>"
        "<e x=\"{$SYS$NULO}\" y=\"{$SYS$TEXTO}\">{$SYS$TEXTO}</e>"
        "<f>{$SYS$NULO}</f>"
        "<g _QEL.FOR=\"L\" n=\"{$L$N}\"><h>{$L$N}</h></g>"
        "<i>{$SYS$TEXTO|CDATA}</i>"
        "</r>"));
    // The exact comparison also fixes the layout: CRLF line ends, children on lines of their own,
    // text kept on the line of its element, and no directive attribute left in the result.
    EXPECT_EQ(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                   "<r>\r\n"
                   "  <a>si</a>\r\n"
                   "  <d>no</d>\r\n"
                   "  <e y=\"dato\">dato</e>\r\n"
                   "  <g n=\"1\">\r\n    <h>1</h>\r\n  </g>\r\n"
                   "  <g n=\"2\">\r\n    <h>2</h>\r\n  </g>\r\n"
                   "  <g n=\"3\">\r\n    <h>3</h>\r\n  </g>\r\n"
                   "  <i><![CDATA[dato]]></i>\r\n"
                   "</r>\r\n")
        << xml.toStdString();
}

// The export keeps the templates it used last parsed: the message must still follow the text
// it is given and the directive marks of the engine, whichever it exported before.
TEST_F(XmlTemplateTest, AKeptTemplateFollowsItsTextAndItsMarks) {
    const QString head = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
    // Every call makes a new parser, so whatever is reused between two calls has to live outside
    // the parser object. StartDef is the prefix that marks an attribute as a directive.
    auto exportWith = [&](const QString& schema, const QString& startDef) {
        TQelDBXmlParser parser(sys.get(), sys.get());
        parser.StartDef = startDef;
        parser.SetEsquema(schema);
        parser.Exportar();
        return parser.GetDatos();
    };
    // Two elements carry a condition under different prefixes. The one matching StartDef is obeyed
    // and removed; the other is an ordinary attribute and is written out as it stands.
    const QString ifDato =
        QStringLiteral("<r><a _X.IF=\"SYS$TEXTO = 'dato'\">{$SYS$TEXTO}</a>"
                       "<b _QEL.IF=\"SYS$TEXTO = 'dato'\" v=\"{$SYS$ID_ENVIO}\"/>"
                       "</r>");
    // Only the second condition is followed by a v attribute, so only that one changes. Both words
    // have four letters, which leaves the two templates equal in length and different in content
    // alone. The copy is needed because replace works in place.
    const QString ifOtro =
        QString(ifDato).replace(QLatin1String("'dato'\" v"), QLatin1String("'otro'\" v"));
    const QString qel = QStringLiteral("_QEL.");
    const QString both =
        head + QStringLiteral("<r>\r\n  <a _X.IF=\"SYS$TEXTO = 'dato'\">dato</a>\r\n"
                              "  <b v=\"1\"/>\r\n</r>\r\n");
    // With 'otro' the condition on b is false, so b goes, while the condition on a is still only
    // text.
    const QString onlyA = head + QStringLiteral("<r>\r\n  <a _X.IF=\"SYS$TEXTO = 'dato'\">dato</a>"
                                                "\r\n</r>\r\n");
    // Under the other prefix the roles swap: a loses its condition, and b keeps its own as text
    // but still has its v filled in.
    const QString xMarks =
        head + QStringLiteral("<r>\r\n  <a>dato</a>\r\n  <b _QEL.IF=\"SYS$TEXTO = 'dato'\" "
                              "v=\"1\"/>\r\n</r>\r\n");
    // The second round starts after twelve other templates have gone through, so the first ones
    // are met again both while they may still be kept and after they may have been dropped.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(exportWith(ifDato, qel), both);
        EXPECT_EQ(exportWith(ifOtro, qel), onlyA);
        // This is the same text as the runs around it with another prefix. If a kept template were
        // found by its text alone, this run would give the result of the previous one.
        EXPECT_EQ(exportWith(ifDato, QStringLiteral("_X.")), xMarks);
        EXPECT_EQ(exportWith(ifDato, qel), both);
        // More templates than are kept, then the first ones again.
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(exportWith(QStringLiteral("<n%1>{$SYS$TEXTO}</n%1>").arg(i), qel),
                      head + QStringLiteral("<n%1>dato</n%1>\r\n").arg(i));
    }
}

TEST_F(XmlTemplateTest, EmbeddedFragmentsKeepTheirBytes) {
    // A signed document: reformatting it would break its signature.
    const QString signedDoc = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<T:TicketBai xmlns:T=\"urn:t\"><A>1</A>\n"
        "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignatureValue>"
        "YWJj\nZGVm</ds:SignatureValue></ds:Signature></T:TicketBai>");
    Exec({"create table T_DOC (DOC blob sub_type text)"});
    auto ins = Sql(QStringLiteral("insert into T_DOC values (:DOC)"));
    ins->ParamByName(QStringLiteral("DOC")).SetAsString(signedDoc);
    ins->ExecQuery();
    TQelDBXmlParser parser(sys.get(), nullptr);
    parser.SetEsquema(QStringLiteral("<Env _QEL.SQL=\"D=select DOC from T_DOC\"><Body>"
                                     "<Doc>{$D$DOC|XML}</Doc></Body></Env>"));
    parser.Exportar();
    // The declaration up to the first line feed must go, since it is not allowed inside another
    // element. The rest has to appear unchanged and directly between the Doc tags, with no
    // indentation added.
    EXPECT_TRUE(parser.GetDatos().contains(QStringLiteral("<Doc>") +
                                           signedDoc.mid(signedDoc.indexOf(u'\n') + 1) +
                                           QStringLiteral("</Doc>")))
        << parser.GetDatos().toStdString();
}

// A sheet reads its stored records through UT_TEXTO_UTF8 (a binary blob of their UTF-8
// bytes): the message holds those bytes, through a connection whose code page lacks some of the
// characters (which, read as text, the engine refuses to convert), and what the text form of the
// same documents gives wherever it can give anything: a byte-order mark, a declaration or white
// space before the element, bytes that are no UTF-8. A record longer than one cast is read in
// pieces.
TEST_F(XmlTemplateTest, StoredDocumentsGoInAsTheirUtf8Bytes) {
    // Each round adds 17 bytes and a counter: 4000 × 17 plus 14890 digits plus the two tags make
    // 82897 bytes, far more than one Firebird varchar can hold.
    QByteArray largo = "<a>";
    // Characters of one to four bytes and a counter of growing length let a piece end at different
    // points of a character, and the counter makes a lost or repeated piece visible.
    for (int i = 0; i < 4000; ++i)
        largo += "\xc5\x81\xc3\xb3"
                 "d\xc5\xba \xe4\xb8\x81 \xf0\x9f\x98\x80 " +
                 QByteArray::number(i);
    largo += "</a>";
    // The rows show that a declaration takes with it the white space around the element, even a
    // no-break space at the end, while without a declaration leading white space stays. Some
    // literals are split because a hexadecimal escape takes in every hexadecimal digit after it:
    // written in one piece, the d after \xb3 would become part of the escape.
    const struct {
        QByteArray doc;
        bool codePage;       // the connection's code page (WIN1252) holds every character
        QByteArray binary;   // as a binary blob (the text's bytes when empty)
        QByteArray expected; // the fragment as it goes in, when not the document
    } cases[] = {
        {"<a>Compa\xc3\xb1\xc3\xad"
         "a \xe2\x82\xac</a>",
         true,
         {},
         {}},
        {"<a>\xc5\x81\xc3\xb3"
         "d\xc5\xba \xe4\xb8\x81 \xf0\x9f\x98\x80</a>",
         false,
         {},
         {}},
        {"\xef\xbb\xbf<a>\xc3\xb1</a>", true, {}, "<a>\xc3\xb1</a>"},
        {"<?xml version=\"1.0\"?>\r\n<a>\xc3\xb1</a> ", true, {}, "<a>\xc3\xb1</a>"},
        // A stored record: a declaration, the element, a line break.
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a>\xc5\x81 \xf0\x9f\x98\x80</a>\r\n",
         false,
         {},
         "<a>\xc5\x81 \xf0\x9f\x98\x80</a>"},
        {"<?xml version=\"1.0\"?><a>x</a>", true, {}, "<a>x</a>"},
        {"<?xml version=\"1.0\"?>\n\r\n<a>\xc3\xb1</a>\t \r\n", true, {}, "<a>\xc3\xb1</a>"},
        {"<?xml version=\"1.0\"?>\r\n<a>x</a>\xc2\xa0", true, {}, "<a>x</a>"},
        {"<?xml version=\"1.0\"?>\r\ntexto <b>x</b> y", true, {}, "texto <b>x</b> y"},
        {{}, false, "<?xml version=\"1.0\"?>\r\n<a>\xff</a>\r\n", "<a>\xef\xbf\xbd</a>"},
        {" \n<a>x</a>", true, {}, " \n<a>x</a>"},
        {"texto <b>\xc3\xb1</b>", true, {}, {}},
        {largo, false, {}, {}},
        {{}, false, "<a>\xff\xc3</a>", {}},
        {{}, false, "<a>\xed\xa0\x80 \xc0\xaf \xf4\x90\x80\x80</a>", {}},
    };
    // DOC is UTF8 whatever the connection uses, so it can hold characters that WIN1252 lacks. BIN
    // takes bytes that are not valid UTF-8, which a text column of that character set would
    // refuse.
    Exec({"create table T_UTF (N integer, DOC blob sub_type text character set UTF8, "
          "BIN blob sub_type binary)"});
    int n = 0;
    // All rows are stored before the connection is changed, because the later one could not carry
    // every document as text.
    for (const auto& c : cases) {
        auto ins = Sql(QStringLiteral("insert into T_UTF values (:N, :DOC, :BIN)"));
        // Rows are numbered from 1 in the order of the cases, and the second loop counts the same
        // way to find its row.
        ins->ParamByName(QStringLiteral("N")).SetAsInteger(++n);
        if (c.binary.isEmpty())
            ins->ParamByName(QStringLiteral("DOC")).SetAsString(QString::fromUtf8(c.doc));
        else
            ins->ParamByName(QStringLiteral("BIN")).SetAsBytes(c.binary);
        ins->ExecQuery();
    }
    // The order matters: the query is released before its transaction, and the transaction before
    // its database.
    sys.reset();
    // Without the commit the new connection would not see the table or its rows.
    tr->Commit();
    tr.reset();
    db->Close();
    db.reset();
    Connect("WIN1252");
    // The template uses no SYS$ field, but the parser is still built on a row, and the earlier
    // query went with the old connection.
    sys = Sql(QStringLiteral("select 1 as UNO from RDB$DATABASE"));
    // The result is taken as UTF-8 bytes so that the comparison is made on bytes, not on converted
    // text.
    const auto exportar = [&](const QString& select) {
        TQelDBXmlParser parser(sys.get(), nullptr);
        parser.SetEsquema(QStringLiteral("<r _QEL.SQL=\"D=") + select +
                          QStringLiteral("\">{$D$DOC|XML}</r>"));
        parser.Exportar();
        return parser.DatosUtf8();
    };
    n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n + 1);
        const QString where = QStringLiteral(" from T_UTF where N = ") + QString::number(++n);
        // Bytes that are no UTF-8 go in as the text form reads them (each fault replaced).
        const QByteArray fragment = !c.expected.isEmpty() ? c.expected
                                    : !c.binary.isEmpty() ? QString::fromUtf8(c.binary).toUtf8()
                                                          : c.doc;
        // The only child of r is inline content, so the fragment stands between the tags without a
        // line break or indentation.
        const QByteArray expected =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r>" + fragment + "</r>\r\n";
        // BIN is already a binary blob, the form that UT_TEXTO_UTF8 gives for a text column, so it
        // is read directly.
        const QString utf8 = c.binary.isEmpty() ? QStringLiteral("select UT_TEXTO_UTF8(DOC) as DOC")
                                                : QStringLiteral("select BIN as DOC");
        EXPECT_EQ(exportar(utf8 + where), expected);
        // The plain text column has to agree with the binary form where the code page suffices and
        // must fail where it does not, rather than send a message with altered characters. Rows
        // stored in BIN have a null DOC, so neither check applies to them.
        if (c.codePage) {
            EXPECT_EQ(exportar(QStringLiteral("select DOC") + where), expected);
        } else if (c.binary.isEmpty()) {
            EXPECT_FALSE(
                ErrorOf([&] { exportar(QStringLiteral("select DOC") + where); }).isEmpty());
        }
    }
}

// A value formatted as XML is checked before it goes into the message verbatim: a broken
// fragment is refused with the parser's complaint; a prefix that the message declares further
// up is not the fragment's concern.
TEST_F(XmlTemplateTest, EmbeddedFragmentsAreCheckedBeforeTheyGoIn) {
    Exec({"create table T_FRAG (N integer, DOC blob sub_type text)"});
    // Accepted cases must come before refused ones: the loop that builds the combined message
    // stops at the first refusal and takes the rows up to there as accepted. Here rows 1 to 3 are
    // accepted and rows 4 to 7 refused. The fragment that closes and reopens qel-fragment has to
    // be refused even though its tags would balance inside an element of that name.
    const struct {
        const char* doc;
        const char* error; // empty: accepted
    } cases[] = {
        {"<p:a>1</p:a>", ""},
        {"<?xml version=\"1.0\"?>\n<a>&amp;&#233;<![CDATA[<x>]]></a>", ""},
        {"texto y <b>nodos</b> mezclados", ""},
        {"<a></b>", "Error XML: Opening and ending tag mismatch: a line 1 and b"},
        {"<a>&foo;</a>", "Error XML: Entity 'foo' not defined"},
        {"<a/></qel-fragment><qel-fragment>",
         "Error XML: Extra content at the end of the document"},
        {"<a", "Error XML: "},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        auto ins = Sql(QStringLiteral("insert into T_FRAG values (:N, :DOC)"));
        ins->ParamByName(QStringLiteral("N")).SetAsInteger(++n);
        ins->ParamByName(QStringLiteral("DOC")).SetAsString(QString::fromUtf8(c.doc));
        ins->ExecQuery();
        const QString schema = QStringLiteral("<r _QEL.SQL=\"D=select DOC from T_FRAG where N = ") +
                               QString::number(n) + QStringLiteral("\">{$D$DOC|XML}</r>");
        // The error quotes at most the start of the template. This one has 67 characters, so it is
        // cut at 60 and the dots are part of the expected text.
        const QString prefix = QStringLiteral("Error en el formato \"") +
                               TruncateStr(schema, 60, QStringLiteral("...")) +
                               QStringLiteral("\": ");
        // An empty error text marks an accepted case, whose document must come out unchanged apart
        // from its declaration line.
        if (*c.error == 0) {
            const QString body = QString::fromUtf8(c.doc);
            EXPECT_EQ(Export(schema),
                      QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r>") +
                          (body.startsWith(QLatin1String("<?xml"))
                               ? body.mid(body.indexOf(u'\n') + 1)
                               : body) +
                          QStringLiteral("</r>\r\n"));
        } else {
            const QString error = ErrorOf([&] { Export(schema); });
            // Only the beginning is compared, because the XML library may add more after its first
            // complaint; for the unfinished tag just the common start is fixed.
            EXPECT_TRUE(error.startsWith(prefix + QString::fromUtf8(c.error)))
                << error.toStdString();
        }
    }
    // One message checks its fragments one after another (a sheet's thousand records): each is
    // judged on its own, whatever came before it.
    QString accepted;
    // Ends up as the number of the last accepted row, since rows count from 1.
    int nAccepted = 0;
    for (const auto& c : cases) {
        if (*c.error != 0)
            break;
        const QString body = QString::fromUtf8(c.doc);
        accepted +=
            QStringLiteral("\r\n  <d>") +
            (body.startsWith(QLatin1String("<?xml")) ? body.mid(body.indexOf(u'\n') + 1) : body) +
            QStringLiteral("</d>");
        ++nAccepted;
    }
    // Selects the accepted rows and one more, in row order, so a refused fragment is met after
    // good ones. Passing 1 adds nothing new, because row 1 is already in the range.
    const auto all = [&](int last) {
        return QStringLiteral(
                   "<r _QEL.SQL=\"D=select DOC from T_FRAG where N between 1 and %1 or N = %2 "
                   "order by N\"><d _QEL.FOR=\"D\">{$D$DOC|XML}</d></r>")
            .arg(nAccepted)
            .arg(last);
    };
    EXPECT_EQ(Export(all(1)), QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r>") +
                                  accepted + QStringLiteral("\r\n</r>\r\n"));
    // Index i belongs to row i + 1: the first refused case has index 3 and is row 4.
    for (int i = nAccepted; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].doc);
        const QString error = ErrorOf([&] { Export(all(i + 1)); });
        // The quote, colon and space end the quoted template, so the match shows that the
        // complaint follows it directly and concerns the refused fragment, not an earlier one.
        EXPECT_TRUE(error.contains(QStringLiteral("\": ") + QString::fromUtf8(cases[i].error)))
            << error.toStdString();
    }
}

TEST_F(XmlTemplateTest, FailuresOfExportAreWrappedWithTheTemplate) {
    // The message names the whole template, then the failing node, then the reason, and ends with
    // the label given in the directive. Here the node is the root, so the same text appears twice.
    EXPECT_EQ(
        ErrorOf([&] { Export(QStringLiteral("<r _QEL.OBLIGATORIO=\"NIF\">{$SYS$NULO}</r>")); }),
        "Error en el formato \"<r _QEL.OBLIGATORIO=\"NIF\">{$SYS$NULO}</r>\": <r "
        "_QEL.OBLIGATORIO=\"NIF\">{$SYS$NULO}</r>: Nodo obligatorio pero el campo está "
        "vacío [NIF].");
    // A loop over a name that no _QEL.SQL has declared is an error, not a loop without rows.
    EXPECT_EQ(ErrorOf([&] { Export(QStringLiteral("<r _QEL.FOR=\"X\"/>")); }),
              "Error en el formato \"<r _QEL.FOR=\"X\"/>\": <r _QEL.FOR=\"X\"/>: No se encuentra "
              "el SQL \"X\"");
    EXPECT_TRUE(ErrorOf([&] {
                    Export(QStringLiteral("<r>"));
                }).startsWith(QLatin1String("Error en el formato \"<r>\": Error XML")));
    // An empty template gives an empty message without an error. So does a template whose root
    // holds only a null: the root is left out, and the declaration is not written on its own.
    EXPECT_EQ(Export(QString()), "");
    EXPECT_EQ(Export(QStringLiteral("<r>{$SYS$NULO}</r>")), "");
}

TEST_F(XmlTemplateTest, ARejectedRunRollsBackWhatTheEngineWrote) {
    Exec({"create table T_MARCA (X integer)"});
    // Makes the table permanent and leaves no transaction open, so that the parser has to start
    // one and is then responsible for ending it.
    tr->Commit();
    {
        TQelDBXmlParser parser(sys.get(), nullptr); // starts the transaction itself
        // The root runs the insert and its child fails because a required value is null, so the
        // run has written something by the time it is rejected.
        parser.SetEsquema(
            QStringLiteral("<r _QEL.SQL=\"INS=insert into T_MARCA values (1)\" _QEL.EJEC=\"INS\">"
                           "<x _QEL.OBLIGATORIO=\"\">{$SYS$NULO}</x></r>"));
        EXPECT_FALSE(ErrorOf([&] { parser.Exportar(); }).isEmpty());
    }
    // The parser must have closed the transaction it started; otherwise the count below could be
    // reading inside it.
    EXPECT_FALSE(tr->Active());
    tr->StartTransaction();
    EXPECT_EQ(Scalar(QStringLiteral("select count(*) from T_MARCA")), "0");
    tr->Commit();
    {
        TQelDBXmlParser parser(sys.get(), nullptr);
        parser.SetEsquema(QStringLiteral(
            "<r _QEL.SQL=\"INS=insert into T_MARCA values (1)\" _QEL.EJEC=\"INS\">x</r>"));
        // The test never commits this insert itself, so finding one row in the next transaction
        // shows that a successful run commits.
        parser.Exportar();
    }
    tr->StartTransaction();
    EXPECT_EQ(Scalar(QStringLiteral("select count(*) from T_MARCA")), "1");
}

TEST_F(XmlTemplateTest, ARepliesStatesGoBackIntoTheDatabase) {
    // The reply covers two invoices: one accepted without error fields, one rejected with a code
    // and a description. The third invoice of the table is not mentioned and must stay as it was.
    const QString reply = QStringLiteral(
        "<env:Envelope xmlns:env=\"urn:env\"><env:Body>"
        "<r:RespuestaRegFactuSistemaFacturacion xmlns:r=\"urn:r\" xmlns:i=\"urn:i\">"
        "<r:RespuestaLinea><r:IDFactura><i:NumSerieFactura>A-0001</i:NumSerieFactura>"
        "</r:IDFactura><r:EstadoRegistro>Correcto</r:EstadoRegistro></r:RespuestaLinea>"
        "<r:RespuestaLinea><r:IDFactura><i:NumSerieFactura>A-0002</i:NumSerieFactura>"
        "</r:IDFactura><r:EstadoRegistro>Incorrecto</r:EstadoRegistro>"
        "<r:CodigoErrorRegistro>1105</r:CodigoErrorRegistro>"
        "<r:DescripcionErrorRegistro>NIF no identificado</r:DescripcionErrorRegistro>"
        "</r:RespuestaLinea></r:RespuestaRegFactuSistemaFacturacion></env:Body></env:Envelope>");
    // The stored template matches the reply's answer element; the envelope is peeled here.
    const int start = reply.indexOf(QLatin1String("<r:Respuesta"));
    // The answer element declares both of its prefixes itself, so it can be parsed after being cut
    // from the envelope.
    const QString body = reply.mid(start, reply.indexOf(QLatin1String("</env:Body>")) - start);
    TQelDBXmlParser parser(sys.get(), nullptr);
    parser.SetEsquema(Template("VERIFACTU_RESP"));
    parser.SetDatos(body);
    EXPECT_TRUE(parser.Importar());
    // The text passed in has no declaration, so this one was added by the parser.
    EXPECT_TRUE(parser.GetDatos().startsWith(QLatin1String("<?xml version=\"1.0\"")));
    // In SQL a null makes the whole concatenation null and list skips nulls, so without coalesce
    // the untouched invoice would vanish from the result instead of showing dashes. The inner
    // order by fixes the order of the list.
    EXPECT_EQ(Scalar(QStringLiteral("select list(NUM_SERIE || ':' || coalesce(ESTADO, '-') || ':' "
                                    "|| coalesce(COD_ERROR, '-') || ':' || coalesce(DESC_ERROR, "
                                    "'-'), '|') from (select * from WS_EJ_FACTURA order by ID)")),
              "A-0001:Correcto:-:-|A-0002:Incorrecto:1105:NIF no identificado|A-0003:-:-:-");
}

TEST_F(XmlTemplateTest, HostileOrBrokenRepliesAreClearErrors) {
    const QString schema = QStringLiteral("<r>{$X}</r>");
    // Any DOCTYPE is refused with the same message, whether its entity points to a file or is
    // built from another one; here b would grow to four copies of a, 16 characters. For the broken
    // replies only the start of the message is fixed.
    struct Case {
        const char* data;
        const char* start;
    } cases[] = {
        {"<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>&e;</r>",
         "Error XML: no se admiten documentos con declaración DOCTYPE."},
        {"<!DOCTYPE r [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><r>&b;</r>",
         "Error XML: no se admiten documentos con declaración DOCTYPE."},
        {"<r><a></r>", "Error XML"},
        {"no es xml", "Error XML"},
    };
    for (const Case& c : cases) {
        TQelDBXmlParser parser(sys.get(), nullptr);
        parser.SetEsquema(schema);
        parser.SetDatos(QString::fromUtf8(c.data));
        EXPECT_TRUE(ErrorOf([&] { parser.Importar(); }).startsWith(QString::fromUtf8(c.start)))
            << c.data;
    }
    // With neither a template nor data set, importing reports false and does not throw.
    TQelDBXmlParser parser(sys.get(), nullptr);
    EXPECT_FALSE(parser.Importar());
}

TEST_F(XmlTemplateTest, JsonMessagesAreWrittenOnOneLine) {
    TQelDBJsonParser parser(sys.get(), nullptr);
    // The object with _QEL.FOR stands once in the array and yields one element per row. The format
    // after the bar fixes two decimals, so 121 is written as \"121.00\".
    parser.SetEsquema(QStringLiteral(
        "{ \"_QEL.SQL\" : \"L=select ID, NUM_SERIE, IMPORTE_TOTAL from WS_EJ_FACTURA order by "
        "ID\", \"texto\" : \"{$SYS$TEXTO}\", \"nulo\" : \"{$SYS$NULO}\", \"real\" : 1.5,"
        " \"vacio\" : \" \", \"lista\" : [{ \"_QEL.FOR\" : \"L\", \"n\" : \"{$L$NUM_SERIE}\", "
        "\"t\" : \"{$L$IMPORTE_TOTAL|FF:0.00}\" }], \"sin\" : {} }"));
    parser.Exportar();
    // A null field is written as null without quotes, the blank string becomes an empty one, and
    // the literal 1.5 stays a number. Objects left without members are kept.
    EXPECT_EQ(parser.GetDatos(),
              "{ \"texto\" : \"dato\", \"nulo\" : null, \"real\" : 1.5, \"vacio\" : \"\", "
              "\"lista\" : [{ \"n\" : \"A-0001\", \"t\" : \"2140.60\" }, { \"n\" : \"A-0002\", "
              "\"t\" : \"121.00\" }, { \"n\" : \"A-0003\", \"t\" : \"12.10\" }], \"sin\" : {} }");
    // The same parser takes a second template. The directive names members separated by a bar, and
    // b is one of them with a null value.
    parser.SetEsquema(
        QStringLiteral("{ \"_QEL.OBLIGATORIO\" : \"a|b\", \"b\" : \"{$SYS$NULO}\" }"));
    // Unlike the XML form, the message starts with the failing value and does not quote the
    // template.
    EXPECT_EQ(ErrorOf([&] { parser.Exportar(); }),
              "\"{$SYS$NULO}\": Elemento obligatorio pero el campo está vacío.");
}

TEST_F(XmlTemplateTest, JsonRepliesAreReadWithTheirNumbersIntact) {
    Exec({"create table T_R (N varchar(20), F double precision, B char(1))"});
    TQelDBJsonParser parser(sys.get(), nullptr);
    // The directive stands as a string inside the array, next to the object that describes an
    // item, and the insert runs once for each item of the reply.
    parser.SetEsquema(QStringLiteral(
        "{ \"_QEL.SQL\" : \"I=insert into T_R values (:N, :F, :B)\", \"datos\" : ["
        "\"_QEL.EJEC=I\", { \"n\" : \"{$N}\", \"f\" : \"{$F|FF}\", \"b\" : \"{$B}\" }] }"));
    // The reply mixes a fraction, a whole number and both boolean values; the booleans are stored
    // as S and N in the one-character column.
    parser.SetDatos(QStringLiteral("{ \"datos\" : [ { \"n\" : \"x\", \"f\" : 1.5, \"b\" : true },"
                                   " { \"n\" : \"y\", \"f\" : 2, \"b\" : false } ] }"));
    EXPECT_TRUE(parser.Importar());
    // 1.5 must not come back as 15 whatever the process's decimal separator.
    EXPECT_EQ(Scalar(QStringLiteral("select list(N || '=' || cast(F as numeric(9,2)) || B, ';') "
                                    "from (select * from T_R order by N)")),
              "x=1.50S;y=2.00N");
    // The brackets balance, so the text is well formed and can only be refused for its 2000 levels
    // of nesting.
    parser.SetDatos(QString(2000, u'[') + QString(2000, u']'));
    EXPECT_TRUE(ErrorOf([&] { parser.Importar(); }).startsWith(QLatin1String("Error JSON")));
    // A reply cut off in the middle must give an error as well, not a partial import.
    parser.SetDatos(QStringLiteral("{ \"datos\" : "));
    EXPECT_TRUE(ErrorOf([&] { parser.Importar(); }).startsWith(QLatin1String("Error JSON")));
}

} // namespace
