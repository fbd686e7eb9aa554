/*
 * Anchors the two interface destructors, both defaulted, in one translation unit.
 */
#include "framework_ui/dmintf.h"

TQelDMIntf::~TQelDMIntf() = default;
TQelDMPrincipalIntf::~TQelDMPrincipalIntf() = default;
