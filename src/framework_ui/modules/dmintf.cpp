/*
 * Gives both interfaces their virtual destructors, defined here outside the header.
 */
#include "framework_ui/modules/dmintf.h"

TQelDMIntf::~TQelDMIntf() = default;
TQelDMPrincipalIntf::~TQelDMPrincipalIntf() = default;
