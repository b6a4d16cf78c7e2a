// Figures of the formula engine and the trigger manager:
//  - formula evaluations per second on a typical derived-variable formula,
//    with the variables changed before every evaluation (the engine parses
//    the text on every evaluation; it keeps no compiled form);
//  - trigger manager cost per data-bus packet (128 points) for 100 enabled
//    conditions: storing the packet's values and one evaluation tick, with
//    fixed thresholds (median of alternated rounds beside a reference that
//    looks every point and condition up by name, goal 22 us), with formula
//    thresholds, and with every condition changing state on every packet.
//
//   bench_acquisition
#include "BenchStats.h"
#include "acquisition/TriggerManager.h"
#include "foundation/Logger.h"
#include "formula/FormulaEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

const QString TYPICAL_FORMULA = QStringLiteral("sqrt(ia*ia + ib*ib) * 1.5 + abs(iq - 2.5) / (speed + 1) - 0.25*pi");

void benchFormula()
{
    FormulaEngine engine;
    const int N = 200000;
    double sum = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < N; ++i) {
        engine.registerVariable("ia", std::sin(i * 0.01));
        engine.registerVariable("ib", std::cos(i * 0.01));
        engine.registerVariable("iq", i * 0.001);
        engine.registerVariable("speed", 1500.0 + i % 100);
        sum += engine.evaluate(TYPICAL_FORMULA);
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("formula: \"%s\"\n", qPrintable(TYPICAL_FORMULA));
    std::printf("  %d evaluations in %.3f s: %.0f evaluations/s (%.2f us each; checksum %.3f)\n", N, seconds,
                N / seconds, seconds / N * 1e6, sum);
}

enum class ConditionKind { Fixed, Formula, Toggling };

const int CONDITIONS = 100;
const int POINTS = 128;
// The trigger manager's figure before its per-packet cost grew, fixed thresholds.
const double GOAL_FIXED_US = 22.0;

QString variableName(int i) { return QString("g_motor.var%1").arg(i); }

DataPacket packetOfAllPoints()
{
    DataPacket packet;
    packet.projectName = "Motor";
    for (int p = 0; p < POINTS; ++p) packet.points.append(DataPoint{variableName(p), 0.0, 0.0, 0.0});
    return packet;
}

// Microseconds per packet of the trigger manager: the packet's values stored,
// one evaluation tick.
double timeTriggers(ConditionKind kind, int packets)
{
    FormulaEngine engine;
    engine.registerVariable("limit", 1000.0);
    TriggerManager* tm = TriggerManager::instance();
    tm->setFormulaEngine(&engine);
    tm->setProjectName("Motor");
    for (int c = 0; c < CONDITIONS; ++c) {
        auto* t = new TriggerConfig;
        t->setId(QString("cond-%1").arg(c, 3, 10, QChar('0')));
        t->setName(t->id());
        t->setVariableName(variableName(c));
        t->setTriggerOperator(TriggerOperator::GreaterThan);
        if (kind == ConditionKind::Formula) t->setThresholdExpression("limit * 1.5 + 10");
        else t->setFixedThreshold(1000.0);
        tm->addTrigger(t);
    }
    DataPacket packet = packetOfAllPoints();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < packets; ++i) {
        const double value = kind == ConditionKind::Toggling ? (i % 2 ? 5000.0 : 0.0) : double(i % 500);
        for (DataPoint& point : packet.points) point.value = value;
        tm->onBatchDataReceived(packet);
        tm->onEvaluateTriggers();
    }
    const double us = timer.nsecsElapsed() / 1e3 / packets;
    TriggerManager::destroyInstance();
    return us;
}

// The reference: the least a manager must do for the same packet and
// conditions when it looks everything up by name (each point stored in a map
// by its name, each condition's variable found there and compared).
double timeReference(int packets)
{
    QMap<QString, double> values;
    QVector<QString> conditions;
    for (int c = 0; c < CONDITIONS; ++c) conditions.append(variableName(c));
    DataPacket packet = packetOfAllPoints();
    int fired = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < packets; ++i) {
        for (DataPoint& point : packet.points) point.value = double(i % 500);
        for (const DataPoint& point : qAsConst(packet.points)) values.insert(point.name, point.value);
        for (const QString& name : qAsConst(conditions)) fired += values.value(name) > 1000.0;
    }
    const double us = timer.nsecsElapsed() / 1e3 / packets;
    if (fired < 0) std::printf("%d\n", fired); // keeps the loop
    return us;
}

void benchTriggers(ConditionKind kind, const char* label, int packets)
{
    const double us = timeTriggers(kind, packets);
    std::printf("trigger manager, %d conditions, %d points per packet, %s:\n", CONDITIONS, POINTS, label);
    std::printf("  %d packets: %.1f us per packet (%.0f packets/s)\n", packets, us, 1e6 / us);
}

// Fixed thresholds, the common case: the median of alternated rounds beside
// the reference and the goal.
void benchTriggersFixed()
{
    const int ROUNDS = 7;
    const int PACKETS = 20000;
    std::vector<double> manager, reference;
    for (int round = 0; round < ROUNDS; ++round) {
        manager.push_back(timeTriggers(ConditionKind::Fixed, PACKETS));
        reference.push_back(timeReference(PACKETS));
    }
    const double m = median(manager), r = median(reference);
    std::printf("trigger manager, %d conditions, %d points per packet, fixed thresholds, no state change "
                "(median of %d rounds):\n", CONDITIONS, POINTS, ROUNDS);
    std::printf("  %.1f us per packet   goal %.1f us  ratio to goal %.2f\n", m, GOAL_FIXED_US, m / GOAL_FIXED_US);
    std::printf("  reference, lookups by name %.1f us per packet   ratio %.2f\n", r, r > 0 ? m / r : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The firings of the toggling run are logged; keep them off the console.
    Logger::instance()->enableConsoleLogging(false);
    benchFormula();
    benchTriggersFixed();
    benchTriggers(ConditionKind::Formula, "formula thresholds, no state change", 20000);
    benchTriggers(ConditionKind::Toggling, "every condition changes state on every packet (firings logged)", 20000);
    return 0;
}
