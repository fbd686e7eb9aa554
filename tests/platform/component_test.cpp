/*
 * Tests the component helpers on plain QObject trees: naming and finding an owner's children,
 * reaching properties by name without regard to case, and creating objects from a registered class
 * name. Two small classes, one derived from the other, supply inherited, own and read-only
 * properties. The generated moc source is included at the end because those classes are declared
 * here and not in a header. The class registry outlives a test, so the test that adds names to it
 * also takes them out.
 */
#include "platform/rtl/component.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class TBaseOption : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Titulo MEMBER titulo_)
    Q_PROPERTY(int Orden MEMBER orden_)
public:
    explicit TBaseOption(QObject* owner = nullptr) : QObject(owner) {}

private:
    QString titulo_;
    int orden_ = 0;
};

class TFormChild : public TBaseOption {
    Q_OBJECT
    Q_PROPERTY(bool Activo MEMBER activo_)
    Q_PROPERTY(QString Solo READ Solo)
public:
    explicit TFormChild(QObject* owner = nullptr) : TBaseOption(owner) {}
    QString Solo() const { return QStringLiteral("fijo"); }

private:
    bool activo_ = false;
};

} // namespace

TEST(Component, OwnerNamesAndFind) {
    QObject owner;
    auto* edit = new QObject(&owner);
    SetComponentName(edit, "Edit");
    auto* internal = new QObject(&owner);
    // This child is named through Qt's setObjectName instead of SetComponentName, and both the
    // list and the search below leave it out.
    internal->setObjectName("qt_internal");
    auto* label = new QObject(&owner);
    SetComponentName(label, "Label1");

    EXPECT_EQ(Owner(edit), &owner);
    EXPECT_EQ(Owner(&owner), nullptr);
    EXPECT_EQ(ComponentName(label), "Label1");
    EXPECT_EQ(Components(&owner), (QList<QObject*>{edit, label}));
    EXPECT_EQ(FindComponent(&owner, "EDIT"), edit);
    EXPECT_EQ(FindComponent(&owner, "qt_internal"), nullptr);
    EXPECT_EQ(FindComponent(&owner, ""), nullptr);
    EXPECT_EQ(FindComponent(nullptr, "Edit"), nullptr);
    EXPECT_TRUE(Components(nullptr).isEmpty());
}

TEST(Component, NamedProperties) {
    TFormChild form;
    // Base class properties come first, so the list runs from QObject's objectName through
    // TBaseOption down to TFormChild.
    EXPECT_EQ(PropertyNames(&form),
              (QStringList{"objectName", "Titulo", "Orden", "Activo", "Solo"}));
    EXPECT_TRUE(IsPublishedProp(&form, "Activo"));
    EXPECT_TRUE(IsPublishedProp(&form, "activo"));
    EXPECT_FALSE(IsPublishedProp(&form, "Ausente"));

    EXPECT_TRUE(SetPropValue(&form, "titulo", QStringLiteral("Facturas")));
    EXPECT_TRUE(SetPropValue(&form, "Orden", QStringLiteral("7"))); // converted like QVariant does
    EXPECT_EQ(GetPropValue(&form, "Titulo"), QVariant(QStringLiteral("Facturas")));
    EXPECT_EQ(GetPropValue(&form, "ORDEN"), QVariant(7));
    EXPECT_EQ(GetPropValue(&form, "Solo"), QVariant(QStringLiteral("fijo")));
    // A name that does not exist is no error: reading gives an empty optional and writing gives
    // false. Assigning to an existing read-only property is what raises.
    EXPECT_EQ(GetPropValue(&form, "Ausente"), std::nullopt);
    EXPECT_FALSE(SetPropValue(&form, "Ausente", 1));

    try {
        SetPropValue(&form, "Solo", QStringLiteral("x"));
        FAIL() << "no exception";
    } catch (const EPropertyError& e) {
        EXPECT_EQ(e.Message(), "Cannot assign property Solo of TFormChild");
    }
}

TEST(Component, ClassNamesAndRegistry) {
    TFormChild form;
    EXPECT_STREQ(ClassNameOf(&form), "TFormChild");
    EXPECT_TRUE(InheritsFromClass(&form, "TBaseOption"));
    EXPECT_TRUE(InheritsFromClass(&form, "tformchild"));
    EXPECT_TRUE(InheritsFromClass(&form, "QObject"));
    EXPECT_FALSE(InheritsFromClass(&form, "TOtherForm"));

    RegisterClassOf<TFormChild>();
    QObject owner;
    QObject* made = CreateObjectByClassName("TFORMCHILD", &owner);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(ClassNameOf(made), "TFormChild");
    EXPECT_EQ(Owner(made), &owner);

    // A factory may be registered under a name that is not the class name of what it makes.
    RegisterClass("TAlias", [](QObject* o) -> QObject* { return new TBaseOption(o); });
    EXPECT_TRUE(FindClassFactory("talias"));
    UnregisterClass("TAlias");
    EXPECT_FALSE(FindClassFactory("TAlias"));
    try {
        CreateObjectByClassName("TAlias", &owner);
        FAIL() << "no exception";
    } catch (const EClassNotFound& e) {
        EXPECT_EQ(e.Message(), "Class TAlias not found");
    }
    // Takes out the registration made by RegisterClassOf above, so later tests in the process do
    // not find it.
    UnregisterClass("TFormChild");
}

#include "component_test.moc"
