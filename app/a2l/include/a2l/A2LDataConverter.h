// Turns live samples of the data bus into physical values with the
// conversion methods assigned to (project, variable), filled from A2L files
// as they load, and republishes them.
#pragma once

#include "data/DataPacket.h"

#include <QMap>
#include <QObject>

class A2LCompuMethodEngine;
class DataService;

// Sits between DataService and the listeners of converted values: samples enter through the two
// data slots, and m_configs decides by project and variable which engine method applies. The
// arithmetic itself stays in A2LCompuMethodEngine.
class A2LDataConverter : public QObject {
    Q_OBJECT
public:
    // A conversion applies only when enabled is true and compuMethod is not empty; otherwise the
    // sample passes unchanged.
    struct VariableCompuConfig {
        QString compuMethod;
        QString unit;
        bool enabled = false;
    };

    static A2LDataConverter* instance();
    ~A2LDataConverter() override;

    void initialize();
    void shutdown();
    void setConversionEnabled(bool enabled);
    bool isConversionEnabled() const { return m_conversionEnabled; }
    static QString makeKey(const QString& projectName, const QString& variableName);
    void setVariableCompuMethod(const QString& projectName, const QString& variableName, const QString& methodName);
    void clearCompuMethods();
    void loadCompuMethodsFromA2L(const QString& projectName, const QString& fileName);

public slots:
    void onDataReceived(const QString& projectName, const QString& varName, double time, double value);
    void onBatchDataReceived(const DataPacket& packet);
    void onA2LFileLoaded(const QString& fileName, bool success);

signals:
    // Sent also for a variable without an active conversion; physValue then equals rawValue and
    // unit is empty.
    void convertedDataReceived(const QString& projectName, const QString& varName, double time, double rawValue,
                               double physValue, const QString& unit);
    void convertedBatchDataReceived(const DataPacket& packet);
    // Follows convertedDataReceived for the same sample when the engine does not know the assigned
    // method.
    void conversionError(const QString& projectName, const QString& varName, const QString& error);

private:
    A2LDataConverter();
    // The assignment of a variable that converts, or null.
    const VariableCompuConfig* activeConfig(const QString& projectName, const QString& varName) const;
    double convert(const QString& projectName, const QString& varName, double time, double value);

    static A2LDataConverter* s_instance;
    // Doubles as the mark of being subscribed: set by initialize(), null again after shutdown().
    DataService* m_dataService = nullptr;
    // The engine's shared instance, borrowed and not deleted here.
    A2LCompuMethodEngine* m_engine;
    bool m_conversionEnabled = true;
    QMap<QString, VariableCompuConfig> m_configs;
};
