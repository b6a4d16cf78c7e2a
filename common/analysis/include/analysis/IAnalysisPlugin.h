#pragma once

#include "analysiscontract/AnalysisContract.h"

#include <QList>
#include <QMap>
#include <QString>

// An algorithm added to the in-process analysis service at run time. Once
// registered under the id of its info(), it is listed and run like a
// built-in algorithm.
//
// Implementations derive from QObject first and from this second. execute
// never throws: a failure is a result with success false and a message; on
// success the outputs hold one series per output channel. An instance serves
// one run at a time (the service guarantees it).
class IAnalysisPlugin {
public:
    virtual ~IAnalysisPlugin() = default;

    // The descriptor; its id is the registration key and must not be empty.
    virtual TAlgorithmInfo info() const = 0;
    virtual QList<TChannelRequirement> inputRequirements() const = 0;
    virtual QList<TParamDefinition> paramDefinitions() const = 0;
    // In the order in which execute fills the outputs.
    virtual QList<TChannelDefinition> outputDefinitions() const = 0;
    virtual TAlgorithmResult execute(const QMap<QString, TSeries>& inputs, const QMap<QString, double>& params) = 0;
    // Clears the state that earlier execute calls left behind.
    virtual void reset() {}
};
