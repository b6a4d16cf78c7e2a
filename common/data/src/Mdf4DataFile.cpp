/*
 * Keeps one measurement in memory, its channels with their times and values plus an analysis
 * configuration that lives in a separate JSON side file, and moves the pair between disk and
 * memory. open() fills the state through readFile() and create() starts an empty one; both refuse
 * while a file is open. Channels, metadata and configuration are then changed in memory, and
 * nothing of them reaches the disk before save() runs writeFile(). The leave and side stamp
 * remembered from opening or from the last write go along with each save, to settle whether the
 * files on disk may be replaced. Failures are signalled through refuse().
 */
#include "data/Mdf4DataFile.h"

#include "Mdf4Access.h"
#include "data/AnalysisConfig.h"
#include "data/XcpData.h"
#include "foundation/ConfigBackup.h"
#include "foundation/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMap>

#include <exception>

// The maps are keyed by channel name, and `channels` alone decides whether a channel exists. A
// channel may lack entries in `timestamps` and `values`, when it was just added or could not be
// read; lookups then give empty vectors.
struct Mdf4DataFile::State {
    QString filePath;
    bool open = false;
    bool readOnly = false;
    QDateTime creationTime;
    QMap<QString, Mdf4ChannelInfo> channels;
    QMap<QString, QVector<double>> timestamps;
    QMap<QString, QVector<double>> values;
    QMap<QString, QString> problems; // channel name to why it has no samples
    QMap<QString, int> beyondLimit;  // channel name to the samples it claims beyond a channel's limit
    QJsonObject analysisConfig;
    bool hasAnalysisConfig = false;
    QJsonObject metadata;
    qint64 sampleBound = -1;
    bool sampleBoundPassed = false;
    userfile::Leave leave;     // to put the measurement file in place
    userfile::Stamp sideStamp; // the side file as read or last written here
    userfile::Result lastWrite = userfile::Result::unchanged();
};

Mdf4DataFile::Mdf4DataFile(QObject* parent) : QObject(parent), d(new State) {}

// close() does not save, so changes made since the last save() are dropped with the object.
Mdf4DataFile::~Mdf4DataFile() { close(); }

// Gives false so that callers can report and leave in one statement. The const_cast is there
// because const methods such as readChannelData() report errors too, while the signal is emitted
// on a non-const object.
bool Mdf4DataFile::refuse(const QString& message) const
{
    emit const_cast<Mdf4DataFile*>(this)->errorOccurred(message);
    return false;
}

bool Mdf4DataFile::checkWritable() const
{
    if (!d->open)
        return refuse(QStringLiteral("文件未打开"));
    if (d->readOnly)
        return refuse(QStringLiteral("文件以只读模式打开"));
    return true;
}

// Prepares the state and, where needed, the folder; the file itself first appears with save(). The
// channel maps need no clearing here, since close() and a failed open() leave them empty.
bool Mdf4DataFile::create(const QString& path, const Mdf4CreateInfo& info, const userfile::Leave& leave)
{
    if (d->open)
        return refuse(QStringLiteral("文件已经打开，请先关闭"));
    d->leave = leave;
    // close() keeps the side stamp, so without this reset the stamp of a file held earlier would
    // be taken for the new file's side file in writeFile().
    d->sideStamp = userfile::Stamp();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder))
        return refuse(QStringLiteral("无法创建目录: ") + folder);
    d->filePath = path;
    d->creationTime = info.creationTime.isValid() ? info.creationTime : QDateTime::currentDateTime();
    d->open = true;
    d->readOnly = false;
    d->analysisConfig = QJsonObject();
    d->hasAnalysisConfig = false;
    d->metadata = QJsonObject{{QStringLiteral("author"), info.author},
                              {QStringLiteral("project"), info.project},
                              {QStringLiteral("description"), info.description},
                              {QStringLiteral("created_at"), d->creationTime.toString(Qt::ISODate)},
                              {QStringLiteral("version"), QStringLiteral("4.1")}};
    logInfo(QStringLiteral("[Mdf4DataFile] 创建文件: %1").arg(path));
    return true;
}

// Takes effect with the next open(), and stays set across close().
void Mdf4DataFile::setSampleBound(qint64 bytes) { d->sampleBound = bytes; }

bool Mdf4DataFile::sampleBoundPassed() const { return d->sampleBoundPassed; }

// The stamp is taken before reading starts, so it describes the file as it was before its content
// was loaded, not a state that came about meanwhile. Path, mode and the open flag are set after a
// successful read, so a failed open leaves the object closed and ready for another try.
bool Mdf4DataFile::open(const QString& path, Mdf4OpenMode mode)
{
    d->sampleBoundPassed = false;
    if (d->open)
        return refuse(QStringLiteral("文件已经打开，请先关闭"));
    if (!QFileInfo::exists(path))
        return refuse(QStringLiteral("文件不存在: ") + path);
    d->leave = userfile::Leave::document(userfile::stampOf(path));
    bool read = false;
    try {
        read = readFile(path);
    } catch (const std::exception& e) {
        refuse(QStringLiteral("无法读取MDF4文件: %1").arg(QString::fromUtf8(e.what())));
    }
    // readFile() fills the maps channel by channel, so a failure or an exception midway leaves
    // part of the file in them. They are emptied here because close() returns early on an object
    // that is not open. sampleBoundPassed stays set, so a caller can tell that refusal from
    // others.
    if (!read) {
        d->channels.clear();
        d->timestamps.clear();
        d->values.clear();
        d->problems.clear();
        d->beyondLimit.clear();
        d->metadata = QJsonObject();
        d->analysisConfig = QJsonObject();
        d->hasAnalysisConfig = false;
        return false;
    }
    d->filePath = path;
    d->readOnly = mode == Mdf4OpenMode::ReadOnly;
    d->open = true;
    // As read (after a damaged side file was put back from its backup).
    d->sideStamp = userfile::stampOf(AnalysisConfig::configFilePathForData(path));
    logInfo(QStringLiteral("[Mdf4DataFile] 打开文件: %1, 模式: %2")
                .arg(path, d->readOnly ? QStringLiteral("只读") : QStringLiteral("读写")));
    return true;
}

// The channels, the start time and the side file's analysis configuration.
bool Mdf4DataFile::readFile(const QString& path)
{
    Mdf4FileReader file;
    if (!file.open(path))
        return refuse(QStringLiteral("无法读取MDF4文件: %1").arg(file.error()));
    file.setSampleBound(d->sampleBound);
    const int groups = file.dataGroupCount();
    if (groups < 0)
        return refuse(QStringLiteral("无法读取MDF4文件: %1").arg(file.error()));
    // Time stamps count from the start's whole millisecond, the creation time.
    const qint64 startMs = qint64(file.startTimeNs() / 1000000u);
    // The part of the start below a millisecond is added to each time stamp, so that cutting the
    // start to whole milliseconds shifts no sample. With a start of 5,000,250,000 ns, startMs is
    // 5000 and fractionMs 0.25; a sample at 10 ms is kept as 10.25.
    const double fractionMs = double(file.startTimeNs() % 1000000u) / 1e6;
    int lastFailedGroup = -1;
    // The time stamps of the last group, shared by its channels (a data
    // group holds one channel group when its channels can be read).
    int timesGroup = -1;
    QVector<double> times;
    file.forEachChannel([&](const Mdf4ChannelSamples& samples) {
        // The group's error comes with each of its channels; remembering the group logs it once
        // instead of once per channel.
        if (!samples.groupError.isEmpty() && lastFailedGroup != samples.dataGroup) {
            lastFailedGroup = samples.dataGroup;
            logWarning(QStringLiteral("[Mdf4DataFile] 读取数据组 %1 失败: %2").arg(samples.dataGroup).arg(samples.groupError));
        }
        Mdf4ChannelInfo info;
        info.name = samples.name;
        info.dataType = QStringLiteral("float64");
        d->channels.insert(samples.name, info);
        // Names need not be unique in a file, and the last channel of a name wins. What an earlier
        // one left is removed first, otherwise an unreadable later channel would show the earlier
        // one's samples beside its own problem.
        d->timestamps.remove(samples.name);
        d->values.remove(samples.name);
        d->problems.remove(samples.name);
        d->beyondLimit.remove(samples.name);
        // An unreadable channel does not fail the file. It stays listed without samples, and
        // channelProblem() gives the reason.
        if (!samples.valuesError.isEmpty()) {
            logWarning(QStringLiteral("[Mdf4DataFile] 通道无法读取: %1: %2").arg(samples.name, samples.valuesError));
            d->problems.insert(samples.name, samples.valuesError);
            if (samples.samplesBeyondLimit > 0) d->beyondLimit.insert(samples.name, samples.samplesBeyondLimit);
            return;
        }
        if (samples.timesFromIndex && !samples.values.isEmpty())
            logWarning(QStringLiteral("[Mdf4DataFile] 通道 %1 没有可用的时间通道(%2)，以样本序号作为时间")
                           .arg(samples.name, samples.timesError));
        // Times and values are cut to the shorter of the two, so a stored pair has equal lengths.
        const int n = qMin(samples.values.size(), samples.timesMs->size());
        if (timesGroup != samples.dataGroup || times.size() != n) {
            // Within a group only the count can differ (times from the sample
            // index grow with the channels handed over).
            timesGroup = samples.dataGroup;
            // The maps hold implicitly shared copies of `times`. Resizing or calling data()
            // detaches from them, so channels stored earlier keep their times, while those of one
            // group with the same count share a single buffer: three channels of 1000 samples cost
            // one time vector, not three.
            times.resize(n);
            const double* from = samples.timesMs->constData();
            double* to = times.data();
            for (int i = 0; i < n; ++i)
                to[i] = fractionMs + from[i];
        }
        d->timestamps.insert(samples.name, times);
        d->values.insert(samples.name, samples.values.mid(0, n));
    }, int(XcpData::MAX_POINTS_PER_CHANNEL));
    // Reading stopped early, so what was gathered is incomplete. Refusing makes open() discard it
    // rather than present part of the file as the whole.
    if (file.boundPassed()) {
        d->sampleBoundPassed = true;
        return refuse(QStringLiteral("MDF4文件的样本超出上限 %1 字节，未读取").arg(d->sampleBound));
    }
    d->creationTime = QDateTime::fromMSecsSinceEpoch(startMs);
    d->metadata = QJsonObject{{QStringLiteral("created_at"), d->creationTime.toString(Qt::ISODate)}};

    const QString side = AnalysisConfig::configFilePathForData(path);
    // A backup alone is enough to go on, since the repair may bring the side file back from it.
    // This has to come before open() takes the side file's stamp.
    if (QFileInfo::exists(side) || QFileInfo::exists(ConfigBackup::bakFilePath(side))) {
        ConfigBackup::checkAndRepair(side);
        QFile sideFile(side);
        QJsonParseError error{};
        const QJsonDocument document =
            sideFile.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(sideFile.readAll(), &error) : QJsonDocument();
        // Both tests are needed: when the file cannot be opened, no parse error is set but the
        // document is null. The measurement is still usable, so this is a warning, and the
        // configuration counts as absent.
        if (error.error != QJsonParseError::NoError || !document.isObject())
            logWarning(QStringLiteral("[Mdf4DataFile] 分析配置无法读取: %1").arg(side));
        // An empty document is what a removed configuration leaves.
        d->analysisConfig = document.object();
        d->hasAnalysisConfig = !d->analysisConfig.isEmpty();
    }
    return true;
}

bool Mdf4DataFile::save()
{
    if (!d->open)
        return refuse(QStringLiteral("文件未打开"));
    if (d->readOnly)
        return refuse(QStringLiteral("文件以只读模式打开，无法保存"));
    try {
        if (!writeFile())
            return false;
    } catch (const std::exception& e) {
        return refuse(QStringLiteral("保存MDF4文件失败: %1").arg(QString::fromUtf8(e.what())));
    }
    logInfo(QStringLiteral("[Mdf4DataFile] 保存文件: %1").arg(d->filePath));
    return true;
}

// Works in a fixed order: check the side file, write the measurement, then write the side file.
// Each success renews the stamp that the next save relies on.
bool Mdf4DataFile::writeFile()
{
    // The side file holds the configuration; once there was one, an empty
    // document says that it was removed (its backups would bring a deleted
    // file back). It goes with the measurement file: a new file's side file
    // takes no stray one, a file the user let go takes its side file too.
    // Its leave is looked at first, so that neither file is written when
    // the pair cannot be.
    const QString side = AnalysisConfig::configFilePathForData(d->filePath);
    // Three cases: a configuration is set, so it is written; it was removed but a side file
    // existed, so an empty object replaces it; neither holds, and no side file is made.
    const bool writesSide = d->hasAnalysisConfig || d->sideStamp.exists;
    // A known side file is replaced on the strength of its own stamp. Without one, the user's
    // confirmation for the measurement file covers the side file too, and otherwise it must be
    // new.
    const userfile::Leave sideLeave = d->sideStamp.exists ? userfile::Leave::document(d->sideStamp)
                                      : d->leave.kind == userfile::Leave::Kind::Confirmed ? userfile::Leave::confirmed()
                                                                                          : userfile::Leave::newFile();
    if (writesSide) {
        const userfile::Result sideFree = userfile::check(side, sideLeave);
        if (!sideFree.ok()) {
            d->lastWrite = sideFree;
            return refuse(QStringLiteral("保存分析配置失败: %1").arg(sideFree.describe()));
        }
    }

    QVector<Mdf4Series> series;
    for (auto it = d->channels.constBegin(); it != d->channels.constEnd(); ++it)
        series.append(Mdf4Series{it.key(), d->timestamps.value(it.key()), d->values.value(it.key())});
    const QVector<Mdf4TimeBase> bases = groupByTimeBase(series);
    // The times in memory already count from this whole millisecond, any fraction included, so
    // they are written without another shift.
    const qint64 startMs = d->creationTime.toMSecsSinceEpoch();
    d->lastWrite = userfile::writeBy(d->filePath, d->leave, [&](const QString& tempPath) {
        userfile::Produced produced;
        // A failure without a system error number would leave 0, which cannot be told from
        // success; -1 marks it as failed.
        if (!writeMdf4File(tempPath, startMs, bases, produced.text, &produced.error) && produced.error == 0)
            produced.error = -1;
        return produced;
    });
    if (!d->lastWrite.ok())
        return refuse(QStringLiteral("保存MDF4文件失败: %1").arg(d->lastWrite.describe()));
    // Written once, the file is this object's document as it left it.
    d->leave = userfile::Leave::document(d->lastWrite.stamp);
    if (!writesSide)
        return true;
    const userfile::Result sideWrite = ConfigBackup::safeWriteJson(
        side, QJsonDocument(d->hasAnalysisConfig ? d->analysisConfig : QJsonObject()), sideLeave);
    // The measurement is already in place at this point and its leave renewed, so false does not
    // mean that nothing was written. lastWrite then describes the side file's failure, and a
    // further save() writes both again.
    if (!sideWrite.ok()) {
        d->lastWrite = sideWrite;
        return refuse(QStringLiteral("保存分析配置失败: %1").arg(sideWrite.describe()));
    }
    d->sideStamp = sideWrite.stamp;
    return true;
}

// The reference points into the state, so a later save() changes what it shows; copy the result to
// keep it.
const userfile::Result& Mdf4DataFile::lastWrite() const { return d->lastWrite; }

// Leave, side stamp, sample bound and last write result outlive the close. open() and create() set
// the first two anew.
void Mdf4DataFile::close()
{
    if (!d->open)
        return;
    d->filePath.clear();
    d->channels.clear();
    d->timestamps.clear();
    d->values.clear();
    d->problems.clear();
    d->beyondLimit.clear();
    d->analysisConfig = QJsonObject();
    d->hasAnalysisConfig = false;
    d->metadata = QJsonObject();
    d->open = false;
    logInfo(QStringLiteral("[Mdf4DataFile] 关闭文件"));
}

bool Mdf4DataFile::isOpen() const { return d->open; }
bool Mdf4DataFile::isReadOnly() const { return d->readOnly; }
QString Mdf4DataFile::filePath() const { return d->filePath; }
QDateTime Mdf4DataFile::creationTime() const { return d->creationTime; }

// The name argument overrides info.name, so key and stored name agree. Adding an existing name
// replaces its info but keeps its samples.
bool Mdf4DataFile::addChannel(const QString& name, const Mdf4ChannelInfo& info)
{
    if (!checkWritable())
        return false;
    Mdf4ChannelInfo stored = info;
    stored.name = name;
    d->channels.insert(name, stored);
    logDebug(QStringLiteral("[Mdf4DataFile] 添加通道: %1").arg(name));
    return true;
}

// Replaces the channel's samples as a whole, it does not append. The channel must have been added
// before, and new samples clear the problem noted when reading.
bool Mdf4DataFile::writeChannelData(const QString& name, const QVector<double>& timestamps,
                                    const QVector<double>& values)
{
    if (!checkWritable())
        return false;
    if (!d->channels.contains(name))
        return refuse(QStringLiteral("通道不存在: ") + name);
    if (timestamps.size() != values.size())
        return refuse(QStringLiteral("时间戳和值数组长度不匹配"));
    d->timestamps.insert(name, timestamps);
    d->values.insert(name, values);
    d->problems.remove(name);
    d->beyondLimit.remove(name);
    logDebug(QStringLiteral("[Mdf4DataFile] 写入通道数据: %1, 点数: %2").arg(name).arg(values.size()));
    return true;
}

// True does not promise samples: a channel that is listed but could not be read gives two empty
// vectors. channelProblem() tells the cases apart.
bool Mdf4DataFile::readChannelData(const QString& name, QVector<double>& timestamps, QVector<double>& values) const
{
    if (!d->open)
        return refuse(QStringLiteral("文件未打开"));
    if (!d->channels.contains(name))
        return refuse(QStringLiteral("通道不存在: ") + name);
    timestamps = d->timestamps.value(name);
    values = d->values.value(name);
    return true;
}

// These lookups neither need an open file nor report an error; an unknown name gives a default
// info, an empty text or 0.
Mdf4ChannelInfo Mdf4DataFile::channelInfo(const QString& name) const { return d->channels.value(name); }
QString Mdf4DataFile::channelProblem(const QString& name) const { return d->problems.value(name); }
int Mdf4DataFile::samplesBeyondLimit(const QString& name) const { return d->beyondLimit.value(name); }
bool Mdf4DataFile::hasChannel(const QString& name) const { return d->channels.contains(name); }
int Mdf4DataFile::channelCount() const { return d->channels.size(); }
// Names come in the map's sorted order, not in the order of the file.
QStringList Mdf4DataFile::channelNames() const { return d->channels.keys(); }

// Measures one channel, the first by name that has a time entry, not the span over all channels.
// Times of 0.25, 10.25 and 20.25 give 20. It relies on ascending times.
double Mdf4DataFile::durationMs() const
{
    if (d->timestamps.isEmpty())
        return 0.0;
    const QVector<double>& first = d->timestamps.constBegin().value();
    return first.isEmpty() ? 0.0 : first.last() - first.first();
}

QJsonObject Mdf4DataFile::readMetadata() const { return d->metadata; }
QJsonObject Mdf4DataFile::readAnalysisConfig() const { return d->analysisConfig; }
bool Mdf4DataFile::hasAnalysisConfig() const { return d->hasAnalysisConfig; }

bool Mdf4DataFile::writeMetadata(const QJsonObject& metadata)
{
    if (!checkWritable())
        return false;
    d->metadata = metadata;
    logInfo(QStringLiteral("[Mdf4DataFile] 写入元数据"));
    return true;
}

// The configuration passed in replaces the former one. updated_at is set on each call, while a
// created_at it brings along is kept. The stored object is thus not empty even for an empty
// argument, which matters because readFile() takes an empty object for no configuration.
bool Mdf4DataFile::writeAnalysisConfig(const QJsonObject& config)
{
    if (!checkWritable())
        return false;
    d->analysisConfig = config;
    d->hasAnalysisConfig = true;
    const QString now = QDateTime::currentDateTime().toString(Qt::ISODate);
    d->analysisConfig.insert(QStringLiteral("updated_at"), now);
    if (!config.contains(QStringLiteral("created_at")))
        d->analysisConfig.insert(QStringLiteral("created_at"), now);
    logInfo(QStringLiteral("[Mdf4DataFile] 写入分析配置"));
    return true;
}

bool Mdf4DataFile::removeAnalysisConfig()
{
    if (!checkWritable())
        return false;
    d->analysisConfig = QJsonObject();
    d->hasAnalysisConfig = false;
    logInfo(QStringLiteral("[Mdf4DataFile] 移除分析配置"));
    return true;
}

QString Mdf4DataFile::version() const
{
    const QJsonValue value = d->metadata.value(QStringLiteral("version"));
    return value.isString() ? value.toString() : QStringLiteral("4.1");
}

// Goes through a source and a target object of its own, so a file open in this object is not
// touched; their destructors close them on each return.
bool Mdf4DataFile::createAnalysisVersion(const QString& sourcePath, const QString& targetPath,
                                         const QJsonObject& config)
{
    Mdf4DataFile source;
    if (!source.open(sourcePath, Mdf4OpenMode::ReadOnly))
        return false;
    const QJsonObject metadata = source.readMetadata();
    Mdf4CreateInfo info;
    info.author = metadata.value(QStringLiteral("author")).toString();
    info.project = metadata.value(QStringLiteral("project")).toString();
    info.description = metadata.value(QStringLiteral("description")).toString() + QStringLiteral(" (分析版本)");
    // The copy keeps the measurement's start: its time stamps count from it.
    info.creationTime = source.creationTime();
    Mdf4DataFile target;
    if (!target.create(targetPath, info))
        return false;
    // Channels are added before their samples because writeChannelData() refuses a name it does
    // not know.
    for (const QString& name : source.channelNames())
        target.addChannel(name, source.channelInfo(name));
    for (const QString& name : source.channelNames()) {
        QVector<double> timestamps;
        QVector<double> values;
        if (source.readChannelData(name, timestamps, values))
            target.writeChannelData(name, timestamps, values);
    }
    // An empty config means keeping the source's configuration. Since writeAnalysisConfig() adds
    // its time entries, the target gets a side file even when the source had none.
    target.writeAnalysisConfig(config.isEmpty() ? source.readAnalysisConfig() : config);
    QJsonObject targetMetadata = metadata;
    targetMetadata.insert(QStringLiteral("source_file"), sourcePath);
    targetMetadata.insert(QStringLiteral("is_analysis_version"), true);
    target.writeMetadata(targetMetadata);
    const bool saved = target.save();
    logInfo(QStringLiteral("[Mdf4DataFile] 创建分析版本: %1 -> %2").arg(sourcePath, targetPath));
    return saved;
}

QString Mdf4DataFile::generateFileName(const QString& baseName, const QString& suffix)
{
    QString name = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) + QLatin1Char('_') + baseName;
    if (!suffix.isEmpty())
        name += QLatin1Char('_') + suffix;
    name += QStringLiteral(".mf4");
    // Runs over the finished name, so base name and suffix are both covered: "a b/c" with suffix
    // "v:2" ends in "_a_b_c_v_2.mf4". The time stamp counts whole seconds, so two calls with the
    // same arguments within one second give the same name.
    for (QChar& c : name) {
        if (c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':'))
            c = QLatin1Char('_');
    }
    return name;
}

// Looks at the first four bytes and nothing else, so a true result does not mean that open() will
// succeed. A file shorter than that yields fewer bytes and fails the comparison.
bool Mdf4DataFile::isValidMdf4File(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(4) == QByteArray("MDF ", 4);
}
