#pragma once

#include "analysis/IAnalysisPlugin.h"
#include "keadapt/keadapt.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

class QLibrary;

// How the adaptation library runs the algorithm.
struct KeAdaptDeployConfig {
    QString deployMode = QStringLiteral("local"); // "local" or "cloud"
    QString cloudEndpoint;

    // Compact JSON, members in name order: {"deployMode":"local"}, with
    // "cloudEndpoint" first when it is set.
    QString toJson() const;
};

// The current-loop PI adaptation of the adaptation libraries as an analysis
// plug-in ("keadapt.current_loop_pi"). It loads keadaptshell from the
// program's folder by absolute path (the shell loads keadaptalgo beside
// itself), creates one library instance and translates: named input series
// to the library's input points, parameters to JSON text, the library's
// output point to a result. Initialised once in the constructor; either
// ready for its whole life or never.
//
// One adapter serves one run at a time; each adapter has its own library
// instance, so each analysis session gets its own adapter (sessionFactory).
class KeAdaptPluginAdapter : public QObject, public IAnalysisPlugin {
    Q_OBJECT
public:
    explicit KeAdaptPluginAdapter(const KeAdaptDeployConfig& config = KeAdaptDeployConfig(),
                                  QObject* parent = nullptr);
    // Loads the shell from libraryFolder instead of the program's folder.
    KeAdaptPluginAdapter(const KeAdaptDeployConfig& config, const QString& libraryFolder, QObject* parent = nullptr);
    ~KeAdaptPluginAdapter() override;

    bool isReady() const { return m_ready; }
    // The shell's base name; the platform's prefix and suffix are added.
    static QString shellDllPath();
    QString libraryFolder() const { return m_libraryFolder; }

    // Makes further adapters with this one's configuration and folder, one per
    // analysis session; they have no Qt parent and belong to the caller.
    std::function<IAnalysisPlugin*()> sessionFactory() const;

    TAlgorithmInfo info() const override;
    QList<TChannelRequirement> inputRequirements() const override;
    QList<TParamDefinition> paramDefinitions() const override;
    QList<TChannelDefinition> outputDefinitions() const override;
    TAlgorithmResult execute(const QMap<QString, TSeries>& inputs, const QMap<QString, double>& params) override;
    void reset() override;

private:
    struct Functions {
        KeAdaptGetLibInfoFn getLibInfo = nullptr;
        KeAdaptGetApiVersionFn getApiVersion = nullptr;
        KeAdaptCreateFn create = nullptr;
        KeAdaptDestroyFn destroy = nullptr;
        KeAdaptResetFn reset = nullptr;
        KeAdaptUpdateConfigFn updateConfig = nullptr;
        KeAdaptGetOutputSchemaFn getOutputSchema = nullptr;
        KeAdaptFreeSchemaFn freeSchema = nullptr;
        KeAdaptProcessBatchFn processBatch = nullptr;
        KeAdaptGetLastErrorFn getLastError = nullptr;
    };
    // One output field, its texts copied out of the library.
    struct SchemaField {
        QString key;
        QString displayName;
        QString unit;
        QString description;
        bool intermediate = false;
    };

    bool initialize();
    QByteArray buildConfigJson(const QMap<QString, double>& params) const;
    // Packs the inputs into points; the number of points (0 when it cannot).
    int toInputBatch(const QMap<QString, TSeries>& inputs, QVector<TKeAdaptInputPoint>* points,
                     double* sampleRateHz) const;
    TAlgorithmResult toAlgorithmResult(const TKeAdaptOutputPoint& output) const;
    QString libraryErrorText() const;

    const KeAdaptDeployConfig m_config;
    const QString m_libraryFolder;
    std::unique_ptr<QLibrary> m_library;
    std::unique_ptr<Functions> m_fn; // absent until the library loaded
    KeAdaptHandle m_handle = nullptr;
    QVector<SchemaField> m_schema;
    bool m_ready = false;
};
