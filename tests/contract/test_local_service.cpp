// The in-process service's own parts: the plug-in registry, sessions made
// by factories (kept, reset, evicted oldest first, ended with their data
// set), sessions pinned while they run, calls from a pool thread beside the
// main thread, and what the loaders log.
#include "ContractFiles.h"
#include "DataTestSupport.h"
#include "TestSupport.h"
#include "analysis/LocalAnalysisService.h"
#include "mdf4/mdfaccess.h"

#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

using datatest::LogCapture;

using contractfiles::series;

// Three samples, so each run with it adds 3 to a TestPlugin's state. A result of 3 means a fresh
// or reset instance, 6 means the second run in a row on the same one.
const QMap<QString, TSeries> kInput = {{"x", series({0, 1, 2}, {1, 2, 3})}};

// Lets a test hold a run inside execute.
struct Gate {
    // Released by the run once it is inside execute. Tests wait for it with a time limit, so a run
    // that never starts fails the test instead of hanging it.
    QSemaphore entered;
    // A held run takes one permit here, so a test must release as many as it has runs at the gate.
    QSemaphore proceed;
};

// A plug-in that counts: its state grows by the number of input samples on
// every run and is cleared by reset. Inputs named "block" hold the run at
// the gate. Every instance is counted while it lives.
class TestPlugin : public QObject, public IAnalysisPlugin {
public:
    static std::atomic<int> alive;
    static std::atomic<int> sequence; // orders run ends against other events

    // The serial comes from a counter that only grows, so no two instances share one, even after
    // the first is deleted. Tests compare serials to see whether two runs used the same instance.
    explicit TestPlugin(const QString& id, Gate* gate = nullptr) : m_id(id), m_gate(gate), m_serial(++s_made)
    {
        ++alive;
    }
    ~TestPlugin() override
    {
        --alive;
        m_destroyed = true;
    }

    TAlgorithmInfo info() const override
    {
        TAlgorithmInfo info;
        info.id = m_id;
        info.name = QStringLiteral("test ") + m_id;
        return info;
    }
    QList<TChannelRequirement> inputRequirements() const override { return {}; }
    QList<TParamDefinition> paramDefinitions() const override { return {}; }
    QList<TChannelDefinition> outputDefinitions() const override { return {}; }
    TAlgorithmResult execute(const QMap<QString, TSeries>& inputs, const QMap<QString, double>&) override
    {
        if (inputs.contains(QStringLiteral("block")) && m_gate) {
            // Announce first, then wait. The other way round, the test would wait for an entry
            // that comes only after the permit it has yet to give.
            m_gate->entered.release();
            m_gate->proceed.acquire();
        }
        EXPECT_FALSE(m_destroyed); // never run after deletion
        // All inputs count, whatever their names, so the state shows how many samples this
        // instance has seen since its last reset.
        for (const TSeries& input : inputs)
            m_state += input.values.size();
        ++runs;
        // The number is drawn as the run ends, after the gate. An event that draws a greater one
        // came later, whichever thread it happened on.
        lastRunEnd = ++sequence;
        TAlgorithmResult result;
        result.success = true;
        // The state travels out as a series with one value and no time stamps; stateOf() reads it
        // back.
        result.outputs.insert(QStringLiteral("state"), series({}, {double(m_state)}));
        result.extra.insert(QStringLiteral("serial"), m_serial);
        result.extra.insert(QStringLiteral("end"), lastRunEnd);
        return result;
    }
    void reset() override
    {
        // Only the state is cleared. The counters of runs and resets go on, so tests can count
        // resets over the whole life of an instance.
        m_state = 0;
        ++resets;
    }

    int runs = 0;
    int resets = 0;
    int lastRunEnd = 0;

private:
    static std::atomic<int> s_made;
    const QString m_id;
    Gate* const m_gate;
    const int m_serial;
    int m_state = 0;
    volatile bool m_destroyed = false;
};
std::atomic<int> TestPlugin::alive{0};
std::atomic<int> TestPlugin::sequence{0};
std::atomic<int> TestPlugin::s_made{0};

// States are never negative, so -1 marks a result without this output, such as that of a refused
// run.
double stateOf(const TAlgorithmResult& result) { return result.outputs.value("state").values.value(0, -1); }
// A missing serial reads as 0, which no instance has, because the first one made gets 1.
int serialOf(const TAlgorithmResult& result) { return result.extra.value("serial").toInt(); }

class LocalService : public ::testing::Test {
protected:
    // Measured per test as a difference, so the count does not depend on what earlier tests left.
    void SetUp() override { baseline = TestPlugin::alive; }
    // The test body's locals, the service and its plug-ins, are gone by now. A count above the
    // baseline means an instance was left over, one below it means a destructor ran twice.
    void TearDown() override { EXPECT_EQ(TestPlugin::alive, baseline) << "instances leaked or deleted twice"; }

    // A factory of session instances of `id` that counts its calls.
    LocalAnalysisService::PluginFactory factoryOf(const QString& id, Gate* gate = nullptr)
    {
        // The service takes over the instances it gets from here and deletes them with their
        // sessions. The closure refers to the fixture, so a service that holds it must end within
        // the test.
        return [this, id, gate]() -> IAnalysisPlugin* {
            ++made;
            return new TestPlugin(id, gate);
        };
    }

    int baseline = 0;
    // Counts factory calls, not living instances: an evicted session that is made again counts
    // twice.
    int made = 0;
};

TEST_F(LocalService, RegistryRefusesNullEmptyAndDuplicateIds)
{
    LocalAnalysisService service;
    // Registered plug-ins stay the property of their owner, so objects on the stack may be
    // registered; only instances from a factory are deleted by the service.
    TestPlugin first("x"), second("x"), nameless("");
    LogCapture log;
    EXPECT_FALSE(service.registerPlugin(nullptr));
    EXPECT_TRUE(log.contains("LocalAnalysisService::registerPlugin: plugin is null"));
    EXPECT_FALSE(service.registerPlugin(&nameless));
    EXPECT_TRUE(log.contains("LocalAnalysisService::registerPlugin: plugin info().id is empty (adapter not ready?)"));
    EXPECT_TRUE(service.registerPlugin(&first));
    EXPECT_TRUE(log.contains("[LocalAnalysisService] registerPlugin: id='x', name='test x', session=stateless-only"));
    // The id decides, not the address: a different object with the id "x" is a duplicate. It
    // brings a factory, so that the test can see whether a refusal still stores it.
    EXPECT_FALSE(service.registerPlugin(&second, factoryOf("x")));
    EXPECT_TRUE(log.contains("LocalAnalysisService::registerPlugin: algorithm id 'x' already registered"));
    EXPECT_EQ(service.pluginCount(), 1);
    // Without a session the registered instance itself runs, so the counters show which of the two
    // objects the registry kept.
    service.runAlgorithm("x", kInput, {}, {});
    EXPECT_EQ(first.runs, 1);
    EXPECT_EQ(second.runs, 0);
    // The refused factory was not stored: a session run falls back.
    service.runAlgorithm("x", kInput, {}, "s");
    EXPECT_EQ(made, 0);
    EXPECT_EQ(first.runs, 2);

    EXPECT_FALSE(service.unregisterPlugin(nullptr));
    // The id "x" is registered, but for another object. Both id and pointer must match, otherwise
    // one owner could remove the plug-in of another.
    EXPECT_FALSE(service.unregisterPlugin(&second));
    EXPECT_TRUE(log.contains("LocalAnalysisService::unregisterPlugin: plugin id='x' not registered or mismatch"));
    EXPECT_TRUE(service.unregisterPlugin(&first));
    EXPECT_TRUE(log.contains("[LocalAnalysisService] unregisterPlugin: id='x'"));
    EXPECT_EQ(service.pluginCount(), 0);
    EXPECT_EQ(service.runAlgorithm("x", kInput, {}, {}).errorMessage, QStringLiteral("Unknown algorithm ID: 'x'"));
}

TEST_F(LocalService, PluginsAreListedAfterTheBuiltInsAndMayReplaceOne)
{
    LocalAnalysisService service;
    TestPlugin zeta("zeta"), alpha("alpha"), statistics("basic_statistics");
    // Registered before alpha on purpose: the list below must be in order of id, not of
    // registration.
    ASSERT_TRUE(service.registerPlugin(&zeta));
    ASSERT_TRUE(service.registerPlugin(&alpha));
    QStringList ids;
    for (const TAlgorithmInfo& info : service.listAlgorithms())
        ids << info.id;
    // The four built-in algorithms come first in a fixed order, the plug-ins follow sorted by id.
    EXPECT_EQ(ids, QStringList({"pmsm_flux_observer", "low_pass_filter", "basic_statistics", "error_analysis", "alpha",
                                "zeta"}));
    // A plug-in may take the id of a built-in one; the registry then goes first when it runs. The
    // state of 3 shows the plug-in's own answer.
    ASSERT_TRUE(service.registerPlugin(&statistics));
    const TAlgorithmResult result = service.runAlgorithm("basic_statistics", kInput, {}, {});
    EXPECT_EQ(statistics.runs, 1);
    EXPECT_EQ(stateOf(result), 3.0);
    // Four built-in entries and three plug-ins: the replaced algorithm is still listed, so its id
    // appears twice.
    EXPECT_EQ(service.listAlgorithms().size(), 7);
}

TEST_F(LocalService, StatelessRunsResetTheSharedInstanceSessionRunsKeepTheirOwn)
{
    LocalAnalysisService service;
    TestPlugin shared("x");
    ASSERT_TRUE(service.registerPlugin(&shared, factoryOf("x")));
    EXPECT_EQ(stateOf(service.runAlgorithm("x", kInput, {}, {})), 3.0);
    // Again 3 and not 6: the shared instance was reset between the runs, so stateless callers do
    // not see each other's state.
    EXPECT_EQ(stateOf(service.runAlgorithm("x", kInput, {}, {})), 3.0);
    EXPECT_EQ(shared.resets, 2);

    // The first run of a session calls the factory, the later ones find the instance under the
    // algorithm and session. Hence one factory call for two runs here.
    const TAlgorithmResult first = service.runAlgorithm("x", kInput, {}, "s");
    const TAlgorithmResult second = service.runAlgorithm("x", kInput, {}, "s");
    EXPECT_EQ(stateOf(first), 3.0);
    EXPECT_EQ(stateOf(second), 6.0); // no reset in between
    EXPECT_EQ(serialOf(first), serialOf(second));
    EXPECT_EQ(made, 1);
    const TAlgorithmResult other = service.runAlgorithm("x", kInput, {}, "t");
    EXPECT_EQ(stateOf(other), 3.0);
    EXPECT_NE(serialOf(other), serialOf(first));
    // Still the two stateless runs from above: session runs neither execute on the shared instance
    // nor reset it.
    EXPECT_EQ(shared.runs, 2);
    EXPECT_EQ(shared.resets, 2);
    // Empty inputs are refused even for a registered plug-in.
    EXPECT_EQ(service.runAlgorithm("x", {}, {}, "s").errorMessage, QStringLiteral("Empty algorithm ID or inputs"));
}

TEST_F(LocalService, SessionRunsWithoutAnInstanceFallBackToTheSharedOne)
{
    LocalAnalysisService service;
    TestPlugin plain("plain"), refusing("refusing");
    ASSERT_TRUE(service.registerPlugin(&plain));
    // The factory is there but returns null. That is handled like having none: the run goes to the
    // shared instance and the log tells the two cases apart.
    ASSERT_TRUE(service.registerPlugin(&refusing, [] { return static_cast<IAnalysisPlugin*>(nullptr); }));
    LogCapture log;
    EXPECT_EQ(stateOf(service.runAlgorithm("plain", kInput, {}, "s1")), 3.0);
    EXPECT_TRUE(log.contains("[LocalAnalysisService] algorithm 'plain' has no session factory; falling back to "
                             "stateless shared instance (session='s1')"));
    // The fallback follows the stateless path, reset included, so a caller that names a session
    // does not get its state kept.
    EXPECT_EQ(plain.resets, 1);
    EXPECT_EQ(stateOf(service.runAlgorithm("refusing", kInput, {}, "s2")), 3.0);
    EXPECT_TRUE(log.contains("[LocalAnalysisService] session factory for 'refusing' returned null (session='s2')"));
    EXPECT_EQ(refusing.resets, 1);
}

TEST_F(LocalService, TheOldestSessionIsDroppedEvenWhenJustUsed)
{
    LocalAnalysisService service;
    TestPlugin shared("x");
    ASSERT_TRUE(service.registerPlugin(&shared, factoryOf("x")));
    // Taken after the shared plug-in was made, so the differences below count session instances
    // only.
    const int before = TestPlugin::alive;
    for (int s = 0; s < LocalAnalysisService::MAX_PLUGIN_SESSIONS; ++s)
        service.runAlgorithm("x", kInput, {}, QStringLiteral("s%1").arg(s));
    EXPECT_EQ(TestPlugin::alive, before + 32);
    // Reading 6 proves that the session still lives. The use does not move it back in the queue,
    // as the next new session shows.
    EXPECT_EQ(stateOf(service.runAlgorithm("x", kInput, {}, "s0")), 6.0); // used a moment ago
    LogCapture log;
    // The 33rd session exceeds the limit of 32. The order of creation decides, so s0 goes although
    // it ran last.
    service.runAlgorithm("x", kInput, {}, "s32");
    EXPECT_TRUE(log.contains("[LocalAnalysisService] session evicted (FIFO): algo='x' session='s0'"));
    EXPECT_EQ(TestPlugin::alive, before + 32);
    // The state starts over at 3, since the old instance is gone. Making s0 again needs room too,
    // and the oldest is now s1.
    EXPECT_EQ(stateOf(service.runAlgorithm("x", kInput, {}, "s0")), 3.0); // made again
    EXPECT_TRUE(log.contains("session='s1'"));
    // 32 in the loop, one for s32 and one for the second s0. The run that reused s0 made none.
    EXPECT_EQ(made, 34);
}

TEST_F(LocalService, SessionsEndWithTheirDataSetTheirPluginOrTheService)
{
    const int before = TestPlugin::alive;
    // Declared outside the inner block, so that they outlive the service and the count after its
    // end shows who deleted what.
    TestPlugin x("x"), y("y");
    {
        LocalAnalysisService service;
        ASSERT_TRUE(service.registerPlugin(&x, factoryOf("x")));
        ASSERT_TRUE(service.registerPlugin(&y, factoryOf("y")));
        TAnalysisDataset dataset;
        dataset.channels.resize(1);
        dataset.channels[0].name = "c";
        const TDataHandle handle = service.insertDataset(dataset);
        ASSERT_FALSE(handle.id.isEmpty());
        // One session carries the name of the data set's handle, the other does not. With two
        // algorithms that makes four instances.
        for (const QString& session : {handle.id, QStringLiteral("other")}) {
            service.runAlgorithm("x", kInput, {}, session);
            service.runAlgorithm("y", kInput, {}, session);
        }
        EXPECT_EQ(TestPlugin::alive, before + 2 + 4);
        // Closing ends the sessions named after the handle for both algorithms; the two named
        // "other" stay.
        service.closeData(handle);
        EXPECT_EQ(TestPlugin::alive, before + 2 + 2);
        EXPECT_EQ(service.datasetCount(), 0);
        // Also when no data set is stored under the handle.
        service.runAlgorithm("x", kInput, {}, handle.id);
        // The run before has made a new session under the closed handle. Closing once more must
        // drop it too, so the count falls back to two.
        service.closeData(handle);
        EXPECT_EQ(TestPlugin::alive, before + 2 + 2);
        EXPECT_EQ(stateOf(service.runAlgorithm("y", kInput, {}, "other")), 6.0); // untouched

        // Removing a plug-in takes its sessions along, here y with "other". Only x with "other"
        // remains.
        EXPECT_TRUE(service.unregisterPlugin(&y));
        EXPECT_EQ(TestPlugin::alive, before + 2 + 1);
        // No session has this name, so nothing may be dropped.
        service.destroyPluginSessions(QString(), QStringLiteral("nope"));
        EXPECT_EQ(TestPlugin::alive, before + 2 + 1);
        service.runAlgorithm("x", kInput, {}, "third");
        EXPECT_EQ(TestPlugin::alive, before + 2 + 2);
    }
    // The service's end drops its sessions; registered plug-ins stay.
    EXPECT_EQ(TestPlugin::alive, before + 2);
    // Each run named a session, so the registered instance was never used itself.
    EXPECT_EQ(x.runs, 0);
}

TEST_F(LocalService, ADroppedSessionFinishesItsRunFirst)
{
    Gate gate;
    LocalAnalysisService service;
    TestPlugin shared("x");
    // Only session instances get the gate. Inputs without "block" pass it, which lets further
    // sessions run while two are held.
    ASSERT_TRUE(service.registerPlugin(&shared, factoryOf("x", &gate)));
    TAnalysisDataset dataset;
    dataset.channels.resize(1);
    const TDataHandle handle = service.insertDataset(dataset);
    const int before = TestPlugin::alive;

    // Two runs held inside execute: one whose session is evicted, one whose
    // session is its data set's handle, closed meanwhile.
    TAlgorithmResult evictedResult, closedResult;
    std::thread evictedRun([&] { evictedResult = service.runAlgorithm("x", {{"block", series({0}, {1})}}, {}, "busy"); });
    // Waiting here before the second thread starts makes "busy" the oldest session for certain,
    // and so the one to be evicted below.
    ASSERT_TRUE(gate.entered.tryAcquire(1, 10000));
    std::thread closedRun(
        [&] { closedResult = service.runAlgorithm("x", {{"block", series({0}, {1})}}, {}, handle.id); });
    ASSERT_TRUE(gate.entered.tryAcquire(1, 10000));
    EXPECT_EQ(TestPlugin::alive, before + 2);

    LogCapture log;
    // 31 new sessions beside the two held ones make 33, one above the limit, so exactly one is
    // evicted. They also show that held runs do not block those of other sessions.
    for (int s = 0; s < LocalAnalysisService::MAX_PLUGIN_SESSIONS - 1; ++s)
        service.runAlgorithm("x", kInput, {}, QStringLiteral("new%1").arg(s));
    EXPECT_TRUE(log.contains("session evicted (FIFO): algo='x' session='busy'"));
    EXPECT_FALSE(log.contains("session='" + handle.id));
    // This must return while the run is still held, as the gate opens only further down. A
    // closeData that waited for the run would hang the test.
    service.closeData(handle);
    // Both are out of the tables, yet alive while they run.
    EXPECT_EQ(TestPlugin::alive, before + 2 + 31);

    // Two permits, one for each held run. The results are written by the threads and may be read
    // only after the joins.
    gate.proceed.release(2);
    evictedRun.join();
    closedRun.join();
    EXPECT_TRUE(evictedResult.success);
    EXPECT_TRUE(closedResult.success);
    EXPECT_EQ(TestPlugin::alive, before + 31); // gone once their runs ended
}

TEST_F(LocalService, UnregisteringWaitsForARunOfThePluginInFlight)
{
    Gate gate;
    LocalAnalysisService service;
    // On the heap, because the owner thread deletes it. There is no factory: the run uses this
    // very instance, which is why removal has to wait for it.
    auto* plugin = new TestPlugin("x", &gate);
    ASSERT_TRUE(service.registerPlugin(plugin));
    TAlgorithmResult result;
    std::thread run([&] { result = service.runAlgorithm("x", {{"block", series({0}, {1})}}, {}, {}); });
    ASSERT_TRUE(gate.entered.tryAcquire(1, 10000));

    std::atomic<int> unregisteredAt{0};
    // The owner deletes its plug-in as soon as unregisterPlugin returns.
    std::thread owner([&] {
        // Blocks until the run in flight has left the plug-in. Returning earlier would let the
        // delete below pull the object from under execute.
        EXPECT_TRUE(service.unregisterPlugin(plugin));
        unregisteredAt = ++TestPlugin::sequence;
        delete plugin;
    });
    // Out of the tables: the unregistering thread has reached its wait.
    ASSERT_TRUE(testsupport::waitFor([&] { return service.pluginCount() == 0; }, 10000));
    gate.proceed.release();
    run.join();
    owner.join();
    ASSERT_TRUE(result.success);
    // Both numbers come from the same sequence: the run draws its own at the end of execute, the
    // owner after unregisterPlugin returned.
    EXPECT_GT(unregisteredAt.load(), result.extra.value("end").toInt()); // returned after the run's end
    EXPECT_EQ(service.runAlgorithm("x", kInput, {}, {}).errorMessage, QStringLiteral("Unknown algorithm ID: 'x'"));
}

TEST_F(LocalService, APoolThreadRunsSessionsWhileTheMainThreadWorks)
{
    LocalAnalysisService service;
    TestPlugin shared("x");
    ASSERT_TRUE(service.registerPlugin(&shared, factoryOf("x")));
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread pool([&] {
        // The quasi-online engine's pattern: a new session now and then,
        // runs in between, so sessions are made and evicted all the time.
        for (int i = 0; i < 400 && !stop; ++i) {
            // Four runs for each session: i = 0 to 3 use q0, i = 4 to 7 use q1. The 400 runs name
            // 100 sessions, far above the limit of 32, so evictions go on all the time.
            const QString session = QStringLiteral("q%1").arg(i / 4);
            // Failures are counted in an atomic and checked after the join, while the main thread
            // uses the usual checks.
            if (!service.runAlgorithm("x", kInput, {}, session).success)
                ++failures;
            if (!service.runAlgorithm("basic_statistics", {{"input", series({0, 1}, {1, 2})}}, {}, {}).success)
                ++failures;
        }
    });
    const QVector<contractfiles::Channel> channels = contractfiles::motorChannels(100);
    TAnalysisDataset dataset;
    for (const contractfiles::Channel& c : channels) {
        TChannel channel;
        channel.name = c.name;
        channel.timeStampsMs = c.timesMs;
        channel.values = c.values;
        dataset.channels << channel;
    }
    for (int i = 0; i < 60; ++i) {
        // Each round runs through the whole life of a data set, so that its tables change while
        // the pool thread changes those of the sessions.
        const TDataHandle handle = service.insertDataset(dataset);
        TDerivedChannelConfig config;
        config.name = "sum";
        config.type = "formula";
        config.expression = "a + b";
        config.inputMappings = {{"a", "ia"}, {"b", "ib"}};
        EXPECT_EQ(service.createDerivedChannel(handle, config), QStringLiteral("sum"));
        EXPECT_EQ(service.getChannelData(handle, "sum", TTimeRange()).values.size(), 100);
        // The four built-in algorithms and the one plug-in, whatever sessions exist at that
        // moment.
        EXPECT_EQ(service.listAlgorithms().size(), 5);
        service.runAlgorithm("x", kInput, {}, handle.id); // a session of the main thread
        EXPECT_TRUE(service.removeDerivedChannel(handle, "sum"));
        service.closeData(handle);
        // The pool thread may be using this very session. Its run then finishes on the removed
        // instance, and a later one under the same name makes a new session.
        service.destroyPluginSessions("x", QStringLiteral("q%1").arg(i));
    }
    // Ends the pool's loop early if the main thread is done first; the service must not go away
    // before the join.
    stop = true;
    pool.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(service.datasetCount(), 0);
    // The shared plug-in and at most 32 sessions. The exact number depends on how the threads
    // interleaved, so only the upper bound is checked.
    EXPECT_LE(TestPlugin::alive, baseline + 1 + LocalAnalysisService::MAX_PLUGIN_SESSIONS);
}

TEST_F(LocalService, AsynchronousRunsAreRefusedAtOnce)
{
    LocalAnalysisService service;
    int calls = 0;
    TAlgorithmResult received;
    // The callback refers to locals and is called before runAlgorithmAsync returns, so the count
    // is 1 right away, with no event loop or waiting.
    const QString job = service.runAlgorithmAsync("basic_statistics", kInput, {}, [&](const TAlgorithmResult& r) {
        ++calls;
        received = r;
    });
    EXPECT_TRUE(job.isEmpty());
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(received.success);
    EXPECT_EQ(received.errorMessage, QStringLiteral("Async algorithm execution not supported in LocalAnalysisService"));
    // Without a callback the refusal shows only in the empty job id.
    EXPECT_TRUE(service.runAlgorithmAsync("x", kInput, {}, nullptr).isEmpty());
    EXPECT_FALSE(service.cancelJob(job));
    EXPECT_FALSE(service.cancelJob("any"));
}

TEST_F(LocalService, StoredDataSetsAreCopiesUnderNewHandles)
{
    LocalAnalysisService service;
    // A data set without channels is refused: the handle is empty and nothing is stored.
    EXPECT_TRUE(service.insertDataset(TAnalysisDataset()).id.isEmpty());
    EXPECT_EQ(service.datasetCount(), 0);
    TAnalysisDataset dataset;
    dataset.channels.resize(1);
    dataset.channels[0].name = "c";
    dataset.channels[0].values = {1, 2};
    const TDataHandle first = service.insertDataset(dataset);
    // An id already in the info is kept, while an empty one is filled with the handle's. The
    // handle itself is new in both cases.
    dataset.info.id = "file id";
    const TDataHandle second = service.insertDataset(dataset);
    EXPECT_NE(first.id, second.id);
    // 36 characters are a UUID's 32 hex digits and 4 hyphens, without braces.
    EXPECT_EQ(first.id.size(), 36);
    EXPECT_EQ(service.getDatasetInfo(first).id, first.id);
    EXPECT_EQ(service.getDatasetInfo(second).id, QStringLiteral("file id"));
    dataset.channels[0].values[0] = 99; // the stored copy is the service's own
    ASSERT_NE(service.findDataset(first), nullptr);
    EXPECT_EQ(service.findDataset(first)->channels[0].values[0], 1.0);
    EXPECT_EQ(service.findDataset(TDataHandle()), nullptr);
    // The cast picks the const overload, which must answer an unknown handle with null as well.
    EXPECT_EQ(static_cast<const LocalAnalysisService&>(service).findDataset(TDataHandle{"x"}), nullptr);
    EXPECT_EQ(service.datasetCount(), 2);
    EXPECT_NE(LocalAnalysisService::generateHandle(), LocalAnalysisService::generateHandle());
}

TEST_F(LocalService, LoadersLogWhyNothingWasLoaded)
{
    QTemporaryDir dir;
    LocalAnalysisService service;
    struct Case {
        const char* file;
        QByteArray content;
        QStringList lines;
    };
    // Only fragments are compared, since the path of the temporary folder follows in the lines. A
    // file that fails further down is reported by each layer, hence several lines for one case.
    const Case cases[] = {
        {"a.mdf4", "x", {"LocalAnalysisService::loadData: unsupported format 'mdf4' (uri="}},
        {"noext", "x", {"LocalAnalysisService::loadData: unsupported format '' (uri="}},
        {"bad.xcpdata", QByteArray(100, 'x'),
         {"[XcpDataReader]", "LocalAnalysisService::loadXcpData: failed to load file",
          "LocalAnalysisService::loadData: failed to load dataset (uri="}},
        {"bad.csv", "", {"LocalAnalysisService::loadCsv: CsvLoader failed for", "LocalAnalysisService::loadData: failed"}},
        {"bad.mf4", "MDF     nothing", {"LocalAnalysisService::loadMdf4: failed to open file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(QLatin1String(c.file));
        ASSERT_TRUE(datatest::writeAll(path, c.content));
        LogCapture log;
        // A failed load is reported by an empty handle; the reason is only in the log, so the
        // capture has to begin before it.
        EXPECT_TRUE(service.loadData(path, TLoadOptions()).id.isEmpty());
        for (const QString& line : c.lines)
            EXPECT_TRUE(log.contains(line)) << qPrintable(log.all());
    }

    // An MDF4 file whose groups hold only their time: no channel to analyse.
    const QString timeOnly = dir.filePath("time_only.mf4");
    {
        _TMdfFile* file = mdfCreateFile(timeOnly.toUtf8().constData());
        _TMdfChannelGroup* group = mdfCreateChannelGroup(mdfCreateDataGroup(file));
        // The only channel is the group's master, which supplies the time stamps and is not itself
        // data to analyse.
        mdfSetChannelType(mdfCreateChannel(group, "time", MDF_DATA_FLOAT64), MDF_CHANNEL_MASTER);
        // The writing order matters: channels are defined before the measurement is initialised,
        // records are saved between start and stop, and the file is closed before the service
        // opens it.
        ASSERT_EQ(mdfInitMeasurement(file), 0);
        ASSERT_EQ(mdfStartMeasurement(file, 0), 0);
        ASSERT_EQ(mdfSaveSampleRecord(file, group, 0), 0);
        ASSERT_EQ(mdfStopMeasurement(file, 0), 0);
        ASSERT_EQ(mdfFinalizeMeasurement(file), 0);
        mdfCloseFile(file);
    }
    LogCapture log;
    EXPECT_TRUE(service.loadData(timeOnly, TLoadOptions()).id.isEmpty());
    EXPECT_TRUE(log.contains("LocalAnalysisService::loadMdf4: no channels in file")) << qPrintable(log.all());

    // Channels that are no numbers are skipped by name; the rest loads.
    LogCapture skipped;
    const TDataHandle handle = service.loadData(contractfiles::publicMdf4("peak_all_datatypes_test.mf4"), TLoadOptions());
    EXPECT_FALSE(handle.id.isEmpty());
    EXPECT_TRUE(skipped.contains("LocalAnalysisService::loadMdf4: failed to read channel 'string_data'"));
    // The same service saw all the failed loads above, so a count of 1 also shows that none of
    // them left a data set behind.
    EXPECT_EQ(service.datasetCount(), 1);
}

TEST_F(LocalService, Mdf4StartTimeKeepsItsMillisecondsAndTimesCountFromIt)
{
    // In process nothing goes through JSON: the start keeps its milliseconds,
    // and the time stamps count from its whole millisecond.
    QTemporaryDir dir;
    const QString file = dir.filePath("late.mf4");
    // The start is given in nanoseconds: 1700000000123 whole milliseconds and a rest of 456789 ns,
    // which is 0.456789 ms.
    ASSERT_TRUE(contractfiles::writeMdf4(file, contractfiles::motorChannels(5), 1700000000123456789ull));
    LocalAnalysisService service;
    const TDataHandle handle = service.loadData(file, TLoadOptions());
    ASSERT_FALSE(handle.id.isEmpty());
    EXPECT_EQ(service.getDatasetInfo(handle).startTime.toMSecsSinceEpoch(), 1700000000123);
    const TSeries ia = service.getChannelData(handle, "ia", TTimeRange());
    ASSERT_EQ(ia.timeStampsMs.size(), 5);
    // The rest below a millisecond moves into the time stamps instead of being lost: the first
    // sample at 0 ms reads 0.456789, the fifth at 4 ms reads 4.456789.
    EXPECT_NEAR(ia.timeStampsMs.first(), 0.456789, 1e-6);
    EXPECT_NEAR(ia.timeStampsMs.last(), 4.456789, 1e-6);
}

TEST_F(LocalService, FormulaFailuresAreLoggedForTheFirstSampleOnly)
{
    LocalAnalysisService service;
    LogCapture log;
    // b is 0 at all three samples, so each evaluation fails. The result keeps its length of three,
    // and a long series does not flood the log.
    const TSeries result = service.computeFormula("a / b", {{"a", series({0, 1, 2}, {1, 1, 1})}, {"b", series({0, 1, 2}, {0, 0, 0})}}, {});
    EXPECT_EQ(result.values.size(), 3);
    EXPECT_EQ(log.lines.filter("evaluation failed at sample 0").size(), 1);
    EXPECT_TRUE(log.contains("[LocalAnalysisService] computeFormula: expr='a / b', inputs=2, samples=3"));
    // A parameter that is not finite is named in the log; "a" is there only to give the formula a
    // sample.
    service.computeFormula("k", {{"a", series({0}, {1})}}, {{"k", std::nan("")}});
    EXPECT_TRUE(log.contains("LocalAnalysisService::computeFormula: Parameter 'k' is not a finite number"));
}

TEST_F(LocalService, FluxObserverWithoutSamplesGivesFiveEmptyOutputs)
{
    LocalAnalysisService service;
    QMap<QString, TSeries> inputs;
    for (const char* name : {"ud", "uq", "id", "iq", "omega_m"})
        inputs.insert(name, TSeries());
    const TAlgorithmResult result = service.runAlgorithm("pmsm_flux_observer", inputs, {}, {});
    ASSERT_TRUE(result.success) << qPrintable(result.errorMessage);
    // A QMap returns its keys sorted, so the list is alphabetical whatever the order in which the
    // observer fills it.
    EXPECT_EQ(result.outputs.keys(), QStringList({"flux_d", "flux_q", "omega_e", "theta_e", "torque_est"}));
}

} // namespace
