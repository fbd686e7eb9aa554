// Readable QString values in GoogleTest failure output: found by argument lookup once declared.
#pragma once

#include <QString>
#include <ostream>

void PrintTo(const QString& s, std::ostream* os);
