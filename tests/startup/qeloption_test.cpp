/*
 * Saves and loads option objects through XML files in a temporary folder and checks text forms,
 * defaults, error messages, file handling and copying between objects. The option classes at the
 * top are walked through their Qt properties: a plain property becomes an attribute, a pointer to
 * another option class becomes a child element. A typical test builds a root with NewConfig, sets
 * members directly, saves, and reads the file back as bytes, through XmlDocument or into a second
 * root. The moc include at the end is needed because the Q_OBJECT classes are declared in this
 * source file.
 */
#include "startup/qeloption.h"

#include "platform/rtl/component.h"
#include "platform/xml/xmldoc.h"
#include "support/errorof.h"
#include "support/filebytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Option classes as the program declares them: properties in declaration order, nested
// sections as pointers to option classes.
class TTestServicio : public TQelOption {
    Q_OBJECT
    Q_PROPERTY(QString IP MEMBER ip)
    Q_PROPERTY(qint16 Puerto MEMBER puerto)

public:
    // Q_INVOKABLE lets the class be created through its meta-object (QMetaObject::newInstance),
    // which cannot reach an ordinary constructor.
    Q_INVOKABLE explicit TTestServicio(QObject* owner = nullptr) : TQelOption(owner) {}
    QString ip;
    // The 16-bit width matters to the conversion test: 70000 does not fit and stops the load
    // there.
    qint16 puerto = 0;
};

// Replaces TTestServicio in the tree of TTestOptApp. The members there keep the declared pointer
// type, so the tests reach Seguro by property name.
class TTestServicioPlus : public TTestServicio {
    Q_OBJECT
    Q_PROPERTY(bool Seguro MEMBER seguro)

public:
    Q_INVOKABLE explicit TTestServicioPlus(QObject* owner = nullptr) : TTestServicio(owner) {}
    bool seguro = false;
};

// Has one property of each kind that the round trip covers, plus two nested sections. The order of
// the Q_PROPERTY lines matters to the tests that fail half-way: Texto comes before Entero and
// before Contrasena, so it is already handled when one of those two throws.
class TTestOpt : public TQelOption {
    Q_OBJECT
public:
    enum TColor { clRojo, clVerde, clAzul };
    Q_ENUM(TColor)
    enum TOpcion { opA = 1, opB = 2, opC = 4 };
    Q_DECLARE_FLAGS(TOpciones, TOpcion)
    Q_FLAG(TOpciones)

private:
    Q_PROPERTY(QString Texto MEMBER texto)
    Q_PROPERTY(int Entero MEMBER entero)
    Q_PROPERTY(qint64 Grande MEMBER grande)
    Q_PROPERTY(double Real MEMBER real)
    Q_PROPERTY(bool Activo MEMBER activo)
    Q_PROPERTY(TColor Color MEMBER color)
    Q_PROPERTY(TTraceLevel Nivel MEMBER nivel)
    Q_PROPERTY(TOpciones Opciones READ Opciones WRITE SetOpciones) // moc: no MEMBER for flags
    Q_PROPERTY(QString Contrasena MEMBER contrasena)
    Q_PROPERTY(QString Temporal MEMBER temporal STORED false)
    Q_PROPERTY(TTestServicio* SERVICIO MEMBER servicio)
    Q_PROPERTY(TTestServicio* OTRO MEMBER otro)

public:
    Q_INVOKABLE explicit TTestOpt(QObject* owner = nullptr) : TQelOption(owner) {}
    TOpciones Opciones() const { return opciones; }
    void SetOpciones(TOpciones value) { opciones = value; }
    QString texto;
    int entero = 7; // a default that is not zero: defaults come from a fresh object
    qint64 grande = 0;
    double real = 0;
    bool activo = false;
    TColor color = clRojo;
    TTraceLevel nivel = tlIgnore;
    TOpciones opciones;
    QString contrasena;
    // STORED false on the property keeps this value out of the file, even with save-all on, and
    // out of the IsEmpty check.
    QString temporal;
    // Null only until the object is set up: the tests use servicio right after NewRoot or New, so
    // the sections exist by the time those return.
    TTestServicio* servicio = nullptr;
    TTestServicio* otro = nullptr;
};

// Puts its own subclass into the tree.
class TTestOptApp : public TTestOpt {
    Q_OBJECT
    Q_PROPERTY(QString Entorno MEMBER entorno)

public:
    Q_INVOKABLE explicit TTestOptApp(QObject* owner = nullptr) : TTestOpt(owner) {}
    // Compares meta-object addresses, so exactly the declared class TTestServicio is replaced and
    // any other class is handed back as it came. SERVICIO and OTRO are both declared with that
    // class, so both sections become TTestServicioPlus.
    const QMetaObject* GetPropClass(const QMetaObject* declared) const override {
        return declared == &TTestServicio::staticMetaObject ? &TTestServicioPlus::staticMetaObject
                                                            : declared;
    }
    QString entorno;
};

// A kind that option files cannot hold.
class TTestLista : public TQelOption {
    Q_OBJECT
    Q_PROPERTY(QString Nombre MEMBER nombre)
    Q_PROPERTY(QStringList Lista MEMBER lista)

public:
    Q_INVOKABLE explicit TTestLista(QObject* owner = nullptr) : TQelOption(owner) {}
    QString nombre;
    // The kind itself is refused, not the content: the test leaves this list empty and saving
    // still fails.
    QStringList lista;
};

// The same names as TTestServicio, one of another kind.
class TTestServicioTexto : public TQelOption {
    Q_OBJECT
    Q_PROPERTY(QString IP MEMBER ip)
    Q_PROPERTY(QString Puerto MEMBER puerto)

public:
    Q_INVOKABLE explicit TTestServicioTexto(QObject* owner = nullptr) : TQelOption(owner) {}
    QString ip;
    QString puerto;
};

// A save hook that fails on one value, half-way through writing the document.
class TTestFalla : public TTestOpt {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TTestFalla(QObject* owner = nullptr) : TTestOpt(owner) {}
    QString BeforeSaveProp(const QString& name, const QString& value) override {
        if (value == "boom")
            throw EQelOptionError("fallo al guardar " + name);
        return value;
    }
};

// The first argument names the root element of a new file, the second is the root name that
// SaveXML uses on request, and the last is an extension these roots accept besides .xml. No
// persisted class is given, and the properties of TTestOpt are then all eligible for saving.
TQelOptionPtr<TTestOpt> NewConfig() {
    return TQelOption::NewRoot<TTestOpt>("CONFIG", "PENDREL", nullptr, ".pdx");
}

class QelOption : public ::testing::Test {
protected:
    QString File(const QString& name) const { return dir.filePath(name); }
    // googletest builds a new fixture for each test, so each one starts with an empty folder,
    // which is removed with the fixture.
    QTemporaryDir dir;
};

} // namespace

TEST_F(QelOption, EveryPropertyKindSurvivesARoundTripInItsTextForm) {
    struct Case {
        const char* property;
        QVariant value;
        const char* text; // as the file holds it
    };
    // A real is written with a decimal comma, a boolean as Si or No, an enumeration by its name
    // and a flag set as names in brackets: opA | opC is 1 | 4 and gives [opA,opC].
    const Case cases[] = {
        {"Texto", QString::fromUtf8("Peña & <Hijos> \"1\""), "Peña & <Hijos> \"1\""},
        {"Entero", -5, "-5"},
        {"Grande", qint64(1234567890123), "1234567890123"},
        {"Real", 1.5, "1,5"},
        {"Activo", true, "Si"},
        {"Color", QVariant::fromValue(TTestOpt::clAzul), "clAzul"},
        {"Nivel", QVariant::fromValue(tlWarning), "tlWarning"},
        {"Opciones", QVariant::fromValue(TTestOpt::TOpciones(TTestOpt::opA | TTestOpt::opC)),
         "[opA,opC]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        const QString name = File(QString("rt_%1.xml").arg(c.property));
        auto saved = NewConfig();
        // setProperty returns false for an undeclared name or a value that does not convert, so a
        // mistake in the table stops here instead of showing up as a wrong attribute.
        ASSERT_TRUE(saved->setProperty(c.property, c.value));
        saved->SaveToFile(name);
        // Reading through the XML parser undoes the escaping of &, < and the quotes, so the Texto
        // case compares plain text.
        const XmlDocument doc = XmlDocument::FromFile(name);
        EXPECT_EQ(S(doc.Root().Attribute(c.property)), c.text);

        auto loaded = NewConfig();
        loaded->LoadFromFile(name);
        EXPECT_EQ(loaded->property(c.property), c.value);
    }

    // A nested section and a 16-bit integer.
    auto saved = NewConfig();
    saved->servicio->puerto = 3050;
    saved->servicio->ip = "127.0.0.1";
    saved->SaveToFile(File("nested.xml"));
    auto loaded = NewConfig();
    loaded->LoadFromFile(File("nested.xml"));
    EXPECT_EQ(loaded->servicio->puerto, 3050);
    EXPECT_EQ(S(loaded->servicio->ip), "127.0.0.1");
    EXPECT_EQ(loaded->servicio->Parent(), loaded.get());
}

TEST_F(QelOption, DefaultsAreLeftOutUnlessSaveAllIsSet) {
    auto opt = NewConfig();
    opt->temporal = "not stored";
    opt->SaveToFile(File("d.xml"));
    // Entero is 7 and still missing, because 7 is what a new TTestOpt holds. Sections are written
    // even when everything in them is at its default, hence the two bare elements.
    EXPECT_EQ(ReadAll(File("d.xml")), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                      "<CONFIG>\n  <SERVICIO/>\n  <OTRO/>\n</CONFIG>\n");

    // Save-all reaches into nested sections too: Puerto appears in SERVICIO with its default 0.
    opt->SetSaveAll(true);
    opt->SaveToFile(File("all.xml"));
    const XmlDocument doc = XmlDocument::FromFile(File("all.xml"));
    EXPECT_EQ(S(doc.Root().Attribute("Entero")), "7");
    EXPECT_EQ(S(doc.Root().Attribute("Activo")), "No");
    EXPECT_EQ(S(doc.Root().Attribute("Color")), "clRojo");
    EXPECT_EQ(S(doc.Root().Attribute("Nivel")), "tlIgnore");
    EXPECT_FALSE(doc.Root().HasAttribute("Temporal"));
    EXPECT_EQ(S(doc.Root().FindChild("SERVICIO").Attribute("Puerto")), "0");
}

TEST_F(QelOption, BooleansReadTrueOnlyFromTheirFirstLetter) {
    // An empty text counts as false here, whereas an empty integer is a conversion error.
    const struct {
        const char* text;
        bool expected;
    } cases[] = {{"Si", true},  {"S", true},  {"true", true}, {"1", true},     {"Yes", true},
                 {"No", false}, {"0", false}, {"", false},    {"false", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The root is called X and not CONFIG: loading does not insist on the root name.
        WriteAll(File("b.xml"), QByteArray("<X Activo=\"") + c.text + "\"/>");
        auto opt = NewConfig();
        // Starting from the opposite value forces the load to write the property. Otherwise the
        // false cases would pass even if Activo were not read.
        opt->activo = !c.expected;
        opt->LoadFromFile(File("b.xml"));
        EXPECT_EQ(opt->activo, c.expected);
    }
}

TEST_F(QelOption, UnknownNodesAndChildElementsSurviveLoadAndSave) {
    // Texto and Real come as child elements instead of attributes, and Ajeno, Otro and EXTRA match
    // no property of the option classes.
    WriteAll(File("u.xml"), "<?xml version=\"1.0\"?>\n<RAIZ Ajeno=\"1\" Entero=\"9\">\n"
                            "  <Texto>viejo</Texto>\n  <Real>2,5</Real>\n"
                            "  <SERVICIO Puerto=\"1\" Otro=\"x\"/>\n  <EXTRA a=\"b\"/>\n"
                            "</RAIZ>\n");
    // The first pass reads viejo and writes nuevo; the second must read nuevo back from the same
    // element, and its save must not add a second copy of anything.
    for (int cycle = 0; cycle < 2; ++cycle) {
        auto opt = NewConfig();
        opt->LoadFromFile(File("u.xml"));
        EXPECT_EQ(S(opt->texto), cycle == 0 ? "viejo" : "nuevo");
        opt->texto = "nuevo";
        opt->SaveToFile(File("u.xml"));
    }
    auto opt = NewConfig();
    opt->LoadFromFile(File("u.xml"));
    EXPECT_EQ(opt->real, 2.5);
    opt->entero = 7; // back to its default: the attribute goes
    opt->real = 0;   // back to its default: the element stays with its old text
    opt->SaveToFile(File("u.xml"));
    // Saving updates the document already in the file instead of writing a new one. The root
    // therefore stays RAIZ, Texto stays an element, and the one thing added is the OTRO section
    // that the file did not have.
    EXPECT_EQ(ReadAll(File("u.xml")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RAIZ Ajeno=\"1\">\n"
              "  <Texto>nuevo</Texto>\n  <Real>2,5</Real>\n"
              "  <SERVICIO Puerto=\"1\" Otro=\"x\"/>\n  <EXTRA a=\"b\"/>\n  <OTRO/>\n"
              "</RAIZ>\n");
}

TEST_F(QelOption, ValuesThatDoNotConvertStopTheLoadWithTheirText) {
    // The message gives the element, then the property: SERVICIO for a nested value, and the
    // file's own root name C at the top level. 70000 is refused because a qint16 ends at 32767,
    // and 1.5 because reals are read with a decimal comma.
    const struct {
        QByteArray xml;
        const char* message;
    } cases[] = {
        {"<C><SERVICIO Puerto=\"\"/></C>",
         "SERVICIO.Puerto: Error al convertir el valor \"\" a un tkInteger."},
        {"<C><SERVICIO Puerto=\"abc\"/></C>",
         "SERVICIO.Puerto: Error al convertir el valor \"abc\" a un tkInteger."},
        {"<C><SERVICIO Puerto=\"70000\"/></C>",
         "SERVICIO.Puerto: Error al convertir el valor \"70000\" a un tkInteger."},
        {"<C Color=\"clNegro\"/>", "C.Color: Error al convertir el valor \"clNegro\" a un "
                                   "tkEnumeration."},
        {"<C Grande=\"1x\"/>", "C.Grande: Error al convertir el valor \"1x\" a un tkInt64."},
        {"<C Real=\"1.5\"/>", "C.Real: Error al convertir el valor \"1.5\" a un tkFloat."},
    };
    for (const auto& c : cases) {
        WriteAll(File("e.xml"), c.xml);
        auto opt = NewConfig();
        EXPECT_EQ(ErrorOf([&] { opt->LoadFromFile(File("e.xml")); }), c.message);
    }
    // Properties read before the bad one keep their new values.
    WriteAll(File("e.xml"), "<C Texto=\"leido\" Entero=\"x\"/>");
    auto opt = NewConfig();
    EXPECT_THROW(opt->LoadFromFile(File("e.xml")), EConvertError);
    EXPECT_EQ(S(opt->texto), "leido");
}

TEST_F(QelOption, FileExtensionsAreCheckedAndLoadedFilesRecorded) {
    auto opt = NewConfig();
    const QString txt = File("o.txt");
    EXPECT_EQ(ErrorOf([&] { opt->LoadFromFile(txt); }),
              "La extensión del fichero de opciones " + txt + " está desconocida.");
    EXPECT_EQ(ErrorOf([&] { opt->SaveToFile(txt); }),
              "La extensión del fichero de opciones " + txt + " está desconocida.");
    opt->LoadFromFile(File("missing.XML")); // missing: no error, still recorded
    opt->LoadFromFile(File("o.PDX"));
    // Files are looked up by extension without regard to case: the one ending in .XML is found
    // under .xml and the one ending in .PDX under .pdx.
    EXPECT_EQ(opt->LoadedFiles().Count(), 2);
    EXPECT_EQ(S(opt->LoadedFiles().Values(".xml")), S(File("missing.XML")));
    EXPECT_EQ(S(opt->LoadedFiles().Values(".pdx")), S(File("o.PDX")));
    EXPECT_FALSE(QFile::exists(File("missing.XML")));
}

TEST_F(QelOption, AFailedSaveLeavesThePreviousFileAndNoLeftovers) {
    auto opt = TQelOption::NewRoot<TTestFalla>("CONFIG", "", nullptr, "");
    opt->texto = "uno";
    opt->SaveToFile(File("f.xml"));
    const QByteArray before = ReadAll(File("f.xml"));
    opt->texto = "dos";
    opt->contrasena = "boom"; // fails after Texto was written into the document
    EXPECT_EQ(ErrorOf([&] { opt->SaveToFile(File("f.xml")); }), "fallo al guardar Contrasena");
    EXPECT_EQ(ReadAll(File("f.xml")), before);
    // Hidden files are listed as well, so a temporary file left by the failed save would show up
    // whatever its name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"f.xml"});

    auto lista = TQelOption::NewRoot<TTestLista>("LISTA", "", nullptr, "");
    EXPECT_EQ(ErrorOf([&] { lista->SaveToFile(File("l.xml")); }),
              "Lista: Tipo del campo tkUnknown no soportado.");
    EXPECT_FALSE(QFile::exists(File("l.xml")));

    // New, unlike NewRoot, sets no root name, and a file that does not exist yet has no root
    // element to take one from.
    auto unnamed = TQelOption::New<TTestOpt>();
    EXPECT_EQ(ErrorOf([&] { unnamed->SaveToFile(File("new.xml")); }),
              QString::fromUtf8("No se puede guardar el fichero porque no se ha asignado "
                                "ningún nombre para la raíz del fichero xml."));
    EXPECT_FALSE(QFile::exists(File("new.xml")));
}

// The configuration keeps the database password: a saved options file is private to the user,
// also one that was open to others, and is replaced in one step (a new file renamed over it).
TEST_F(QelOption, SavedFilesArePrivateToTheUserAndReplacedInOneStep) {
    // Masks out the owner's bits; an empty result means that neither the group nor others can read
    // or write the file.
    const auto others = [](const QString& name) {
        return QFile::permissions(name) & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                           QFileDevice::ReadOther | QFileDevice::WriteOther);
    };
    // Returns 0 when stat fails, so the comparison further down relies on the file being there
    // both times.
    const auto inode = [](const QString& name) {
        struct stat st {};
        return ::stat(QFile::encodeName(name).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    auto opt = NewConfig();
    opt->contrasena = "secreta";
    opt->SaveToFile(File("nuevo.xml"));
    EXPECT_EQ(others(File("nuevo.xml")), QFileDevice::Permissions());

    const QString open = File("abierto.xml");
    {
        // The inner block closes the file, so its content is flushed before the permissions are
        // changed and the inode is taken.
        QFile f(open);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<CONFIG/>");
    }
    ASSERT_TRUE(QFile::setPermissions(open, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther));
    const ino_t before = inode(open);
    opt->SaveToFile(open);
    EXPECT_EQ(others(open), QFileDevice::Permissions());
    // Truncating and rewriting the file would have kept its inode.
    EXPECT_NE(inode(open), before);
    EXPECT_TRUE(ReadAll(open).contains("secreta"));
}

TEST_F(QelOption, ReleasingAModifiedRootSavesEveryLoadedFileAndSurvivesFailures) {
    auto opt = NewConfig();
    // The folder does not exist, so loading merely records the name and the save on release has
    // nowhere to write. As this file is recorded first, a written b.pdx shows that one failure
    // does not stop the rest.
    opt->LoadFromFile(File("no/such/folder/a.xml")); // its save will fail
    opt->LoadFromFile(File("b.pdx"));
    opt->texto = "guardado";
    opt->SetModified(true);
    opt.reset(); // Free(): must not throw
    EXPECT_EQ(S(XmlDocument::FromFile(File("b.pdx")).Root().Attribute("Texto")), "guardado");

    auto unmodified = NewConfig();
    unmodified->LoadFromFile(File("c.xml"));
    // Assigning a member directly does not mark the root as modified, so releasing it writes
    // nothing and c.xml is not created.
    unmodified->texto = "x";
    unmodified.reset();
    EXPECT_FALSE(QFile::exists(File("c.xml")));
}

TEST_F(QelOption, RootClassMustInheritThePersistedClass) {
    // The third argument is the class whose properties are persisted. It has to be a base of the
    // root class or that class itself, and TTestServicio is neither for TTestOpt.
    EXPECT_EQ(ErrorOf([] {
                  TQelOption::NewRoot<TTestOpt>("CONFIG", "APP", &TTestServicio::staticMetaObject,
                                                ".pdx");
              }),
              QString::fromUtf8("TQelOption.Create error de configuración: mi clase TTestOpt "
                                "no hereda de la clase TTestServicio"));
    // Only the persisted class's properties are written; useAppName writes them all.
    auto app =
        TQelOption::NewRoot<TTestOptApp>("CONFIG", "APP", &TTestOpt::staticMetaObject, ".pdx");
    // Entorno is declared in TTestOptApp, below the persisted class, so SaveToFile leaves it out
    // even though it differs from its default.
    app->entorno = "VIV240";
    app->texto = "t";
    app->SaveToFile(File("p.xml"));
    EXPECT_FALSE(XmlDocument::FromFile(File("p.xml")).Root().HasAttribute("Entorno"));
    EXPECT_TRUE(XmlDocument::FromFile(File("p.xml")).Root().HasAttribute("Texto"));
    // The flag changes the root element as well: it is named APP, from the second argument of
    // NewRoot, and not CONFIG.
    app->SaveXML(File("q.xml"), true);
    const XmlDocument q = XmlDocument::FromFile(File("q.xml"));
    EXPECT_EQ(S(q.Root().Name()), "APP");
    EXPECT_EQ(S(q.Root().Attribute("Entorno")), "VIV240");
}

TEST_F(QelOption, GetPropClassPutsSubclassesIntoTheTree) {
    auto app = TQelOption::NewRoot<TTestOptApp>("CONFIG", "", nullptr, "");
    // The member is declared as TTestServicio*, so the real class has to be asked from the
    // object's own meta-object.
    EXPECT_STREQ(app->servicio->metaObject()->className(), "TTestServicioPlus");
    EXPECT_EQ(app->otro->Parent(), app.get());
    app->servicio->setProperty("Seguro", true);
    app->SaveToFile(File("s.xml"));
    // Loading needs no root name, so New is enough. The section is again created as a
    // TTestServicioPlus; a plain TTestServicio would have no Seguro to read into.
    auto back = TQelOption::New<TTestOptApp>();
    back->LoadFromFile(File("s.xml"));
    EXPECT_EQ(back->servicio->property("Seguro"), QVariant(true));
}

TEST_F(QelOption, ClassesAreCreatedByRegisteredName) {
    RegisterClassOf<TTestOpt>();
    auto opt = NewConfig();
    const TQelOptionPtr<TQelOption> made = opt->CrearInstancia(&TTestOpt::staticMetaObject);
    ASSERT_TRUE(made);
    // An instance made by name comes with its nested sections in place, like one from New.
    EXPECT_NE(qobject_cast<TTestOpt*>(made.get())->servicio, nullptr);
    // The registration is global and would outlast this test, so it is taken back.
    UnregisterClass("TTestOpt");
}

TEST_F(QelOption, AssignCopiesValuesAndNestedSections) {
    auto source = TQelOption::New<TTestOptApp>();
    source->texto = "copia";
    source->color = TTestOpt::clVerde;
    source->nivel = tlError;
    source->servicio->puerto = 21;
    auto target = TQelOption::New<TTestOpt>();
    target->Assign(source.get()); // source is a subclass: the target's properties are walked
    EXPECT_EQ(S(target->texto), "copia");
    EXPECT_EQ(target->color, TTestOpt::clVerde);
    EXPECT_EQ(target->nivel, tlError);
    EXPECT_EQ(target->servicio->puerto, 21);

    auto wider = TQelOption::New<TTestOptApp>(); // the source's properties are walked
    // The section in wider is a TTestServicioPlus and the one in target a TTestServicio, so the
    // nested copy also runs from a base class to its subclass.
    wider->Assign(target.get());
    EXPECT_EQ(wider->servicio->puerto, 21);
    // The classes are unrelated, so the source's properties are walked: IP is the first of
    // TTestServicio and TTestOpt has none of that name. The temporary pointer lives until the
    // whole expression ends, which keeps the raw pointer valid during Assign.
    EXPECT_EQ(ErrorOf([&] { target->Assign(TQelOption::New<TTestServicio>().get()); }),
              "TQelOption.Assign(TTestOpt<-TTestServicio): No existe la propiedad \"IP\" en "
              "ambas clases.");
    // IP has the same type on both sides and passes; Puerto is a qint16 in the target and a
    // QString in the source.
    EXPECT_EQ(
        ErrorOf([&] { wider->servicio->Assign(TQelOption::New<TTestServicioTexto>().get()); }),
        "TQelOption.Assign(TTestServicioPlus<-TTestServicioTexto): Propiedad \"Puerto\" con "
        "tipo diferente en ambas clases.");
    auto other = TQelOption::New<TTestServicio>();
    EXPECT_EQ(ErrorOf([&] { other->Assign(target.get()); }),
              "TQelOption.Assign(TTestServicio<-TTestOpt): No existe la propiedad \"Texto\" en "
              "ambas clases.");
    // A section that is null on one side is reported as an error, neither skipped nor created.
    target->servicio = nullptr;
    EXPECT_EQ(ErrorOf([&] { target->Assign(source.get()); }),
              QString::fromUtf8("Error interno en TQelOption.Assign: no está asignada la "
                                "subclase de la propiedad SERVICIO en origen y/o destino."));
}

TEST_F(QelOption, IsEmptyLooksIntoNestedSectionsButNotExcludedOnes) {
    auto opt = NewConfig();
    // Empty means that the values equal their defaults, not that they are zero: Entero is 7 here.
    EXPECT_TRUE(opt->IsEmpty());
    opt->temporal = "not stored";
    EXPECT_TRUE(opt->IsEmpty());
    opt->servicio->ip = "1.2.3.4";
    EXPECT_FALSE(opt->IsEmpty());
    opt->servicio->SetExcluded(true);
    EXPECT_TRUE(opt->IsEmpty());

    // An excluded section is neither saved nor loaded.
    opt->SaveToFile(File("x.xml"));
    // An excluded section leaves no element at all, while one that merely holds defaults is still
    // written as a bare element.
    EXPECT_TRUE(XmlDocument::FromFile(File("x.xml")).Root().FindChild("SERVICIO").IsNull());
    WriteAll(File("y.xml"), "<C><SERVICIO IP=\"9.9.9.9\"/></C>");
    opt->LoadFromFile(File("y.xml"));
    EXPECT_EQ(S(opt->servicio->ip), "1.2.3.4");
}

TEST_F(QelOption, SecretValuesAreMaskedInTraceLines) {
    const QString traceFile = File("trace.log");
    InitTrace(tlAll, traceFile, ".old%", 0, false, false);
    auto opt = NewConfig();
    opt->contrasena = "abc";
    opt->texto = "visible";
    opt->SaveToFile(File("t.xml"));
    opt->LoadFromFile(File("t.xml"));
    // The trace settings are global. Switching them off ends the writing before the file is read
    // and keeps later tests from tracing into a removed folder.
    InitTrace(tlNone, ".", ".old%", 0, false, false);
    const QByteArray trace = ReadAll(traceFile);
    EXPECT_TRUE(trace.contains("poner atributo Contrasena con valor \"***\"..."));
    EXPECT_TRUE(trace.contains("poner atributo Texto con valor \"visible\"..."));
    // Covers the whole trace, so the lines from loading must not show the value either.
    EXPECT_FALSE(trace.contains("abc"));
    // Masking concerns the trace alone; the options file has to hold the real value, or it could
    // not be loaded again.
    EXPECT_EQ(S(XmlDocument::FromFile(File("t.xml")).Root().Attribute("Contrasena")), "abc");
}

#include "qeloption_test.moc"
