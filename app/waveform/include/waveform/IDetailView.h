#pragma once

#include <QColor>
#include <QMap>
#include <QString>
#include <QVector>

// What the waveform view uses of the detail window beside it: it shows a
// time window of the main data in detail, and is the source of annotation
// segments. Times are milliseconds relative to the detail window's base time
// (milliseconds since the epoch).
class IDetailView {
public:
    virtual ~IDetailView() = default;
    // Replaces the curves (one per time array; values and colours by the same
    // name), centres the x range on centerTime with the span, sets the y range
    // and keeps the base time.
    virtual void setDetailData(const QMap<QString, QVector<double>>& timeData,
                               const QMap<QString, QVector<double>>& valueData, const QMap<QString, QColor>& colors,
                               double centerTime, double centerValue, double timeSpan, double yMin, double yMax,
                               qint64 baseTime) = 0;
    virtual void clearDetailData() = 0;
    virtual void getCurrentViewRange(double& x1, double& x2, double& y1, double& y2) const = 0;
    virtual QMap<QString, QVector<double>> getTimeData() const = 0;
    virtual QMap<QString, QVector<double>> getValueData() const = 0;
    // The base time kept by the last setDetailData; 0 or below when none.
    virtual double baseTime() const = 0;
    virtual void setDetailVisible(bool visible) = 0;
};
