#pragma once
// Module qellookupsql: completes a field's lookup ("ojear") definition from the database
// catalogue and builds the statement that reads the description of a field's current value.

#include <QString>

class TIBTransaction;

// Both routines read the catalogue through a statement of their own on `transaction`: an
// inactive transaction is started and made inactive again (rolled back) on every exit, an active
// one is left as it is.

// Finds the key column a lookup returns and the leading key columns fixed by the context.
// "TABLE:v1;v2" splits into the table and the fixed values, whose count of leading primary-key
// columns goes to `ojearExcluir`; otherwise the first primary-key column not in `ojearExcluir`
// (";"-separated) is the key. The first column of a "SELECT col, ..." / "SELECT col FROM ..."
// statement wins over the table; "*" gives no key. Failures are traced at tlError
// ("Excepción en PrimerCampoSel: ..."), never raised.
void PrimerCampoSel(TIBTransaction* transaction, QString& ojearTabla, QString& ojearSQL,
                    QString& ojearDatos, QString& ojearExcluir, QString& ojearCampo);

// The statement that reads the description of field `campo` of `tabla` through its lookup
// (`ojearTabla` or `ojearSQL`); `descCampo` is the description column, optionally followed by
// "|" and a key column. Without lookup the foreign key of `tabla` ending in `campo` gives the
// table and condition. `sql` is "select max(desc) from table where cond", or empty when no
// condition can be built (no key, no foreign key). Database failures are raised.
void GetOjearDescSQL(TIBTransaction* transaction, const QString& tabla, const QString& campo,
                     const QString& ojearTabla, const QString& ojearSQL, const QString& descCampo,
                     QString& sql);
