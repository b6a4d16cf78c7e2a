#pragma once

// The in-process analysis service with the real adaptation plug-in (its
// shell and algorithm libraries from the build's folder) registered as the
// main window registers it, and recordings whose samples let a test read
// back which samples each batch held.
#include "analysis/KeAdaptPluginAdapter.h"
#include "analysis/LocalAnalysisService.h"

#include <QMap>
#include <QObject>
#include <QVector>

#include <gtest/gtest.h>

#include <memory>

namespace keadapttest {

const QString kAlgorithm = QStringLiteral("keadapt.current_loop_pi");

// Phase current A grows by this much per sample; B and C stay 0. The
// library reads the currents of a batch's middle sample: its load factor is
// then index / 1000 and its phase margin 47.3 - 5 * index / 1000 (the load
// stays below 0.7 for the first 700 samples).
constexpr double kCurrentStep = 0.01;

inline double phaseMarginAtSample(int index) { return 47.3 - 5.0 * (index * kCurrentStep / 10.0); }

// The four required inputs over n samples 1 ms apart.
inline QMap<QString, QVector<double>> recordingValues(int n)
{
    QVector<double> a(n), zero(n, 0.0), bus(n, 48.0);
    for (int i = 0; i < n; ++i) a[i] = i * kCurrentStep;
    return {{"Ia", a}, {"Ib", zero}, {"Ic", zero}, {"Udc", bus}};
}

inline QVector<double> millisecondAxis(int n)
{
    QVector<double> t(n);
    for (int i = 0; i < n; ++i) t[i] = i;
    return t;
}

inline QMap<QString, TSeries> recordingInputs(int n)
{
    const QMap<QString, QVector<double>> values = recordingValues(n);
    const QVector<double> axis = millisecondAxis(n);
    QMap<QString, TSeries> inputs;
    const QMap<QString, QString> names = {
        {"phaseCurrentA", "Ia"}, {"phaseCurrentB", "Ib"}, {"phaseCurrentC", "Ic"}, {"busVoltage", "Udc"}};
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        TSeries s;
        s.timeStampsMs = axis;
        s.values = values.value(it.value());
        inputs.insert(it.key(), s);
    }
    return inputs;
}

// The service with the plug-in registered; the session adapters its factory
// makes are counted as they are made and deleted.
class PluginService {
public:
    PluginService()
    {
        const KeAdaptDeployConfig config;
        m_adapter = std::make_unique<KeAdaptPluginAdapter>(config);
        EXPECT_TRUE(m_adapter->isReady());
        const bool registered = service.registerPlugin(m_adapter.get(), [this, config]() -> IAnalysisPlugin* {
            auto* adapter = new KeAdaptPluginAdapter(config);
            ++sessionsMade;
            QObject::connect(adapter, &QObject::destroyed, [this] { ++sessionsDropped; });
            return adapter;
        });
        EXPECT_TRUE(registered);
    }
    ~PluginService()
    {
        service.destroyPluginSessions(QString(), QString());
        service.unregisterPlugin(m_adapter.get());
    }

    KeAdaptPluginAdapter* adapter() const { return m_adapter.get(); }

    int sessionsMade = 0;
    int sessionsDropped = 0;
    LocalAnalysisService service;

private:
    std::unique_ptr<KeAdaptPluginAdapter> m_adapter;
};

} // namespace keadapttest
