#pragma once

#include <QJsonObject>

// What a project needs of its saved data-analysis configurations: their
// section of the project file, {"configs": [...]} under "dataAnalysisConfigs".
// Created through ProjectComponentFactory with the project as Qt parent.
class IDataAnalysisConfigManager {
public:
    virtual ~IDataAnalysisConfigManager() = default;
    virtual QJsonObject toJson() const = 0;
    virtual void fromJson(const QJsonObject& json) = 0;
};
