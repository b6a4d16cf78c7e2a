#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

// What the waveform view reads of the variable table window beside it (the
// multi-variable parameter window): which variables the user selected for
// measurement, and in which colours.
class IMultiVarSelection {
public:
    virtual ~IMultiVarSelection() = default;
    // The names of the selected variables, in ascending name order.
    virtual QStringList getSelectedVariableNames() const = 0;
    // The variable's colour; blue for a name the table does not hold.
    virtual QColor getVariableColor(const QString& name) const = 0;
};
