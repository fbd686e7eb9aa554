/*
 * Names the main window and gives it its initial size.
 */
#include "taxrecords/unitformprincipalpendrel.h"

TFormPrincipalPendrel::TFormPrincipalPendrel(QObject* owner) : TFormPrincipal(owner) {
    setWindowTitle(QStringLiteral("QelvoPendrel"));
    resize(1000, 700);
}
