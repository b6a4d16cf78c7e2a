// The records of the A2L file registry: one parsed variable, one MODULE and
// the registration of one A2L file.
#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

struct TA2LVariable {
    QString name;
    QString longName; // shown as the physical name
    quint32 address = 0;
    QString dataType; // ASAP2 keyword as read, e.g. "UWORD"
    QString unit;
    QString moduleName;
    QString compuMethod;
    float lowerLimit = 0.0f; // the range the file gives (a measurement's limits)
    float upperLimit = 0.0f;
    QString a2lFileName; // the file key
};
Q_DECLARE_METATYPE(TA2LVariable)

struct TA2LModule {
    QString name;
    QList<TA2LVariable> measurements;
    QList<TA2LVariable> characteristics;
};

struct TA2LFileReference {
    QString fileName;     // the file key: the file name without folder
    QString originalPath; // as passed when added
    QString checksum;     // MD5, lower-case hex; empty when unreadable
    qint64 fileSize = 0;
    QDateTime lastModified;
    qint32 moduleCount = 0;
    qint32 variableCount = 0;
    QDateTime loadedAt;
    qint32 version = 1;

    QVariantMap toVariantMap() const;
    static TA2LFileReference fromVariantMap(const QVariantMap& map);
};
