// A test build of the service program: the standard service plus plug-ins
// that exist only here: "test.echo" (hands its input back, an algorithm only
// this service publishes), "test.gate" (marks that it runs, then waits until
// the test lets it end, so a test can hold the service's lock as long as it
// likes) and "test.null_deref" (writes through a null pointer, so a test can
// crash the service on purpose). KELTA_TEST_SERIES_BYTES,
// KELTA_TEST_DATASET_BYTES and KELTA_TEST_JOB_BYTES lower the byte bounds of
// the series store, the loaded data sets and the kept job results;
// KELTA_TEST_PLANT puts a link, FIFO, folder or file at an export's target
// (PlantAtRename.cpp); KELTA_TEST_QUEUE_LOG names a file that gets a line
// for every request queued for a worker, KELTA_TEST_BODY_LOG one that gets
// the size of every piece of a request body as it is read, a line each;
// KELTA_TEST_EVICTION_HOLD names a folder: while a file
// "hold" is in it, evictions of connections wait (and "held" is made when
// one does). No request to a normal service can reach any of them.
#include "analysis/IAnalysisPlugin.h"
#include "analysis/LocalAnalysisService.h"
#include "servicecore/ServiceMain.h"

#include <QFile>
#include <QObject>
#include <QThread>

namespace {

class TestPlugin : public QObject, public IAnalysisPlugin {
public:
    explicit TestPlugin(const char* id) : m_id(QLatin1String(id)) {}
    TAlgorithmInfo info() const override
    {
        TAlgorithmInfo info;
        info.id = m_id;
        info.name = m_id;
        info.inputs = QStringList{QStringLiteral("input")};
        info.outputs = QStringList{QStringLiteral("output")};
        return info;
    }
    QList<TChannelRequirement> inputRequirements() const override { return {}; }
    QList<TParamDefinition> paramDefinitions() const override { return {}; }
    QList<TChannelDefinition> outputDefinitions() const override { return {}; }

protected:
    QString m_id;
};

class EchoPlugin : public TestPlugin {
public:
    EchoPlugin() : TestPlugin("test.echo") {}
    TAlgorithmResult execute(const QMap<QString, TSeries>& inputs, const QMap<QString, double>&) override
    {
        TAlgorithmResult result;
        result.success = true;
        result.outputs.insert(QStringLiteral("output"), inputs.value(QStringLiteral("input")));
        result.extra.insert(QStringLiteral("served_by"), QStringLiteral("test service"));
        return result;
    }
};

// Appends one line to a file (whole lines, also from several threads).
void appendLine(const QString& path, const QByteArray& line = "x")
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line + '\n');
}

// The folder named by KELTA_TEST_GATE: "started" is created when a run
// begins and a line added to "runs", and the run ends once "release"
// exists (at most after a minute).
class GatePlugin : public TestPlugin {
public:
    GatePlugin() : TestPlugin("test.gate") {}
    TAlgorithmResult execute(const QMap<QString, TSeries>&, const QMap<QString, double>&) override
    {
        const QString folder = qEnvironmentVariable("KELTA_TEST_GATE");
        appendLine(folder + QStringLiteral("/runs"));
        QFile started(folder + QStringLiteral("/started"));
        started.open(QIODevice::WriteOnly);
        started.close();
        for (int i = 0; i < 6000 && !QFile::exists(folder + QStringLiteral("/release")); ++i)
            QThread::msleep(10);
        TAlgorithmResult result;
        result.success = true;
        return result;
    }
};

int* volatile g_nowhere = nullptr;

class NullDerefPlugin : public TestPlugin {
public:
    NullDerefPlugin() : TestPlugin("test.null_deref") {}
    // A real fault, not one the undefined-behaviour checks turn into an exit.
    __attribute__((no_sanitize("undefined"))) TAlgorithmResult execute(const QMap<QString, TSeries>&,
                                                                         const QMap<QString, double>&) override
    {
        *g_nowhere = 42;
        return TAlgorithmResult();
    }
};

EchoPlugin g_echo;
GatePlugin g_gate;
NullDerefPlugin g_crash;

} // namespace

int main(int argc, char* argv[])
{
    TServiceHooks hooks;
    hooks.registerPlugins = [](LocalAnalysisService& service) {
        service.registerPlugin(&g_echo);
        service.registerPlugin(&g_gate);
        service.registerPlugin(&g_crash);
    };
    hooks.storedSeriesBytes = qEnvironmentVariable("KELTA_TEST_SERIES_BYTES").toLongLong();
    hooks.datasetBytes = qEnvironmentVariable("KELTA_TEST_DATASET_BYTES").toLongLong();
    hooks.jobBytes = qEnvironmentVariable("KELTA_TEST_JOB_BYTES").toLongLong();
    hooks.runLimitMs = qEnvironmentVariable("KELTA_TEST_RUN_LIMIT_MS").toLongLong();
    const QString queueLog = qEnvironmentVariable("KELTA_TEST_QUEUE_LOG");
    if (!queueLog.isEmpty())
        hooks.requestQueued = [queueLog] { appendLine(queueLog); };
    const QString bodyLog = qEnvironmentVariable("KELTA_TEST_BODY_LOG");
    if (!bodyLog.isEmpty())
        hooks.bodyPiece = [bodyLog](std::size_t bytes) { appendLine(bodyLog, QByteArray::number(qulonglong(bytes))); };
    const QString hold = qEnvironmentVariable("KELTA_TEST_EVICTION_HOLD");
    if (!hold.isEmpty()) {
        hooks.mayEvict = [hold] {
            if (!QFile::exists(hold + QStringLiteral("/hold")))
                return true;
            QFile held(hold + QStringLiteral("/held"));
            if (!held.exists())
                held.open(QIODevice::WriteOnly);
            return false;
        };
    }
    return runAnalysisService(argc, argv, hooks);
}
