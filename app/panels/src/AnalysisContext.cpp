// The analysis context of a view: its variables, what described them, and the
// four factories (data file, Scope, Recorder and Power-on Recorder instances).
#include "panels/AnalysisContext.h"

#include "acquisition/AcquisitionConfigInstance.h"
#include "data/AnalysisConfig.h"
#include "data/XcpData.h"
#include "foundation/Logger.h"
#include "xcp/SuperVarManager.h"

#include <QJsonArray>

namespace {

// Holds the variables of one view under their names and turns four kinds of source into such a
// list. A factory creates the context, notes its origin and fills the variable list directly, so
// building one emits no signal. Later edits look a variable up through indexOf, change the list
// first, then emit the specific signal followed by contextChanged. toJson and fromJson carry the
// context through storage without its data source, which has to be set again after loading.
const QString kScopeType = QStringLiteral("ScopeConfig");
const QString kRecorderType = QStringLiteral("RecorderConfig");
const QString kPoweronType = QStringLiteral("PoweronRecorderConfig");

// Pads to eight lower-case hex digits, the most a 32-bit address can need: 0x1A2B becomes
// "0x00001a2b".
QString registryAddress(quint32 address) { return QStringLiteral("0x%1").arg(address, 8, 16, QLatin1Char('0')); }

// What Scope and Recorder variables are known by: their key.
QString configVariableName(const AcquisitionVariable& variable) { return variable.key(); }

// Scope and Recorder variables as the configuration describes them.
template <typename Variable>
QList<ContextVariable> describedVariables(const QList<Variable>& sources)
{
    // The list keeps the configuration's order, and duplicate keys are not filtered; a lookup by
    // name then finds the first of them.
    QList<ContextVariable> variables;
    for (const Variable& source : sources) {
        ContextVariable variable;
        variable.name = configVariableName(source);
        variable.type = source.type;
        variable.unit = source.unit;
        variable.address = source.address;
        variable.color = source.color;
        variable.isVisible = source.isVisible;
        // Marked Config without asking SuperVarManager: here the configuration itself is the
        // description.
        variable.source = ContextVariable::Config;
        variables.append(variable);
    }
    return variables;
}

// The part the three configuration factories share. Instance needs just the members id and name;
// the variables are left to the caller, because their layout differs by kind.
template <typename Instance>
AnalysisContext* fromInstance(Instance* instance, QObject* parent, AnalysisContext::ConfigSource source,
                              AnalysisContext::WorkMode mode, const QString& type)
{
    // Null passes through, so a failed lookup or cast can be handed straight to a factory. The
    // factories test the result before they touch instance->variables.
    if (!instance) return nullptr;
    auto* context = new AnalysisContext(parent);
    context->setConfigSource(source);
    context->setWorkMode(mode);
    // The rate is 1.0 because the variables come from this very configuration. selectConfigForData
    // later replaces it with the share of data channels matched when the choice is to be
    // remembered.
    context->setConfigReference({instance->id, type, instance->name, 1.0});
    return context;
}

} // namespace

// ---- records --------------------------------------------------------------------------------

QJsonObject ContextVariable::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("name"), name);
    json.insert(QStringLiteral("type"), type);
    json.insert(QStringLiteral("unit"), unit);
    json.insert(QStringLiteral("address"), address);
    // name() writes "#rrggbb", so an alpha value is not stored.
    json.insert(QStringLiteral("color"), color.name());
    json.insert(QStringLiteral("isVisible"), isVisible);
    // Written as a word, so this entry does not depend on the enumerator's number; fromJson
    // compares with the same spelling.
    json.insert(QStringLiteral("source"), source == Config ? QStringLiteral("Config") : QStringLiteral("DataFile"));
    return json;
}

// Reading does not fail: a missing or mistyped text entry becomes an empty string, and a missing
// visibility means visible.
ContextVariable ContextVariable::fromJson(const QJsonObject& json)
{
    ContextVariable variable;
    variable.name = json.value(QStringLiteral("name")).toString();
    variable.type = json.value(QStringLiteral("type")).toString();
    variable.unit = json.value(QStringLiteral("unit")).toString();
    variable.address = json.value(QStringLiteral("address")).toString();
    variable.color = QColor(json.value(QStringLiteral("color")).toString());
    variable.isVisible = json.value(QStringLiteral("isVisible")).toBool(true);
    // Anything but the exact word "Config", a missing entry included, counts as DataFile.
    variable.source = json.value(QStringLiteral("source")).toString() == QLatin1String("Config") ? Config : DataFile;
    return variable;
}

QJsonObject ConfigReference::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("configId"), configId);
    json.insert(QStringLiteral("configType"), configType);
    json.insert(QStringLiteral("configName"), configName);
    json.insert(QStringLiteral("matchRate"), matchRate);
    return json;
}

ConfigReference ConfigReference::fromJson(const QJsonObject& json)
{
    ConfigReference reference;
    reference.configId = json.value(QStringLiteral("configId")).toString();
    reference.configType = json.value(QStringLiteral("configType")).toString();
    reference.configName = json.value(QStringLiteral("configName")).toString();
    // A reference stored without a rate claims no match rather than a full one.
    reference.matchRate = json.value(QStringLiteral("matchRate")).toDouble(0.0);
    return reference;
}

// ---- the context ------------------------------------------------------------------------------

AnalysisContext::AnalysisContext(QObject* parent) : QObject(parent) {}

// Keeps the pointer and nothing more: the variables are not rebuilt from the data and no signal is
// emitted.
void AnalysisContext::setDataSource(XcpData* data) { m_dataSource = data; }

XcpData* AnalysisContext::dataSource() const { return m_dataSource.data(); }

// Linear and case-sensitive; the first match wins. The lookups and edits by name go through here,
// so -1 is their common sign for an unknown name.
int AnalysisContext::indexOf(const QString& name) const
{
    for (int i = 0; i < m_variables.size(); ++i)
        if (m_variables.at(i).name == name) return i;
    return -1;
}

// An unknown name gives a default-made variable instead of an error.
// CoordinateWindow::getCurrentUnit relies on this: it finds an empty unit there and falls back to
// the variable's name.
ContextVariable AnalysisContext::getVariable(const QString& name) const
{
    const int index = indexOf(name);
    return index >= 0 ? m_variables.at(index) : ContextVariable();
}

QStringList AnalysisContext::variableNames() const
{
    QStringList names;
    for (const ContextVariable& variable : m_variables) names << variable.name;
    return names;
}

void AnalysisContext::addVariable(const ContextVariable& variable)
{
    // A name already present is left as it is, with its colour and visibility, and nobody is
    // notified. This keeps names unique for additions made here.
    if (indexOf(variable.name) >= 0) return;
    m_variables.append(variable);
    emit variableAdded(variable.name);
    emit contextChanged();
}

// Replaces the list in one step and emits contextChanged once, without variableAdded or
// variableRemoved for the differences. Names are not checked for duplicates.
void AnalysisContext::setVariables(const QList<ContextVariable>& variables)
{
    m_variables = variables;
    emit contextChanged();
}

void AnalysisContext::removeVariable(const QString& name)
{
    const int index = indexOf(name);
    if (index < 0) return;
    m_variables.removeAt(index);
    // The entry is gone by now: a slot that calls getVariable with this name gets a default
    // variable.
    emit variableRemoved(name);
    emit contextChanged();
}

// Emits contextChanged even when the list was empty before, and no variableRemoved for the names
// dropped.
void AnalysisContext::clearVariables()
{
    m_variables.clear();
    emit contextChanged();
}

void AnalysisContext::updateVariableVisibility(const QString& name, bool visible)
{
    const int index = indexOf(name);
    // An unchanged value ends here without a signal, so two views that write each other's changes
    // back into the context do not loop.
    if (index < 0 || m_variables[index].isVisible == visible) return;
    m_variables[index].isVisible = visible;
    emit variableVisibilityChanged(name, visible);
    emit contextChanged();
}

void AnalysisContext::updateVariableColor(const QString& name, const QColor& color)
{
    const int index = indexOf(name);
    // Same guard as for the visibility: unknown name or equal colour, no signal.
    if (index < 0 || m_variables[index].color == color) return;
    m_variables[index].color = color;
    emit variableColorChanged(name, color);
    emit contextChanged();
}

QString AnalysisContext::configSourceToString(ConfigSource source)
{
    // The three instance kinds return the same text that a ConfigReference holds as its
    // configType. The default branch also takes numbers that fromJson cast without matching an
    // enumerator.
    switch (source) {
    case ConfigSource::ScopeConfig: return kScopeType;
    case ConfigSource::RecorderConfig: return kRecorderType;
    case ConfigSource::PoweronRecorderConfig: return kPoweronType;
    case ConfigSource::DataFileEmbedded: return QStringLiteral("DataFileEmbedded");
    default: return QStringLiteral("Unknown");
    }
}

// The rate is the share of data channels the configuration knows, not the reverse: variables
// missing from the data cost nothing. With configuration {a, b, c, d}, channels {a, b, x} give 2/3
// and channels {a, b} give exactly 1.0, which callers test with >= 1.0.
double AnalysisContext::matchConfigWithData(const QStringList& configVariables, const QStringList& dataChannels)
{
    // No channels means no match; it also keeps the division below from having a zero divisor.
    if (dataChannels.isEmpty()) return 0.0;
    int found = 0;
    for (const QString& channel : dataChannels)
        if (configVariables.contains(channel, Qt::CaseSensitive)) ++found;
    return double(found) / double(dataChannels.size());
}

// Joins described variables with the colours and visibility stored beside the data. With a (red)
// and b (no colour), colours {a: green, b: blue, c: grey} and visibility {a: false}, the result is
// a red and hidden, b blue, and c grey, visible and marked DataFile.
QList<ContextVariable> AnalysisContext::mergeVariableInfo(const QList<ContextVariable>& variables,
                                                          const QMap<QString, QColor>& colors,
                                                          const QMap<QString, bool>& visibility)
{
    QList<ContextVariable> merged;
    QStringList names;
    // Taken by value on purpose: the loop edits its copy and leaves the caller's list alone.
    for (ContextVariable variable : variables) {
        // A valid colour of the variable wins; the stored one merely fills a gap. Visibility on
        // the next line works the other way round, the stored value wins.
        if (colors.contains(variable.name) && !variable.color.isValid()) variable.color = colors.value(variable.name);
        if (visibility.contains(variable.name)) variable.isVisible = visibility.value(variable.name);
        variable.source = ContextVariable::Config;
        names << variable.name;
        merged.append(variable);
    }
    // What is left in the colour map has no described variable and is appended in key order. A
    // name found in the visibility map alone adds no entry.
    for (auto it = colors.constBegin(); it != colors.constEnd(); ++it) {
        if (names.contains(it.key())) continue;
        ContextVariable extra;
        extra.name = it.key();
        extra.color = it.value();
        extra.isVisible = visibility.value(it.key(), true);
        extra.source = ContextVariable::DataFile;
        merged.append(extra);
    }
    return merged;
}

// ---- factories ------------------------------------------------------------------------------------

AnalysisContext* AnalysisContext::createFromDataFile(XcpData* data, QObject* parent)
{
    // Null data is the one case in which this factory returns null; contextOfChoice builds its
    // fallback on that.
    if (!data) return nullptr;
    auto* context = new AnalysisContext(parent);
    context->setDataSource(data);
    QList<ContextVariable> variables;
    QStringList unmatched;
    const QMap<QString, XcpChannelData> channels = data->channelData();
    // QMap iterates in key order, so the variables end up sorted by channel name.
    for (auto it = channels.constBegin(); it != channels.constEnd(); ++it) {
        ContextVariable variable;
        variable.name = it.key();
        variable.unit = it->unit;
        variable.color = it->color;
        variable.isVisible = it->visible;
        // A channel the project knows gains type and address from the registry node. Unit, colour
        // and visibility stay those of the file either way. The source set here is what
        // selectConfigForData later reads to tell matched from unmatched channels.
        if (SuperVarNode* node = SuperVarManager::instance()->getVar(it.key())) {
            variable.type = node->getTypeName();
            variable.address = registryAddress(node->xcpItem.address);
            variable.source = ContextVariable::Config;
        } else {
            variable.source = ContextVariable::DataFile;
            unmatched << it.key();
        }
        variables.append(variable);
    }
    // Written past setVariables: nothing can be connected to a context that has not been returned
    // yet, so a signal would reach no one.
    context->m_variables = variables;
    if (!unmatched.isEmpty())
        Logger::logWarning(QStringLiteral("[AnalysisContext] 以下变量未在工程中找到匹配: %1").arg(unmatched.join(", ")));
    // hasAnalysisConfig is asked first, before the pointer is followed. The stored reference is
    // merely copied into the context; no configuration instance is looked up for it.
    if (data->hasAnalysisConfig() && data->analysisConfig()->hasConfigReference())
        context->setConfigReference(ConfigReference::fromJson(data->analysisConfig()->configReference()));
    // For five channels of which two are unknown to the project this logs 5, 3 and 2.
    Logger::logInfo(QStringLiteral("[AnalysisContext] Created from data file with %1 channels (%2 matched, %3 unmatched)")
                        .arg(variables.size())
                        .arg(variables.size() - unmatched.size())
                        .arg(unmatched.size()));
    return context;
}

AnalysisContext* AnalysisContext::createFromScopeConfig(ScopeConfigInstance* instance, QObject* parent)
{
    // Scope is the one kind that starts in Runtime mode; the two recorder factories use Analysis.
    // No data source is set, so a caller with stored data has to attach it and change the mode, as
    // selectConfigForData does.
    AnalysisContext* context = fromInstance(instance, parent, ConfigSource::ScopeConfig, WorkMode::Runtime, kScopeType);
    if (!context) return nullptr;
    context->m_variables = describedVariables(instance->variables);
    Logger::logInfo(QStringLiteral("[AnalysisContext] Created from ScopeConfig '%1' with %2 variables")
                        .arg(instance->name)
                        .arg(context->variableCount()));
    return context;
}

AnalysisContext* AnalysisContext::createFromRecorderConfig(RecorderConfigInstance* instance, QObject* parent)
{
    // Null when the instance is null, otherwise owned by the parent through QObject; with no
    // parent the caller has to delete it.
    AnalysisContext* context =
        fromInstance(instance, parent, ConfigSource::RecorderConfig, WorkMode::Analysis, kRecorderType);
    if (!context) return nullptr;
    context->m_variables = describedVariables(instance->variables);
    Logger::logInfo(QStringLiteral("[AnalysisContext] Created from RecorderConfig '%1' with %2 variables")
                        .arg(instance->name)
                        .arg(context->variableCount()));
    return context;
}

AnalysisContext* AnalysisContext::createFromPoweronRecorderConfig(PoweronRecorderConfigInstance* instance,
                                                                  QObject* parent)
{
    AnalysisContext* context =
        fromInstance(instance, parent, ConfigSource::PoweronRecorderConfig, WorkMode::Analysis, kPoweronType);
    if (!context) return nullptr;
    // These variables are known by paramName instead of key(), and just name and address are taken
    // over, which is why describedVariables is not used. Type, unit, colour and visibility keep
    // the defaults of ContextVariable.
    for (const PoweronRecorderVariable& source : instance->variables) {
        ContextVariable variable;
        variable.name = source.paramName;
        variable.address = source.address;
        variable.source = ContextVariable::Config;
        context->m_variables.append(variable);
    }
    Logger::logInfo(QStringLiteral("[AnalysisContext] Created from PoweronRecorderConfig '%1' with %2 variables")
                        .arg(instance->name)
                        .arg(context->variableCount()));
    return context;
}

// ---- JSON ---------------------------------------------------------------------------------------------

QJsonObject AnalysisContext::toJson() const
{
    QJsonObject json;
    // Source and mode are stored as enumerator numbers: reordering the enumerators changes the
    // meaning of contexts already stored.
    json.insert(QStringLiteral("configSource"), int(m_configSource));
    json.insert(QStringLiteral("workMode"), int(m_workMode));
    json.insert(QStringLiteral("configReference"), m_configReference.toJson());
    QJsonArray variables;
    for (const ContextVariable& variable : m_variables) variables.append(variable.toJson());
    json.insert(QStringLiteral("variables"), variables);
    return json;
}

AnalysisContext* AnalysisContext::fromJson(const QJsonObject& json, QObject* parent)
{
    auto* context = new AnalysisContext(parent);
    // The fallback numbers apply when the entry is missing or no number. Members are set directly,
    // so loading emits no signal.
    context->m_configSource = ConfigSource(json.value(QStringLiteral("configSource")).toInt(3));
    context->m_workMode = WorkMode(json.value(QStringLiteral("workMode")).toInt(1));
    context->m_configReference = ConfigReference::fromJson(json.value(QStringLiteral("configReference")).toObject());
    // A missing list reads as an empty array and leaves the context without variables. Order is
    // kept and repeated names are not dropped.
    for (const QJsonValue& value : json.value(QStringLiteral("variables")).toArray())
        context->m_variables.append(ContextVariable::fromJson(value.toObject()));
    return context;
}
