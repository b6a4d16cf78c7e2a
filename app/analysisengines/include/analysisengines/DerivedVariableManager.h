// The registry of derived variables: channels computed from other channels
// of a measurement by a formula or by an analysis algorithm, locally or
// through an injected analysis service.
#pragma once

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

class FormulaEngine;
class IAnalysisService;

enum class DerivedVariableType : qint32 { Formula = 0, Algorithm = 1 };

struct DerivedVariable {
    QString name;
    DerivedVariableType type = DerivedVariableType::Formula;
    QString formula;
    QString algorithmId;
    QMap<QString, QString> inputMappings; // keys beginning with "_" are options
    QMap<QString, double> parameters;
    // The data-analysis configuration whose output it is; empty for a formula.
    QString configId;
    QVector<double> data;
    QDateTime createdAt;
    bool enabled = true;
    // Why its last computation gave nothing, in the user's words where the
    // algorithm gave them; empty when it gave a result.
    QString lastError;
};

using DerivedSources = QMap<QString, QVector<double>>;

class DerivedVariableManager : public QObject {
    Q_OBJECT
public:
    static DerivedVariableManager* instance();
    ~DerivedVariableManager() override;

    void initialize();
    void shutdown();
    bool isInitialized() const { return m_initialized; }
    void setAnalysisService(IAnalysisService* service);

    DerivedVariable* createFormulaVariable(const QString& name, const QString& formula,
                                           const QMap<QString, double>& parameters);
    DerivedVariable* createAlgorithmVariable(const QString& name, const QString& algorithmId,
                                             const QMap<QString, QString>& inputMappings,
                                             const QMap<QString, double>& parameters);
    bool removeVariable(const QString& name);
    DerivedVariable* getVariable(const QString& name) const { return m_variables.value(name); }
    QStringList getVariableNames() const { return m_variables.keys(); }
    QList<DerivedVariable*> getAllVariables() const { return m_variables.values(); }
    QMap<QString, double> getFormulaParameters() const { return m_formulaParameters; }
    void setFormulaParameters(const QMap<QString, double>& parameters) { m_formulaParameters = parameters; }

    bool updateVariableData(const QString& name, const DerivedSources& sources);
    void updateAllVariables(const DerivedSources& sources);

    bool calculateFormulaVariable(DerivedVariable* variable, const DerivedSources& sources);
    bool calculateFormulaVariableViaService(DerivedVariable* variable, const DerivedSources& sources);
    bool calculateAlgorithmVariable(DerivedVariable* variable, const DerivedSources& sources);
    bool calculateAlgorithmVariableViaService(DerivedVariable* variable, const DerivedSources& sources);

    // The figures of a statistics run in the order the algorithm gives them,
    // each under the name of the configuration output that holds it.
    static QStringList statisticOutputs();

    // A name the formula uses that is neither a source channel nor one of its
    // parameters; empty when every name it uses is known.
    static QString missingFormulaName(const QString& formula, const DerivedSources& sources,
                                      const QMap<QString, double>& parameters);

signals:
    void variableCreated(const QString& name);
    void variableRemoved(const QString& name);
    void variableUpdated(const QString& name);
    void errorOccurred(const QString& message);

private:
    explicit DerivedVariableManager(QObject* parent = nullptr);
    bool registerVariable(DerivedVariable* variable, const char* operation);

    static DerivedVariableManager* s_instance;
    FormulaEngine* m_formulaEngine = nullptr;
    IAnalysisService* m_analysisService = nullptr;
    QMap<QString, DerivedVariable*> m_variables;
    QMap<QString, double> m_formulaParameters;
    bool m_initialized = false;
};
