/*
 * Makes channels with known samples, writes them to disk in three formats and runs Python scripts
 * for the contract tests. The same channels can go through any of the writers, so a test can
 * compare what a service loads with what was put in. The CSV and MDF4 writers take the row count
 * and the times from the first channel, so the channels given to them must be equally long and
 * share one time base. The writers answer false on failure, while runPython also fills in an error
 * text.
 */
#include "ContractFiles.h"

#include "data/XcpData.h"
#include "mdf4/mdfaccess.h"

#include <QColor>
#include <QFile>
#include <QProcess>
#include <QTextStream>

#include <cmath>
#include <vector>

namespace contractfiles {

TSeries series(const QVector<double>& times, const QVector<double>& values, const QString& unit)
{
    TSeries s;
    s.timeStampsMs = times;
    s.values = values;
    s.unit = unit;
    return s;
}

QVector<double> ramp(int n, double start, double step)
{
    QVector<double> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = start + i * step;
    return v;
}

// Sample i lies at i ms. The second current lags the first by a third of a turn, and the voltage
// steps through 48, 48.25 and so on to 49.5 before starting over, so a swapped channel or shifted
// sample shows up.
QVector<Channel> motorChannels(int points)
{
    QVector<Channel> channels = {{"ia", "A", {}, {}}, {"ib", "A", {}, {}}, {"udc", "V", {}, {}}};
    for (int c = 0; c < channels.size(); ++c) {
        for (int i = 0; i < points; ++i) {
            channels[c].timesMs << double(i);
            switch (c) {
            case 0: channels[c].values << 10.0 * std::sin(0.05 * i); break;
            case 1: channels[c].values << 10.0 * std::sin(0.05 * i - 2.0943951023931953); break;
            default: channels[c].values << 48.0 + 0.25 * (i % 7); break;
            }
        }
    }
    return channels;
}

bool writeXcpData(const QString& path, const QVector<Channel>& channels, const QString& id, const QString& name)
{
    XcpData data;
    data.setId(id);
    data.setName(name);
    // A fixed moment in UTC, because a test expects to read exactly this as the start time of the
    // data set.
    data.setCreationTime(QDateTime(QDate(2024, 3, 4), QTime(5, 6, 7), Qt::UTC));
    // The map is ordered by name and holds one entry per name: channels are stored alphabetically,
    // and a repeated name would replace the earlier one.
    QMap<QString, XcpChannelData> map;
    for (const Channel& channel : channels) {
        XcpChannelData out;
        out.name = channel.name;
        out.unit = channel.unit;
        out.color = QColor(10, 20, 30);
        out.points.resize(channel.values.size());
        for (int i = 0; i < channel.values.size(); ++i) {
            out.points[i].time = channel.timesMs.at(i);
            out.points[i].value = channel.values.at(i);
        }
        map.insert(channel.name, out);
    }
    data.setChannelData(map);
    data.setFilePath(path);
    return data.save();
}

bool writeCsv(const QString& path, const QVector<Channel>& channels)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&file);
    out.setCodec("UTF-8");
    out << "time(ms)";
    for (const Channel& channel : channels)
        out << ',' << channel.name << '(' << channel.unit << ')';
    out << '\n';
    const int rows = channels.isEmpty() ? 0 : channels.first().values.size();
    for (int i = 0; i < rows; ++i) {
        // Seventeen significant digits are enough to read back the very same double, which lets
        // the tests compare CSV values without a tolerance.
        out << QString::number(channels.first().timesMs.at(i), 'g', 17);
        for (const Channel& channel : channels)
            out << ',' << QString::number(channel.values.at(i), 'g', 17);
        out << '\n';
    }
    // The stream buffers its output, so a write error may show in the file's state only after the
    // flush.
    out.flush();
    return file.error() == QFile::NoError;
}

// From the first failure on, ok stays false and the remaining steps are skipped, but the file is
// still closed at the end.
bool writeMdf4(const QString& path, const QVector<Channel>& channels, quint64 startNs)
{
    _TMdfFile* file = mdfCreateFile(path.toUtf8().constData());
    if (!file)
        return false;
    _TMdfChannelGroup* group = mdfCreateChannelGroup(mdfCreateDataGroup(file));
    _TMdfChannel* time = group ? mdfCreateChannel(group, "time", MDF_DATA_FLOAT64) : nullptr;
    bool ok = time && mdfSetChannelType(time, MDF_CHANNEL_MASTER) == 0;
    std::vector<_TMdfChannel*> values;
    for (const Channel& channel : channels) {
        // A null pointer keeps the places aligned after a failure, so values[c] belongs to
        // channels[c].
        values.push_back(ok ? mdfCreateChannel(group, channel.name.toUtf8().constData(), MDF_DATA_FLOAT64) : nullptr);
        ok = ok && values.back();
    }
    // Initialisation comes after all channels have been created and before the first sample is
    // saved.
    ok = ok && mdfInitMeasurement(file) == 0 && mdfStartMeasurement(file, startNs) == 0;
    const int records = channels.isEmpty() ? 0 : channels.first().values.size();
    for (int r = 0; ok && r < records; ++r) {
        mdfSetChannelValue(time, channels.first().timesMs.at(r) / 1000.0);
        for (size_t c = 0; c < values.size(); ++c)
            mdfSetChannelValue(values[c], channels.at(int(c)).values.at(r));
        ok = mdfSaveSampleRecord(file, group, 0) == 0;
    }
    ok = ok && mdfStopMeasurement(file, 0) == 0 && mdfFinalizeMeasurement(file) == 0;
    // The close stands first in the condition so that it is carried out even when ok is already
    // false.
    return mdfCloseFile(file) == 0 && ok;
}

QString publicMdf4(const char* fileName) { return QStringLiteral(MDF4_TESTDATA_DIR "/") + QLatin1String(fileName); }

// Fails when Python has not finished within 60 seconds, has crashed or returns a non-zero code.
// The output is set on success alone, the error on failure alone, and both pointers must be valid.
bool runPython(const QString& script, const QStringList& args, QByteArray* output, QString* error)
{
    QProcess python;
    python.start(QStringLiteral(KELTA_PYTHON), QStringList{QStringLiteral("-c"), script} + args);
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        *error = QStringLiteral("python failed (%1): %2")
                     .arg(python.exitCode())
                     .arg(QString::fromUtf8(python.readAllStandardError()));
        return false;
    }
    *output = python.readAllStandardOutput();
    return true;
}

} // namespace contractfiles
