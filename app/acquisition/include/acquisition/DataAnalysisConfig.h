#pragma once

#include "foundation/UserFile.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

// One data set of a saved comparison. A project data set is named by its
// project and id, which find it again whether or not it is open; its
// filePath holds its name, as schemes saved before those two did.
struct ComparisonDatasetRef {
    QString name;
    QString filePath;
    QString type;  // "project" or "external"
    QString projectName; // a project data set's project; empty otherwise
    QString dataId;      // its id in that project; empty otherwise

    QJsonObject toJson() const;
    static ComparisonDatasetRef fromJson(const QJsonObject& json);
};

// A saved analysis of a project: an algorithm run (algorithmId, parameters,
// input mappings, outputs, output prefix) or a comparison of data sets.
struct DataAnalysisConfig {
    QString id;
    QString name;
    QString algorithmId;
    QString outputPrefix;
    QMap<QString, double> parameters;
    QMap<QString, QString> inputMappings;
    QMap<QString, bool> outputs;
    QDateTime createdAt;
    QDateTime lastModified;
    QList<ComparisonDatasetRef> comparisonDatasets;
    QStringList comparisonChannelFilter;
    QString comparisonDisplayMode;

    bool isComparison() const { return algorithmId.isEmpty() && !comparisonDatasets.isEmpty(); }
    // A record the manager keeps: an id, and an algorithm or data sets to compare.
    bool isValid() const { return !id.isEmpty() && (!algorithmId.isEmpty() || !comparisonDatasets.isEmpty()); }

    QJsonObject toJson() const;
    static DataAnalysisConfig fromJson(const QJsonObject& json);
};

// The data-analysis configurations of one project, held by value in
// insertion order. The project stores toJson() under "dataAnalysisConfigs".
// GUI thread only.
class DataAnalysisConfigManager : public QObject {
    Q_OBJECT
public:
    explicit DataAnalysisConfigManager(QObject* parent = nullptr);
    ~DataAnalysisConfigManager() override;

    QString createConfig(const QString& name, const QString& algorithmId);
    QString createComparisonConfig(const QString& name, const QList<ComparisonDatasetRef>& datasets,
                                   const QStringList& channelFilter, const QString& displayMode);

    DataAnalysisConfig getConfig(const QString& id) const;
    bool hasConfig(const QString& id) const { return findIndex(id) >= 0; }
    int findIndex(const QString& id) const;
    QList<DataAnalysisConfig> allConfigs() const { return m_configs; }
    QList<DataAnalysisConfig> allComparisonConfigs() const;

    bool updateOutputPrefix(const QString& id, const QString& prefix);
    bool updateAlgorithmId(const QString& id, const QString& algorithmId);
    bool updateComparisonDisplayMode(const QString& id, const QString& mode);
    bool updateComparisonDatasets(const QString& id, const QList<ComparisonDatasetRef>& datasets);
    bool updateComparisonChannelFilter(const QString& id, const QStringList& channels);
    bool updateOutputs(const QString& id, const QMap<QString, bool>& outputs);
    bool updateParameters(const QString& id, const QMap<QString, double>& parameters);
    bool updateInputMappings(const QString& id, const QMap<QString, QString>& mappings);
    bool renameConfig(const QString& id, const QString& newName);
    // Replaces every field but the id and the creation time. Refuses a record
    // that would no longer be kept on the next load (no algorithm and no data
    // sets to compare).
    bool updateConfig(const QString& id, const DataAnalysisConfig& config);
    bool deleteConfig(const QString& id);

    QJsonObject toJson() const;
    bool fromJson(const QJsonObject& json);
    void clear() { m_configs.clear(); }

    // Writes {"type", "version", "config"} as indented UTF-8 JSON through
    // userfile with the caller's leave; a file there is replaced only once
    // the whole text is written. `written` (when given) gets what the write
    // came to.
    bool exportConfigToFile(const QString& id, const QString& filePath, const userfile::Leave& leave,
                            userfile::Result* written = nullptr) const;
    QString importConfigFromFile(const QString& filePath);
    QString generateId() const;

    static constexpr const char* EXPORT_TYPE = "kelta_data_analysis_config";
    static constexpr const char* EXPORT_VERSION = "1.0";

signals:
    void configCreated(const QString& id);
    void configDeleted(const QString& id);
    void configUpdated(const QString& id);
    void configRenamed(const QString& id, const QString& newName);

private:
    template <typename Change>
    bool updateField(const QString& id, const char* notFoundLog, Change change);
    QString append(DataAnalysisConfig config);

    QList<DataAnalysisConfig> m_configs;
};
