/*
 * Keeps one measurement in memory with its identity, its hardware reference and its analysis
 * configuration, and loads it from .xcpdata, MDF4 or CSV files. load() first empties the object,
 * then picks a reader by format, and takes over the path and the file's stamp once the reader
 * succeeds. That path and stamp form a pair that leaveFor() uses to decide what a later write may
 * replace. Separate flags record unsaved changes, unsaved analysis changes and whether the
 * channels in memory are the whole measurement.
 */
#include "data/XcpData.h"

#include "data/AnalysisConfig.h"
#include "foundation/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstring>

// ---- records -----------------------------------------------------------------

QDataStream& operator<<(QDataStream& out, const XcpDataPoint& point) { return out << point.time << point.value; }

// Reads the fields in the order operator<< writes them; the two must change together.
QDataStream& operator>>(QDataStream& in, XcpDataPoint& point) { return in >> point.time >> point.value; }

XcpChannelArrays toChannelArrays(const XcpChannelData& channel)
{
    XcpChannelArrays arrays;
    arrays.name = channel.name;
    arrays.unit = channel.unit;
    arrays.color = channel.color;
    arrays.visible = channel.visible;
    arrays.properties = channel.properties;
    const int n = channel.points.size();
    arrays.times.resize(n);
    arrays.values.resize(n);
    const XcpDataPoint* p = channel.points.constData();
    // The raw pointers are taken after the resize, which may move the storage, and outside the
    // loop, so the check for shared data is made once and not for each point.
    double* times = arrays.times.data();
    double* values = arrays.values.data();
    for (int i = 0; i < n; ++i) {
        times[i] = p[i].time;
        values[i] = p[i].value;
    }
    return arrays;
}

XcpChannelData toChannelData(const XcpChannelArrays& channel)
{
    XcpChannelData data;
    data.name = channel.name;
    data.unit = channel.unit;
    data.color = channel.color;
    data.visible = channel.visible;
    data.properties = channel.properties;
    const double* times = channel.times.constData();
    const double* values = channel.values.constData();
    // The shorter array sets the count: with 5 times and 4 values, 4 points are made and the fifth
    // time is dropped.
    appendPoints(data.points, std::min(channel.times.size(), channel.values.size()),
                 [times, values](int i, double& time, double& value) {
                     time = times[i];
                     value = values[i];
                 });
    return data;
}

QVector<double> shiftedTimes(const QVector<double>& times, double origin)
{
    // The sign matters because subtracting -0.0 turns a time of -0.0 into +0.0, so that origin
    // takes the loop below. The early return shares the array instead of copying it.
    if (origin == 0.0 && !std::signbit(origin)) return times; // t - (+0.0) is t, bit for bit
    QVector<double> shifted(times.size());
    const double* from = times.constData();
    double* to = shifted.data();
    for (int i = 0; i < times.size(); ++i) to[i] = from[i] - origin;
    return shifted;
}

bool XcpFileHeader::hasMagic() const { return std::memcmp(magic, "XCPD", 4) == 0; }

bool XcpFileHeader::isValid() const { return hasMagic() && version > 2 && headerSize == HEADER_SIZE; }

quint32 XcpFileHeader::calculateChecksum() const
{
    quint32 sum = version ^ headerSize;
    // Each 64-bit field is folded into 32 bits by XOR of its halves: 0x0000000100000002 adds 2 ^ 1
    // = 3. The cast to unsigned keeps the shift well defined for a negative field. The magic is
    // not part of the sum.
    for (const qint64 field : {rawDataOffset, rawDataSize, analysisOffset, analysisSize})
        sum ^= quint32(quint64(field) & 0xFFFFFFFFu) ^ quint32(quint64(field) >> 32);
    return sum;
}

// ---- construction and plain state ------------------------------------------------

XcpData::XcpData(IDataProject* project, QObject* parent)
    : QObject(parent),
      m_id(QUuid::createUuid().toString()),
      m_creationTime(QDateTime::currentDateTime()),
      m_project(project),
      m_baseTime(QDateTime::currentMSecsSinceEpoch())
{
}

XcpData::~XcpData()
{
    delete m_analysisConfig; // before the rest of the data set goes
    m_analysisConfig = nullptr;
}

void XcpData::setName(const QString& name)
{
    m_name = name;
    m_dirty = true;
}

void XcpData::setChannelData(const QMap<QString, XcpChannelData>& channels)
{
    m_channelData = channels;
    m_dirty = true;
    m_channelsIncomplete = false; // the caller replaced the whole measurement
}

// Replaces a channel already stored under that name. Unlike setChannelData() it leaves
// m_channelsIncomplete as it is, so save() still refuses after a partial load.
void XcpData::addChannelData(const QString& name, const XcpChannelData& channel)
{
    m_channelData.insert(name, channel);
    m_dirty = true;
}

// Call it after filling the object, since the setters mark it dirty again.
void XcpData::setAsRawData()
{
    m_isRawData = true;
    m_dirty = false;
}

void XcpData::setHardwareConfigId(const QString& id)
{
    m_hardwareConfigId = id;
    m_dirty = true;
}

void XcpData::setHardwareConfigName(const QString& name)
{
    m_hardwareConfigName = name;
    m_dirty = true;
}

void XcpData::setHardwareConfigVersion(const QString& version)
{
    m_hardwareConfigVersion = version;
    m_dirty = true;
}

void XcpData::syncHardwareConfigFromProject()
{
    if (!m_project) {
        logWarning(QStringLiteral("[XcpData::syncHardwareConfigFromProject] No associated project"));
        return;
    }
    const HardwareConfigReference reference = m_project->hardwareConfigRef();
    if (reference.configId.isEmpty()) {
        logInfo(QStringLiteral("[XcpData::syncHardwareConfigFromProject] Project has no hardware config reference"));
        return;
    }
    m_hardwareConfigId = reference.configId;
    m_hardwareConfigName = reference.configName;
    QDateTime updated = m_project->hardwareConfigUpdatedAt();
    // Without a valid update time the current time stands in, so the version then differs from one
    // call to the next.
    if (!updated.isValid())
        updated = QDateTime::currentDateTime();
    // To the second, on a 24-hour clock: 14:07:09 ends in "_140709".
    m_hardwareConfigVersion = updated.toString(QStringLiteral("yyyyMMdd_hhmmss"));
    m_dirty = true;
    logInfo(QStringLiteral("[XcpData::syncHardwareConfigFromProject] Synced hardware config: %1 (ID: %2)")
                .arg(m_hardwareConfigName, m_hardwareConfigId));
}

QString XcpData::generateDefaultName(XcpDataType type)
{
    QString prefix;
    if (type == XcpDataType::Main)
        prefix = QStringLiteral("Main");
    else if (type == XcpDataType::Detail)
        prefix = QStringLiteral("Detail");
    return QStringLiteral("%1_%2").arg(prefix, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss")));
}

// ---- file paths ------------------------------------------------------------------

QString XcpData::filePath() const
{
    // Once a file has been loaded or saved its path wins, so setName() does not move later saves
    // to another file.
    if (!m_cachedFilePath.isEmpty())
        return m_cachedFilePath;
    if (!m_project)
        return QString();
    const QDir dataDir(m_project->projectDir() + QStringLiteral("/Data"));
    // Asking for the path creates the Data folder as a side effect, although the method is const.
    if (!dataDir.exists())
        QDir().mkpath(dataDir.path());
    return dataDir.filePath(QStringLiteral("%1.xcpdata").arg(m_name));
}

QString XcpData::backupFilePath() const
{
    return m_cachedFilePath.isEmpty() ? QString() : m_cachedFilePath + QStringLiteral(".backup");
}

// The backup is the program's own file beside the data file: it replaces
// only the backup this data set wrote before.
bool XcpData::backup()
{
    if (m_cachedFilePath.isEmpty())
        return false;
    const QString path = backupFilePath();
    // The first backup by this object may only create a file; later ones may replace the file
    // whose stamp was kept from the copy before.
    const userfile::Leave leave = m_backupStamp.exists ? userfile::Leave::document(m_backupStamp) : userfile::Leave::newFile();
    const userfile::Result copied = userfile::copy(m_cachedFilePath, path, leave);
    if (!copied.ok()) {
        logError(QStringLiteral("[XcpData::backup] 备份未写入: %1").arg(copied.describe()));
        return false;
    }
    m_backupStamp = copied.stamp;
    return true;
}

// Putting the backup back is what the caller asked for: whatever is at the
// data file's place now is replaced.
bool XcpData::restore()
{
    const QString path = backupFilePath();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    // Only the file is put back; the channels in memory stay as they are until load() reads it
    // again.
    const userfile::Result copied = userfile::copy(path, filePath(), userfile::Leave::confirmed());
    if (!copied.ok()) {
        logError(QStringLiteral("[XcpData::restore] 备份未恢复: %1").arg(copied.describe()));
        return false;
    }
    return true;
}

// ---- analysis configuration ----------------------------------------------------------

void XcpData::initAnalysisConfig()
{
    if (m_analysisConfig)
        return;
    m_analysisConfig = new AnalysisConfig(this);
    m_analysisConfig->setSourceDataId(m_id);
    m_analysisConfig->setSourceFilePath(m_cachedFilePath);
    // Connected after the source fields are set, so a signal sent while filling them in cannot
    // mark the analysis as changed.
    connect(m_analysisConfig, &AnalysisConfig::dirtyChanged, this, [this](bool dirty) { m_analysisDirty = dirty; });
    m_analysisConfigLoaded = true;
}

// Creates the configuration on first use. The pointer belongs to this object and ends with
// clearAnalysisConfig(), which load() also calls.
AnalysisConfig* XcpData::analysisConfig()
{
    initAnalysisConfig();
    return m_analysisConfig;
}

void XcpData::clearAnalysisConfig()
{
    delete m_analysisConfig;
    m_analysisConfig = nullptr;
    m_analysisConfigLoaded = false;
    m_analysisDirty = false;
}

// ---- the file as known ---------------------------------------------------------------

void XcpData::noteFileAsKnown(const QString& path, const userfile::Stamp& stamp)
{
    m_knownPath = path;
    m_knownStamp = stamp;
}

void XcpData::setFilePath(const QString& path)
{
    m_cachedFilePath = path;
    if (!m_knownStamp.exists || m_knownPath == path)
        return;
    // An equal stamp means the same file under a new path, so the knowledge moves along. Otherwise
    // it is dropped, and leaveFor() treats the new path as the caller's choice.
    if (userfile::stampOf(path) == m_knownStamp)
        m_knownPath = path; // the file read, renamed into place
    else
        noteFileAsKnown(QString(), userfile::Stamp());
}

// The data set's own file is replaced only as it was read or last written
// here. A path it never read or wrote is the caller's choice: new data sets
// the program names pass Leave::newFile() to save(leave) themselves.
userfile::Leave XcpData::leaveFor(const QString& path) const
{
    if (m_knownStamp.exists && m_knownPath == path)
        return userfile::Leave::document(m_knownStamp);
    return userfile::Leave::confirmed();
}

QString XcpData::fileChangeSinceRead() const
{
    // No change can be told when nothing was read or written here, or when the current path is not
    // the one the stamp belongs to.
    if (!m_knownStamp.exists || m_knownPath != m_cachedFilePath)
        return QString();
    const userfile::Stamp now = userfile::stampOf(m_knownPath);
    if (!now.exists)
        return QStringLiteral("文件已不存在");
    if (now == m_knownStamp)
        return QString();
    // Nanoseconds to milliseconds: 1500000000 becomes 1500.
    const QString when = QDateTime::fromMSecsSinceEpoch(now.modifiedNs / 1000000)
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Device and inode identify the file itself: a file renamed into place brings another inode,
    // while writing into the old file keeps it.
    QString change = now.device != m_knownStamp.device || now.inode != m_knownStamp.inode
                         ? QStringLiteral("文件已被另一个文件替换")
                         : QStringLiteral("文件内容已被修改");
    if (now.size != m_knownStamp.size)
        change += QStringLiteral("，大小 %1 → %2 字节").arg(m_knownStamp.size).arg(now.size);
    return change + QStringLiteral("，修改时间 %1").arg(when);
}

QString XcpData::lastWriteFailure() const
{
    if (m_lastWrite.ok())
        return QString();
    QString text = m_lastWrite.reason();
    // The comparison with the file is added just for a write stopped because the file had changed;
    // other failures carry their own reason.
    const QString change = m_lastWrite.problem == userfile::Problem::Changed ? fileChangeSinceRead() : QString();
    if (!change.isEmpty())
        text += QStringLiteral("（%1）").arg(change);
    return text;
}

// Records a refusal made before any writing starts, so lastWriteFailure() can explain it like a
// failed write.
void XcpData::refuseWrite(const QString& path, const QString& why)
{
    m_lastWrite = userfile::Result::refused(path, why);
}

// ---- loading -------------------------------------------------------------------------

void XcpData::noteLoadError(const QString& tag, const QString& reason)
{
    logError(tag + reason);
    // The first reason is kept, so the cause noted where reading failed is not hidden by what its
    // callers add.
    if (m_loadError.isEmpty())
        m_loadError = reason;
}

bool XcpData::load(const QString& path, XcpLoadOption option)
{
    m_channelData.clear();
    m_fullDataLoaded = false;
    // Set before anything can fail: after a failed load the object is empty, and save() must not
    // write that emptiness over a measurement.
    m_channelsIncomplete = true;
    m_loadError.clear();
    clearAnalysisConfig();

    const QFileInfo info(path);
    if (!info.exists()) {
        noteLoadError(QStringLiteral("[XcpData::load] "), QStringLiteral("文件不存在: %1").arg(path));
        return false;
    }
    if (info.size() == 0) {
        noteLoadError(QStringLiteral("[XcpData::load] "), QStringLiteral("文件为空: %1").arg(path));
        return false;
    }
    // Taken before reading. If the file changes meanwhile, its stamp no longer equals this one,
    // and the next write sees the change instead of replacing it.
    const userfile::Stamp before = userfile::stampOf(path);

    bool ok = false;
    // Imports read whole files whatever the option; .xcpdata files read less
    // for the metadata and analysis options.
    bool readsWholeMeasurement = true;
    switch (detectFileFormat(path)) {
    case FormatMdf4: ok = loadMdf4Format(path, option); break;
    case FormatCsv: ok = loadCsvFormat(path, option); break;
    default:
        ok = loadXcpDataFormat(path, option);
        readsWholeMeasurement = option != XcpLoadOption::MetadataOnly && option != XcpLoadOption::AnalysisOnly;
        break;
    }
    if (!ok) {
        // Drops channels read before the failure, so a part is not taken for the whole.
        // m_cachedFilePath still holds its earlier value.
        m_channelData.clear();
        clearAnalysisConfig();
        if (m_loadError.isEmpty())
            m_loadError = QStringLiteral("文件内容不完整或已损坏");
        return false;
    }
    m_cachedFilePath = path;
    noteFileAsKnown(path, before);
    // This flag follows the option, and m_channelsIncomplete follows what was really read. A CSV
    // file loaded with MetadataOnly is complete enough to save, yet loadFullData() will read it
    // again.
    if (option == XcpLoadOption::RawDataOnly || option == XcpLoadOption::FullData)
        m_fullDataLoaded = true;
    m_channelsIncomplete = !readsWholeMeasurement;
    return true;
}

bool XcpData::loadFullData()
{
    // With no file to read from, this returns false even if channels were set in memory.
    if (m_fullDataLoaded || m_cachedFilePath.isEmpty())
        return m_fullDataLoaded;
    // Goes through the full reset in load(), so channels and analysis changes not yet saved are
    // discarded.
    return load(m_cachedFilePath, XcpLoadOption::FullData);
}
