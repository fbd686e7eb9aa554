#pragma once
// Module qellookupsql: completes a field's lookup ("ojear") definition from the database
// catalogue and builds the statement that reads the description of a field's current value.

#include <QString>

class TIBTransaction;

// Finds the key column a lookup returns and the leading key columns fixed by the context,
// completing the lookup table, statement, fixed values and excluded columns. Failures are
// traced ("Excepción en PrimerCampoSel: ..."), never raised.
void PrimerCampoSel(TIBTransaction* transaction, QString& ojearTabla, QString& ojearSQL,
                    QString& ojearDatos, QString& ojearExcluir, QString& ojearCampo);

// The statement that reads the description of field `campo` of `tabla` through its lookup
// (`ojearTabla` or `ojearSQL`); `descCampo` is the description column, optionally followed by
// "|" and a key column.
void GetOjearDescSQL(TIBTransaction* transaction, const QString& tabla, const QString& campo,
                     const QString& ojearTabla, const QString& ojearSQL, const QString& descCampo,
                     QString& sql);
