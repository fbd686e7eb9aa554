#pragma once
// Module qeldicstatements: the prepared statements of the dictionary loader and the lookup
// helpers, kept per database connection between loads. Every form opens several datasets; their
// dictionary statements are prepared once per connection instead of once per load. A kept
// statement is lent to one caller at a time; its server handle is released when its connection
// disconnects (the statement does so itself) and the object is deleted afterwards. Safe for
// loaders on several threads, each with its own connection.

#include <QString>
#include <memory>

class TIBDatabase;
class TIBSQL;

namespace qel::detail {
// A statement for `text` on `database`: one prepared earlier and given back, or a new one (the
// caller sets database, transaction and text, which leaves a kept one prepared).
std::unique_ptr<TIBSQL> TakeDicStatement(TIBDatabase* database, const QString& text);
// Gives the statement back: it is closed and loses its transaction; it is kept only while its
// database is connected and it is prepared.
void GiveDicStatement(TIBDatabase* database, const QString& text, std::unique_ptr<TIBSQL> sql);
} // namespace qel::detail

// The number of statements kept for `database` now; 0 once it disconnected.
int DicLoaderCachedStatements(TIBDatabase* database);
