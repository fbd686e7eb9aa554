#pragma once
// The refresh register of a child form: which of its Firebird datasets show which tables, so
// that changes made through other connections reach them (TFormChild::AddDSetRefresco,
// RefrescarDataSet and the form's refresh timer). The register follows its datasets: a
// destroyed dataset leaves it.

#include <QObject>
#include <QPointer>
#include <QString>
#include <vector>

class TIBCustomDataSet;
class TIBDatabase;
class TIBTransaction;

class TDSetsRefresco : public QObject {
    Q_OBJECT
public:
    explicit TDSetsRefresco(QObject* owner = nullptr);
    ~TDSetsRefresco() override;

    // Registers the dataset under the table; nothing when that pair is registered.
    void Add(const QString& tabla, TIBCustomDataSet* dataSet);
    bool Existe(const QString& tabla, const TIBCustomDataSet* dataSet) const;
    // "TABLA;conditions": gives the conditions to every dataset registered under the table;
    // true when one of them did not hold them yet.
    bool AddCondicion(const QString& texto);
    // Every registered dataset re-reads the rows its conditions name (in register order).
    void Refrescar();
    // Forgets every dataset.
    void Limpiar();
    int Count() const { return int(entradas_.size()); }

    // The distinct transactions and databases of the registered datasets, in register order.
    // An index out of range raises "TDSetsRefresco.GetTrans: index out of bounds (<i>)." (or
    // GetDB).
    TIBTransaction* GetTrans(int index) const;
    TIBDatabase* GetDB(int index) const;
    int TransCount() const { return int(trans_.size()); }
    int DBCount() const { return int(dbs_.size()); }

private:
    struct Entrada {
        QString tabla;
        QPointer<TIBCustomDataSet> dataSet;
        const QObject* clave; // the dataset as it was registered, also while it is destroyed
    };
    void ActualizarListas();
    void Quitar(const QObject* dataSet);

    std::vector<Entrada> entradas_;
    std::vector<QPointer<TIBTransaction>> trans_;
    std::vector<QPointer<TIBDatabase>> dbs_;
    bool destruyendo_ = false;
};
