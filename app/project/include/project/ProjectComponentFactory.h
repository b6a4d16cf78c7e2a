#pragma once

#include <functional>

class Project;
class IAcquisitionConfigManager;
class IDataAnalysisConfigManager;

// How a Project makes its two configuration managers (its data-set registry
// it makes itself). The program installs the real makers once at start-up
// (before the first project is created); until then a project gets stand-ins
// that keep their sections of the project file unchanged. A maker must return
// a new object whose Qt parent is the given project.
class ProjectComponentFactory {
public:
    using AcquisitionMaker = std::function<IAcquisitionConfigManager*(Project*)>;
    using AnalysisMaker = std::function<IDataAnalysisConfigManager*(Project*)>;

    static void setAcquisitionConfigManagerMaker(AcquisitionMaker maker);
    static void setDataAnalysisConfigManagerMaker(AnalysisMaker maker);
    // Back to the stand-ins.
    static void reset();

    static IAcquisitionConfigManager* createAcquisitionConfigManager(Project* project);
    static IDataAnalysisConfigManager* createDataAnalysisConfigManager(Project* project);
};
