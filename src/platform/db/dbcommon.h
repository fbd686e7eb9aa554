#pragma once
// Types shared by the dataset model (dataset, fields, params, data sources): the database error,
// field types in their classic order, dataset states and the events a dataset sends to its data
// sources and links.

#include "platform/rtl/exceptions.h"

#include <QString>

class QObject;

QEL_DECLARE_EXCEPTION(EDatabaseError, Exception)

// Raises EDatabaseError. With a component that has a name the text is "<Name>: <message>".
[[noreturn]] void DatabaseError(const QString& message, const QObject* component = nullptr);

enum TFieldType {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftAutoInc,
    ftBlob,
    ftMemo,
    ftGraphic,
    ftFmtMemo,
    ftParadoxOle,
    ftDBaseOle,
    ftTypedBinary,
    ftCursor,
    ftFixedChar,
    ftWideString,
    ftLargeint,
    ftADT,
    ftArray,
    ftReference,
    ftDataSet,
    ftOraBlob,
    ftOraClob,
    ftVariant,
    ftInterface,
    ftIDispatch,
    ftGuid,
    ftTimeStamp,
    ftFMTBcd,
    ftFixedWideChar,
    ftWideMemo,
    ftOraTimeStamp,
    ftOraInterval,
    ftLongWord,
    ftShortint,
    ftByte,
    ftExtended,
    ftConnection,
    ftParams,
    ftStream,
    ftTimeStampOffset,
    ftObject,
    ftSingle,
};
constexpr int FieldTypeCount = ftSingle + 1;

// The classic display name of a field type ("String", "Integer", "DateTime", ...); "Unknown" for
// a value outside the enumeration.
QString FieldTypeName(TFieldType type);
// The identifier of a field type as the enumeration spells it ("ftString", "ftLargeint", ...), as
// trace lines and messages name it; "ftUnknown" for a value outside the enumeration.
QString FieldTypeEnumName(TFieldType type);

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

enum TDataSetState {
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert,
    dsSetKey,
    dsCalcFields,
    dsFilter,
    dsNewValue,
    dsOldValue,
    dsCurValue,
    dsBlockRead,
    dsInternalCalc,
    dsOpening,
};

// What a dataset tells its data sources (and they their links).
enum TDataEvent {
    deFieldChange,     // one field of the current record changed
    deRecordChange,    // the current record changed as a whole (edit began, ...)
    deDataSetChange,   // the rows in view changed (open, first, post, refresh, ...)
    deDataSetScroll,   // the cursor moved by a distance
    deLayoutChange,    // fields were added, removed or reordered
    deUpdateRecord,    // controls are asked to write their pending edits into the fields
    deUpdateState,     // the dataset's state changed
    deCheckBrowseMode, // the dataset is about to leave the record
    deFocusControl,    // a field asks its control for the focus
};

enum TDataAction { daFail, daAbort, daRetry };

enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = unsigned;

enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };
