/*
 * Connects the project module to the acquisition side and gives uniform access to the variables of
 * the acquisition modes. install() only registers callbacks: two makers for configuration managers
 * and one variable lookup, which run later when the factory or TriggerManager calls them. The
 * accessors at the end cast a project's managers back to the types made here. The variable
 * functions turn the different record types into one view type, either to list them or to let a
 * visitor change their addresses.
 */
#include "acquisition/ProjectBinding.h"

#include "acquisition/TriggerManager.h"
#include "project/Project.h"
#include "project/ProjectComponentFactory.h"
#include "project/ProjectManager.h"

namespace {

// Taking the base type lets the record types of all modes share this function. displayName is
// computed at the time of the call, so a view does not follow later changes to its record.
AcquisitionVariableView viewOf(const AcquisitionVariable& v)
{
    AcquisitionVariableView view;
    view.symbolName = v.symbolName;
    view.path = v.path;
    view.name = v.name;
    view.address = v.address;
    view.type = v.type;
    view.displayName = v.getDisplayName();
    return view;
}

template <typename Record>
QList<AcquisitionVariableView> viewsOf(const QList<Record>& variables)
{
    QList<AcquisitionVariableView> views;
    views.reserve(variables.size());
    for (const Record& v : variables) views.append(viewOf(v));
    return views;
}

// Shows every variable of the list to `visit`; only the address comes back.
template <typename Record>
void visitList(QList<Record>& variables, const std::function<void(AcquisitionVariableView&)>& visit)
{
    // Iterating by non-const reference detaches the list from copies that share its data, so the
    // new addresses reach this configuration alone. The visitor must not add or remove entries of
    // the list being walked.
    for (Record& v : variables) {
        AcquisitionVariableView view = viewOf(v);
        visit(view);
        v.address = view.address;
    }
}

// The list of pointers is const but the instances are not, so their addresses are updated in
// place; null entries are skipped.
template <typename Instance>
void visitInstances(const QList<Instance*>& instances, const std::function<void(AcquisitionVariableView&)>& visit)
{
    for (Instance* instance : instances) {
        if (instance) visitList(instance->variables, visit);
    }
}

} // namespace

// Modes other than these three return false and leave *variables untouched. A supported mode
// without variables returns true with an empty list, and a null pointer merely asks whether the
// mode is supported.
bool ProjectAcquisitionConfigManager::currentConfigVariables(AcquisitionMode mode,
                                                             QList<AcquisitionVariableView>* variables)
{
    QList<AcquisitionVariableView> views;
    switch (mode) {
    case AcquisitionMode::Watch: views = viewsOf(watchConfig()->variables); break;
    case AcquisitionMode::Scope: views = viewsOf(scopeConfig()->variables); break;
    case AcquisitionMode::Recorder: views = viewsOf(recorderConfig()->variables); break;
    default: return false;
    }
    if (variables) *variables = views;
    return true;
}

// A variable used in a mode's configuration and in two instances is visited three times, since
// each holds its own record and address. Power-on recorders are reached through their instances
// alone.
void ProjectAcquisitionConfigManager::visitVariables(const std::function<void(AcquisitionVariableView&)>& visit)
{
    visitList(watchConfig()->variables, visit);
    // The cast is unchecked and relies on configForMode returning the configuration type that
    // belongs to the mode.
    visitList(static_cast<ScopeConfig*>(configForMode(AcquisitionMode::Scope))->variables, visit);
    visitList(static_cast<RecorderConfig*>(configForMode(AcquisitionMode::Recorder))->variables, visit);
    visitInstances(watchConfigInstances(), visit);
    visitInstances(scopeConfigInstances(), visit);
    visitInstances(recorderConfigInstances(), visit);
    visitInstances(poweronRecorderConfigInstances(), visit);
}

void AcquisitionProjectBinding::install()
{
    ProjectComponentFactory::setAcquisitionConfigManagerMaker(
        [](Project* project) -> IAcquisitionConfigManager* { return new ProjectAcquisitionConfigManager(project); });
    ProjectComponentFactory::setDataAnalysisConfigManagerMaker(
        [](Project* project) -> IDataAnalysisConfigManager* { return new ProjectDataAnalysisConfigManager(project); });
    // The project is looked up by name at every call, so no pointer to it is kept. An unknown name
    // returns false before `out` is touched.
    TriggerManager::instance()->setProjectVariableLookup(
        [](const QString& projectName, const QString& variableName, TriggerTargetVariable& out) {
            const Project* project = ProjectManager::instance()->getProject(projectName);
            return project
                   && TriggerManager::findInProjectList(project->xcpVarList(), project->variables(), variableName, out);
        });
}

// Gives null for a null project, and also when the project's manager is absent or of another type,
// so callers must test the result.
AcquisitionConfigManager* AcquisitionProjectBinding::acquisitionConfigManager(const Project* project)
{
    return project ? dynamic_cast<ProjectAcquisitionConfigManager*>(project->acquisitionConfigManager()) : nullptr;
}

// Follows the same null rules as acquisitionConfigManager.
DataAnalysisConfigManager* AcquisitionProjectBinding::dataAnalysisConfigManager(const Project* project)
{
    return project ? dynamic_cast<ProjectDataAnalysisConfigManager*>(project->dataAnalysisConfigManager()) : nullptr;
}
