#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class AnalysisContext;
class MultiVarParamWindow;
class Project;
class ScopeConfigInstance;

// Fills the variable table from where the shown variables are described: a
// Scope configuration instance, the project's active acquisition
// configuration (or, without one, the project's own variables, which DAQ
// then measures), or an analysis context. Keeps no state; every operation
// takes the table. Null arguments end an operation silently.
class MultiVarSyncService : public QObject {
    Q_OBJECT
public:
    static MultiVarSyncService* instance();

    // "0x" and 8 lower-case hex digits of the variable's runtime address;
    // the fallback when the variable model does not know it or has 0.
    static QString getRuntimeAddress(const QString& path, const QString& fallback);

    void syncFromScopeConfigInstance(ScopeConfigInstance* instance, MultiVarParamWindow* window);
    void syncFromScopeConfigInstanceIncremental(ScopeConfigInstance* instance, MultiVarParamWindow* window);
    void syncFromProject(Project* project, MultiVarParamWindow* window);
    void syncFromAnalysisContext(AnalysisContext* context, MultiVarParamWindow* window);
    void syncFromAnalysisContextIncremental(AnalysisContext* context, MultiVarParamWindow* window);

    bool isVariableExists(MultiVarParamWindow* window, const QString& displayName, const QString& key) const;
    // Removes the rows no keep entry names (exactly or as part of the row name).
    void removeObsoleteVariables(MultiVarParamWindow* window, const QStringList& keep);
    void addVariableFromConfig(MultiVarParamWindow* window, const QString& name, const QString& symbolName,
                               const QString& address, const QColor& color, bool selected);

private:
    MultiVarSyncService() = default;
};
