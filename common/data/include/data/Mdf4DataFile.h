#pragma once

#include "foundation/UserFile.h"
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

// How open() takes a file; every value other than ReadOnly writes.
enum class Mdf4OpenMode : int {
    ReadOnly = 0,
    ReadWrite = 1,
};

// The descriptive fields of a new file.
struct Mdf4CreateInfo {
    QString author;
    QString project;
    QString description;
    QDateTime creationTime; // the file's start time; invalid: now
};

// The description of one channel.
struct Mdf4ChannelInfo {
    QString name;
    QString unit;
    QString dataType; // "float64" for channels read from a file
    double rangeMin = 0.0; // carried with the record, not stored in the file
    double rangeMax = 0.0;
    QString comment;
};

// An MDF4 measurement file as named channels of time stamps and values, a
// metadata object and an optional analysis configuration, all held in memory
// between open (or create) and save.
//
// open() reads every value channel of the file; a channel's time stamps are
// milliseconds since the file's start time (creationTime()), taken from its
// group's time channel. save() writes the channels as a new file in place of
// the old one (one group per set of equal time stamps, values as float64),
// with creationTime() as the start; units, the metadata's texts and the
// range fields are not stored in the file. The analysis configuration lives
// in the side file beside it ("<file>.json"), as for other data files.
class Mdf4DataFile : public QObject {
    Q_OBJECT
public:
    explicit Mdf4DataFile(QObject* parent = nullptr);
    ~Mdf4DataFile() override;

    // A file made here takes no existing file at `path` unless the leave
    // says so (the user said yes to replacing it); a file opened for
    // writing is replaced only as open() read it, its side file likewise.
    bool create(const QString& path, const Mdf4CreateInfo& info,
                const userfile::Leave& leave = userfile::Leave::newFile());
    bool open(const QString& path, Mdf4OpenMode mode);
    // A bound of the samples open() reads (time stamps and values, 8 bytes
    // each; below 0, the default: none). Reading stops before it would be
    // passed, so a small file that claims more takes no memory for it, and
    // open() fails; sampleBoundPassed() then tells why.
    void setSampleBound(qint64 bytes);
    bool sampleBoundPassed() const;
    bool save();
    // What the last save came to on disk (the measurement file's write, or
    // its side file's when that one failed).
    const userfile::Result& lastWrite() const;
    void close();

    bool isOpen() const;
    bool isReadOnly() const;
    QString filePath() const;
    QDateTime creationTime() const;

    bool addChannel(const QString& name, const Mdf4ChannelInfo& info);
    bool writeChannelData(const QString& name, const QVector<double>& timestamps, const QVector<double>& values);
    bool readChannelData(const QString& name, QVector<double>& timestamps, QVector<double>& values) const;
    Mdf4ChannelInfo channelInfo(const QString& name) const;
    bool hasChannel(const QString& name) const;
    int channelCount() const;
    QStringList channelNames() const;
    double durationMs() const;
    // Why a channel listed by the file holds no samples (a text or byte
    // channel the library cannot turn into numbers, a group that cannot be
    // read); empty for a channel with samples or one never read from a file.
    QString channelProblem(const QString& name) const;
    // The samples a channel claims when it was left out for holding more
    // than a channel may (XcpData::MAX_POINTS_PER_CHANNEL); 0 otherwise.
    int samplesBeyondLimit(const QString& name) const;

    QJsonObject readMetadata() const;
    QJsonObject readAnalysisConfig() const;
    bool hasAnalysisConfig() const;
    bool writeMetadata(const QJsonObject& metadata);
    bool writeAnalysisConfig(const QJsonObject& config);
    bool removeAnalysisConfig();
    QString version() const;

    // Copies the source's channels into a new file at the target path with
    // the analysis configuration (the source's when config is empty).
    static bool createAnalysisVersion(const QString& sourcePath, const QString& targetPath, const QJsonObject& config);
    static QString generateFileName(const QString& baseName, const QString& suffix);
    // Whether the file begins with "MDF ".
    static bool isValidMdf4File(const QString& path);

signals:
    void errorOccurred(const QString& message);
    void progressChanged(int percent);

private:
    bool refuse(const QString& message) const;
    bool checkWritable() const;
    bool readFile(const QString& path);
    bool writeFile();

    struct State;
    std::unique_ptr<State> d;
};
