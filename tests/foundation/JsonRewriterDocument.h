#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// A document whose payload follows from its sequence number and its length
// (entries of about 8 bytes), so that a reader can tell a complete document
// from a torn one.
inline QString rewriterPayload(int seq, int entries)
{
    QString payload;
    for (int i = 0; i < entries; ++i)
        payload += QStringLiteral("%1-%2;").arg(seq).arg(i);
    return payload;
}

// The length the endless writer gives document `seq`: 0.5 to 10 KiB, varying,
// so that on a nearly full disk some writes fit and some do not.
inline int rewriterEntries(int seq)
{
    return 60 + (seq * 37 % 11) * 110;
}

inline QJsonDocument rewriterDocument(int seq, int entries)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("seq"), seq},
                                     {QStringLiteral("entries"), entries},
                                     {QStringLiteral("payload"), rewriterPayload(seq, entries)}});
}

// The sequence number of a complete, self-consistent document; 0 when the
// document is not one.
inline int rewriterSeq(const QJsonObject& object)
{
    const int seq = object.value(QStringLiteral("seq")).toInt();
    const int entries = object.value(QStringLiteral("entries")).toInt(-1);
    if (seq <= 0 || entries < 0 || object.value(QStringLiteral("payload")).toString() != rewriterPayload(seq, entries))
        return 0;
    return seq;
}
