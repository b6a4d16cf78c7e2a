#pragma once

#include "acquisition/AcquisitionVariable.h"

#include <QList>
#include <QString>

// The ordered variable list of a configuration or configuration instance of
// one mode, with the list operations by key. `Base` provides the abstract
// count operations and a `variablesChanged()` hook run after every add or
// remove (an instance notes the time of the change there).
template <typename Base, typename Record>
class WithVariables : public Base {
public:
    using Base::Base;

    int variableCount() const override { return variables.size(); }
    bool isEmpty() const override { return variables.isEmpty(); }

    // Adds unless an entry with the same key is present (that entry stays as it is).
    void addVariable(const Record& variable)
    {
        AcquisitionVarHelper::addVariable(variables, variable);
        this->variablesChanged();
    }
    // Removes the first entry with the key.
    void removeVariable(const QString& key)
    {
        AcquisitionVarHelper::removeVariable(variables, key);
        this->variablesChanged();
    }
    Record* findVariable(const QString& key) { return AcquisitionVarHelper::findVariable(variables, key); }

    QList<Record> variables;
};
