/*
 * Turns what a user types into the form a field stores, and carries field settings from one field
 * to another. String and memo fields convert in SetAsString through ConvertTyped, while integer
 * and date fields convert in SetTextValue through HoursMinutes or CompletarFecha and then hand the
 * result to the platform class. The CopiarPropiedades methods copy in layers, from the settings of
 * a plain field down to the properties and events of the framework class. TQelOjear keeps a cached
 * description query beside a validity flag, and each change to the lookup definition made through
 * its setters or its SQL list has to reset both. QelFieldClass decides which of these classes
 * serves a column type.
 */
#include "datasets/qelibfields.h"

#include "base/qelutils.h"
#include "base/qelutilsbase.h"
#include "datasets/qeldatasource.h"
#include "datasets/qelibdataset.h"
#include "datasets/qelmemorytable.h"
#include "fbaccess/ibcustomdataset.h"
#include "platform/db/datasource.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

#include <QMetaProperty>

namespace {

// Upper-cases the letters a to z only (what a code or a yes/no flag folds).
QString UpperAZ(const QString& s) {
    QString out = s;
    // The lower-case letters lie 32 above the capitals in ASCII, so 'b' (98) becomes 'B' (66).
    // Accented letters and ñ pass through unchanged.
    for (QChar& c : out)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 32);
    return out;
}

// A code: trailing control characters and blanks dropped, then upper-cased; a text of blanks only
// is upper-cased as typed.
QString CodeText(const QString& value) {
    qsizetype end = value.size();
    // Codes below 33 are the blank and the control characters. Only the end is cut: " ab1 " gives
    // " AB1" with its leading blank.
    while (end > 0 && value[end - 1].unicode() < 33)
        --end;
    return end == 0 ? UpperAZ(value) : UpperAZ(value.left(end));
}

// "S" for the yes texts, "N" for anything else. The accented "sí" counts as yes in any case.
QString SiNoText(const QString& value) {
    QString up = UpperAZ(value);
    // UpperAZ leaves both forms of the accented i alone, so they are folded here; "sí" is "Sí"
    // after the first step and "SI" after this one.
    up.replace(QChar(0x00ED), u'I').replace(QChar(0x00CD), u'I');
    return up == QLatin1String("S") || up == QLatin1String("SI") || up == QLatin1String("1")
               ? QStringLiteral("S")
               : QStringLiteral("N");
}

// The text a string or memo field stores for `value` (see the field classes' comments).
QString ConvertTyped(const QString& value, bool codigo, bool trimCode, bool siNo, bool esCif,
                     bool corregirCif) {
    // The steps run in a fixed order and the later ones start again from `value`, not from
    // `result`. With several flags set the last one that applies wins: the yes/no text replaces
    // the code, and the tax identifier replaces both.
    QString result = value;
    if (codigo)
        result = trimCode ? CodeText(value) : UpperAZ(value);
    if (siNo)
        result = SiNoText(value);
    // An empty text skips the check, so the identifier can be left blank. A text that fails is
    // still accepted when `corregirCif` is set and ValidarNIF proposed a correction; otherwise the
    // exception stops the caller before it stores anything.
    if (esCif && !value.isEmpty()) {
        QString nif = value;
        QString corrected;
        if (ValidarNIF(nif, corrected))
            result = corrected;
        else if (corregirCif && !corrected.isEmpty())
            result = corrected;
        else
            throw Exception(QStringLiteral("El CIF/NIF introducido no es correcto."));
    }
    return result;
}

// Minutes of "h:mm" / "hHmm"; the text unchanged when it is no such input.
QString HoursMinutes(const QString& text) {
    const QString up = text.toUpper();
    // The search runs on the upper-cased text so that 'h' and 'H' both match. The colon is looked
    // for only when there is no H.
    qsizetype p = up.indexOf(u'H');
    if (p < 0)
        p = up.indexOf(u':');
    if (p < 0)
        return text;
    const QString hours = text.left(p);
    QString minutes = text.mid(p + 1, 255);
    // Hours alone are enough: "2h" counts as 2 hours and 0 minutes and gives "120".
    if (minutes.isEmpty())
        minutes = QStringLiteral("0");
    qint64 h = 0;
    qint64 m = 0;
    // When either part is not a number the typed text goes back as it is, which leaves the
    // decision about it to the platform field's own conversion.
    if (!TryStrToInt64(hours, h) || !TryStrToInt64(minutes, m))
        return text;
    // "1:30" gives 1 * 60 + 30 = "90". Minutes are not limited to 59, so "1:75" gives "135".
    return QString::number(h * 60 + m);
}

// The separators that HoursMinutes understands; the two must agree, or a user could not type a
// form that the conversion accepts.
bool HourMinuteChar(QChar ch) {
    return ch == u':' || ch == u'H' || ch == u'h';
}

// The platform properties every framework class copies from any field.
void CopyCommon(TField* target, const TField* source) {
    target->SetAlignment(source->Alignment());
    target->SetCustomConstraint(source->CustomConstraint());
    target->SetConstraintErrorMessage(source->ConstraintErrorMessage());
    target->SetDefaultExpression(source->DefaultExpression());
    target->SetDisplayLabel(source->DisplayLabel());
    target->SetDisplayWidth(source->DisplayWidth());
    target->SetFieldKind(source->FieldKind());
    target->SetFieldName(source->FieldName());
    target->SetImportedConstraint(source->ImportedConstraint());
    target->SetLookupDataSet(source->LookupDataSet());
    target->SetLookupKeyFields(source->LookupKeyFields());
    target->SetLookupResultField(source->LookupResultField());
    target->SetKeyFields(source->KeyFields());
    target->SetLookupCache(source->LookupCache());
    target->SetOrigin(source->Origin());
    target->SetProviderFlags(source->ProviderFlags());
    target->SetReadOnly(source->ReadOnly());
    target->SetRequired(source->Required());
    target->SetVisible(source->Visible());
    // SetSize is called only for a real difference, so fields of equal size go through without it.
    if (source->Size() != target->Size())
        target->SetSize(source->Size());
}

// Every property that class `meta` itself declares, from `source` (of the same class).
void CopyOwnProperties(QObject* target, const QObject* source, const QMetaObject& meta) {
    // Starting at propertyOffset leaves out inherited properties, which CopyCommon and the casts
    // in the callers deal with. Properties are written in the order of their Q_PROPERTY lines, and
    // that matters: writing OjearTabla, OjearSQL or OjearDescCampo can clear a description cache
    // written earlier.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        // Reading goes through the declared getter, so reading OjearDescSql may make the source
        // field work out its description query first.
        const QMetaProperty p = meta.property(i);
        if (p.isWritable())
            p.write(target, p.read(source));
    }
}

// Copies the formats and the limits, but only when both fields are TIntegerField or derive from
// it; for other pairs it does nothing.
void CopyNumeric(TField* target, const TField* source) {
    auto* t = qobject_cast<TIntegerField*>(target);
    auto* s = qobject_cast<const TIntegerField*>(source);
    if (!t || !s)
        return;
    t->SetDisplayFormat(s->DisplayFormat());
    t->SetEditFormat(s->EditFormat());
    t->SetMaxValue(s->MaxValue());
    t->SetMinValue(s->MinValue());
}

} // namespace

// ---- CompletarFecha ---------------------------------------------------------------------------

QString CompletarFecha(const QString& text) {
    // The working date fills in the parts the user left out. An unset or unreadable FECHA_TRABAJO
    // falls back to today.
    TDateTime working = 0;
    const QString var = GetVar(QStringLiteral("FECHA_TRABAJO"));
    if (var.isEmpty() || !TryStrToDate(var, working))
        working = Date();
    const QStringList parts = FormatDateTime(QStringLiteral("dd/mm/yyyy"), working).split(u'/');
    const QString day = parts.value(0);
    const QString month = parts.value(1);
    const QString year = parts.value(2);
    // A text that already has a slash counts as a full date and is returned untouched, even if it
    // is incomplete.
    if (text.contains(u'/'))
        return text;
    // Two-digit years turn at 80, by text comparison: "79" becomes 2079 and "80" becomes 1980.
    const auto century = [](const QString& yy) {
        return yy < QLatin1String("80") ? QStringLiteral("20") : QStringLiteral("19");
    };
    // The length alone selects the pattern. The examples below take 15/02/2024 as the working
    // date.
    switch (text.size()) {
    case 1: {
        const QChar c = text[0].toUpper();
        if (c == u'T')
            return day + u'/' + month + u'/' + year;
        // M stands for the last day of the working month: the first of the month, plus one month,
        // minus one day. From 01/02/2024 that is 01/03/2024 less a day, so 29/02/2024, which needs
        // no table of month lengths.
        if (c == u'M') {
            int y = 0, m = 0, d = 0;
            DecodeDate(working, y, m, d);
            return FormatDateTime(QStringLiteral("dd/mm/yyyy"),
                                  IncMonth(EncodeDate(y, m, 1), 1) - 1);
        }
        if (c == u'A')
            return QStringLiteral("31/12/") + year;
        // N gives the current date with its time, read from the clock and not from the working
        // date.
        if (c == u'N')
            return DateTimeToStr(Now());
        // A single digit is a day: "5" gives "5/02/2024". Any other single character gives an
        // empty text.
        if (c.isDigit())
            return text + u'/' + month + u'/' + year;
        return QString();
    }
    case 2: {
        // Only the digits are kept, so "15" gives "15/02/2024" and "5-" gives "5/02/2024". Without
        // a digit the working day is used.
        QString digits;
        for (QChar c : text)
            if (c.isDigit())
                digits += c;
        return (digits.isEmpty() ? day : digits) + u'/' + month + u'/' + year;
    }
    // An odd length means a one-digit day: "704" gives "7/04/2024", while the four characters
    // "0704" give "07/04/2024".
    case 3:
        return text.left(1) + u'/' + text.mid(1, 2) + u'/' + year;
    case 4:
        return text.left(2) + u'/' + text.mid(2, 2) + u'/' + year;
    // Five and six characters add a two-digit year: "70485" gives "7/04/1985" and "070424" gives
    // "07/04/2024".
    case 5:
        return text.left(1) + u'/' + text.mid(1, 2) + u'/' + century(text.mid(3, 2)) +
               text.mid(3, 2);
    case 6:
        return text.left(2) + u'/' + text.mid(2, 2) + u'/' + century(text.mid(4, 2)) +
               text.mid(4, 2);
    case 8:
        return text.left(2) + u'/' + text.mid(2, 2) + u'/' + text.mid(4, 4);
    // Lengths without a pattern, among them the empty text and seven characters, are returned as
    // typed.
    default:
        return text;
    }
}

// ---- TQelOjear --------------------------------------------------------------------------------

TQelOjear::TQelOjear() {
    // The callbacks react to edits made directly on the lists, so code that changes them without
    // going through a setter still updates the validity flag.
    DescSql.OnChange = [this](TObject*) { DescSqlChange(); };
    OjearSQL.OnChange = [this](TObject*) { OjearSQLChange(); };
}

void TQelOjear::SetOjearTabla(const QString& value) {
    if (value == OjearTabla)
        return;
    OjearTabla = value;
    // The cached description belongs to the old table. The flag is reset explicitly after the
    // clearing, so the outcome does not depend on the list's own notification.
    DescSql.Clear();
    SetDescSqlValida(false);
}

void TQelOjear::SetOjearDescCampo(const QString& value) {
    if (value != OjearDescCampo) {
        OjearDescCampo = value;
        DescSql.Clear();
    }
    // This runs for an unchanged column too: setting the same non-empty column again keeps the
    // cached text but marks it for another look.
    SetDescSqlValida(value.isEmpty());
}

void TQelOjear::SetDescSqlValida(bool value) {
    // Without a description column there is nothing to work out: the empty cache stays valid.
    if (value || !OjearDescCampo.isEmpty())
        DescSqlValida = value;
}

void TQelOjear::SetOjearDescSql(const QString& text) {
    // Passing the new text through a list gives both sides the same line-break form. An equal text
    // is not assigned, so the flag stays as it was.
    TStringList incoming;
    incoming.SetText(text);
    if (incoming.Text() != DescSql.Text())
        DescSql.SetText(text);
}

void TQelOjear::DescSqlChange() {
    SetDescSqlValida(!DescSql.Text().isEmpty());
}

void TQelOjear::OjearSQLChange() {
    DescSql.Clear();
    SetDescSqlValida(false);
}

const TStringList& TQelOjear::GetOjearDescSql(TField* field) {
    // The field owns this object: the lookup module works the cache out through it.
    if (field)
        ::GetOjearDescSql(field);
    return DescSql;
}

// ---- TQelLookupObjects ------------------------------------------------------------------------

TQelIBQuery* TQelLookupObjects::QueryOjear() {
    // The pointer also becomes null when the query is deleted elsewhere, in which case the next
    // call makes a new one. The cast back is sound because this method is the only place that
    // fills `query_`; the four methods below work alike.
    if (!query_)
        query_ = new TQelIBQuery(field_);
    return static_cast<TQelIBQuery*>(query_.data());
}

TQelIBTable* TQelLookupObjects::TablaOjear() {
    if (!table_)
        table_ = new TQelIBTable(field_);
    return static_cast<TQelIBTable*>(table_.data());
}

TQelDataSource* TQelLookupObjects::DataSourceOjear() {
    if (!dataSource_)
        dataSource_ = new TQelDataSource(field_);
    return static_cast<TQelDataSource*>(dataSource_.data());
}

TQelMemoryTable* TQelLookupObjects::TablaOpciones() {
    if (!tablaOpciones_)
        tablaOpciones_ = new TQelMemoryTable(field_);
    return static_cast<TQelMemoryTable*>(tablaOpciones_.data());
}

TIBSQL* TQelLookupObjects::QueryDesc() {
    if (!queryDesc_)
        queryDesc_ = new TIBSQL(field_);
    return static_cast<TIBSQL*>(queryDesc_.data());
}

// ---- TQelIBStringField ------------------------------------------------------------------------

TQelIBStringField::TQelIBStringField(QObject* owner) : TIBStringField(owner) {}

TQelIBStringField::~TQelIBStringField() = default;

QString TQelIBStringField::AsString() const {
    const QString value = TIBStringField::AsString();
    if (value.isEmpty() || !EsContrasena)
        return value;
    // A password field returns its plain text when it has no TIBCustomDataSet or when the
    // connection's user is SYSDBA. Otherwise a four-character value reads as "****", so code that
    // needs the stored text cannot rely on AsString.
    const auto* ds = qobject_cast<const TIBCustomDataSet*>(DataSet());
    if (!ds)
        return value;
    if (ds->Database() &&
        ds->Database()->Params().Values(QStringLiteral("user_name")) == QLatin1String("SYSDBA"))
        return value;
    return QString(value.size(), u'*');
}

void TQelIBStringField::SetAsString(const QString& value) {
    // The conversion comes first, so an identifier that is refused throws before the field
    // changes. The empty test looks at the typed value: an empty yes/no field becomes null if
    // EmptyStrIsNull is set, and "N" if it is not.
    const QString result = ConvertTyped(value, Codigo, true, SiNo, EsCif, CorregirCif);
    if (value.isEmpty() && EmptyStrIsNull())
        Clear();
    else
        TIBStringField::SetAsString(result);
}

void TQelIBStringField::CopiarPropiedades(const TField* source) {
    if (!source)
        return;
    CopyCommon(this, source);
    // Each cast copies what that level of the class tree adds, so a plain string field can be a
    // source too and simply supplies less.
    if (const auto* s = qobject_cast<const TStringField*>(source)) {
        SetEditMask(s->EditMask());
        SetFixedChar(s->FixedChar());
        SetTransliterate(s->Transliterate());
    }
    if (const auto* s = qobject_cast<const TIBStringField*>(source))
        SetEmptyStrIsNull(s->EmptyStrIsNull());
    if (const auto* s = qobject_cast<const TQelIBStringField*>(source)) {
        CopyOwnProperties(this, s, staticMetaObject);
        // The events are no properties, so CopyOwnProperties does not see them and they are copied
        // by hand.
        OnSeleccion = s->OnSeleccion;
        OnSeleccionOk = s->OnSeleccionOk;
        OnFicha = s->OnFicha;
        MetodoBusqueda = s->MetodoBusqueda;
    }
    // Writing the properties may have filled the cache with the source's description query. It is
    // dropped so that this field works out its own.
    ojear_.DescSql.Clear();
    ojear_.SetDescSqlValida(false);
}

// ---- TQelIBMemoField --------------------------------------------------------------------------

TQelIBMemoField::TQelIBMemoField(QObject* owner) : TIBMemoField(owner) {}

TQelIBMemoField::~TQelIBMemoField() = default;

void TQelIBMemoField::SetAsString(const QString& value) {
    // Unlike the string field, a memo marked as a code keeps its trailing blanks and line breaks;
    // only the letters are folded.
    const QString result = ConvertTyped(value, Codigo, false, SiNo, EsCif, CorregirCif);
    if (value.isEmpty() && EmptyStrIsNull())
        Clear();
    else
        TIBMemoField::SetAsString(result);
}

void TQelIBMemoField::CopiarPropiedades(const TField* source) {
    if (!source)
        return;
    CopyCommon(this, source);
    if (const auto* s = qobject_cast<const TMemoField*>(source))
        SetTransliterate(s->Transliterate());
    if (const auto* s = qobject_cast<const TIBMemoField*>(source))
        SetEmptyStrIsNull(s->EmptyStrIsNull());
    if (const auto* s = qobject_cast<const TQelIBMemoField*>(source)) {
        CopyOwnProperties(this, s, staticMetaObject);
        OnSeleccion = s->OnSeleccion;
        OnSeleccionOk = s->OnSeleccionOk;
        OnFicha = s->OnFicha;
        MetodoBusqueda = s->MetodoBusqueda;
    }
    ojear_.DescSql.Clear();
    ojear_.SetDescSqlValida(false);
}

// ---- integer fields ---------------------------------------------------------------------------

TQelIntegerField::TQelIntegerField(QObject* owner) : TIntegerField(owner) {}

TQelIntegerField::~TQelIntegerField() = default;

bool TQelIntegerField::IsValidChar(QChar ch) const {
    return TIntegerField::IsValidChar(ch) || HourMinuteChar(ch);
}

void TQelIntegerField::SetTextValue(const QString& text) {
    // Plain numbers have no separator and pass through HoursMinutes unchanged, so the same path
    // serves "90" and "1:30".
    TIntegerField::SetAsString(HoursMinutes(text));
}

void TQelIntegerField::CopiarPropiedades(const TField* source) {
    if (!source)
        return;
    CopyCommon(this, source);
    CopyNumeric(this, source);
    if (const auto* s = qobject_cast<const TQelIntegerField*>(source)) {
        CopyOwnProperties(this, s, staticMetaObject);
        OnSeleccion = s->OnSeleccion;
        // CopyOwnProperties writes OjearDescSql before OjearDescCampo, and a changed column clears
        // the cached text, so the text is put back here. It is read straight from the source's
        // cache, without working it out again.
        ojear_.SetOjearDescSql(s->Ojear().DescSql.Text());
        // The column is already equal by now, so this keeps the text but marks it as not valid
        // unless the column is empty.
        ojear_.SetOjearDescCampo(s->OjearDescCampo());
        ojear_.OjearDescAnchura = s->OjearDescAnchura();
    }
}

TQelLargeintField::TQelLargeintField(QObject* owner) : TLargeintField(owner) {}

TQelLargeintField::~TQelLargeintField() = default;

bool TQelLargeintField::IsValidChar(QChar ch) const {
    return TLargeintField::IsValidChar(ch) || HourMinuteChar(ch);
}

void TQelLargeintField::SetTextValue(const QString& text) {
    TLargeintField::SetAsString(HoursMinutes(text));
}

void TQelLargeintField::CopiarPropiedades(const TField* source) {
    if (!source)
        return;
    CopyCommon(this, source);
    CopyNumeric(this, source);
    if (const auto* s = qobject_cast<const TQelLargeintField*>(source)) {
        CopyOwnProperties(this, s, staticMetaObject);
        OnSeleccion = s->OnSeleccion;
        ojear_.SetOjearDescSql(s->Ojear().DescSql.Text());
        ojear_.SetOjearDescCampo(s->OjearDescCampo());
        ojear_.OjearDescAnchura = s->OjearDescAnchura();
    }
}

TQelSmallIntField::TQelSmallIntField(QObject* owner) : TQelIntegerField(owner) {
    SetDataType(ftSmallint);
    // The limits of a signed 16-bit number, so the integer field's range check applies to the
    // smaller column type.
    SetMinValue(-32768);
    SetMaxValue(32767);
}

// ---- TQelFloatField ---------------------------------------------------------------------------

TQelFloatField::TQelFloatField(QObject* owner) : TFloatField(owner) {}

void TQelFloatField::SetTextValue(const QString& text) {
    TFloatField::SetAsString(text);
}

// ---- date fields ------------------------------------------------------------------------------

TQelDateTimeField::TQelDateTimeField(QObject* owner) : TDateTimeField(owner) {}

void TQelDateTimeField::GetTextValue(QString& text, bool displayText) const {
    TDateTimeField::GetTextValue(text, displayText);
    // The match is exact and covers one- and two-digit days and months with short or long years. A
    // zero date followed by a time is not in the list and stays visible.
    static const QStringList zeros = {QStringLiteral("00/00/00"),  QStringLiteral("0/00/00"),
                                      QStringLiteral("0/0/00"),    QStringLiteral("00/00/0000"),
                                      QStringLiteral("0/00/0000"), QStringLiteral("0/0/0000")};
    if (zeros.contains(text))
        text.clear();
}

void TQelDateTimeField::SetTextValue(const QString& text) {
    // The first comma, or the first hyphen if there is no comma, parts the date from the time.
    // With 15/02/2024 as the working date, "15,10:30" becomes "15/02/2024 10:30"; only the date
    // part is completed.
    qsizetype p = text.indexOf(u',');
    if (p < 0)
        p = text.indexOf(u'-');
    const QString result =
        p >= 0 ? CompletarFecha(text.left(p)) + u' ' + text.mid(p + 1, 255) : CompletarFecha(text);
    TDateTimeField::SetAsString(result);
}

void TQelDateTimeField::CopiarPropiedades(const TField* source) {
    if (!source)
        return;
    CopyCommon(this, source);
    if (const auto* s = qobject_cast<const TDateTimeField*>(source)) {
        SetDisplayFormat(s->DisplayFormat());
        SetEditMask(s->EditMask());
    }
    if (const auto* s = qobject_cast<const TQelDateTimeField*>(source))
        CopyOwnProperties(this, s, staticMetaObject);
}

TQelDateField::TQelDateField(QObject* owner) : TQelDateTimeField(owner) {
    SetDataType(ftDate);
}

// ---- the class table --------------------------------------------------------------------------

TFieldClass QelFieldClass(TFieldType type) {
    switch (type) {
    case ftString:
        return FieldClassOf<TQelIBStringField>();
    case ftSmallint:
        return FieldClassOf<TQelSmallIntField>();
    case ftInteger:
        return FieldClassOf<TQelIntegerField>();
    case ftFloat:
        return FieldClassOf<TQelFloatField>();
    case ftBCD:
        return FieldClassOf<TIBBCDField>();
    case ftDate:
        return FieldClassOf<TQelDateField>();
    case ftDateTime:
    case ftTimeStamp:
        // The two types share a branch but not a class: time stamps get the plain platform field,
        // so they neither complete typed dates nor blank the zero date.
        return type == ftDateTime ? FieldClassOf<TQelDateTimeField>()
                                  : FieldClassOf<TDateTimeField>();
    case ftMemo:
    case ftOraClob:
        return FieldClassOf<TQelIBMemoField>();
    case ftLargeint:
        return FieldClassOf<TQelLargeintField>();
    case ftFixedWideChar:
        // An empty class value, unlike the default branch, which passes on the platform's choice.
        return {};
    default:
        return DefaultFieldClass(type);
    }
}
