// Reads the variables an A2L file can describe from a firmware ELF file:
// every global of a base type, and the members and elements of structures
// and arrays down to their base types, each named by its path text
// ("g_motor.pi[1].kp"), with its C base type, address and size.
#pragma once

#include "a2l/A2LGenerator.h"

#include <QList>
#include <QString>

namespace elfvariables {

// False with `error` set when the file cannot be parsed. Pointers are not
// followed (their targets have no fixed address) and bit-fields are left
// out (they share their storage unit with their neighbours, which a value
// written at that address would overwrite).
bool read(const QString& elfPath, QList<TElfVariableInfo>* variables, QString* error);

} // namespace elfvariables
