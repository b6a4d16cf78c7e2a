// Turns a reference ${configuration.component.parameter} into the hardware
// parameter it names: a fixed parameter's stored value, or a dynamic
// parameter's ELF variable path.
#pragma once

#include "formula/ParamSource.h"

#include <QObject>
#include <QString>
#include <QVariant>

class HardwareComponent;
class HardwareConfig;
class HardwareConfigManager;
class HardwareParameter;

// QObject has to stay the first base, as moc requires.
class ParamResolver : public QObject, public IParamResolver {
    Q_OBJECT
public:
    // The names between the dots, in order: ${drive.motor.gain} has drive as configuration, motor
    // as component and gain as parameter.
    struct ReferenceParts {
        QString configName;
        QString componentName;
        QString parameterName;
    };

    explicit ParamResolver(QObject* parent = nullptr);

    // Only the pointer is kept and the resolver never deletes it, so the manager must outlive its
    // use here.
    void setHardwareConfigManager(HardwareConfigManager* manager) { m_manager = manager; }
    static bool isValidReference(const QString& text);
    static ReferenceParts parseReference(const QString& text);
    HardwareConfig* findConfig(const QString& name) const;
    // Static, like findParameter, because the search starts from the object passed in and needs no
    // manager.
    static HardwareComponent* findComponent(HardwareConfig* config, const QString& name);
    static HardwareParameter* findParameter(HardwareComponent* component, const QString& name);

    QVariant resolve(const QString& reference) override;
    QString resolveElfVariable(const QString& reference);
    QString lastError() const { return m_errorText; }
    // Empties the stored text without emitting a signal.
    void clearError() { m_errorText.clear(); }

signals:
    void resolveError(const QString& reference, const QString& error);

private:
    HardwareParameter* lookUp(const QString& reference);
    void fail(const QString& reference, const QString& error);

    HardwareConfigManager* m_manager = nullptr;
    QString m_errorText;
};
