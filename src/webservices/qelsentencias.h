#pragma once
// Module qelsentencias: the prepared statements of a connection kept for the next use of the
// same text. Building a record runs the same dozen statements for every invoice (the workers'
// own, the operation's rows, its initial select, the template's named statements); preparing
// them is most of the work, so each connection keeps them prepared between uses.
//
// TSentenciaPreparada takes a statement of the text `sql` from the pool of the transaction's
// database (a new one when the pool has none free), prepared and bound to the transaction, with
// every parameter NULL. It goes back to the pool when the holder ends: closed, parameters
// NULL. A statement that cannot be closed, or whose connection is gone, is not kept. The pool
// belongs to the database object (a child of it) and goes with it; a disconnect frees the
// handles and the next use prepares again. At most kMaxLibres statements wait in a pool; more
// are freed when given back. Main thread of the connection only, like the statements.
//
// The text must stay as given: a holder never changes it.

#include <QString>
#include <memory>
#include <vector>

class TIBDatabase;
class TIBSQL;
class TIBTransaction;

class TSentenciaPreparada {
public:
    static constexpr int kMaxLibres = 64;

    TSentenciaPreparada(TIBTransaction* transaccion, const QString& sql);
    // The same on the connection `db` (the transaction's own when null).
    TSentenciaPreparada(TIBDatabase* db, TIBTransaction* transaccion, const QString& sql);
    ~TSentenciaPreparada();
    TSentenciaPreparada(TSentenciaPreparada&& other) noexcept;
    TSentenciaPreparada& operator=(TSentenciaPreparada&&) = delete;
    TSentenciaPreparada(const TSentenciaPreparada&) = delete;
    TSentenciaPreparada& operator=(const TSentenciaPreparada&) = delete;

    TIBSQL* get() const noexcept { return sql_.get(); }
    TIBSQL* operator->() const noexcept { return sql_.get(); }
    TIBSQL& operator*() const noexcept { return *sql_; }

    // Statements waiting in the pool of the transaction's database (for diagnostics and tests).
    static int Libres(TIBTransaction* transaccion);

private:
    QString texto_;
    std::unique_ptr<TIBSQL> sql_;
    // Where the pool keeps this text's free statements, as the pool gave it (see the .cpp).
    std::vector<std::unique_ptr<TIBSQL>>* libres_ = nullptr;
    quint64 generacion_ = 0;
};
