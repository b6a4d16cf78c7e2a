#include "analysisengines/ComparisonDataMerger.h"

#include "analysiscontract/IAnalysisService.h"

#include <QFileInfo>

#include <cmath>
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

struct Source {
    int position = 0;
    QString handleId;
    TDatasetInfo info;
    QVector<TChannelInfo> channels;
    QVector<TSeries> series;
};

} // namespace

QMap<QString, XcpChannelData> ComparisonDataMerger::merge(IAnalysisService* service, const QStringList& handleIds)
{
    QMap<QString, XcpChannelData> result;
    if (!service || handleIds.isEmpty()) return result;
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
    for (const Source& s : sources) baseNames << labelOf(s.info, s.handleId, s.position, {});

    for (const Source& s : sources) {
        const QString label = labelOf(s.info, s.handleId, s.position, baseNames);
        double t0 = std::numeric_limits<double>::max();
        for (const TSeries& series : s.series)
            if (!series.timeStampsMs.isEmpty()) t0 = std::min(t0, series.timeStampsMs.first());
        if (t0 == std::numeric_limits<double>::max()) t0 = 0.0;

        for (int j = 0; j < s.channels.size(); ++j) {
            const TSeries& series = s.series[j];
            if (series.timeStampsMs.isEmpty()) continue;
            const TChannelInfo& info = s.channels[j];
            XcpChannelData record;
            record.name = n < 2 ? info.name : QStringLiteral("[%1] %2").arg(label, info.name);
            record.unit = info.unit;
            record.color = s.position == 0 ? firstSetColour(info.metadata)
                                            : kComparisonPalette[size_t((s.position - 1) % 6)];
            record.visible = info.metadata.value(QStringLiteral("isVisible"), true).toBool();
            const QVariant iq = info.metadata.value(QStringLiteral("iqConfig"));
            if (iq.type() == QVariant::Map) record.properties = iq.toMap();
            const double* times = series.timeStampsMs.constData();
            const double* values = series.values.constData();
            const int valueCount = series.values.size();
            const double missing = std::nan("");
            appendPoints(record.points, series.timeStampsMs.size(), [=](int k, double& time, double& value) {
                time = times[k] - t0;
                value = k < valueCount ? values[k] : missing;
            });
            result.insert(record.name, record);
        }
    }
    return result;
}
