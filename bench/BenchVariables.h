#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

// `count` project variable records of one global's float array channels,
// with resolved addresses, as a project stores them.
inline QList<QVariantMap> benchVariables(const QString& global, int count)
{
    QList<QVariantMap> variables;
    for (int i = 0; i < count; ++i)
        variables.append({{"path", QString("%1.channel[%2].value").arg(global).arg(i)},
                          {"size", 4},
                          {"type", "float"},
                          {"address", QString("0x%1").arg(0x20000000 + 4 * i, 0, 16)},
                          {"elfFileName", "firmware.elf"}});
    return variables;
}
