#pragma once
// TFormConsultaSQL ("Consultas SQL"): the administrator types a statement, a table or a
// procedure name and presses accept. ClasificarConsultaSQL decides what that text opens:
//   "G:<table>"                 the query and report form over the table
//   "T:<table>"                 a grid form over the table
//   SELECT (or WITH) ...        a grid form over the statement showing every column; the query
//                               form when it has parameters
//   EXECUTE ... with parameters the query form over the call; without, it is run
//   any other statement         it is run
//   one word                    a table: a grid form; a procedure returning rows: a form over it
//                               (the query form when it has inputs); a procedure returning
//                               nothing: its call is run (or opened in the query form when it has
//                               inputs); anything else raises "No se reconoce el tipo (tabla o
//                               proc.) de <word>"
// A statement is run only after the question "¿Quiere ejecutar la instrucción?", in a
// transaction of its own; the user is asked again before it is committed, and a failure is shown
// with the engine's message and rolled back.

#include "framework_ui/forms/formcablindet.h"

class TIBDatabase;
class TIBTransaction;
class TQelDBMemo;
class QPlainTextEdit;

struct TDecisionConsultaSQL {
    bool FormConsulta = false; // the query and report form (else the document form)
    QString Code;              // what to open; empty when nothing is opened
    QString Sentencia;         // what to run; empty when nothing is run
};

// Raises "No se reconoce el tipo (tabla o proc.) de <text>" and what preparing raises.
TDecisionConsultaSQL ClasificarConsultaSQL(const QString& texto, TIBDatabase* database,
                                           TIBTransaction* transaction);

class TFormConsultaSQL : public TFormCabLinDet {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFormConsultaSQL(QObject* owner = nullptr);
    void FormCreate() override;
    void BtnAceptarClick();
    QPlainTextEdit* MemoSql() const { return memoSql_; }
    // The form opened by the last accept; null when none.
    TQelFormBase* Abierto() const { return abierto_.data(); }

private:
    void Ejecutar(const QString& sentencia);
    QPlainTextEdit* memoSql_ = nullptr;
    QPointer<TQelFormBase> abierto_;
};
