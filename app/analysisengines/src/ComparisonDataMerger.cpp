#include "analysisengines/ComparisonDataMerger.h"

#include "analysiscontract/IAnalysisService.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

const std::array<QColor, 6> ComparisonDataMerger::kComparisonPalette = {
    QColor(213, 94, 0), QColor(0, 158, 115), QColor(204, 121, 167),
    QColor(240, 228, 66), QColor(230, 159, 0), QColor(86, 180, 233)};

namespace {

// The data set's label: its file's base name, else the start of its handle.
// Two data sets of one base name are told apart by their place in the list,
// so that the second's channels never replace the first's.
QString labelOf(const TDatasetInfo& info, const QString& handleId, int position, const QStringList& baseNames)
{
    QString label = QFileInfo(info.source).fileName();
    label = label.left(label.indexOf(QLatin1Char('.')) < 0 ? label.size() : label.indexOf(QLatin1Char('.')));
    if (label.isEmpty()) label = handleId.left(8);
    if (baseNames.count(label) > 1) label = QStringLiteral("%1#%2").arg(label).arg(position + 1);
    return label;
}

QColor firstSetColour(const QVariantMap& metadata)
{
    if (!metadata.contains(QStringLiteral("color"))) return QColor(Qt::blue);
    const QVariant value = metadata.value(QStringLiteral("color"));
    if (value.canConvert<QColor>()) {
        const QColor c = value.value<QColor>();
        if (c.isValid()) return c;
    }
    return QColor(value.toString()); // invalid when the text names no colour
}

// As many values as time stamps: the series' own array when it has exactly
// that many, else its first values with NaN for the missing ones.
QVector<double> valuesFor(const TSeries& series)
{
    const int n = series.timeStampsMs.size();
    if (series.values.size() == n) return series.values;
    QVector<double> values(n, std::nan(""));
    std::copy_n(series.values.constBegin(), std::min(n, series.values.size()), values.begin());
    return values;
}

// The absolute time a data set's times count from when they are not
// absolute themselves: the base time of a recording (the program's own
// files and the projects' data sets), the start time of an MDF4 file; 0
// when nothing tells.
double timeOriginOf(const TDatasetInfo& info)
{
    const double base = info.metadata.value(QStringLiteral("baseTime")).toDouble();
    if (base > 0 && std::isfinite(base)) return base;
    if (info.format == QLatin1String("mf4") && info.startTime.isValid())
        return double(info.startTime.toMSecsSinceEpoch());
    return 0.0;
}

struct Source {
    int position = 0;
    QString handleId;
    TDatasetInfo info;
    QVector<TChannelInfo> channels;
    QVector<TSeries> series;
    double t0 = 0.0;                                        // its earliest time stamp
    double recordedStart = std::numeric_limits<double>::quiet_NaN(); // when that was taken (ms since the epoch); NaN: not known
};

// When the sample at `first` of a data set described by `info` was taken,
// in milliseconds since the epoch; NaN when the data set tells no time of
// day. Times below the origin count from it (older files, power-on
// recordings, MDF4); others are absolute already (a recording of this
// program, a CSV file of wall-clock times).
double recordedInstantOf(const TDatasetInfo& info, double first)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double origin = timeOriginOf(info);
    if (!(origin > 0) || !std::isfinite(first)) return nan;
    const double start = first < origin ? origin + first : first;
    return start > 0 ? start : nan;
}

} // namespace

QVector<double> ComparisonShiftCache::shifted(const QVector<double>& times, double origin)
{
    for (Entry& entry : m_entries) {
        if (entry.source.constData() == times.constData() && entry.source.size() == times.size() &&
            std::memcmp(&entry.origin, &origin, sizeof origin) == 0) {
            entry.used = true;
            return entry.shifted;
        }
    }
    m_entries.append({times, origin, shiftedTimes(times, origin), true});
    return m_entries.last().shifted;
}

void ComparisonShiftCache::keepOnlyUsed()
{
    QVector<Entry> kept;
    for (Entry& entry : m_entries) {
        if (!entry.used) continue;
        entry.used = false;
        kept.append(entry);
    }
    m_entries.swap(kept);
}

namespace {

// One merged channel before its samples are taken: its description and the
// series with its data set's time origin.
struct MergedChannel {
    QString name;
    QString unit;
    QColor color;
    bool visible = true;
    QVariantMap properties;
    const TSeries* series = nullptr;
    double origin = 0.0;
    double recordedShift = 0.0; // against the merge's recorded start
};

// Reads the data sets and hands every channel with samples to `take`, in
// data set and channel order. `recordedStartMs`: when the first data set
// that tells it was recorded (whole milliseconds since the epoch), the
// instant the merged times count from; 0 when none tells.
template <class Take>
void forEachMergedChannel(IAnalysisService* service, const QStringList& handleIds, qint64* recordedStartMs, Take&& take)
{
    const int n = handleIds.size();
    QVector<Source> sources;
    for (int i = 0; i < n; ++i) {
        Source s;
        s.position = i;
        s.handleId = handleIds[i];
        const TDataHandle handle{s.handleId};
        s.info = service->getDatasetInfo(handle);
        if (s.info.id.isEmpty()) continue;
        s.channels = service->getChannelList(handle);
        for (const TChannelInfo& channel : s.channels) s.series.append(service->getChannelData(handle, channel.name, TTimeRange{}));
        sources.append(s);
    }
    QStringList baseNames;
    qint64 mergedStart = 0;
    for (Source& s : sources) {
        baseNames << labelOf(s.info, s.handleId, s.position, {});
        double t0 = std::numeric_limits<double>::max();
        for (const TSeries& series : s.series)
            if (!series.timeStampsMs.isEmpty()) t0 = std::min(t0, series.timeStampsMs.first());
        if (t0 == std::numeric_limits<double>::max()) continue; // no samples: no channel
        s.t0 = t0;
        s.recordedStart = recordedInstantOf(s.info, t0);
        if (mergedStart == 0 && std::isfinite(s.recordedStart)) mergedStart = qint64(std::floor(s.recordedStart));
    }
    if (recordedStartMs) *recordedStartMs = mergedStart;

    for (const Source& s : sources) {
        const QString label = labelOf(s.info, s.handleId, s.position, baseNames);
        const double t0 = s.t0;
        // A data set that tells when it was recorded is put back there
        // against the merged start; one that tells no time of day, back
        // into its own clock.
        const double recordedShift =
            mergedStart > 0 && std::isfinite(s.recordedStart) ? s.recordedStart - double(mergedStart) : t0;

        for (int j = 0; j < s.channels.size(); ++j) {
            const TSeries& series = s.series[j];
            if (series.timeStampsMs.isEmpty()) continue;
            const TChannelInfo& info = s.channels[j];
            MergedChannel channel;
            channel.name = n < 2 ? info.name : QStringLiteral("[%1] %2").arg(label, info.name);
            channel.unit = info.unit;
            channel.color = s.position == 0 ? firstSetColour(info.metadata)
                                             : ComparisonDataMerger::kComparisonPalette[size_t((s.position - 1) % 6)];
            channel.visible = info.metadata.value(QStringLiteral("isVisible"), true).toBool();
            const QVariant iq = info.metadata.value(QStringLiteral("iqConfig"));
            if (iq.type() == QVariant::Map) channel.properties = iq.toMap();
            channel.series = &series;
            channel.origin = t0;
            channel.recordedShift = recordedShift;
            take(channel);
        }
    }
}

template <class Record>
Record describedRecord(const MergedChannel& channel)
{
    Record record;
    record.name = channel.name;
    record.unit = channel.unit;
    record.color = channel.color;
    record.visible = channel.visible;
    record.properties = channel.properties;
    return record;
}

} // namespace

QMap<QString, XcpChannelArrays> ComparisonDataMerger::mergeArrays(IAnalysisService* service,
                                                                  const QStringList& handleIds,
                                                                  ComparisonShiftCache* cache, qint64* recordedStartMs)
{
    QMap<QString, XcpChannelArrays> result;
    if (recordedStartMs) *recordedStartMs = 0;
    if (!service || handleIds.isEmpty()) return result;
    // Channels of one data set usually share one time array: it is shifted once.
    ComparisonShiftCache local;
    ComparisonShiftCache& shifts = cache ? *cache : local;
    forEachMergedChannel(service, handleIds, recordedStartMs, [&](const MergedChannel& channel) {
        XcpChannelArrays record = describedRecord<XcpChannelArrays>(channel);
        record.times = shifts.shifted(channel.series->timeStampsMs, channel.origin);
        record.values = valuesFor(*channel.series);
        record.recordedShiftMs = channel.recordedShift;
        result.insert(record.name, record);
    });
    shifts.keepOnlyUsed();
    return result;
}

// The points are written straight from the series: going through shifted
// arrays first would write every time twice.
QMap<QString, XcpChannelData> ComparisonDataMerger::merge(IAnalysisService* service, const QStringList& handleIds)
{
    QMap<QString, XcpChannelData> result;
    if (!service || handleIds.isEmpty()) return result;
    forEachMergedChannel(service, handleIds, nullptr, [&](const MergedChannel& channel) {
        XcpChannelData record = describedRecord<XcpChannelData>(channel);
        const double* times = channel.series->timeStampsMs.constData();
        const double* values = channel.series->values.constData();
        const int valueCount = channel.series->values.size();
        const double origin = channel.origin;
        const double missing = std::nan("");
        appendPoints(record.points, channel.series->timeStampsMs.size(), [=](int k, double& time, double& value) {
            time = times[k] - origin;
            value = k < valueCount ? values[k] : missing;
        });
        result.insert(record.name, record);
    });
    return result;
}

qint64 ComparisonDataMerger::recordedStartMs(IAnalysisService* service, const QString& handleId)
{
    if (!service || handleId.isEmpty()) return 0;
    const TDataHandle handle{handleId};
    const TDatasetInfo info = service->getDatasetInfo(handle);
    if (info.id.isEmpty()) return 0;
    // The merge's time origin of the data set: its earliest time stamp.
    double first = std::numeric_limits<double>::max();
    for (const TChannelInfo& channel : service->getChannelList(handle)) {
        const TSeries series = service->getChannelData(handle, channel.name, TTimeRange{});
        if (!series.timeStampsMs.isEmpty()) first = std::min(first, series.timeStampsMs.first());
    }
    if (first == std::numeric_limits<double>::max()) return 0;
    return recordedStartMs(info, first);
}

qint64 ComparisonDataMerger::recordedStartMs(const TDatasetInfo& info, double firstTimeStampMs)
{
    const double first = firstTimeStampMs;
    if (!std::isfinite(first)) return 0;
    const double start = recordedInstantOf(info, first);
    return std::isfinite(start) ? qint64(std::floor(start)) : 0;
}

qint64 ComparisonDataMerger::recordedStartMs(IAnalysisService* service, const QStringList& handleIds)
{
    for (const QString& handleId : handleIds)
        if (const qint64 start = recordedStartMs(service, handleId)) return start;
    return 0;
}
