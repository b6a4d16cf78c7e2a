// Quasi-online runs over the real data bus and the real in-process service,
// seen through a service that passes every call on and keeps the inputs of
// each run (and can hold a run, to stop or destroy the engine meanwhile).
#include "TestSupport.h"
#include "acquisition/DataAnalysisConfig.h"
#include "analysis/LocalAnalysisService.h"
#include "analysisengines/QuasiOnlineEngine.h"
#include "data/DataService.h"

#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// Drives the quasi-online engine with packets published on the data bus and checks which samples
// reach the algorithm, in what order and how many runs overlap. The engine calls this wrapper
// instead of the real service; it notes the inputs of a synchronous run, may hold that run, and
// then passes it on. Runs execute in the global thread pool while their results come back through
// queued events, so the tests must both wait for the pool and deliver events before they count
// anything. The last test starts and stops the engine through its controller.
class RecordingService : public IAnalysisService {
public:
    LocalAnalysisService real;
    QMutex mutex;
    QList<QMap<QString, TSeries>> runs;
    // Atomic because a run reads it on a pool thread while the test thread owns the setting.
    std::atomic<bool> hold{false};
    // A run signals its arrival on the first and waits on the second until the test lets it go.
    // Each held run needs a release of its own.
    QSemaphore held, release;

    TDataHandle loadData(const QString& u, const TLoadOptions& o) override { return real.loadData(u, o); }
    void closeData(const TDataHandle& h) override { real.closeData(h); }
    QStringList listHandles() const override { return real.listHandles(); }
    TDatasetInfo getDatasetInfo(const TDataHandle& h) const override { return real.getDatasetInfo(h); }
    QVector<TChannelInfo> getChannelList(const TDataHandle& h) const override { return real.getChannelList(h); }
    TSeries getChannelData(const TDataHandle& h, const QString& c, const TTimeRange& r) const override
    {
        return real.getChannelData(h, c, r);
    }
    TStats computeStats(const TSeries& s, const TTimeRange& r) const override { return real.computeStats(s, r); }
    TMeasurement computeMeasurement(const TSeries& s, const TPoint& a, const TPoint& b) const override
    {
        return real.computeMeasurement(s, a, b);
    }
    TSeries computeFormula(const QString& e, const QMap<QString, TSeries>& i, const QMap<QString, double>& p) override
    {
        return real.computeFormula(e, i, p);
    }
    QString createDerivedChannel(const TDataHandle& h, const TDerivedChannelConfig& c) override
    {
        return real.createDerivedChannel(h, c);
    }
    bool removeDerivedChannel(const TDataHandle& h, const QString& c) override { return real.removeDerivedChannel(h, c); }
    QVector<TAlgorithmInfo> listAlgorithms() const override { return real.listAlgorithms(); }
    TAlgorithmResult runAlgorithm(const QString& id, const QMap<QString, TSeries>& inputs, const QMap<QString, double>& p,
                                  const QString& session) override
    {
        {
            // The lock ends with this block, before the run may be held. Kept any longer, it would
            // block runCount() on the test thread, which is also the thread that has to release
            // the run.
            QMutexLocker lock(&mutex);
            // Noted before the hold, so a run that is still waiting already counts.
            runs << inputs;
        }
        if (hold) {
            held.release();
            release.acquire();
        }
        return real.runAlgorithm(id, inputs, p, session);
    }
    // Passed on without being noted or held, so runCount() covers synchronous runs alone.
    QString runAlgorithmAsync(const QString& id, const QMap<QString, TSeries>& i, const QMap<QString, double>& p,
                              AlgorithmCallback c) override
    {
        return real.runAlgorithmAsync(id, i, p, c);
    }
    bool cancelJob(const QString& j) override { return real.cancelJob(j); }
    bool exportData(const TDataHandle& h, const TExportConfig& c) override { return real.exportData(h, c); }
    int runCount()
    {
        QMutexLocker lock(&mutex);
        return runs.size();
    }
};

// All values of a packet share the time t, as samples taken together.
DataPacket packet(double t, const QList<QPair<QString, double>>& values)
{
    DataPacket p;
    p.projectName = QStringLiteral("P1");
    for (const auto& v : values) p.points.append({v.first, t, v.second, v.second});
    return p;
}

// The trigger is the number of new points that starts a run, the cap the number the buffer may
// keep.
QuasiOnlineConfig statsConfig(int trigger, int cap)
{
    QuasiOnlineConfig c;
    c.algorithmId = QStringLiteral("low_pass_filter");
    c.inputMapping = {{"input", "g_motor.iq"}};
    c.parameters = {{"cutoff_freq", 50}, {"sample_rate", 1000}};
    c.triggerPoints = trigger;
    c.maxBufferPoints = cap;
    return c;
}

// The order matters: a run must end before its result can be delivered. Waiting for the pool
// blocks this thread, so a held run has to be released before this is called.
bool settle(RecordingService& service)
{
    QThreadPool::globalInstance()->waitForDone();
    return testsupport::deliverQueued();
}

TEST(QuasiOnline, RunsTakeTheStreamInOrderAndOnlyOneAtATime)
{
    RecordingService service;
    QuasiOnlineEngine engine(&service);
    QSignalSpy results(&engine, &QuasiOnlineEngine::resultReady);
    ASSERT_TRUE(engine.configure(statsConfig(20, 10000)));
    ASSERT_TRUE(engine.start());
    QVector<double> sent;
    for (int i = 0; i < 45; ++i) {
        sent << i * 0.5;
        DataService::instance()->publishDataBatch(packet(i, {{"g_motor.iq", i * 0.5}, {"g_motor.other", 9}}));
        // Waits for the first result after point 20 and the second after point 40, as (19 + 1) /
        // 20 = 1 and (39 + 1) / 20 = 2. This keeps the count of runs independent of the pool's
        // speed.
        if (i == 19 || i == 39) ASSERT_TRUE(testsupport::waitFor([&] { return results.size() == (i + 1) / 20; }, 60000));
    }
    ASSERT_TRUE(settle(service));
    ASSERT_EQ(service.runCount(), 2);
    EXPECT_EQ(results.size(), 2);
    QVector<double> seen;
    // Read without the mutex, which is fine only because settle() has waited for the pool and
    // nothing is published any more.
    for (const auto& run : service.runs) {
        EXPECT_EQ(run["input"].values.size(), run["input"].timeStampsMs.size());
        seen += run["input"].values;
    }
    // The joined inputs equal the first 40 samples, 0 to 19.5, so none is lost, repeated or
    // reordered between runs.
    EXPECT_EQ(seen, sent.mid(0, 40));
    // 45 samples less two runs of 20. The unmapped g_motor.other does not count.
    EXPECT_EQ(engine.bufferedPoints(), 5);
    EXPECT_FALSE(engine.sessionId().isEmpty());
}

TEST(QuasiOnline, AStalledInputIsReportedAndOnlyTheCapDropsSamples)
{
    RecordingService service;
    QuasiOnlineEngine engine(&service);
    QSignalSpy status(&engine, &QuasiOnlineEngine::statusMessage);
    // With this cap, "a" overruns the buffer: it receives 45 samples while "b" stops at 5.
    QuasiOnlineConfig c = statsConfig(50, 30);
    c.algorithmId = QStringLiteral("error_analysis");
    c.inputMapping = {{"actual", "a"}, {"estimated", "b"}};
    ASSERT_TRUE(engine.configure(c));
    ASSERT_TRUE(engine.start());
    for (int i = 0; i < 5; ++i) DataService::instance()->publishDataBatch(packet(i, {{"a", i}, {"b", i}}));
    for (int i = 5; i < 45; ++i) DataService::instance()->publishDataBatch(packet(i, {{"a", i}})); // b stalls
    ASSERT_TRUE(settle(service));
    QStringList errors;
    for (const auto& s : status)
        if (s.at(1).toBool()) errors << s.at(0).toString();
    // The stall is reported once, not again for each of the 40 packets that lack "b", and the text
    // names the algorithm's input rather than the variable.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().contains("estimated")) << qPrintable(errors.first());
    EXPECT_EQ(service.runCount(), 0);
    bool trimmed = false;
    for (const auto& s : status) trimmed |= s.at(0).toString().startsWith(QStringLiteral("缓冲区已修剪"));
    EXPECT_TRUE(trimmed);
}

TEST(QuasiOnline, StopAndDestroyWithARunInFlight)
{
    RecordingService service;
    service.hold = true;
    auto engine = std::make_unique<QuasiOnlineEngine>(&service);
    QSignalSpy results(engine.get(), &QuasiOnlineEngine::resultReady);
    ASSERT_TRUE(engine->configure(statsConfig(3, 100)));
    ASSERT_TRUE(engine->start());
    for (int i = 0; i < 6; ++i) DataService::instance()->publishDataBatch(packet(i, {{"g_motor.iq", i}}));
    // The semaphore is tried without a timeout, which leaves the waiting to waitFor().
    ASSERT_TRUE(testsupport::waitFor([&] { return service.held.tryAcquire(1, 0); }, 10000));
    ASSERT_TRUE(testsupport::deliverQueued());
    EXPECT_TRUE(engine->isInFlight());
    EXPECT_EQ(service.runCount(), 1); // the next three points wait, one run at a time
    // Stopped while the run is still held, so its result is certain to arrive after the stop.
    engine->stop();
    service.release.release();
    ASSERT_TRUE(settle(service));
    EXPECT_TRUE(results.isEmpty()); // a result that comes back to a stopped engine is dropped

    // The same engine starts again without a new configure(). The hold is still on, so the next
    // run waits too.
    ASSERT_TRUE(engine->start());
    for (int i = 0; i < 3; ++i) DataService::instance()->publishDataBatch(packet(i, {{"g_motor.iq", i}}));
    ASSERT_TRUE(testsupport::waitFor([&] { return service.held.tryAcquire(1, 0); }, 10000));
    // A zero timer fires only when this thread handles events, so the run is let go during the
    // wait inside reset(). A destructor that blocked without handling events would hang here.
    QTimer::singleShot(0, [&] { service.release.release(); });
    engine.reset(); // waits for the run in the pool; nothing touches the engine after
    ASSERT_TRUE(settle(service));
    EXPECT_EQ(service.runCount(), 2);
}

TEST(QuasiOnline, ControllerStartsFromAlgorithmConfigurationsOnly)
{
    RecordingService service;
    QuasiOnlineController controller(&service);
    QSignalSpy status(&controller, &QuasiOnlineController::statusMessage);
    // Has no algorithm id, which is what makes the controller refuse it.
    DataAnalysisConfig comparison;
    comparison.id = QStringLiteral("c1");
    EXPECT_FALSE(controller.start(comparison));
    EXPECT_EQ(status.last().at(0).toString(), QStringLiteral("所选配置非算法配置，无法启动准在线运行"));
    DataAnalysisConfig algorithm;
    algorithm.id = QStringLiteral("a1");
    algorithm.algorithmId = QStringLiteral("low_pass_filter");
    algorithm.inputMappings = {{"input", "g_motor.iq"}};
    algorithm.outputPrefix = QStringLiteral("lp_");
    ASSERT_TRUE(controller.start(algorithm));
    EXPECT_EQ(controller.activeAlgorithmId(), QStringLiteral("low_pass_filter"));
    EXPECT_EQ(controller.outputPrefix(), QStringLiteral("lp_"));
    // The configuration above names no trigger, so 20 is the default.
    EXPECT_EQ(controller.engine()->config().triggerPoints, 20);
    controller.stop();
    EXPECT_TRUE(controller.activeAlgorithmId().isEmpty());
    // A second stop is harmless, and the last message still says that the run has stopped.
    controller.stop();
    EXPECT_EQ(status.last().at(0).toString(), QStringLiteral("准在线运行已停止"));
}

} // namespace
