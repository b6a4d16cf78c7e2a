#pragma once

// Data sets for the analysis windows: written as real files (CSV, .xcpdata)
// or stored in the real in-process service, and a prompter that answers the
// workbench's file choosers from a queue and records its boxes.
#include "analysis/LocalAnalysisService.h"
#include "data/AnalysisDataset.h"
#include "data/XcpData.h"
#include "workbench/WorkbenchPrompter.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <memory>

namespace workbenchtest {

struct ChannelSpec {
    QString name;
    QVector<double> times;
    QVector<double> values;
};

// Samples t0, t0 + step, ... with values f(i).
template <typename F>
ChannelSpec ramp(const QString& name, double t0, double step, int count, F value)
{
    ChannelSpec spec{name, {}, {}};
    spec.times.reserve(count);
    spec.values.reserve(count);
    for (int i = 0; i < count; ++i) {
        spec.times << t0 + i * step;
        spec.values << value(i);
    }
    return spec;
}

// A data set stored in the service as a loaded file would be, with `source` as its file.
inline TDataHandle insert(LocalAnalysisService& service, const QVector<ChannelSpec>& channels,
                          const QString& source = QStringLiteral("/data/inserted.xcpdata"))
{
    TAnalysisDataset dataset;
    dataset.info.source = source;
    dataset.info.format = QStringLiteral("xcpdata");
    dataset.info.channelCount = channels.size();
    for (const ChannelSpec& spec : channels) {
        TChannel channel;
        channel.name = spec.name;
        channel.unit = QStringLiteral("A");
        channel.dataType = QStringLiteral("float64");
        channel.timeStampsMs = spec.times;
        channel.values = spec.values;
        dataset.channels << channel;
    }
    dataset.info.pointCount = channels.isEmpty() ? 0 : channels.first().times.size();
    return service.insertDataset(dataset);
}

inline QString writeText(const QDir& dir, const QString& name, const QString& text)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QString();
    file.write(text.toUtf8());
    return path;
}

// A CSV file with a time column in milliseconds and the given channels.
inline QString writeCsv(const QDir& dir, const QString& name, const QVector<ChannelSpec>& channels)
{
    QString text = QStringLiteral("time(ms)");
    for (const ChannelSpec& c : channels) text += QLatin1Char(',') + c.name;
    text += QLatin1Char('\n');
    for (int i = 0; i < channels.first().times.size(); ++i) {
        text += QString::number(channels.first().times.at(i), 'g', 17);
        for (const ChannelSpec& c : channels) text += QLatin1Char(',') + QString::number(c.values.at(i), 'g', 17);
        text += QLatin1Char('\n');
    }
    return writeText(dir, name, text);
}

// A recording saved by the program's own writer; a base time other than 0
// is stored as the recording's (its samples then carry times on the epoch's
// clock, as the program's recordings do).
inline QString writeXcpData(const QDir& dir, const QString& name, const QVector<ChannelSpec>& channels,
                            qint64 baseTime = 0)
{
    XcpData data;
    data.setId(QStringLiteral("rec-") + name);
    data.setName(name);
    data.setBaseTime(baseTime);
    for (const ChannelSpec& spec : channels) {
        XcpChannelData channel;
        channel.name = spec.name;
        channel.color = Qt::darkGreen;
        for (int i = 0; i < spec.times.size(); ++i) channel.points.append({spec.times.at(i), spec.values.at(i), {}});
        data.addChannelData(spec.name, channel);
    }
    const QString path = dir.filePath(name);
    data.setFilePath(path);
    return data.save() ? path : QString();
}

// Answers file choosers from a queue (an empty answer cancels) and records
// every box as "title|text" and every chooser as its title.
class AnsweringPrompter : public WorkbenchPrompter {
public:
    struct Record {
        QStringList boxes;
        QStringList choosers;
        QStringList answers;
    };
    explicit AnsweringPrompter(std::shared_ptr<Record> record) : m_record(std::move(record)) {}

    void showBox(QWidget*, BoxKind, const QString& title, const QString& text) override
    {
        m_record->boxes << title + QLatin1Char('|') + text;
    }
    QString openFileName(QWidget*, const QString& title, const QString&, const QString&) override
    {
        return answer(title);
    }
    QString saveFileName(QWidget*, const QString& title, const QString&, const QString&) override
    {
        return answer(title);
    }

private:
    QString answer(const QString& title)
    {
        m_record->choosers << title;
        return m_record->answers.isEmpty() ? QString() : m_record->answers.takeFirst();
    }
    std::shared_ptr<Record> m_record;
};

} // namespace workbenchtest
