// Figures of the formula engine and the trigger manager:
//  - formula evaluations per second on a typical derived-variable formula,
//    with the variables changed before every evaluation (the engine parses
//    the text on every evaluation; it keeps no compiled form);
//  - trigger manager cost per data-bus packet (128 points) for 100 enabled
//    conditions: storing the packet's values and one evaluation tick, with
//    fixed thresholds, with formula thresholds, and with every condition
//    changing state on every packet.
//
//   bench_acquisition
#include "acquisition/TriggerManager.h"
#include "foundation/Logger.h"
#include "formula/FormulaEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cmath>
#include <cstdio>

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

void benchTriggers(ConditionKind kind, const char* label)
{
    const int CONDITIONS = 100;
    const int POINTS = 128;
    const int PACKETS = 20000;
    FormulaEngine engine;
    engine.registerVariable("limit", 1000.0);
    TriggerManager* tm = TriggerManager::instance();
    tm->setFormulaEngine(&engine);
    tm->setProjectName("Motor");
    for (int c = 0; c < CONDITIONS; ++c) {
        auto* t = new TriggerConfig;
        t->setId(QString("cond-%1").arg(c, 3, 10, QChar('0')));
        t->setName(t->id());
        t->setVariableName(QString("g_motor.var%1").arg(c));
        t->setTriggerOperator(TriggerOperator::GreaterThan);
        if (kind == ConditionKind::Formula) t->setThresholdExpression("limit * 1.5 + 10");
        else t->setFixedThreshold(1000.0);
        tm->addTrigger(t);
    }
    DataPacket packet;
    packet.projectName = "Motor";
    for (int p = 0; p < POINTS; ++p) packet.points.append(DataPoint{QString("g_motor.var%1").arg(p), 0.0, 0.0, 0.0});

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < PACKETS; ++i) {
        const double value = kind == ConditionKind::Toggling ? (i % 2 ? 5000.0 : 0.0) : double(i % 500);
        for (DataPoint& point : packet.points) point.value = value;
        tm->onBatchDataReceived(packet);
        tm->onEvaluateTriggers();
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("trigger manager, %d conditions, %d points per packet, %s:\n", CONDITIONS, POINTS, label);
    std::printf("  %d packets in %.3f s: %.1f us per packet (%.0f packets/s)\n", PACKETS, seconds,
                seconds / PACKETS * 1e6, PACKETS / seconds);
    TriggerManager::destroyInstance();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The firings of the toggling run are logged; keep them off the console.
    Logger::instance()->enableConsoleLogging(false);
    benchFormula();
    benchTriggers(ConditionKind::Fixed, "fixed thresholds, no state change");
    benchTriggers(ConditionKind::Formula, "formula thresholds, no state change");
    benchTriggers(ConditionKind::Toggling, "every condition changes state on every packet (firings logged)");
    return 0;
}
