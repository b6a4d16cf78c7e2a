#pragma once

#include "project/AcquisitionMode.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

// One configured acquisition variable as the project model reads it. The
// project writes back only `address`.
struct AcquisitionVariableView {
    QString symbolName;
    QString path;
    QString name;
    QString address;     // "0x" and hexadecimal digits
    QString type;        // the type text
    QString displayName; // as the configuration shows it

    // The first non-empty of symbolName, path and name.
    QString key() const;
};

// What a project needs of its acquisition configurations (Watch, Scope,
// Recorder and Power-on Recorder configurations with named instances and one
// active instance per mode). The project owns one; it is created through
// ProjectComponentFactory with the project as its Qt parent and deleted
// through this interface.
class IAcquisitionConfigManager {
public:
    virtual ~IAcquisitionConfigManager() = default;

    // The object the project file stores under "acquisitionConfig", and back.
    virtual QJsonObject toJson() const = 0;
    virtual void fromJson(const QJsonObject& json) = 0;

    virtual AcquisitionMode currentMode() const = 0;
    // Empty when no instance of the mode is active (and for an unknown mode).
    virtual QString activeConfigInstanceId(AcquisitionMode mode) const = 0;

    // The variables of the current configuration of `mode` (Scope or
    // Recorder), after the mode's active instance has been applied to it, in
    // configuration order; false when there is no such configuration.
    virtual bool currentConfigVariables(AcquisitionMode mode, QList<AcquisitionVariableView>* variables) = 0;

    // Calls `visit` once for every variable the manager holds, in this order:
    // the current Watch, Scope and Recorder configurations, then every Watch,
    // Scope, Recorder and Power-on Recorder instance, each in its order. An
    // `address` that `visit` changed is stored back into the variable.
    virtual void visitVariables(const std::function<void(AcquisitionVariableView&)>& visit) = 0;
};
