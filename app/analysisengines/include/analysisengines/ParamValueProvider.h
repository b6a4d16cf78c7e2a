// Live values of dynamic hardware parameters: each registered reference is
// mapped through the resolver to its ELF variable, whose single samples on
// the data bus for one project update the reference's latest value.
#pragma once

#include "formula/ParamSource.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>

class DataService;
class ParamResolver;
class QTimer;

class ParamValueProvider : public QObject, public IParamValueProvider {
    Q_OBJECT
public:
    enum UpdateMode { Slow = 0, Normal = 1, Fast = 2 };
    Q_ENUM(UpdateMode)

    explicit ParamValueProvider(QObject* parent = nullptr);
    ~ParamValueProvider() override;

    void setParamResolver(ParamResolver* resolver) { m_paramResolver = resolver; }
    void setDataService(DataService* service);
    void setProjectName(const QString& projectName);
    void setUpdateMode(UpdateMode mode);
    UpdateMode updateMode() const { return m_currentMode; }
    int timerInterval() const;

    void registerParameter(const QString& reference);
    void unregisterParameter(const QString& reference);
    bool isUpdating() const;
    QVariant getValue(const QString& reference) override;
    QMap<QString, QVariant> getValues(const QStringList& references);
    QString getElfVariable(const QString& reference);
    void refresh() { m_valueCache.clear(); }
    QString lastError() const { return m_errorText; }
    void clearError() { m_errorText.clear(); }

signals:
    void valueChanged(const QString& reference, const QVariant& value);
    void valuesChanged(const QMap<QString, QVariant>& values);
    void errorOccurred(const QString& reference, const QString& error);

private slots:
    void onDataReceived(const QString& project, const QString& variable, double time, double value);
    void onUpdateTimer();

private:
    // The hook through which a value would be fetched from the target on
    // demand; nothing publishes such values yet, so it has none to give.
    QVariant fetchValueFromDataService(const QString& elfVariable) const;
    void updateTimerInterval();
    void subscribe();

    ParamResolver* m_paramResolver = nullptr;
    DataService* m_dataService = nullptr;
    QString m_projectName;
    UpdateMode m_currentMode = Slow;
    QString m_errorText;
    QMap<QString, QVariant> m_valueCache;
    QMap<QString, QString> m_elfVariables;
    QSet<QString> m_registeredReferences;
    QTimer* m_updateTimer;
};
