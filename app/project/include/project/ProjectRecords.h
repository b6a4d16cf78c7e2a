#pragma once

#include "data/DataProject.h" // HardwareConfigReference: shared with the data sets

#include <QDateTime>
#include <QJsonObject>
#include <QString>

// A physical quantity of the hardware configuration bound to an ELF variable.
struct VariableBinding {
    QString bindingId;
    QString physicalName;
    QString parameterName;
    QString elfVariable;
    QString dataType;
    QString unit;
    QString address;
    QString color;
    bool visible = true;
    int order = 0;

    QJsonObject toJson() const;
    static VariableBinding fromJson(const QJsonObject& json);
};

// One imported source data file.
struct SourceDataInfo {
    QString dataId;
    QString displayName;
    QString fileName;
    QString filePath;
    QString originalPath;
    QString sourceType;
    QString sourceProject;
    QDateTime importedAt;
    QString importedBy;
    QString checksum;

    QJsonObject toJson() const;
    static SourceDataInfo fromJson(const QJsonObject& json);
};

// What keeps a start of a project's DAQ from happening, decided before
// anything is asked or set up.
enum class DaqStartRefusal {
    None,
    NoProject,            // not loaded, or not the current project
    LinkBusy,             // the link is setting DAQ up or records for the recorder
    NoSession,
    NoDevice,             // not connected: only 连接设备 connects (a start never opens the port)
    NoScopeConfiguration, // Scope mode without an active Scope configuration
    NoMeasurableVariable, // no variable of the list resolves (its ELF file gone or not loaded)
};

// A start keeps a DAQ that already measures; a restart sets it up anew.
enum class DaqStartKind { Start, Restart };
