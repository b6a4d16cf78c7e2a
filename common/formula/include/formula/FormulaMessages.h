#pragma once

#include <QString>

// The formula engine's error texts as the workbench shows them to the user:
// in Chinese, with the name or character the engine reported. The engine and
// the logs keep the engine's own texts; a text not known here is returned
// unchanged.
namespace FormulaMessages {

QString toChinese(const QString& engineError);

} // namespace FormulaMessages
