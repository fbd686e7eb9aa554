#include "webservices/qelcert.h"

TQelCert::TQelCert(QObject* owner) : QObject(owner) {
    Clear();
}

TQelCert::~TQelCert() = default;

void TQelCert::Clear() {
    codigo_.clear();
    nombre_.clear();
    descripcion_.clear();
    cert_.clear();
    sealed_ = false;
    fileName_.clear();
    password_.clear();
    store_ = csAuto;
    aliasName_.clear();
    params_.Clear();
}
