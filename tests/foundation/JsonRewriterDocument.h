#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// A document whose payload follows from its sequence number, several KiB long
// so that a write takes long enough to be interrupted.
inline QString rewriterPayload(int seq)
{
    QString payload;
    for (int i = 0; i < 400; ++i)
        payload += QStringLiteral("%1-%2;").arg(seq).arg(i);
    return payload;
}

inline QJsonDocument rewriterDocument(int seq)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("seq"), seq}, {QStringLiteral("payload"), rewriterPayload(seq)}});
}
