// The data side of the algorithm dialog: the catalogue tree, loading a
// definition (built in or from the adaptation plug-in), and the
// configuration JSON object it exports, applies and imports.
#include "algorithms/AlgorithmApplyDialog.h"

#include "analysis/KeAdaptPluginAdapter.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <algorithm>

namespace {

// The category and group texts go through tr() where they are used, so they are shown translated
// when a translation exists.
const char* const kPluginCategory = "KeAdapt";
const char* const kPluginGroup = "算法参数";
// Set as the output prefix when the plug-in's algorithm is loaded. The prefix goes in front of
// each output name, so an output "x" becomes the derived variable "keadapt_x" unless the user
// edits the prefix.
const char* const kPluginPrefix = "keadapt_";
// Written into each exported object. importConfig and applyConfigValues do not look at it.
const char* const kConfigVersion = "1.0";

// A missing key and a value of another type both give an empty object, so callers can loop over
// the result or ask contains() without checking first.
QJsonObject objectAt(const QJsonObject& config, const char* key)
{
    const QJsonValue value = config.value(QLatin1String(key));
    return value.isObject() ? value.toObject() : QJsonObject();
}

} // namespace

// The pointer is kept and asked again at each load, so the plug-in has to stay alive while the
// dialog can use it. The tree is refilled only for a plug-in that is ready; otherwise it stays as
// it is.
void AlgorithmApplyDialog::setKeAdaptPlugin(KeAdaptPluginAdapter* plugin)
{
    m_plugin = plugin;
    if (m_plugin && m_plugin->isReady()) populateAlgorithmTree();
}

// Builds exactly two levels: categories without an id, and below them the algorithms with their id
// under Qt::UserRole. onAlgorithmSelected relies on the missing id to ignore a click on a
// category, and selectAlgorithmById searches only the second level.
void AlgorithmApplyDialog::populateAlgorithmTree()
{
    // Refilling deletes the current item without changing what is loaded.
    const QSignalBlocker blocker(m_tree);
    m_tree->clear();
    for (const AlgorithmCatalogue::Category& category : AlgorithmCatalogue::categories()) {
        auto* top = new QTreeWidgetItem(m_tree, {tr(category.text)});
        for (const AlgorithmCatalogue::Item& item : category.items) {
            auto* child = new QTreeWidgetItem(top, {tr(item.text)});
            child->setData(0, Qt::UserRole, QString::fromUtf8(item.id));
        }
        top->setExpanded(true);
    }
    // The constructor already calls this, before a plug-in can have been set, so the plug-in's
    // branch is optional and is added by a later refill.
    if (m_plugin && m_plugin->isReady()) {
        const TAlgorithmInfo info = m_plugin->info();
        auto* top = new QTreeWidgetItem(m_tree, {tr(kPluginCategory)});
        auto* child = new QTreeWidgetItem(top, {info.name});
        child->setData(0, Qt::UserRole, info.id);
        child->setData(0, Qt::ToolTipRole, info.description);
        top->setExpanded(true);
    }
    // With no current item, the next selection counts as a change even for the algorithm that is
    // already loaded, so onAlgorithmSelected runs for it.
    m_tree->setCurrentItem(nullptr);
}

// Replaces the loaded definition: first everything belonging to the old algorithm is dropped, then
// the lists are filled from one source, and last the three tables are rebuilt from the lists. The
// plug-in is asked before the catalogue, so its definition wins if both know the id. An id known
// to neither leaves the tables empty.
void AlgorithmApplyDialog::loadAlgorithmConfig(const QString& algorithmId)
{
    m_selectedAlgorithm = algorithmId;
    m_parameters.clear();
    m_inputs.clear();
    m_outputs.clear();
    // Kept values belong to the algorithm they were read for. Left in place, they would be
    // exported and saved under the new one.
    m_keptParameters.clear();
    m_keptOutputs.clear();
    AlgorithmDefinition definition;
    if (m_plugin && m_plugin->isReady() && m_plugin->info().id == algorithmId) {
        loadConfigFromPlugin(m_plugin);
    } else if (AlgorithmCatalogue::builtInDefinition(algorithmId, &definition)) {
        m_description->setText(definition.description);
        m_parameters = definition.parameters;
        m_inputs = definition.inputs;
        m_outputs = definition.outputs;
        m_prefixEdit->setText(definition.outputPrefix);
    } else {
        // An algorithm of the tree without a definition says so; any other id has nothing to show.
        const QString name = AlgorithmCatalogue::itemText(algorithmId);
        m_description->setText(name.isEmpty() ? tr(AlgorithmCatalogue::NO_ALGORITHM_HINT)
                                              : tr(AlgorithmCatalogue::NOT_COMPUTABLE_HINT).arg(name));
    }
    updateParameterTable();
    updateInputMappingTable();
    updateOutputList();
}

// Translates the plug-in's own descriptions into the same lists that a built-in definition fills,
// so the tables and the read-back need no case for plug-ins. A null plug-in only changes the hint
// text.
void AlgorithmApplyDialog::loadConfigFromPlugin(IAnalysisPlugin* plugin)
{
    if (!plugin) {
        m_description->setText(tr(AlgorithmCatalogue::NO_ALGORITHM_HINT));
        return;
    }
    m_description->setText(plugin->info().description);
    m_parameters.clear();
    for (const TParamDefinition& definition : plugin->paramDefinitions()) {
        AlgorithmParameter p;
        p.name = definition.name;
        p.label = definition.displayName.isEmpty() ? definition.name : definition.displayName;
        p.unit = definition.unit;
        // The default is also the starting value; applyConfigValues may replace it afterwards in
        // the editor.
        p.defaultValue = p.value = definition.defaultValue;
        p.group = tr(kPluginGroup);
        p.minimum = definition.minValue;
        p.maximum = definition.maxValue;
        m_parameters.append(p);
    }
    m_inputs.clear();
    for (const TChannelRequirement& requirement : plugin->inputRequirements()) {
        AlgorithmInput in;
        in.name = in.label = requirement.name;
        in.unit = requirement.unit;
        in.required = requirement.required;
        // Matching runs here, against the channels known at load time.
        in.mappedChannel = autoMatchInputChannel(requirement.name);
        m_inputs.append(in);
    }
    m_outputs.clear();
    for (const TChannelDefinition& definition : plugin->outputDefinitions())
        m_outputs.append({definition.name, definition.displayName.isEmpty() ? definition.name : definition.displayName,
                          definition.unit, true});
    m_prefixEdit->setText(QString::fromLatin1(kPluginPrefix));
}

QString AlgorithmApplyDialog::autoMatchInputChannel(const QString& inputName) const
{
    return AlgorithmCatalogue::matchInputChannel(inputName, m_availableChannels);
}

// Setting the current item runs onAlgorithmSelected before this returns, so the tables already
// belong to the algorithm when the caller gets true. If the item is current already, no signal
// comes and nothing is reloaded. False leaves the selection untouched.
bool AlgorithmApplyDialog::selectAlgorithmById(const QString& algorithmId)
{
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* category = m_tree->topLevelItem(i);
        for (int j = 0; j < category->childCount(); ++j) {
            QTreeWidgetItem* item = category->child(j);
            if (item->data(0, Qt::UserRole).toString() != algorithmId) continue;
            m_tree->setCurrentItem(item);
            return true;
        }
    }
    return false;
}

// Kept values go in first and the shown ones after them, so a shown value wins under the same
// name. Inputs without a channel are left out altogether. onAlgorithmSelected stores this object
// to bring the user's edits back later.
QJsonObject AlgorithmApplyDialog::exportConfig() const
{
    QJsonObject parameters, mappings, outputs;
    for (auto it = m_keptParameters.constBegin(); it != m_keptParameters.constEnd(); ++it)
        parameters.insert(it.key(), it.value());
    for (auto it = m_keptOutputs.constBegin(); it != m_keptOutputs.constEnd(); ++it)
        outputs.insert(it.key(), it.value());
    for (const AlgorithmParameter& p : getParameters()) parameters.insert(p.name, p.value);
    for (const AlgorithmInput& in : getInputMappings())
        if (!in.mappedChannel.isEmpty()) mappings.insert(in.name, in.mappedChannel);
    for (const AlgorithmOutput& out : getOutputs()) outputs.insert(out.name, out.enabled);
    return QJsonObject{{"version", QString::fromLatin1(kConfigVersion)},
                       {"algorithmId", m_selectedAlgorithm},
                       {"outputPrefix", m_prefixEdit->text()},
                       {"parameters", parameters},
                       {"inputMappings", mappings},
                       {"outputs", outputs}};
}

void AlgorithmApplyDialog::applyConfigValues(const QJsonObject& config)
{
    // The values go back as they were kept: a mapping restored here does not
    // replace the rate kept beside it.
    const bool wasRestoring = m_restoringValues;
    m_restoringValues = true;
    // A name the object does not hold leaves its editor unchanged, so a partial configuration
    // changes only what it names.
    const QJsonObject parameters = objectAt(config, "parameters");
    for (int row = 0; row < m_parameterTable->rowCount(); ++row) {
        const QTableWidgetItem* cell = m_parameterTable->item(row, 0);
        auto* editor = qobject_cast<QDoubleSpinBox*>(m_parameterTable->cellWidget(row, 1));
        if (!cell || !editor) continue;
        const QString name = cell->data(Qt::UserRole).toString();
        // The box holds the value to its range: 2e10 put into a box limited to 1e10 becomes 1e10.
        if (parameters.contains(name)) editor->setValue(parameters.value(name).toDouble(0.0));
    }

    const QJsonObject mappings = objectAt(config, "inputMappings");
    for (int row = 0; row < m_inputTable->rowCount(); ++row) {
        const QTableWidgetItem* cell = m_inputTable->item(row, 0);
        auto* chooser = qobject_cast<QComboBox*>(m_inputTable->cellWidget(row, 1));
        if (!cell || !chooser) continue;
        const QString name = cell->data(Qt::UserRole).toString();
        if (!mappings.contains(name)) continue;
        const QString channel = mappings.value(name).toString();
        // Neither an empty name nor the placeholder's text is a channel, so the row keeps its
        // present choice.
        if (channel.isEmpty() || channel == tr(PLACEHOLDER)) continue;
        int index = chooser->findData(channel, CHANNEL_ROLE);
        // findData gives -1 for an unknown channel, and index 0 is the placeholder, so real
        // channels start at 1.
        if (index < 1) {
            // A stored mapping to a channel not loaded now stays, shown as not available.
            index = addUnavailableEntry(chooser, channel);
            if (row < m_inputs.size()) m_inputs[row].mappedChannel = channel;
        }
        chooser->setCurrentIndex(index);
    }

    const QJsonObject outputs = objectAt(config, "outputs");
    // Check boxes and outputs share their order, so one index serves both.
    for (int i = 0; i < m_outputChecks.size() && i < m_outputs.size(); ++i) {
        const QString name = m_outputs[i].name;
        if (outputs.contains(name)) m_outputChecks[i]->setChecked(outputs.value(name).toBool(false));
    }

    if (config.contains(QLatin1String("outputPrefix")))
        m_prefixEdit->setText(config.value(QLatin1String("outputPrefix")).toString());
    // Runs against the lists of the algorithm now loaded, which decide what counts as unknown.
    keepUnknownValues(parameters, outputs);
    m_restoringValues = wasRestoring;
}

// Values whose names the loaded definition does not show are set aside, so exporting or saving
// writes them back instead of losing them. Only numbers are kept for parameters and only booleans
// for outputs: from {"a": 2, "b": "x"}, with neither shown, just a = 2 is kept.
void AlgorithmApplyDialog::keepUnknownValues(const QJsonObject& parameters, const QJsonObject& outputs)
{
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
        const bool shown = std::any_of(m_parameters.cbegin(), m_parameters.cend(),
                                       [&](const AlgorithmParameter& p) { return p.name == it.key(); });
        if (!shown && it.value().isDouble()) m_keptParameters.insert(it.key(), it.value().toDouble());
    }
    for (auto it = outputs.constBegin(); it != outputs.constEnd(); ++it) {
        const bool shown = std::any_of(m_outputs.cbegin(), m_outputs.cend(),
                                       [&](const AlgorithmOutput& o) { return o.name == it.key(); });
        if (!shown && it.value().isBool()) m_keptOutputs.insert(it.key(), it.value().toBool());
    }
}

// The algorithm has to be selected first, because applyConfigValues writes into the tables built
// for it. An absent or unlisted id returns false before anything is changed.
bool AlgorithmApplyDialog::importConfig(const QJsonObject& config)
{
    const QString id = config.value(QLatin1String("algorithmId")).toString();
    if (id.isEmpty() || !selectAlgorithmById(id)) return false;
    applyConfigValues(config);
    return true;
}

DataAnalysisConfig AlgorithmApplyDialog::toDataAnalysisConfig() const
{
    DataAnalysisConfig config;
    // Empty for a configuration not saved yet, and also after one saved in this dialog has been
    // renamed.
    config.id = boundConfigId();
    config.name = m_nameEdit->text().trimmed();
    config.algorithmId = m_selectedAlgorithm;
    config.outputPrefix = m_prefixEdit->text();
    // As in exportConfig, the kept values come first so that the editors' values overwrite them.
    config.parameters = m_keptParameters;
    for (const AlgorithmParameter& p : getParameters()) config.parameters.insert(p.name, p.value);
    for (const AlgorithmInput& in : getInputMappings())
        if (!in.mappedChannel.isEmpty()) config.inputMappings.insert(in.name, in.mappedChannel);
    config.outputs = m_keptOutputs;
    for (const AlgorithmOutput& out : getOutputs()) config.outputs.insert(out.name, out.enabled);
    config.lastModified = QDateTime::currentDateTime();
    return config;
}
