#pragma once

#include <QMetaType>
#include <QString>
#include <QVector>

// One sample of one variable on the live data bus.
struct DataPoint {
    QString name;          // the variable's path text ("var_<i>" for an unnamed item)
    double time = 0.0;     // milliseconds; every point of one packet carries the same stamp
    double value = 0.0;    // the value shown (after the bus's display transform)
    double rawValue = 0.0; // the value as measured
    // The variable's bytes as the target sent them (little-endian, in the
    // low `byteCount` bytes): a 64-bit integer or a float shown from them
    // keeps every digit a double would lose. `byteCount` 0: not carried.
    quint64 bytes = 0;
    int byteCount = 0;
};

// One complete DAQ cycle of one project: one point per acquired variable, in
// the order of the project's acquisition list.
struct DataPacket {
    QString projectName;
    QVector<DataPoint> points;
};

Q_DECLARE_METATYPE(DataPoint)
Q_DECLARE_METATYPE(DataPacket)

// Registers both records with the meta-type system under their names, so that
// they travel through queued connections; safe to call more than once.
void registerDataBusMetaTypes();
