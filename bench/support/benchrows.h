// The 10-column table of the dataset benchmarks (integer, texts, NUMERIC, BIGINT, DOUBLE, DATE,
// TIMESTAMP, SMALLINT): row i of any table made here holds the same values.
#pragma once

#include "benchdb.h"

#include <QString>

// Creates `table` in `bench` and fills it with `rows` rows, each statement committed.
inline void MakeRowsTable(BenchDatabase& bench, const QString& table, int rows) {
    const char* const create =
        "create table %1 (ID integer not null primary key, NAME varchar(40), "
        "CODE char(10), AMOUNT numeric(15,2), QTY bigint, PRICE double precision, DDAY date, "
        "TS timestamp, NOTE varchar(80), FLAG smallint)";
    const char* const fill =
        "execute block as declare i integer = 0; begin\n"
        "  while (i < %2) do begin\n"
        "    insert into %1 values (:i, 'nombre de la fila ' || :i, 'C' || mod(:i, "
        "1000), :i * 1.25, :i * 1000, :i / 7.0, dateadd(mod(:i, 3000) day to date "
        "'2020-01-01'), dateadd(:i second to timestamp '2024-01-01 00:00:00'), 'nota ñ ' || "
        ":i, mod(:i, 2));\n"
        "    i = i + 1;\n"
        "  end\n"
        "end";
    bench.Run(QString::fromLatin1(create).arg(table).toUtf8().constData());
    bench.Run(QString::fromUtf8(fill).arg(table).arg(rows).toUtf8().constData());
}

// Every column of `table`, in the order they were made, by ID.
inline QString RowsSelect(const QString& table) {
    return QStringLiteral("select ID, NAME, CODE, AMOUNT, QTY, PRICE, DDAY, TS, NOTE, FLAG from ") +
           table + QStringLiteral(" order by ID");
}
