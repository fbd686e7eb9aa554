#pragma once
// Module puntoretorno: a point of a running transaction to come back to (an SQL savepoint).
//
// What the statements run after it wrote, and the rows they locked, is undone by Deshacer (and
// by the destructor unless Mantener kept it), the transaction's earlier work stays. A command
// that only asks the database before a question, or whose step is refused, gives back what it
// took; a reply import that meets a locked row is tried again from the same point. A
// transaction that is not running needs no point: a call in it ends it by itself (ExecProc).

#include <QString>

class TIBTransaction;
class TQelDB;

class TPuntoRetorno {
public:
    // Sets the point when `tr` is running; otherwise the object does nothing.
    TPuntoRetorno(TQelDB* db, TIBTransaction* tr);
    ~TPuntoRetorno();
    TPuntoRetorno(const TPuntoRetorno&) = delete;
    TPuntoRetorno& operator=(const TPuntoRetorno&) = delete;

    // Undoes everything since the point and forgets it; later calls do nothing.
    void Deshacer();
    // Keeps what was done since the point and forgets it.
    void Mantener();

private:
    void Ejecutar(const QString& sql);
    TQelDB* db_;
    TIBTransaction* tr_;
    QString nombre_;
    bool puesto_ = false;
};

// Whether an engine message (as raised by a statement or passed on in an exception's text) says
// that a row was locked by another transaction.
bool EsBloqueoDeOtraTransaccion(const QString& mensaje);
