#include "project/ProjectComponentFactory.h"

#include "project/IAcquisitionConfigManager.h"
#include "project/IDataAnalysisConfigManager.h"
#include "project/Project.h"

#include <QJsonArray>
#include <QObject>

// Falls back from symbol name to path to display name, so it is empty only when all three are; the
// address refresh skips such a variable.
QString AcquisitionVariableView::key() const
{
    if (!symbolName.isEmpty()) return symbolName;
    if (!path.isEmpty()) return path;
    return name;
}

namespace {

// Stand-ins until the real managers are installed: each keeps its section of
// the project file exactly as read, so that saving never loses it.
class KeptAcquisitionSection : public QObject, public IAcquisitionConfigManager {
public:
    explicit KeptAcquisitionSection(QObject* parent) : QObject(parent) {}
    QJsonObject toJson() const override { return m_json; }
    void fromJson(const QJsonObject& json) override { m_json = json; }
    AcquisitionMode currentMode() const override { return AcquisitionMode::Watch; }
    QString activeConfigInstanceId(AcquisitionMode) const override { return QString(); }
    bool currentConfigVariables(AcquisitionMode, QList<AcquisitionVariableView>* variables) override
    {
        // The caller's list is emptied even though the answer is false, so no variables of an
        // earlier call stay in it.
        if (variables) variables->clear();
        return false;
    }
    void visitVariables(const std::function<void(AcquisitionVariableView&)>&) override {}

private:
    QJsonObject m_json;
};

class KeptAnalysisSection : public QObject, public IDataAnalysisConfigManager {
public:
    // Starts with an empty "configs" array, so a project saved before any section was read still
    // writes that key.
    explicit KeptAnalysisSection(QObject* parent) : QObject(parent), m_json{{"configs", QJsonArray()}} {}
    QJsonObject toJson() const override { return m_json; }
    void fromJson(const QJsonObject& json) override { m_json = json; }

private:
    QJsonObject m_json;
};

ProjectComponentFactory::AcquisitionMaker& acquisitionMaker()
{
    // Built on first use, so a maker can be set during static initialization, whatever the order
    // of the source files.
    static ProjectComponentFactory::AcquisitionMaker maker;
    return maker;
}
ProjectComponentFactory::AnalysisMaker& analysisMaker()
{
    static ProjectComponentFactory::AnalysisMaker maker;
    return maker;
}

} // namespace

void ProjectComponentFactory::setAcquisitionConfigManagerMaker(AcquisitionMaker maker)
{
    acquisitionMaker() = std::move(maker);
}

void ProjectComponentFactory::setDataAnalysisConfigManagerMaker(AnalysisMaker maker)
{
    analysisMaker() = std::move(maker);
}

void ProjectComponentFactory::reset()
{
    acquisitionMaker() = nullptr;
    analysisMaker() = nullptr;
}

IAcquisitionConfigManager* ProjectComponentFactory::createAcquisitionConfigManager(Project* project)
{
    if (acquisitionMaker())
        if (IAcquisitionConfigManager* manager = acquisitionMaker()(project)) return manager;
    // The project becomes the QObject parent, but its destructor deletes the manager itself first,
    // which also takes it off the parent's list of children.
    return new KeptAcquisitionSection(project);
}

IDataAnalysisConfigManager* ProjectComponentFactory::createDataAnalysisConfigManager(Project* project)
{
    if (analysisMaker())
        if (IDataAnalysisConfigManager* manager = analysisMaker()(project)) return manager;
    return new KeptAnalysisSection(project);
}
