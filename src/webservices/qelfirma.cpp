#include "webservices/qelfirma.h"

#include <QMutex>

namespace {

// Set from the main thread, read by whichever thread signs.
struct AccesoAutoFirmaState {
    QMutex mutex;
    QString path;
};

AccesoAutoFirmaState& State() {
    static AccesoAutoFirmaState state;
    return state;
}

} // namespace

void SetAccesoAutoFirma(const QString& path) {
    AccesoAutoFirmaState& s = State();
    QMutexLocker lock(&s.mutex);
    s.path = path;
}

QString AccesoAutoFirma() {
    AccesoAutoFirmaState& s = State();
    QMutexLocker lock(&s.mutex);
    return s.path;
}
