/*
 * Gathers samples of the mapped variables from bus packets and, once enough time points are
 * buffered, runs the configured algorithm on them in the thread pool. Data goes from
 * onBatchDataReceived through trimBuffers and triggerAlgorithm to the service; the result returns
 * to the engine's thread in deliverResult, which emits resultReady. The engine must be configured
 * before it is started. m_inFlight holds back the next run while a result is awaited, and a
 * session id made at each start tells results of an earlier session apart. QuasiOnlineController
 * wraps the engine and builds its configuration from a DataAnalysisConfig.
 */
#include "analysisengines/QuasiOnlineEngine.h"

#include "acquisition/DataAnalysisConfig.h"
#include "analysiscontract/IAnalysisService.h"
#include "analysisengines/DerivedVariableManager.h"
#include "data/DataService.h"
#include "foundation/Logger.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

QuasiOnlineEngine::QuasiOnlineEngine(IAnalysisService* service, QObject* parent) : QObject(parent), m_service(service)
{
    registerDataBusMetaTypes();
    qRegisterMetaType<TAlgorithmResult>("TAlgorithmResult");
}

// A run still in the pool uses the service the engine was given; it is let
// finish before the engine goes, with the event loop turning, since a
// service may answer on this thread.
QuasiOnlineEngine::~QuasiOnlineEngine()
{
    // Stopping first makes triggerAlgorithm return early, so no run is added to m_runs while the
    // nested event loops below turn and the list is being walked.
    stop();
    for (const QFuture<void>& run : m_runs) {
        QFutureWatcher<void> watcher;
        QEventLoop loop;
        // Connected before setFuture so that the finished signal cannot be missed; the loop is
        // entered only if the run has not ended already.
        connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(run);
        if (!watcher.isFinished()) loop.exec();
    }
}

// An invalid configuration is refused before anything changes, so a session already running goes
// on with its old one. A valid one ends the running session, and start must be called again.
bool QuasiOnlineEngine::configure(const QuasiOnlineConfig& config)
{
    if (!config.isValid()) {
        emitStatus(QStringLiteral("配置无效：algorithmId/输入映射/触发点数不合法"), true);
        return false;
    }
    if (m_running) stop();
    m_config = config;
    clearBuffers();
    m_inFlight = false;
    m_packetCount = 0;
    return true;
}

bool QuasiOnlineEngine::start()
{
    // Starting twice is harmless to the session: buffers, counters and session id stay as they
    // are.
    if (m_running) return true;
    if (!m_config.isValid()) {
        emitStatus(QStringLiteral("未配置或配置无效，无法启动"), true);
        return false;
    }
    if (!m_service) {
        emitStatus(QStringLiteral("分析服务未注入，无法启动"), true);
        return false;
    }
    DataService* bus = DataService::instance();
    if (!bus) {
        emitStatus(QStringLiteral("DataService 不可用"), true);
        return false;
    }
    bus->subscribeBatchData(QString(), this, SLOT(onBatchDataReceived(DataPacket)));
    m_running = true;
    clearBuffers();
    m_inFlight = false;
    m_packetCount = 0;
    // A fresh id for each start lets deliverResult recognise a result that belongs to an earlier
    // session.
    m_sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    emitStatus(QStringLiteral("准在线运行已启动：算法=%1，触发阈值=%2 点").arg(m_config.algorithmId).arg(m_config.triggerPoints),
               false);
    return true;
}

// Does not cancel a run already in the pool; it finishes there and deliverResult drops its result.
void QuasiOnlineEngine::stop()
{
    if (m_running) {
        if (DataService* bus = DataService::instance()) bus->unsubscribeData(this);
        m_running = false;
    }
    m_inFlight = false;
    clearBuffers();
    m_sessionId.clear();
    emitStatus(QStringLiteral("准在线运行已停止"), false);
}

// The session goes on under the same id, so the result of a run started before the reset is still
// delivered.
void QuasiOnlineEngine::reset()
{
    clearBuffers();
    m_inFlight = false;
    emitStatus(QStringLiteral("缓冲区已重置"), false);
}

void QuasiOnlineEngine::clearBuffers()
{
    m_valueBuffers.clear();
    m_timeBuffer.clear();
    // With the record gone, an input that stalls again is reported again.
    m_reportedStalls.clear();
}

void QuasiOnlineEngine::onBatchDataReceived(const DataPacket& packet)
{
    if (!m_running || m_config.inputMapping.isEmpty()) return;
    QMap<QString, QString> inputOf; // variable -> input; a later input takes a shared variable
    for (auto it = m_config.inputMapping.cbegin(); it != m_config.inputMapping.cend(); ++it) inputOf[it.value()] = it.key();

    int matched = 0;
    double packetTime = 0.0;
    for (const DataPoint& point : packet.points) {
        const auto it = inputOf.constFind(point.name);
        if (it == inputOf.constEnd()) continue;
        // The whole packet gets one time, that of its first matching point, whatever the times of
        // the others.
        if (matched == 0) packetTime = point.time;
        m_valueBuffers[it.value()].append(point.value);
        ++matched;
    }
    ++m_packetCount;
    // Logs packets 1, 2 and 3, then every fiftieth, to show early whether the expected names match
    // without flooding the log.
    if (m_packetCount <= 3 || m_packetCount % 50 == 0) {
        QStringList names;
        for (const DataPoint& point : packet.points) names << point.name;
        Logger::logInfo(QStringLiteral("[QuasiOnline] 包#%1: 匹配=%2/%3, 缓冲=%4/%5 | 期望=[%6] 数据包=[%7]")
                            .arg(m_packetCount)
                            .arg(matched)
                            .arg(inputOf.size())
                            .arg(m_timeBuffer.size())
                            .arg(m_config.triggerPoints)
                            .arg(QStringList(inputOf.keys()).join(QLatin1Char(',')), names.join(QLatin1Char(','))));
    }
    if (matched == 0) return;

    // The time buffer grows by one point at most for each matching packet, and never past the
    // shortest value buffer. With 4 times and buffers of 5 and 4 values the target is min(5, 5, 4)
    // = 4 and nothing is added; once the buffers hold 6 and 5 it is 5 and one time is added. An
    // input that has sent nothing yet has no buffer and does not hold the others back.
    int target = m_timeBuffer.size() + 1;
    for (const QVector<double>& values : m_valueBuffers) target = std::min(target, values.size());
    while (m_timeBuffer.size() < target) m_timeBuffer.append(packetTime);
    // Trimming comes before the threshold check, so a cap below triggerPoints would keep the
    // threshold from ever being reached.
    trimBuffers();
    emit bufferStatusChanged(m_timeBuffer.size(), m_config.triggerPoints);
    // While a run is in flight the points keep gathering up to the cap; the first matching packet
    // after its result starts the next run.
    if (m_timeBuffer.size() >= m_config.triggerPoints && !m_inFlight) triggerAlgorithm();
}

// Every buffer is held to the cap. An input whose buffer hit the cap while
// the time buffer lags behind is waiting on an input that stopped sending:
// that one is named, once per stall.
void QuasiOnlineEngine::trimBuffers()
{
    // A negative setting counts as zero, which empties the buffers on each call.
    const int cap = std::max(0, m_config.maxBufferPoints);
    int dropped = 0;
    if (m_timeBuffer.size() > cap) {
        dropped = m_timeBuffer.size() - cap;
        m_timeBuffer.remove(0, dropped);
    }
    int droppedValues = 0;
    for (auto it = m_valueBuffers.begin(); it != m_valueBuffers.end(); ++it) {
        if (it->size() <= cap) continue;
        droppedValues = std::max(droppedValues, it->size() - cap);
        // The oldest values go first: with a cap of 10000, a buffer of 10003 loses its first 3.
        it->remove(0, it->size() - cap);
    }
    if (dropped > 0 || droppedValues > 0)
        emitStatus(QStringLiteral("缓冲区已修剪：丢弃 %1 点旧数据").arg(std::max(dropped, droppedValues)), false);
    // Past this line an input overflowed while the time buffer was still short. With a cap of
    // 10000, one input at 10001 and another stuck at 4, the time buffer stands at 4 too, and the
    // second is the one reported. When all inputs fill up together the time buffer reaches the cap
    // as well and no stall is reported.
    if (droppedValues == 0 || m_timeBuffer.size() >= cap) return;
    for (auto it = m_valueBuffers.cbegin(); it != m_valueBuffers.cend(); ++it) {
        if (it->size() > m_timeBuffer.size() || m_reportedStalls.contains(it.key())) continue;
        m_reportedStalls.insert(it.key());
        emitStatus(QStringLiteral("输入 %1 (%2) 数据停滞，其它输入超出缓冲上限的旧数据已丢弃")
                       .arg(it.key(), m_config.inputMapping.value(it.key())),
                   true);
    }
}

// The run's points: as many of each input as the time buffer holds, oldest
// first. What an input holds beyond that stays for the next run.
QMap<QString, TSeries> QuasiOnlineEngine::takeInputs()
{
    QMap<QString, TSeries> inputs;
    const int n = m_timeBuffer.size();
    for (auto it = m_valueBuffers.begin(); it != m_valueBuffers.end(); ++it) {
        // With 20 times and buffers of 23 and 20 values, both inputs give 20 and the first keeps
        // 3. A buffer shorter than the time buffer gives what it has, with as many times, so both
        // vectors of a series have equal length.
        const int take = std::min(n, it->size());
        TSeries series;
        series.timeStampsMs = m_timeBuffer.mid(0, take);
        series.values = it->mid(0, take);
        it->remove(0, take);
        inputs.insert(it.key(), series);
    }
    m_timeBuffer.clear();
    m_reportedStalls.clear();
    return inputs;
}

// Runs on the engine's thread and returns once the task is queued; the result comes later through
// deliverResult.
void QuasiOnlineEngine::triggerAlgorithm()
{
    if (!m_running) return;
    if (m_inFlight) {
        Logger::logInfo(QStringLiteral("[QuasiOnline] 触发跳过：算法在途（缓冲=%1点）").arg(m_timeBuffer.size()));
        return;
    }
    if (!m_service || m_valueBuffers.isEmpty()) return;
    Logger::logInfo(QStringLiteral("[QuasiOnline] 触发算法: algoId=%1, 点数=%2, 输入=%3")
                        .arg(m_config.algorithmId)
                        .arg(m_timeBuffer.size())
                        .arg(QStringList(m_valueBuffers.keys()).join(QLatin1Char(','))));
    // Must be read before takeInputs, which empties the time buffer.
    const double lastTime = m_timeBuffer.isEmpty() ? 0.0 : m_timeBuffer.last();
    const QMap<QString, TSeries> inputs = takeInputs();
    m_inFlight = true;
    // Everything the run needs is taken now, the service included: the task
    // reads nothing of the engine, which waits for it before it goes.
    IAnalysisService* service = m_service;
    const QString algorithmId = m_config.algorithmId;
    const QMap<QString, double> parameters = m_config.parameters;
    const QString sessionId = m_sessionId;
    // Finished runs are dropped so the list does not grow with each trigger; unfinished ones stay
    // because the destructor has to wait for them.
    m_runs.erase(std::remove_if(m_runs.begin(), m_runs.end(), [](const QFuture<void>& f) { return f.isFinished(); }),
                 m_runs.end());
    const auto run = [this, service, algorithmId, inputs, parameters, sessionId, lastTime] {
        TAlgorithmResult result = service->runAlgorithm(algorithmId, inputs, parameters, sessionId);
        // An output without times gets the last input time for each value, so five values carry
        // five equal stamps. Times the algorithm supplied are kept.
        for (TSeries& output : result.outputs)
            if (output.timeStampsMs.isEmpty()) output.timeStampsMs = QVector<double>(output.values.size(), lastTime);
        // The pool thread uses the engine only as the target of the queued call, so deliverResult
        // and the state it touches stay on the engine's thread.
        QMetaObject::invokeMethod(this, [this, result, sessionId] { deliverResult(result, sessionId); },
                                  Qt::QueuedConnection);
    };
    m_runs << QtConcurrent::run(QThreadPool::globalInstance(), run);
}

// The order of the checks matters: m_inFlight is cleared for a stopped engine or for the current
// session's own result, but left alone for an older session's, since it then speaks of a newer
// run.
void QuasiOnlineEngine::deliverResult(const TAlgorithmResult& result, const QString& sessionId)
{
    if (!m_running) {
        m_inFlight = false;
        Logger::logInfo(QStringLiteral("[QuasiOnline] 算法完成但引擎已停止，丢弃结果"));
        return;
    }
    // A run started before a restart (another algorithm or configuration)
    // belongs to that run: its result is neither this run's nor its
    // computation the one this run waits for.
    if (sessionId != m_sessionId) {
        Logger::logInfo(QStringLiteral("[QuasiOnline] 算法完成但运行已重新启动，丢弃上一次运行的结果"));
        return;
    }
    m_inFlight = false;
    if (result.success) {
        Logger::logInfo(QStringLiteral("[QuasiOnline] 算法完成: 成功, 输出=%1通道, 点数=%2")
                            .arg(result.outputs.size())
                            .arg(result.outputs.isEmpty() ? 0 : result.outputs.first().values.size()));
        emit resultReady(namedAsConfigured(result));
    } else {
        Logger::logWarning(QStringLiteral("[QuasiOnline] 算法失败: %1").arg(result.errorMessage));
        // A failed run does not stop the engine; its points are already used up, and the next run
        // waits for new ones.
        emitStatus(QStringLiteral("算法执行失败：%1").arg(result.errorMessage), true);
    }
}

// The statistics run gives its five figures as one series; each switched-on
// output takes its own figure, as an applied configuration's variables do.
TAlgorithmResult QuasiOnlineEngine::namedAsConfigured(const TAlgorithmResult& result) const
{
    const QString kSummary = QStringLiteral("stats");
    if (m_config.algorithmId != QLatin1String("basic_statistics") || !result.outputs.contains(kSummary)) return result;
    TAlgorithmResult named = result;
    // Takes the combined series out of the copy, so the result carries the separate figures in its
    // place.
    const TSeries figures = named.outputs.take(kSummary);
    const QStringList names = DerivedVariableManager::statisticOutputs();
    // Names, values and times are matched by position, so the shortest of the three limits the
    // loop and a short series gives fewer figures.
    const int n = std::min({int(names.size()), int(figures.values.size()), int(figures.timeStampsMs.size())});
    for (int i = 0; i < n; ++i) {
        // With no outputs configured every figure is passed on. Otherwise a name missing from the
        // map counts as switched off: a map with a single name set to true yields that figure
        // alone.
        if (!m_config.outputs.value(names[i], m_config.outputs.isEmpty())) continue;
        TSeries figure;
        figure.timeStampsMs = {figures.timeStampsMs[i]};
        figure.values = {figures.values[i]};
        figure.unit = figures.unit;
        named.outputs.insert(names[i], figure);
    }
    return named;
}

// Owns the engine as a child object and passes its signals on unchanged. Destroying the controller
// destroys the engine, which waits for runs still in the pool.
QuasiOnlineController::QuasiOnlineController(IAnalysisService* service, QObject* parent)
    : QObject(parent), m_engine(new QuasiOnlineEngine(service, this))
{
    connect(m_engine, &QuasiOnlineEngine::resultReady, this, &QuasiOnlineController::resultReady);
    connect(m_engine, &QuasiOnlineEngine::statusMessage, this, &QuasiOnlineController::statusMessage);
    connect(m_engine, &QuasiOnlineEngine::bufferStatusChanged, this, &QuasiOnlineController::bufferStatusChanged);
}

QuasiOnlineConfig QuasiOnlineController::toEngineConfig(const DataAnalysisConfig& config)
{
    QuasiOnlineConfig c;
    c.algorithmId = config.algorithmId;
    c.inputMapping = config.inputMappings;
    c.parameters = config.parameters;
    c.outputPrefix = config.outputPrefix;
    c.outputs = config.outputs;
    // When each packet brings one point of every input, a run starts after 20 packets; the cap of
    // 10000 leaves room for 500 such batches while a slow run is in flight.
    c.triggerPoints = 20;
    c.maxBufferPoints = 10000;
    return c;
}

// Both checks come before configure, so an unusable configuration leaves a running session
// untouched. Configure then stops that session, without which the engine's start would return true
// at once and change nothing.
bool QuasiOnlineController::start(const DataAnalysisConfig& config)
{
    if (!m_engine) return false;
    if (config.algorithmId.isEmpty()) {
        m_engine->emitStatus(QStringLiteral("所选配置非算法配置，无法启动准在线运行"), true);
        return false;
    }
    const QuasiOnlineConfig engineConfig = toEngineConfig(config);
    if (!engineConfig.isValid()) {
        m_engine->emitStatus(QStringLiteral("准在线配置无效：缺少算法 ID 或输入映射"), true);
        return false;
    }
    if (!m_engine->configure(engineConfig)) return false;
    return m_engine->start();
}

void QuasiOnlineController::stop()
{
    if (m_engine) m_engine->stop();
}
