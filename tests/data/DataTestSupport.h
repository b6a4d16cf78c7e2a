#pragma once

// Helpers of the data-set tests: a byte writer that spells out the file
// layout by hand (independent of QDataStream), log capture, deterministic
// data sets, and a project for the registry.

#include "data/DataProject.h"
#include "data/XcpData.h"
#include "foundation/Logger.h"

#include <QByteArray>
#include <QColor>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstring>

namespace datatest {

// Big-endian fields written by hand, as the file layout describes them.
class ByteWriter {
public:
    QByteArray bytes;

    ByteWriter& raw(const QByteArray& data)
    {
        bytes += data;
        return *this;
    }
    ByteWriter& u8(quint8 v)
    {
        bytes += char(v);
        return *this;
    }
    ByteWriter& u16(quint16 v) { return u8(quint8(v >> 8)).u8(quint8(v)); }
    ByteWriter& u32(quint32 v) { return u16(quint16(v >> 16)).u16(quint16(v)); }
    ByteWriter& i32(qint32 v) { return u32(quint32(v)); }
    ByteWriter& i64(qint64 v) { return u32(quint32(quint64(v) >> 32)).u32(quint32(quint64(v))); }
    ByteWriter& f64(double v)
    {
        quint64 bits;
        std::memcpy(&bits, &v, 8);
        return i64(qint64(bits));
    }
    ByteWriter& boolean(bool v) { return u8(v ? 1 : 0); }
    // A 32-bit byte count, then UTF-16 big-endian; 0xFFFFFFFF for a null string.
    ByteWriter& str(const QString& s)
    {
        if (s.isNull())
            return u32(0xFFFFFFFFu);
        u32(quint32(s.size() * 2));
        for (const QChar c : s)
            u16(c.unicode());
        return *this;
    }
    // An RGB colour: spec 1, alpha, red, green, blue as 16-bit values (x * 0x101), pad 0.
    ByteWriter& rgb(int r, int g, int b, int a = 255)
    {
        return u8(1).u16(quint16(a * 0x101)).u16(quint16(r * 0x101)).u16(quint16(g * 0x101)).u16(quint16(b * 0x101)).u16(0);
    }
    ByteWriter& invalidColor() { return u8(0).u16(0xFFFF).u16(0).u16(0).u16(0).u16(0); }
    // A UTC date-time: Julian day (64-bit), milliseconds of the day, spec 1.
    ByteWriter& utc(const QDate& date, int msecsOfDay) { return i64(date.toJulianDay()).u32(quint32(msecsOfDay)).u8(1); }
    ByteWriter& header(quint32 version, quint32 headerSize, qint64 rawOffset, qint64 rawSize, qint64 analysisOffset,
                       qint64 analysisSize, quint32 checksum)
    {
        return raw("XCPD").u32(version).u32(headerSize).i64(rawOffset).i64(rawSize).i64(analysisOffset).i64(analysisSize).u32(checksum);
    }
};

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Collects the log lines written while it lives.
class LogCapture {
public:
    LogCapture()
    {
        m_connection = QObject::connect(Logger::instance(), &Logger::messageLogged, Logger::instance(),
                                        [this](const QString& line, LogLevel) { lines << line; }, Qt::DirectConnection);
    }
    ~LogCapture() { QObject::disconnect(m_connection); }
    bool contains(const QString& text) const
    {
        for (const QString& line : lines) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
    QString all() const { return lines.join(QLatin1Char('\n')); }

    QStringList lines;

private:
    QMetaObject::Connection m_connection;
};

// A data set whose every value follows from `seq`, so that a reader can tell
// a complete one from a torn one.
inline void fillDataSet(XcpData& data, int seq, int channels, int points)
{
    data.setId(QStringLiteral("{00000000-0000-0000-0000-%1}").arg(seq, 12, 10, QLatin1Char('0')));
    data.setName(QStringLiteral("seq_%1").arg(seq));
    data.setTargetObject(QStringLiteral("DAQ Device"));
    data.setBaseTime(1700000000000LL + seq);
    data.setCreationTime(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC));
    QMap<QString, XcpChannelData> map;
    for (int c = 0; c < channels; ++c) {
        XcpChannelData channel;
        channel.name = QStringLiteral("ch%1").arg(c, 3, 10, QLatin1Char('0'));
        channel.unit = QStringLiteral("V");
        channel.color = QColor(c % 256, 10, 20);
        channel.properties.insert(QStringLiteral("seq"), seq);
        channel.points.resize(points);
        for (int i = 0; i < points; ++i) {
            channel.points[i].time = 1700000000000.0 + i;
            channel.points[i].value = seq * 1000.0 + c + i * 0.5;
        }
        map.insert(channel.name, channel);
    }
    data.setChannelData(map);
}

// Whether `data` holds exactly what fillDataSet(seq, ...) put in.
inline bool matchesSeq(const XcpData& data, int seq, int channels, int points, QString* why = nullptr)
{
    auto no = [why](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (data.name() != QStringLiteral("seq_%1").arg(seq))
        return no(QStringLiteral("name ") + data.name());
    const QMap<QString, XcpChannelData> map = data.channelData();
    if (map.size() != channels)
        return no(QStringLiteral("channel count %1").arg(map.size()));
    int c = 0;
    for (const XcpChannelData& channel : map) {
        if (channel.points.size() != points || channel.properties.value(QStringLiteral("seq")).toInt() != seq)
            return no(QStringLiteral("channel %1 points %2").arg(channel.name).arg(channel.points.size()));
        for (int i = 0; i < points; ++i) {
            if (channel.points[i].time != 1700000000000.0 + i || channel.points[i].value != seq * 1000.0 + c + i * 0.5)
                return no(QStringLiteral("channel %1 point %2").arg(channel.name).arg(i));
        }
        ++c;
    }
    return true;
}

// A project as the data sets see it: a folder and a list of data nodes.
class TestProject : public IDataProject {
public:
    explicit TestProject(const QString& dir) : m_dir(dir) {}
    QString projectDir() const override
    {
        QDir().mkpath(m_dir);
        return QDir(m_dir).absolutePath();
    }
    QList<QVariantMap> dataNodes() const override { return nodes; }
    HardwareConfigReference hardwareConfigRef() const override { return hardware; }
    QDateTime hardwareConfigUpdatedAt() const override { return hardwareUpdatedAt; }
    XcpDataManager* dataManager() const override { return manager; }
    void addDataNode(const QString& id, const QString& name, const QString& fileName) override
    {
        for (QVariantMap& node : nodes) {
            if (node.value(QStringLiteral("id")).toString() == id) {
                node = QVariantMap{{"id", id}, {"name", name}, {"fileName", fileName}};
                return;
            }
        }
        nodes.append(QVariantMap{{"id", id}, {"name", name}, {"fileName", fileName}});
    }
    bool removeDataNode(const QString& id) override
    {
        for (int i = 0; i < nodes.size(); ++i) {
            if (nodes[i].value(QStringLiteral("id")).toString() == id) {
                nodes.removeAt(i);
                return true;
            }
        }
        return false;
    }

    XcpDataManager* manager = nullptr;
    QList<QVariantMap> nodes;
    HardwareConfigReference hardware;
    QDateTime hardwareUpdatedAt;

private:
    QString m_dir;
};

} // namespace datatest
