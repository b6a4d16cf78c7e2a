// Saving the waveforms of the plot model as an MDF4 file.
#include "data/DataService.h"

#include "Mdf4Access.h"
#include "data/DataProject.h"
#include "data/WindowSamples.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "foundation/UserFile.h"

#include <QDir>
#include <QUuid>

#include <cerrno>
#include <exception>

namespace {

// A data-set name is the file's base name: no folder, no way out of it.
bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// What the window [start, end] draws of each listed channel (its samples
// inside, a line across it at its edges); a channel without any stays out.
// A repeated name counts once.
QVector<Mdf4Series> keptSamples(const TPlotModel& model, const QStringList& variables, double start, double end)
{
    QMap<QString, Mdf4Series> kept;
    for (const QString& name : variables) {
        const auto channel = model.channels.constFind(name);
        if (channel == model.channels.constEnd())
            continue;
        Mdf4Series series;
        series.name = name;
        TWindowSamples window = windowsamples::cut(channel->x, channel->y, start, end);
        series.timesMs = std::move(window.times);
        series.values = std::move(window.values);
        if (!series.timesMs.isEmpty())
            kept.insert(name, series);
    }
    return kept.values().toVector();
}

// The library's failure as a producer's: its errno when it left one.
userfile::Produced libraryFailure(const Mdf4FileWriter& writer, const QString& step)
{
    const QString text = step + QStringLiteral(": ") + writer.error();
    logError(QStringLiteral("[DataService] ") + text);
    return {writer.errorNumber() != 0 ? writer.errorNumber() : -1, text};
}

// Writes the MDF4 file at `tempPath`: one group per time base, so that
// channels sampled at other times are never paired with values or times
// they do not have.
userfile::Produced writeMdf4Samples(const QString& tempPath, const QVector<Mdf4TimeBase>& bases, qint64 baseTime,
                                    double endTime)
{
    Mdf4FileWriter writer;
    errno = 0;
    if (!writer.create(tempPath))
        return libraryFailure(writer, QStringLiteral("创建MDF文件失败"));
    qint64 records = 0;
    for (const Mdf4TimeBase& base : bases) {
        if (!writer.createDataGroup())
            return libraryFailure(writer, QStringLiteral("创建数据组失败"));
        if (!writer.createChannelGroup())
            return libraryFailure(writer, QStringLiteral("创建通道组失败"));
        // Without it the library derives the same times from the record stamps.
        if (!writer.createMasterChannel())
            logWarning(QStringLiteral("[DataService] 创建时间通道失败: %1").arg(writer.error()));
        for (const Mdf4WriteChannel& channel : base.channels) {
            if (!writer.createValueChannel(channel.name))
                return libraryFailure(writer, QStringLiteral("创建通道失败: %1").arg(channel.name));
        }
        records += base.timesMs.size();
    }
    logInfo(QStringLiteral("[DataService::saveAsMdf4Format] 初始化测量..."));
    if (!writer.init())
        return libraryFailure(writer, QStringLiteral("初始化测量失败"));
    logInfo(QStringLiteral("[DataService::saveAsMdf4Format] 开始测量，时间戳: %1").arg(baseTime));
    if (!writer.start(baseTime))
        return libraryFailure(writer, QStringLiteral("开始测量失败"));
    logInfo(QStringLiteral("[DataService::saveAsMdf4Format] 开始写入 %1 个样本...").arg(records));
    for (int g = 0; g < bases.size(); ++g) {
        if (!writer.writeRecords(g, bases[g]))
            return libraryFailure(writer, QStringLiteral("保存样本 %1 失败").arg(writer.failedRecord()));
    }
    logInfo(QStringLiteral("[DataService::saveAsMdf4Format] %1 个样本已交给MDF库").arg(records));
    logInfo(QStringLiteral("[DataService::saveAsMdf4Format] 停止测量，时间戳: %1").arg(writer.stampNs(endTime)));
    if (!writer.stop(endTime))
        logWarning(QStringLiteral("[DataService] 停止测量失败: %1").arg(writer.error()));
    if (!writer.finalize())
        return libraryFailure(writer, QStringLiteral("完成测量失败"));
    writer.close();
    return {};
}

} // namespace

QString DataService::failMdf4Save(const QString& logText, const QString& message)
{
    logError(logText);
    emit errorOccurred(message);
    return QString();
}

QString DataService::saveAsMdf4Format(IDataProject* project, const QString& name, double startTime, double endTime,
                                      const TPlotModel& model, const QMap<QString, QMap<QString, QVariant>>& styles,
                                      const QStringList& variables, qint64 baseTime)
{
    Q_UNUSED(styles)
    installMdfSaveLogCallback();
    logInfo(QStringLiteral("[DataService::saveAsMdf4Format] 开始保存MDF4文件: %1").arg(name));
    if (!project)
        return failMdf4Save(QStringLiteral("[DataService] 保存MDF4失败: 没有项目"), QStringLiteral("没有当前项目"));
    if (!isPlainFileName(name))
        return failMdf4Save(QStringLiteral("[DataService] 数据名称无效: %1").arg(name),
                            QStringLiteral("数据名称无效: %1").arg(name));

    const QString folder = QDir(project->projectDir()).filePath(QStringLiteral("Data"));
    QDir().mkpath(folder);
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString fileName = name + QStringLiteral(".mf4");
    const QString path = folder + QLatin1Char('/') + fileName;
    logInfo(QStringLiteral("[DataService::saveAsMdf4Format] 文件路径: %1").arg(path));

    QVector<Mdf4TimeBase> bases;
    try {
        bases = groupByTimeBase(keptSamples(model, variables, startTime, endTime));
    } catch (const std::exception& e) {
        return failMdf4Save(QStringLiteral("[DataService] 保存MDF4异常: %1").arg(QString::fromUtf8(e.what())),
                            QStringLiteral("保存MDF4失败: %1").arg(QString::fromUtf8(e.what())));
    }
    if (bases.isEmpty())
        return failMdf4Save(QStringLiteral("[DataService] 没有数据可保存"), QStringLiteral("没有数据可保存"));

    // The library writes a temporary file that takes the place of the new
    // data file only once it is whole; a file of that name that appeared
    // since the name was chosen stays untouched.
    const userfile::Result written = userfile::writeBy(path, userfile::Leave::newFile(), [&](const QString& tempPath) {
        return writeMdf4Samples(tempPath, bases, baseTime, endTime);
    });
    if (!written.ok())
        return failMdf4Save(QStringLiteral("[DataService] MDF4格式保存失败: %1").arg(written.describe()),
                            done::say(done::Claim::DataSetSaved, done::Heard::Refused, {name, written.reason(), path}));
    logInfo(QStringLiteral("[DataService::saveAsMdf4Format] ")
            + done::say(done::Claim::DataFileWritten, done::Heard::Confirmed, {path}));

    // A record of the file; its channels are read from the file when it loads.
    auto* data = new XcpData(project);
    data->setId(id);
    data->setName(name);
    data->setType(XcpDataType::Main);
    data->setTargetObject(QStringLiteral("Unknown Device"));
    data->setElfFilePath(QStringLiteral("Unknown ELF File"));
    data->setBaseTime(baseTime);
    data->setFilePath(path);
    data->setAsRawData();
    if (XcpDataManager* manager = project->dataManager())
        manager->addData(data);
    else
        delete data;
    project->addDataNode(id, name, fileName);
    emit dataSaved(id, name);
    return id;
}
