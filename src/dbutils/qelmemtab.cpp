/*
 * Turns text into a variant of the type a field or parameter declares, then stores it there. The
 * typed SetParamFromString overloads share StringToFieldValue, and the QObject one forwards fields
 * to the TField overload. Conversion comes before storing, so a text that cannot be converted
 * leaves the target unchanged.
 */
#include "dbutils/qelmemtab.h"

#include "platform/db/fields.h"
#include "platform/db/params.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"
#include "startup/qeldateutils.h"

void StringToFieldValue(const QString& text, TFieldType dataType, Variant& value)
{
    switch (dataType) {
    case ftString: case ftBytes: case ftVarBytes: case ftBlob: case ftMemo: case ftGraphic:
    case ftFmtMemo: case ftFixedChar: case ftWideString:
        value = Variant(text);
        return;
    // Booleans are read as integers, so the text must be a number.
    case ftSmallint: case ftInteger: case ftWord: case ftBoolean:
        value = Variant(StrToInt(text));
        return;
    case ftFloat: case ftCurrency: case ftBCD: {
        // Works on a copy. With a decimal comma, "12.5" becomes "12,5" before StrToFloat reads it.
        QString s = text;
        const int dot = s.indexOf(u'.');
        if (dot >= 0)
            s[dot] = FormatSettings().DecimalSeparator;
        value = Variant(StrToFloat(s));
        return;
    }
    case ftDate: case ftTime: case ftDateTime:
        value = Variant::FromDate(ParseFechaHora(text));
        return;
    default:
        throw Exception(QStringLiteral("No se puede convertir el tipo ft") + FieldTypeName(dataType));
    }
}

void SetParamFromString(TField* field, const QString& text)
{
    Variant value;
    StringToFieldValue(text, field->DataType(), value);
    field->SetValue(value);
}

void SetParamFromString(TParam* param, const QString& text)
{
    Variant value;
    StringToFieldValue(text, param->DataType(), value);
    param->SetValue(value);
}

void SetParamFromString(QObject* target, const QString& text)
{
    // The cast also gives null for a null target, which then raises with "nil" as its class.
    if (auto* field = qobject_cast<TField*>(target)) {
        SetParamFromString(field, text);
        return;
    }
    throw Exception(QStringLiteral("SetParamFromString: Objeto (%1) no soportado")
                        .arg(target ? QString::fromLatin1(target->metaObject()->className())
                                    : QStringLiteral("nil")));
}
