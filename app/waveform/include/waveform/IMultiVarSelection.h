#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

// What the waveform view reads of the variable table window beside it (the
// multi-variable parameter window): which variables the user selected for
// measurement, and in which colours; loading stored data fills it.
class IMultiVarSelection {
public:
    virtual ~IMultiVarSelection() = default;
    // The names of the selected variables, in ascending name order.
    virtual QStringList getSelectedVariableNames() const = 0;
    // The variable's colour; blue for a name the table does not hold.
    virtual QColor getVariableColor(const QString& name) const = 0;
    // The bus (symbol) name behind a row's display name; the name itself by default.
    virtual QString getVariableSymbolName(const QString& name) const { return name; }
    // The variable's selection mark; false for a name the table does not hold.
    virtual bool isVariableSelected(const QString& name) const = 0;
    // Whether the table lists the variable, selected or not.
    virtual bool hasVariable(const QString& name) const { return isVariableSelected(name); }
    // How many variables the table lists, selected or not.
    virtual int variableCount() const = 0;
    // Adds a row (the display name falls back to the name); keeps the colour
    // or gives the row one of its own.
    virtual void addVariable(const QString& name, const QString& displayName, const QString& text,
                             const QColor& color, bool selected) = 0;
    virtual void clearAllVariables() = 0;
};
