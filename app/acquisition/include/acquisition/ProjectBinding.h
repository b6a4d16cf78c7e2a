#pragma once

#include "acquisition/AcquisitionConfigManager.h"
#include "acquisition/DataAnalysisConfig.h"
#include "project/IAcquisitionConfigManager.h"
#include "project/IDataAnalysisConfigManager.h"

class Project;

// A project's acquisition configurations as the project model holds them:
// the manager itself, seen through the model's interface.
class ProjectAcquisitionConfigManager : public AcquisitionConfigManager, public IAcquisitionConfigManager {
    Q_OBJECT
public:
    explicit ProjectAcquisitionConfigManager(QObject* parent = nullptr) : AcquisitionConfigManager(parent) {}

    QJsonObject toJson() const override { return AcquisitionConfigManager::toJson(); }
    void fromJson(const QJsonObject& json) override { AcquisitionConfigManager::fromJson(json); }
    AcquisitionMode currentMode() const override { return AcquisitionConfigManager::currentMode(); }
    QString activeConfigInstanceId(AcquisitionMode mode) const override
    {
        return AcquisitionConfigManager::activeConfigInstanceId(mode);
    }
    // Watch, Scope and Recorder (the latter two refreshed from their active
    // instance); false for the power-on recorder and unknown modes.
    bool currentConfigVariables(AcquisitionMode mode, QList<AcquisitionVariableView>* variables) override;
    void visitVariables(const std::function<void(AcquisitionVariableView&)>& visit) override;
};

class ProjectDataAnalysisConfigManager : public DataAnalysisConfigManager, public IDataAnalysisConfigManager {
    Q_OBJECT
public:
    explicit ProjectDataAnalysisConfigManager(QObject* parent = nullptr) : DataAnalysisConfigManager(parent) {}

    QJsonObject toJson() const override { return DataAnalysisConfigManager::toJson(); }
    void fromJson(const QJsonObject& json) override { DataAnalysisConfigManager::fromJson(json); }
};

// Puts this subsystem into the project model: every project created after
// install() owns a real acquisition and data-analysis configuration manager,
// and the trigger manager finds variables the registry cannot place in the
// projects' own acquisition lists. Called once at start-up.
class AcquisitionProjectBinding {
public:
    static void install();
    // A project's managers; null for a project made before install().
    static AcquisitionConfigManager* acquisitionConfigManager(const Project* project);
    static DataAnalysisConfigManager* dataAnalysisConfigManager(const Project* project);
};
