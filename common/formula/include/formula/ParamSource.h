#pragma once

#include <QString>
#include <QVariant>

// Where a formula's hardware-parameter references (${config.component.param})
// get their numbers. The formula engine borrows both and never deletes them.

// Turns a reference into the parameter's stored value; an invalid value when
// the reference names nothing it knows.
class IParamResolver {
public:
    virtual ~IParamResolver() = default;
    virtual QVariant resolve(const QString& reference) = 0;
};

// Live values of parameters that the resolver gives no value for; an invalid
// value when none is known.
class IParamValueProvider {
public:
    virtual ~IParamValueProvider() = default;
    virtual QVariant getValue(const QString& reference) = 0;
};
