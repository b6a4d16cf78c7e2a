/*
 * Turns a reference such as ${config.component.parameter} into a hardware parameter, then into its
 * fixed value or the name of its ELF variable. Both resolve calls go through lookUp, which checks
 * the form, splits the text and walks from config to component to parameter, stopping at the first
 * level that is not found. A failure leaves its message in m_errorText and is also emitted as
 * resolveError. Each lookup clears the message first, so it describes the latest call only.
 */
#include "analysisengines/ParamResolver.h"

#include "hardware/HardwareComponent.h"
#include "hardware/HardwareConfig.h"
#include "hardware/HardwareConfigManager.h"
#include "hardware/HardwareParameter.h"

#include <QRegularExpression>
#include <QtGlobal>

namespace {

// The first two parts stop at a dot while the third may contain dots: "${A.B.c.d}" splits into A,
// B and "c.d". A config or component whose name holds a dot therefore cannot be written in a
// reference. The pattern is built on the first call and shared afterwards.
QRegularExpression getReferencePattern()
{
    static const QRegularExpression pattern = [] {
        QRegularExpression re(QStringLiteral("^\\$\\{([^\\.]+)\\.([^\\.]+)\\.([^}]+)\\}$"));
        if (!re.isValid()) qWarning() << "Invalid regex pattern:" << re.errorString();
        return re;
    }();
    return pattern;
}

bool sameText(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The first element whose name, or failing that whose id, equals the text
// without regard to case.
template <typename T>
T* byNameThenId(const QList<T*>& items, const QString& text)
{
    // Names are tried over the whole list before any id, so a later element with a matching name
    // wins over an earlier one with a matching id.
    for (T* item : items)
        if (sameText(item->name(), text)) return item;
    for (T* item : items)
        if (sameText(item->id(), text)) return item;
    return nullptr;
}

} // namespace

ParamResolver::ParamResolver(QObject* parent) : QObject(parent) {}

bool ParamResolver::isValidReference(const QString& text)
{
    return !text.isEmpty() && getReferencePattern().match(text).hasMatch();
}

ParamResolver::ReferenceParts ParamResolver::parseReference(const QString& text)
{
    const QRegularExpressionMatch m = getReferencePattern().match(text);
    if (text.isEmpty() || !m.hasMatch()) return {};
    return {m.captured(1), m.captured(2), m.captured(3)};
}

HardwareConfig* ParamResolver::findConfig(const QString& name) const
{
    // The manager's own lookups come first; the scan that ignores case runs only when both return
    // null.
    if (!m_manager) return nullptr;
    if (HardwareConfig* c = m_manager->getConfig(name)) return c;
    if (HardwareConfig* c = m_manager->getConfigByName(name)) return c;
    return byNameThenId(m_manager->configs(), name);
}

HardwareComponent* ParamResolver::findComponent(HardwareConfig* config, const QString& name)
{
    if (!config) return nullptr;
    if (HardwareComponent* c = config->getComponent(name)) return c;
    if (HardwareComponent* c = config->getComponentByName(name)) return c;
    return byNameThenId(config->components(), name);
}

HardwareParameter* ParamResolver::findParameter(HardwareComponent* component, const QString& name)
{
    if (!component) return nullptr;
    if (HardwareParameter* p = component->getParameterByPhysicalName(name)) return p;
    return byNameThenId(component->parameters(), name);
}

void ParamResolver::fail(const QString& reference, const QString& error)
{
    m_errorText = error;
    emit resolveError(reference, error);
}

// Returns null after exactly one call to fail, so callers need not report the error again.
HardwareParameter* ParamResolver::lookUp(const QString& reference)
{
    m_errorText.clear();
    if (!isValidReference(reference)) {
        fail(reference, QStringLiteral("Invalid reference format: \"%1\"").arg(reference));
        return nullptr;
    }
    if (!m_manager) {
        fail(reference, QStringLiteral("HardwareConfigManager not set"));
        return nullptr;
    }
    const ReferenceParts parts = parseReference(reference);
    HardwareConfig* config = findConfig(parts.configName);
    if (!config) {
        fail(reference, QStringLiteral("Config not found: \"%1\"").arg(parts.configName));
        return nullptr;
    }
    HardwareComponent* component = findComponent(config, parts.componentName);
    if (!component) {
        fail(reference, QStringLiteral("Component not found: \"%1\" in config \"%2\"").arg(parts.componentName, parts.configName));
        return nullptr;
    }
    HardwareParameter* parameter = findParameter(component, parts.parameterName);
    if (!parameter)
        fail(reference,
             QStringLiteral("Parameter not found: \"%1\" in component \"%2\"").arg(parts.parameterName, parts.componentName));
    return parameter;
}

QVariant ParamResolver::resolve(const QString& reference)
{
    HardwareParameter* parameter = lookUp(reference);
    if (!parameter) return {};
    // The variant means different things by type: a Fixed parameter gives its value, any other
    // type gives the name of its ELF variable, not a reading of it.
    if (parameter->parameterType() == HardwareParameterType::Fixed) return parameter->value();
    return QVariant(parameter->elfVariable());
}

QString ParamResolver::resolveElfVariable(const QString& reference)
{
    HardwareParameter* parameter = lookUp(reference);
    if (!parameter) return {};
    // The parameter was found here, so lookUp left no error; a wrong type has to be reported
    // separately.
    if (parameter->parameterType() != HardwareParameterType::Dynamic) {
        fail(reference,
             QStringLiteral("Parameter \"%1\" is not a dynamic parameter").arg(parseReference(reference).parameterName));
        return {};
    }
    return parameter->elfVariable();
}
