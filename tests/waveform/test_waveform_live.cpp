// Live acquisition in the waveform view: packets from a producer thread
// through the real data bus at kHz cycle rates, the project filter and the
// channel names, the kept window and the curves, the repaint tick, and the
// acquisition states.
#include "ModalDriver.h"
#include "TestSupport.h"
#include "WaveformTestSupport.h"
#include "data/DataService.h"
#include "foundation/Logger.h"
#include "project/ProjectManager.h"
#include "waveform/IMultiVarSelection.h"
#include "xcp/CycleClock.h"
#include "xcp/XcpModeManager.h"

#include <QDateTime>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace waveformtest;

namespace {

const QString PROJECT = "Motor";

// Fixture that gives each test a fresh workspace with two projects, Motor being the current one.
// Members are destroyed only after TearDown has run, so the manager is gone before the temporary
// directory that holds its files is removed.
class LiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The mode manager is shared by the whole process. It is reset here as well as in
        // TearDown, because a mode left active would make a start be refused, as the Recorder row
        // of the state table shows.
        XcpModeManager::instance()->reset();
        ProjectManager* manager = ProjectManager::instance();
        ASSERT_TRUE(manager->newWorkspace("Live", dir.filePath("ws/Live.workspace")));
        ASSERT_NE(manager->createProject(PROJECT, dir.filePath("ws/Motor")), nullptr);
        // A second project lets the tests publish packets for a project that exists but is not the
        // current one.
        ASSERT_NE(manager->createProject("Other", dir.filePath("ws/Other")), nullptr);
        ASSERT_TRUE(manager->setCurrentProject(PROJECT));
    }
    void TearDown() override
    {
        // Deleting the singleton drops the workspace with it. The next SetUp calls instance()
        // again and relies on getting a new manager from it.
        delete ProjectManager::instance();
        XcpModeManager::instance()->reset();
    }

    static QStringList names(int channels)
    {
        QStringList list;
        // The index is padded to three digits: names(4) gives g_ch000 to g_ch003.
        for (int c = 0; c < channels; ++c) list << QString("g_ch%1").arg(c, 3, 10, QChar('0'));
        return list;
    }
    // Builds one cycle: every point carries the same time, and channel c carries base + c in both
    // value fields. With base 5 the first channel reads 5 and the second 6, so a mixed-up channel
    // shows in its value.
    static DataPacket packet(const QStringList& channels, double time, double base, const QString& project = PROJECT)
    {
        DataPacket p;
        p.projectName = project;
        for (int c = 0; c < channels.size(); ++c) p.points.append({channels[c], time, base + c, base + c});
        return p;
    }

    QTemporaryDir dir;
    testsupport::ModalDriver driver;
};

// The variable table window of the main window, as the view reads it.
class SelectionTable : public IMultiVarSelection {
public:
    QStringList selected;
    QStringList getSelectedVariableNames() const override { return selected; }
    // One fixed colour for every name, so that a test can tell by the colour that a channel came
    // from this table.
    QColor getVariableColor(const QString&) const override { return Qt::darkGreen; }
    bool isVariableSelected(const QString& name) const override { return selected.contains(name); }
    int variableCount() const override { return selected.size(); }
    void addVariable(const QString& name, const QString&, const QString&, const QColor&, bool) override
    {
        selected << name;
    }
    void clearAllVariables() override { selected.clear(); }
};

// Publishes DAQ cycles on the data bus from its own thread, like the XCP
// protocol thread, paced to a cycle rate and stamped as the session stamps.
class Producer {
public:
    // The thread starts in the initializer list, so publishing begins during construction. The
    // lambda captures by copy and therefore does not depend on the constructor's arguments staying
    // alive.
    Producer(QStringList channels, int rateHz, int cycles, std::function<double()> stamp)
        : m_thread([=] {
              using clock = std::chrono::steady_clock;
              // Integer division gives the period in nanoseconds: 20000 Hz becomes 50000 ns. The
              // rate must not be 0.
              const auto period = std::chrono::nanoseconds(1000000000LL / rateHz);
              auto next = clock::now();
              for (int i = 0; i < cycles; ++i) {
                  // The wait spins instead of sleeping, because a sleep can overshoot a period of
                  // 50 µs by far.
                  while (clock::now() < next) {
                  }
                  // The next due time advances from the previous due time and not from now, so a
                  // delayed cycle is caught up and the average rate holds.
                  next += period;
                  DataPacket p;
                  p.projectName = PROJECT;
                  // The stamp is taken once per cycle, so that all channels of a packet share
                  // exactly one time.
                  const double time = stamp();
                  for (int c = 0; c < channels.size(); ++c) p.points.append({channels[c], time, double(i), double(i)});
                  DataService::instance()->publishDataBatch(p);
              }
          })
    {
    }
    // Blocks until every cycle is published. The join is required: destroying a std::thread that
    // is still joinable terminates the program.
    ~Producer() { m_thread.join(); }

private:
    std::thread m_thread;
};

// Compares three places for each rate and channel count: the sample arrays, the plotted curves and
// the total counter must all account for every published cycle. The value of a sample is its cycle
// number, which makes loss, repetition and reordering visible.
TEST_F(LiveTest, EveryCycleAtKilohertzRatesReachesTheArraysInOrderAndIsDrawn)
{
    struct Case {
        int rateHz;
        int channels;
        int cycles;
    };
    // The cycle counts keep each case short: 400 cycles at 1000 Hz take 0.4 s, 3000 at 10000 Hz
    // take 0.3 s and 5000 at 20000 Hz take 0.25 s.
    const Case cases[] = {{1000, 16, 400}, {10000, 16, 3000}, {20000, 16, 5000},
                          {1000, 128, 400}, {10000, 128, 3000}, {20000, 128, 5000}};

    // First shown: whole-millisecond stamps lose every cycle after the first
    // of its millisecond, which is what the view would see without the
    // session's clock.
    {
        auto view = makeView();
        const QStringList channels = names(4);
        for (const QString& name : channels) view->addWaveform(name, QString(), Qt::red);
        view->startAcquisition(true);
        // The producer is a temporary, so its destructor joins at the end of this statement and
        // all 200 cycles are published before the wait begins. At 50 µs per cycle they span about
        // 10 ms, so roughly 20 cycles share each floored stamp.
        Producer(channels, 20000, 200, [] { return std::floor(CycleClock::session().stamp()); });
        // The arrays take all 200 samples even with equal times; it is the curve that rejects
        // them, as the next checks show.
        ASSERT_TRUE(testsupport::waitFor([&] { return view->channelSamples(channels[0])->size() == 200; }, 20000));
        view->stopAcquisition();
        ASSERT_TRUE(testsupport::waitFor([&] { return view->rejectedCurveSamples() > 0; }, 5000));
        EXPECT_LT(view->getPlotView()->curve(channels[0])->dataCount(), 200);
    }

    for (const Case& c : cases) {
        const std::string what = std::to_string(c.rateHz) + " Hz x " + std::to_string(c.channels);
        // A new view per case starts with empty arrays and counters, so the exact counts below
        // belong to this case alone.
        auto view = makeView();
        const QStringList channels = names(c.channels);
        for (const QString& name : channels) view->addWaveform(name, QString(), Qt::red);
        view->startAcquisition(true);
        {
            // The inner scope keeps the producer running while the test waits for the samples, and
            // joins it at the closing brace. The join also happens when the assertion fails and
            // returns early.
            Producer producer(channels, c.rateHz, c.cycles, [] { return CycleClock::session().stamp(); });
            ASSERT_TRUE(testsupport::waitFor(
                [&] { return view->channelSamples(channels.last())->size() == c.cycles; }, 60000))
                << what;
        }
        view->stopAcquisition(); // the last tick's samples still reach the curves
        ASSERT_TRUE(testsupport::waitFor(
            [&] { return view->getPlotView()->curve(channels.last())->dataCount() == c.cycles; }, 5000))
            << what;
        // Unfloored session stamps differ from cycle to cycle even at 20000 Hz, so the curve has
        // no reason to reject a sample.
        EXPECT_EQ(view->rejectedCurveSamples(), 0) << what;
        for (const QString& name : channels) {
            const ChannelSamples* s = view->channelSamples(name);
            ASSERT_EQ(s->size(), c.cycles) << what;
            for (int i = 0; i < c.cycles; ++i) {
                ASSERT_EQ(s->value(i), double(i)) << what << " " << name.toStdString();
                if (i) {
                    // Strictly greater, since an equal time is just what the curve rejects.
                    ASSERT_GT(s->time(i), s->time(i - 1)) << what;
                }
            }
            ASSERT_EQ(view->getPlotView()->curve(name)->dataCount(), c.cycles) << what;
        }
        // Relative to the base time taken at the start: the first cycle lies near 0.
        EXPECT_GE(view->channelSamples(channels[0])->firstTime(), 0.0);
        // The bound in milliseconds is wide enough for a slow start of the thread, yet an absolute
        // time since the epoch would be far above it.
        EXPECT_LT(view->channelSamples(channels[0])->firstTime(), 5000.0);
        // One count per channel and cycle: 5000 cycles of 128 channels make 640000.
        EXPECT_EQ(view->totalDataPoints(), quint64(c.cycles) * quint64(c.channels)) << what;
    }
}

// Acquisition is not started here: the view files the bus samples all the same. The curve is
// called "speed" but its symbol is "g_motor.speedRpm", so the test can see which of the two names
// the samples are kept under.
TEST_F(LiveTest, KeepsTheCurrentProjectsPacketsUnderTheirChannelNames)
{
    WaveformWidget view(false);
    view.addWaveform("speed", "g_motor.speedRpm", Qt::red);
    DataService* bus = DataService::instance();
    bus->publishDataBatch(packet({"g_motor.speedRpm", "g_other"}, 1000, 5, "Other"));
    // Same names, time and values as the packet before, so the project name is the only thing the
    // view can tell them apart by.
    bus->publishDataBatch(packet({"g_motor.speedRpm", "g_other"}, 1000, 5));
    ASSERT_TRUE(testsupport::waitFor([&] { return view.channelSamples("g_other") != nullptr; }));
    // Only the current project's packet: the other one came first and left nothing.
    EXPECT_EQ(view.channelSamples("speed")->size(), 1);
    EXPECT_EQ(view.channelSamples("speed")->value(0), 5);
    EXPECT_EQ(view.channelSamples("g_other")->value(0), 6) << "a name without a curve is kept too";
    // Samples are filed under the display name only, so a lookup by the symbol name finds nothing.
    EXPECT_EQ(view.channelSamples("g_motor.speedRpm"), nullptr);

    // After the curve is removed, the mapping stays: samples go to the arrays only.
    view.removeWaveform("speed");
    bus->publishDataBatch(packet({"g_motor.speedRpm"}, 1001, 7));
    ASSERT_TRUE(testsupport::waitFor([&] { return view.channelSamples("speed") && !view.channelSamples("speed")->isEmpty(); }));
    // The first value is 7 and not 5: removing the waveform dropped its earlier samples.
    EXPECT_EQ(view.channelSamples("speed")->value(0), 7);
    EXPECT_FALSE(view.hasWaveform("speed"));

    // No current project: nothing is kept.
    ASSERT_TRUE(ProjectManager::instance()->deleteProject(PROJECT));
    // Deleting the current project does not make the remaining one current, so packets under
    // either name must be dropped.
    bus->publishDataBatch(packet({"g_other"}, 1002, 9, PROJECT));
    bus->publishDataBatch(packet({"g_other"}, 1002, 9, "Other"));
    // That nothing arrives cannot be polled for, so the queued deliveries are run through before
    // the count is compared.
    ASSERT_TRUE(testsupport::deliverQueued()); // both packets reached the view by now
    EXPECT_EQ(view.channelSamples("g_other")->size(), 1);
}

// The arrays and the curve obey the limit differently. The arrays hold exactly the newest 1000
// samples after each step, while the curve may run over by less than one block.
TEST_F(LiveTest, TheNewestSamplesAreKeptAndTheCurveIsCutInWholeBlocks)
{
    WaveformWidget view(false);
    view.setMaxDataPoints(1000); // blocks of 64 samples
    view.addWaveform("a", QString(), Qt::red);
    view.startAcquisition(true);
    for (int i = 0; i < 5000; ++i) {
        view.updateWaveformData("a", view.getBaseTime() + i, i);
        // The condition can never hold and the result is not used: the call only gives the event
        // loop a turn every 50 samples, so that ticks fall between the updates.
        if (i % 50 == 0) testsupport::waitFor([] { return false; }, 0);
        const ChannelSamples* s = view.channelSamples("a");
        ASSERT_EQ(s->size(), std::min(i + 1, 1000));
        // Times go in as base time plus i and are stored relative to the base, hence plain i here.
        ASSERT_EQ(s->lastTime(), i);
    }
    const ChannelSamples* s = view.channelSamples("a");
    // The last time is 4999, and 1000 samples at a spacing of 1 reach back to 4000.
    EXPECT_EQ(s->firstTime(), 4000);
    view.stopAcquisition();
    TKelPlotCurve* curve = view.getPlotView()->curve("a");
    ASSERT_TRUE(testsupport::waitFor([&] { return curve->dataCount() >= 1000; }));
    // Because the curve is cut by whole blocks of 64, up to 63 samples beyond the limit can
    // remain.
    EXPECT_LT(curve->dataCount(), 1000 + 64);
    EXPECT_EQ(view.getTimeData().value("a").first(), 4000);
    EXPECT_EQ(view.getValueData().value("a").size(), 1000);
}

// Follows the axis ranges through three phases: the sliding window, the full view, and a view the
// user has dragged, which the ticks must leave alone until the next start.
TEST_F(LiveTest, TheRepaintTickScrollsAndFitsUntilTheUserTakesOver)
{
    auto view = makeView();
    QSignalSpy status(view.get(), &WaveformWidget::statusMessageChanged);
    view->addWaveform("a", QString(), Qt::red);
    view->addWaveform("b", QString(), Qt::blue);
    // In mode 1 the x range covers the last 10000 ms; mode 0, used further down, covers all the
    // data.
    view->setDisplayMode(1);
    view->startAcquisition(true);
    const double base = view->getBaseTime();
    for (int i = 0; i <= 30000; i += 10) {
        view->updateWaveformData("a", base + i, std::sin(i * 0.001));
        // Of the 1001 samples of "b" in the last window, 11 are spikes, about 1 %. That is few
        // enough for the percentile range to leave them out.
        view->updateWaveformData("b", base + i, i % 1000 == 0 ? 50.0 : 0.5); // rare spikes
    }
    // The repaint tick's report of the samples (the status may first tell the
    // cleared view).
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return !status.isEmpty() && status.last().at(0).toString().startsWith("采集模式"); }, 5000));
    // The last time is 30000, so the expected window is 20000 to 30000.
    const double t = view->channelSamples("a")->lastTime();
    EXPECT_EQ(view->getXAxisRange(), (TKelPlotRange{t - 10000, t}));
    EXPECT_EQ(view->getYAxisRange(), view->calculateSmartYRange(t - 10000, t)) << "the percentile range";
    EXPECT_LT(view->getYAxisRange().upper, 50) << "spikes clipped";
    // Each of the two channels got 3001 samples, from 0 to 30000 in steps of 10, making 6002.
    // Total and new samples agree because the loop did not return to the event loop, so one tick
    // reports them all. A single arg() call fills both places marked %1.
    EXPECT_EQ(status.last().at(0).toString(),
              QString("采集模式 | 波形数量: 2 | 总数据点: %1 | 新增数据: %1/周期").arg(2 * 3001));

    // Full mode: all data; the y range is the percentile range of all of it.
    view->setDisplayMode(0);
    // The new sample moves the end from 30000 to 30010, so the wait below cannot be satisfied by
    // the range of the earlier window.
    view->updateWaveformData("a", base + 30010, 0.25);
    ASSERT_TRUE(testsupport::waitFor([&] { return view->getXAxisRange().upper == 30010; }, 5000)) << view->getXAxisRange().lower << " " << view->getXAxisRange().upper;
    EXPECT_EQ(view->getXAxisRange().lower, view->channelSamples("a")->firstTime());
    EXPECT_EQ(view->getYAxisRange(), view->calculateSmartYRange(view->getXAxisRange().lower, 30010));

    // A drag by the user: new samples no longer move the view.
    const TKelPlotRange before = view->getXAxisRange();
    // Drags 100 pixels to the left with the button held, which must both move the range and mark
    // it as set by the user.
    press(*view, {400, 300});
    moveTo(*view, {300, 300}, Qt::LeftButton);
    release(*view, {300, 300});
    ASSERT_TRUE(view->userHasZoomed());
    const TKelPlotRange dragged = view->getXAxisRange();
    EXPECT_NE(dragged, before);
    // Cleared first, so that the next message proves a tick has run after the new sample. Only
    // then does an unchanged range mean anything.
    status.clear();
    view->updateWaveformData("a", base + 30020, 0.5);
    ASSERT_TRUE(testsupport::waitFor([&] { return status.count() > 0; }, 5000));
    EXPECT_EQ(view->getXAxisRange(), dragged);
    // Until the next start.
    view->startAcquisition(true);
    EXPECT_FALSE(view->userHasZoomed());
}

// Walks the view through a table of actions. After each one it checks the result, the flags, how
// often the start action ran and the log, then publishes a packet to see whether the counters
// move.
TEST_F(LiveTest, StartStopPauseAndResumeAsAStateTable)
{
    auto view = makeView();
    SelectionTable table;
    table.selected = QStringList{"a", "b"};
    view->setMultiVarSelectionSource([&table]() -> IMultiVarSelection* { return &table; });
    QStringList logged;
    QObject::connect(Logger::instance(), &Logger::messageLogged, view.get(),
                     [&](const QString& line, LogLevel) { logged << line; });
    DataService* bus = DataService::instance();
    const QStringList channels = {"a", "b"};
    int started = 0;
    // Counts its calls and always agrees to the start, so the count tells a real start from a
    // resume.
    auto action = [&started] { return ++started > 0; };
    double time = 0;

    enum Action { Start, Pause, Resume, Stop, StartWhilePaused, Restart, RefusedInRecorder };
    // The state expected after the action. actionsRun is the sum over all rows so far, and a null
    // log means that no message is checked.
    struct Row {
        Action action;
        bool result;
        bool acquiring;
        bool paused;
        bool countersMove;
        int actionsRun;
        const char* log;
    };
    // The order matters, as each row begins in the state the previous one left. A start while
    // paused only resumes: it succeeds, but the action count stays at 1. The refused start leaves
    // the running acquisition untouched, so its counters still move.
    const Row rows[] = {
        {Start, true, true, false, true, 1, "Starting new DAQ acquisition"},
        {Pause, true, true, true, false, 1, nullptr},
        {StartWhilePaused, true, true, false, true, 1, nullptr},
        {Pause, true, true, true, false, 1, nullptr},
        {Resume, true, true, false, true, 1, nullptr},
        {Stop, true, false, false, false, 1, nullptr},
        // After a stop a start is a new run: the unsaved run is asked about
        // (answered Discard below), cleared, and the new one starts at 0 ms.
        {Restart, true, true, false, true, 2, "Starting a new DAQ run, the earlier run is cleared"},
        {RefusedInRecorder, false, true, false, true, 2, "Cannot start DAQ: Recorder mode is active, please stop it first"},
        {Stop, true, false, false, false, 2, nullptr},
    };
    for (const Row& row : rows) {
        const std::string what = "step " + std::to_string(&row - rows);
        logged.clear();
        // Pause, resume and stop return nothing, so their rows expect this default.
        bool result = true;
        switch (row.action) {
        case Restart: {
            ASSERT_TRUE(view->hasUnsavedData());
            // The answer must be prepared before the call, since the message box is modal and
            // opens inside handleStartAcquisition.
            driver.answerBox(QMessageBox::Discard);
            result = view->handleStartAcquisition(action);
            EXPECT_TRUE(driver.idle()) << what << ": asked about the unsaved run";
            EXPECT_EQ(view->channelSamples("a")->size(), 0) << what << ": the discarded run is gone";
            break;
        }
        case Start:
        case StartWhilePaused:
            result = view->handleStartAcquisition(action);
            break;
        case Pause: view->pauseAcquisition(); break;
        case Resume: view->resumeAcquisition(); break;
        case Stop: view->stopAcquisition(); break;
        case RefusedInRecorder:
            XcpModeManager::instance()->setModeActive(XcpMode::Recorder, true);
            result = view->handleStartAcquisition(action);
            // Leaves the Recorder mode again at once, so that the rows after this one run without
            // it.
            XcpModeManager::instance()->reset();
            break;
        }
        EXPECT_EQ(result, row.result) << what;
        EXPECT_EQ(view->isAcquiring(), row.acquiring) << what;
        EXPECT_EQ(view->isPaused(), row.paused) << what;
        EXPECT_EQ(started, row.actionsRun) << what;
        if (row.log) {
            bool found = false;
            for (const QString& line : logged) found |= line.contains(QString("[WaveformWidget] ") + row.log);
            EXPECT_TRUE(found) << what << " " << row.log;
        }
        // In every state the arrays take the samples; the counters move only live.
        const quint64 total = view->totalDataPoints();
        // Before the first packet there may be no array for "a" yet, which counts as 0 samples
        // held.
        const int held = view->channelSamples("a") ? view->channelSamples("a")->size() : 0;
        time += 10;
        // The offset grows by 10 per row and does not restart with a new run, so times keep rising
        // within each run.
        bus->publishDataBatch(packet(channels, view->getBaseTime() + time, 1));
        ASSERT_TRUE(testsupport::waitFor([&] { return view->channelSamples("a")->size() == held + 1; })) << what;
        // A packet carries one sample for each of the two channels, so a live view counts 2 more.
        EXPECT_EQ(view->totalDataPoints(), row.countersMove ? total + 2 : total) << what;
    }
    EXPECT_EQ(view->getChannelNames(), channels) << "the curves came from the variable table";
    EXPECT_EQ(view->getDaqVariables().first().color, QColor(Qt::darkGreen));
    EXPECT_FALSE(view->isDataSaved());
    EXPECT_TRUE(view->isDaqData());
}

// Starts from a view that shows stored samples. The old channel must give way to the table's
// selection, and the base time must move to the present.
TEST_F(LiveTest, AStartFromStoredDataTakesANewTimeBase)
{
    WaveformWidget view(false);
    SelectionTable table;
    table.selected = QStringList{"x"};
    view.setMultiVarSelectionSource([&table]() -> IMultiVarSelection* { return &table; });
    view.addWaveform("old", QString(), Qt::red);
    view.setWaveformData("old", {0, 1, 2}, {1, 2, 3});
    view.setShowingHistoryData(true);
    const double before = view.getBaseTime();
    ASSERT_TRUE(view.handleStartAcquisition([] { return true; }));
    EXPECT_EQ(view.getChannelNames(), QStringList{"x"});
    EXPECT_FALSE(view.isShowingHistoryData());
    EXPECT_GT(view.getBaseTime(), before);
    // The base time is wall-clock milliseconds since the epoch; a tolerance of one minute allows
    // for a slow machine.
    EXPECT_NEAR(view.getBaseTime(), double(QDateTime::currentMSecsSinceEpoch()), 60000);

    // Without the variable table the DAQ list stays as it is.
    view.stopAcquisition();
    view.setMultiVarSelectionSource(nullptr);
    ASSERT_TRUE(view.handleStartAcquisition([] { return true; }));
    EXPECT_EQ(view.getDaqVariables().size(), 1);
    EXPECT_FALSE(view.handleStartAcquisition([] { return false; })) << "a refused start action";
    // The start before this one succeeded, so a refused action must also take a running view out
    // of the acquiring state.
    EXPECT_FALSE(view.isAcquiring());
}

} // namespace
