#pragma once

// What the recorder's tests share: a capture of known samples, and writes
// under a file-size limit as on a full disk.
#include "TestSupport.h"
#include "recorder/RecorderTempDataManager.h"

#include <QDateTime>

#include <functional>
#include <sys/resource.h>

namespace rectest {

// `samples` samples of the named channels at `periodUs`, the value of sample
// i of channel c being c * 1000 + i; `pre` samples before the trigger.
inline RecordingResult capture(const QStringList& channels, int samples, int periodUs, int pre,
                               const QDateTime& trigger)
{
    RecordingResult result;
    result.triggerTime = trigger;
    result.samplePeriodUs = periodUs;
    result.durationMs = 100;
    result.preTriggerMs = 50;
    result.postTriggerMs = 50;
    result.preTriggerSamples = pre;
    for (int c = 0; c < channels.size(); ++c) {
        QVector<QPair<double, double>>& pairs = result.channelData[channels[c]];
        for (int i = 0; i < samples; ++i) pairs.append({i * periodUs / 1000.0, c * 1000.0 + i});
    }
    return result;
}

inline QVector<VariableConfigInfo> infos(const QStringList& names)
{
    QVector<VariableConfigInfo> list;
    for (const QString& name : names) list.append({name, QStringLiteral("0x20000000"), QStringLiteral("int16_t"), QColor(Qt::red), QStringLiteral("A")});
    return list;
}

using testsupport::withFileSizeLimit;

} // namespace rectest
