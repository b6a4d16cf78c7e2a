#pragma once

#include "data/DataProject.h"
#include "foundation/UserFile.h"

#include <QColor>
#include <QDataStream>
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVector>

#include <utility>

class AnalysisConfig;

// Other values read from a file stay as read.
enum class XcpDataType : qint32 {
    Main = 0,   // a measurement of its own (recordings, MDF4 and CSV imports)
    Detail = 1, // event data belonging to a main data set
};

// What a load reads; what each format makes of it is told at XcpData::load.
enum class XcpLoadOption : int {
    MetadataOnly = 0,
    RawDataOnly = 1, // the measurement without the analysis configuration
    AnalysisOnly = 2,
    FullData = 3,
};

// The extra value of a sample, used as a QVariant. It is held apart from the
// sample, so that a sample without one (every sample a loader makes) is two
// doubles and a null pointer: a data set of millions of samples takes a
// quarter less memory, and a new sample needs no variant built.
class XcpPointExtra {
public:
    XcpPointExtra() = default;
    XcpPointExtra(const QVariant& value) { assign(value); } // NOLINT: used as the QVariant it holds
    XcpPointExtra(const XcpPointExtra& other) { assign(other.value()); }
    XcpPointExtra(XcpPointExtra&& other) noexcept : m_value(other.m_value) { other.m_value = nullptr; }
    ~XcpPointExtra() { delete m_value; }
    XcpPointExtra& operator=(const XcpPointExtra& other)
    {
        if (this != &other)
            assign(other.value());
        return *this;
    }
    XcpPointExtra& operator=(XcpPointExtra&& other) noexcept
    {
        std::swap(m_value, other.m_value);
        return *this;
    }
    XcpPointExtra& operator=(const QVariant& value)
    {
        assign(value);
        return *this;
    }

    QVariant value() const { return m_value ? *m_value : QVariant(); }
    operator QVariant() const { return value(); } // NOLINT: used as the QVariant it holds
    bool isValid() const { return m_value != nullptr; }
    bool operator==(const XcpPointExtra& other) const { return value() == other.value(); }
    bool operator!=(const XcpPointExtra& other) const { return !(*this == other); }

private:
    // An invalid variant is held as no variant at all.
    void assign(const QVariant& value)
    {
        if (!value.isValid()) {
            delete m_value;
            m_value = nullptr;
        } else if (m_value) {
            *m_value = value;
        } else {
            m_value = new QVariant(value);
        }
    }

    QVariant* m_value = nullptr;
};
Q_DECLARE_TYPEINFO(XcpPointExtra, Q_MOVABLE_TYPE);

struct XcpDataPoint {
    double time = 0.0; // milliseconds since the epoch for recordings and MDF4 imports; CSV: the time column
    double value = 0.0;
    XcpPointExtra extra; // kept in memory only; no file stores it
};
Q_DECLARE_TYPEINFO(XcpDataPoint, Q_MOVABLE_TYPE);

// Appends n points to points, the time and value of point i given by
// source(i, time&, value&). Each point is written once, in place (resize
// would build every point and then have it overwritten).
template <class Source>
void appendPoints(QVector<XcpDataPoint>& points, int n, Source&& source)
{
    points.reserve(points.size() + n);
    for (int i = 0; i < n; ++i) {
        XcpDataPoint point;
        source(i, point.time, point.value);
        points.append(std::move(point));
    }
}

QDataStream& operator<<(QDataStream& out, const XcpDataPoint& point);
QDataStream& operator>>(QDataStream& in, XcpDataPoint& point);

struct XcpChannelData {
    QString name;
    QString unit;
    QColor color; // invalid until set
    bool visible = true;
    QMap<QString, QVariant> properties;
    QVector<XcpDataPoint> points; // in time order
};

// One channel of stored data as two arrays, its sample times and values,
// with the channel's description: how stored data travels to the waveform
// view. The arrays are implicitly shared with whoever handed them over (an
// analysis service's series, a merge, a view); no sample is copied on the way.
struct XcpChannelArrays {
    QString name;
    QString unit;
    QColor color; // invalid until set
    bool visible = true;
    QMap<QString, QVariant> properties;
    QVector<double> times;  // in time order
    QVector<double> values; // as many as times
    // What was taken off the times on their way to the view, against the
    // base time they are shown with: the merge of compared data sets moves
    // each to start at 0. Adding it gives the times as recorded again.
    double recordedShiftMs = 0.0;
};

// A channel's points as arrays, and arrays as points (without extra values).
XcpChannelArrays toChannelArrays(const XcpChannelData& channel);
XcpChannelData toChannelData(const XcpChannelArrays& channel);
// Every time minus `origin`; the array itself, shared, when that changes no
// bit (an origin of +0.0).
QVector<double> shiftedTimes(const QVector<double>& times, double origin);

// The 48-byte header of an .xcpdata file, in file order.
struct XcpFileHeader {
    static constexpr quint32 HEADER_SIZE = 48;
    static constexpr quint32 CURRENT_VERSION = 5;

    char magic[4] = {'X', 'C', 'P', 'D'};
    quint32 version = 3;
    quint32 headerSize = HEADER_SIZE;
    qint64 rawDataOffset = 0;
    qint64 rawDataSize = 0;
    qint64 analysisOffset = 0;
    qint64 analysisSize = 0;
    quint32 checksum = 0;

    bool hasMagic() const;
    bool isValid() const;
    quint32 calculateChecksum() const;
};

// One data set: metadata, channels keyed by name and the optional analysis
// configuration. Lives on the GUI thread.
class XcpData : public QObject {
    Q_OBJECT
public:
    // The stream format of every .xcpdata field (Qt 5.13 to 5.15).
    static constexpr int STREAM_VERSION = 19;
    // Readers refuse more; the writer refuses to write what they would refuse.
    static constexpr quint32 MAX_CHANNELS = 10000;
    static constexpr quint32 MAX_POINTS_PER_CHANNEL = 10000000;

    // What detectFileFormat tells a file apart as.
    enum FileFormat : unsigned {
        FormatXcpData = 0, // begins with "XCPD"
        FormatMdf4 = 1,
        FormatCsv = 2,
        FormatHeaderless = 3, // read as a V1 or V2 .xcpdata file
    };

    explicit XcpData(IDataProject* project = nullptr, QObject* parent = nullptr);
    ~XcpData() override;

    QString id() const { return m_id; }
    void setId(const QString& id) { m_id = id; }
    QString name() const { return m_name; }
    void setName(const QString& name);
    XcpDataType type() const { return m_type; }
    void setType(XcpDataType type) { m_type = type; }
    QDateTime creationTime() const { return m_creationTime; }
    void setCreationTime(const QDateTime& time) { m_creationTime = time; }
    QString targetObject() const { return m_targetObject; }
    void setTargetObject(const QString& target) { m_targetObject = target; }
    QString elfFilePath() const { return m_elfFilePath; }
    void setElfFilePath(const QString& path) { m_elfFilePath = path; }
    IDataProject* project() const { return m_project.get(); }

    QMap<QString, XcpChannelData> channelData() const { return m_channelData; }
    void setChannelData(const QMap<QString, XcpChannelData>& channels);
    void addChannelData(const QString& name, const XcpChannelData& channel);

    QString mainDataId() const { return m_mainDataId; }
    void setMainDataId(const QString& id) { m_mainDataId = id; }
    QString mainDataName() const { return m_mainDataName; }
    void setMainDataName(const QString& name) { m_mainDataName = name; }
    qint64 baseTime() const { return m_baseTime; }
    void setBaseTime(qint64 msecsSinceEpoch) { m_baseTime = msecsSinceEpoch; }

    bool isFullDataLoaded() const { return m_fullDataLoaded; }
    bool isDirty() const { return m_dirty; }
    void setDirty(bool dirty) { m_dirty = dirty; }
    bool isRawData() const { return m_isRawData; }
    void setAsRawData();
    bool canModify() const { return !m_isRawData; }

    QString hardwareConfigId() const { return m_hardwareConfigId; }
    void setHardwareConfigId(const QString& id);
    QString hardwareConfigName() const { return m_hardwareConfigName; }
    void setHardwareConfigName(const QString& name);
    QString hardwareConfigVersion() const { return m_hardwareConfigVersion; }
    void setHardwareConfigVersion(const QString& version);
    bool hasHardwareConfig() const { return !m_hardwareConfigId.isEmpty(); }
    void syncHardwareConfigFromProject();

    static QString generateDefaultName(XcpDataType type);

    // File paths: the cached path, else "<name>.xcpdata" in the project's
    // "Data" folder (created when missing), else empty.
    QString filePath() const;
    QString cachedFilePath() const { return m_cachedFilePath; }
    // The file the data set is in from now on (a file renamed into place
    // keeps what was known of it as read).
    void setFilePath(const QString& path);
    QString backupFilePath() const;
    bool backup();
    bool restore();

    // The analysis configuration, created on first use by the non-const form.
    AnalysisConfig* analysisConfig();
    const AnalysisConfig* analysisConfig() const { return m_analysisConfig; }
    bool hasAnalysisConfig() const { return m_analysisConfig != nullptr; }
    void initAnalysisConfig();
    void clearAnalysisConfig();
    bool isAnalysisConfigLoaded() const { return m_analysisConfigLoaded; }
    bool isAnalysisDirty() const { return m_analysisDirty; }
    void setAnalysisDirty(bool dirty) { m_analysisDirty = dirty; }

    // Loading. A file with header: MetadataOnly reads the 48-byte header only,
    // RawDataOnly the whole file without keeping the analysis configuration,
    // AnalysisOnly only the analysis section. Header-less files read whole
    // (their first 48 bytes as a header for MetadataOnly; AnalysisOnly fails).
    // MDF4 and CSV files import whole (AnalysisOnly fails).
    bool load(const QString& path, XcpLoadOption option);
    bool load(const QString& path) { return load(path, XcpLoadOption::FullData); }
    bool loadMetadata(const QString& path) { return load(path, XcpLoadOption::MetadataOnly); }
    bool loadFullData();

    // Whether the samples in memory are the data set's whole measurement; false
    // after a load that read less (or failed), until a full load or
    // setChannelData. A data set in that state refuses to be saved.
    bool hasCompleteChannels() const { return !m_channelsIncomplete; }
    // Why the last load failed, in the user's words; empty after a success.
    QString loadError() const { return m_loadError; }
    // How the data set's file changed on disk since it was last read or
    // written here (replaced, grown, gone, ...), in the user's words; empty
    // when it did not or when nothing was read or written yet. A save never
    // writes the samples in memory over a file that changed.
    QString fileChangeSinceRead() const;

    // Saving, through userfile (a temporary file renamed into place, so a
    // failure or a crash leaves the old file as it was). The data set's file
    // is its document: it is replaced only as it was read or last written
    // here. save(leave) writes with the caller's leave instead: a new data
    // set the program names passes Leave::newFile(), so that a file already
    // there stays.
    bool save();
    bool save(const userfile::Leave& leave);
    bool saveAnalysisConfig();
    // What the last save, analysis write or copy came to on disk: a refusal
    // or a failure with its reason, or the stamp of the file written.
    const userfile::Result& lastWrite() const { return m_lastWrite; }
    // Why the last write did not happen, in the user's words (with the
    // change on disk when the file changed since it was read); empty when
    // it did.
    QString lastWriteFailure() const;
    // Whether the data set's file can hold its analysis configuration. An
    // MDF4 or CSV file of another tool holds only its samples: the
    // configuration of such a data set lives in memory for the session and
    // is never written into the file.
    bool canStoreAnalysisConfig() const;
    // Writes a copy of a data file under a new id and name at `targetPath`,
    // a new file (an existing one is kept); `written` (when given) gets
    // what the write came to.
    static bool copyWithNewIdentity(const QString& sourcePath, const QString& targetPath, const QString& newId,
                                    const QString& newName, bool useHistoryColors, const QString& newMainDataId,
                                    userfile::Result* written = nullptr);

    // Format detection.
    static unsigned detectFileFormat(const QString& path);
    static bool isV3Format(const QString& path);
    static bool isMdf4Format(const QString& path);
    static bool isCsvFormat(const QString& path);

    // Stream readers and writers; the stream is set to STREAM_VERSION by the caller.
    static bool peekMagic(QDataStream& stream, char* magic);
    static bool serializeHeaderV3(QDataStream& stream, const XcpFileHeader& header);
    static bool deserializeHeaderV3(QDataStream& stream, XcpFileHeader& header);
    bool serializeRawDataV3(QDataStream& stream) const;
    bool deserializeRawDataV3(QDataStream& stream);
    bool serializeAnalysisConfigV3(QDataStream& stream) const;
    bool deserializeAnalysisConfigV3(QDataStream& stream);
    bool serializeV3(QDataStream& stream);
    bool serialize(QDataStream& stream) { return serializeV3(stream); }
    bool deserializeV3(QDataStream& stream);
    bool deserializeV1(QDataStream& stream);
    bool deserialize(QDataStream& stream);
    bool loadXcpDataFormat(const QString& path, XcpLoadOption option);
    bool loadMdf4Format(const QString& path, XcpLoadOption option);
    bool loadCsvFormat(const QString& path, XcpLoadOption option);

    XcpFileHeader header() const { return m_header; }
    quint32 fileVersion() const { return m_fileVersion; }

signals:
    void analysisConfigSaved();
    void analysisConfigLoaded();
    void analysisConfigChanged();

private:
    // The file as it was last read or written here: the leave to replace it.
    void noteFileAsKnown(const QString& path, const userfile::Stamp& stamp);
    userfile::Leave leaveFor(const QString& path) const;
    void refuseWrite(const QString& path, const QString& why);
    void noteLoadError(const QString& tag, const QString& reason);
    bool readRawSection(QDataStream& stream, quint32 version);
    bool checkWritable(const char* tag) const;
    bool analysisJson(QByteArray& json) const;
    bool serializeSections(QDataStream& stream, const QByteArray& analysis, XcpFileHeader& header) const;
    bool writeWholeFile(const QString& path, const userfile::Leave& leave);
    bool rewriteAnalysisSection();

    QString m_id;
    QString m_name;
    XcpDataType m_type = XcpDataType::Main;
    QDateTime m_creationTime;
    QString m_targetObject;
    QString m_elfFilePath;
    DataProjectRef m_project;
    QMap<QString, XcpChannelData> m_channelData;
    QString m_mainDataId;
    QString m_mainDataName;
    qint64 m_baseTime = 0;
    QString m_cachedFilePath;
    bool m_fullDataLoaded = false;
    bool m_dirty = false;
    bool m_isRawData = false;
    QString m_hardwareConfigId;
    QString m_hardwareConfigName;
    QString m_hardwareConfigVersion;
    AnalysisConfig* m_analysisConfig = nullptr;
    bool m_analysisConfigLoaded = false;
    bool m_analysisDirty = false;
    XcpFileHeader m_header;
    quint32 m_fileVersion = 0;
    bool m_channelsIncomplete = false;
    QString m_loadError;
    QString m_knownPath;
    userfile::Stamp m_knownStamp;
    userfile::Stamp m_backupStamp;
    userfile::Result m_lastWrite = userfile::Result::unchanged();
};
