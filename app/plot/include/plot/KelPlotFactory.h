#pragma once

#include <QString>

class QWidget;
class TKelPlotView;

// Builds every plot view of the program. Only the program's own engine is
// built in; the "KEL_PLOT_BACKEND" environment variable can only ask for
// another one, which is logged and answered with the own engine.
namespace KelPlotFactory {

// "qcp" when "KEL_PLOT_BACKEND" (trimmed, lower case) says so, else "engine".
QString currentBackendName();

// A new plot view with the given Qt parent; never null.
TKelPlotView* createPlotView(QWidget* parent);

} // namespace KelPlotFactory
