// The choice of an acquisition configuration for stored data: the dialog and
// the ranking of the project's configuration instances.
#include "panels/ConfigSelectDialog.h"

#include "acquisition/AcquisitionConfigInstance.h"
#include "acquisition/AcquisitionConfigManager.h"
#include "acquisition/ProjectBinding.h"
#include "data/AnalysisConfig.h"
#include "data/XcpData.h"
#include "foundation/Logger.h"
#include "panels/AnalysisContext.h"
#include "project/Project.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// Finds the configuration that should describe a stored data set and returns a context built from
// it. selectConfigForData leads the way: unless a choice is forced, it settles for the data's own
// information. Otherwise it ranks the project's instances by the share of channels they know, lets
// the user pick one and builds the context of that pick. A remembered choice is also written into
// the data set's analysis configuration, which is rolled back when saving fails. The list rows
// carry id, type and name as item data, which links the dialog to the code that acts on the
// choice.
const QString ConfigSelectDialog::NO_CONFIG_TYPE = QStringLiteral("None");

namespace {

// These three texts must stay equal to those in AnalysisContext.cpp: they are stored in
// references, compared in contextOfChoice and used for the ranking.
const QString kScopeType = QStringLiteral("ScopeConfig");
const QString kRecorderType = QStringLiteral("RecorderConfig");
const QString kPoweronType = QStringLiteral("PoweronRecorderConfig");
constexpr int kSpacing = 8;
constexpr int kMinimumWidth = 450;
constexpr int kBoldWeight = 75;

// Returned by reference so that setPrompter can assign to it. The static is made on first use, so
// a prompter can be set before main without depending on initialisation order.
ConfigSelectDialog::Prompter& prompter()
{
    static ConfigSelectDialog::Prompter current;
    return current;
}

QString typeText(const QString& type)
{
    if (type == kScopeType) return QStringLiteral("Scope配置");
    if (type == kRecorderType) return QStringLiteral("Recorder配置");
    if (type == kPoweronType) return QStringLiteral("PoweronRecorder配置");
    // An unknown kind is shown under its raw type text rather than hidden.
    return type;
}

QString matchText(const ConfigMatchInfo& info)
{
    // The full match has to be tested first, since it is also above zero. Three of three reads
    // "3/3" with the full-match note, two of three reads "2/3", and a rate of 0 shows no figures.
    if (info.matchRate >= 1.0)
        return QObject::tr("匹配: %1/%2 (完全匹配)").arg(info.matchedCount).arg(info.totalCount);
    if (info.matchRate > 0.0) return QObject::tr("匹配: %1/%2").arg(info.matchedCount).arg(info.totalCount);
    return QObject::tr("无匹配");
}

// Selecting the row emits itemSelectionChanged, which enables OK, so a recommendation can be
// accepted at once. The list allows one selection: if two rows are marked, the later one ends up
// selected.
void markRecommended(QListWidget* list, QListWidgetItem* item)
{
    QFont font = item->font();
    font.setWeight(kBoldWeight);
    item->setFont(font);
    item->setSelected(true);
    list->setCurrentItem(item);
}

// Works for the three instance kinds because the caller has already reduced their variables to
// names.
template <typename Instance>
ConfigMatchInfo candidateOf(const Instance* instance, const QString& type, const QStringList& names,
                            const QStringList& channels)
{
    ConfigMatchInfo info;
    info.configId = instance->id;
    info.configType = type;
    info.configName = instance->name;
    info.matchRate = AnalysisContext::matchConfigWithData(names, channels);
    info.totalCount = channels.size();
    // The count is won back from the rate: with 3 channels and a rate of 2/3 the product is about
    // 2 and rounds to 2. Rounding matters, as truncation would lose one whenever the product lands
    // just below the whole number.
    info.matchedCount = int(std::lround(info.totalCount * info.matchRate));
    return info;
}

QList<ConfigMatchInfo> gatherCandidates(const AcquisitionConfigManager* configs, const QStringList& channels)
{
    QList<ConfigMatchInfo> candidates;
    for (const ScopeConfigInstance* instance : configs->scopeConfigInstances()) {
        QStringList names;
        // The names must be the ones the context factories use, key() here and paramName for
        // Power-on Recorder; otherwise the rate shown would not fit the context built after the
        // choice.
        for (const ScopeVariable& variable : instance->variables) names << variable.key();
        candidates << candidateOf(instance, kScopeType, names, channels);
    }
    for (const RecorderConfigInstance* instance : configs->recorderConfigInstances()) {
        QStringList names;
        for (const RecorderVariable& variable : instance->variables) names << variable.key();
        candidates << candidateOf(instance, kRecorderType, names, channels);
    }
    for (const PoweronRecorderConfigInstance* instance : configs->poweronRecorderConfigInstances()) {
        QStringList names;
        for (const PoweronRecorderVariable& variable : instance->variables) names << variable.paramName;
        candidates << candidateOf(instance, kPoweronType, names, channels);
    }
    // Highest rate first; equal rates by kind (Scope, Recorder, Power-on
    // Recorder) and then by name, so that the list reads the same each time.
    const auto kindRank = [](const QString& type) {
        // A type outside the three known ones would rank last.
        return type == kScopeType ? 0 : type == kRecorderType ? 1 : type == kPoweronType ? 2 : 3;
    };
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&kindRank](const ConfigMatchInfo& a, const ConfigMatchInfo& b) {
                         // Comparing doubles exactly works here: the rates share one divisor, the
                         // channel count, so equal numbers of matches give identical values.
                         if (a.matchRate != b.matchRate) return a.matchRate > b.matchRate;
                         if (kindRank(a.configType) != kindRank(b.configType))
                             return kindRank(a.configType) < kindRank(b.configType);
                         // Compares character codes, so upper-case Latin letters sort before
                         // lower-case ones. Candidates equal in all three respects keep the
                         // manager's order, thanks to the stable sort.
                         return a.configName < b.configName;
                     });
    return candidates;
}

// The context of the chosen instance; the data-file context when it cannot be made.
AnalysisContext* contextOfChoice(const AcquisitionConfigManager* configs, const QString& id, const QString& type,
                                 XcpData* data, QWidget* parent)
{
    // The instance is looked up by id within its mode. If it no longer exists or is of another
    // class, qobject_cast yields null, the factory passes the null on and the fallback at the end
    // applies.
    AnalysisContext* context = nullptr;
    if (type == kScopeType)
        context = AnalysisContext::createFromScopeConfig(
            qobject_cast<ScopeConfigInstance*>(configs->getConfigInstance(AcquisitionMode::Scope, id)), parent);
    else if (type == kRecorderType)
        context = AnalysisContext::createFromRecorderConfig(
            qobject_cast<RecorderConfigInstance*>(configs->getConfigInstance(AcquisitionMode::Recorder, id)), parent);
    else if (type == kPoweronType)
        context = AnalysisContext::createFromPoweronRecorderConfig(
            qobject_cast<PoweronRecorderConfigInstance*>(configs->getConfigInstance(AcquisitionMode::PoweronRecorder, id)),
            parent);
    // With data that is not null this never returns null, and selectConfigForData uses the result
    // without a test.
    return context ? context : AnalysisContext::createFromDataFile(data, parent);
}

} // namespace

// Replaces the modal exec() for later selections throughout the program, for instance to answer
// the dialog without a user. An empty function brings exec() back.
void ConfigSelectDialog::setPrompter(Prompter replacement) { prompter() = std::move(replacement); }

ConfigSelectDialog::ConfigSelectDialog(const QString& dataName, int channelCount,
                                       const QList<ConfigMatchInfo>& candidates, QWidget* parent,
                                       bool recommendNoConfig)
    : QDialog(parent), m_dataName(dataName), m_channelCount(channelCount), m_candidates(candidates),
      m_recommendNoConfig(recommendNoConfig)
{
    // The order matters: filling needs the list widget, and it selects the recommended row, which
    // enables OK through the connection made in setupUI.
    setupUI();
    populateConfigList();
}

void ConfigSelectDialog::setupUI()
{
    setWindowTitle(tr("选择分析配置"));
    setMinimumWidth(kMinimumWidth);
    auto* layout = new QVBoxLayout(this);
    m_info = new QLabel(tr("数据文件: %1 (%2个通道)").arg(m_dataName).arg(m_channelCount), this);
    m_info->setWordWrap(true);
    layout->addWidget(m_info);
    layout->addSpacing(kSpacing);
    auto* group = new QGroupBox(tr("可用配置"), this);
    auto* groupLayout = new QVBoxLayout(group);
    m_list = new QListWidget(group);
    // selectedRole reads just the first selected item, so more than one selection would silently
    // lose the others.
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    groupLayout->addWidget(m_list);
    layout->addWidget(group);
    m_remember = new QCheckBox(tr("记住选择，下次自动应用"), this);
    // Ticked from the start: accepting a configuration stores the reference unless the user clears
    // the box.
    m_remember->setChecked(true);
    layout->addWidget(m_remember);
    layout->addSpacing(kSpacing);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Off until a row is selected; onSelectionChanged switches it. With no recommended row, the
    // user has to choose one first.
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    layout->addWidget(m_buttons);
    connect(m_list, &QListWidget::itemSelectionChanged, this, &ConfigSelectDialog::onSelectionChanged);
}

// Rows follow the ranking as given, and the row for using no configuration comes last. That row is
// added even for an empty candidate list, so there is something to select.
void ConfigSelectDialog::populateConfigList()
{
    const QString starred = QStringLiteral("★ 推荐 ★ ");
    for (const ConfigMatchInfo& info : qAsConst(m_candidates)) {
        const QString text =
            QStringLiteral("%1 - %2 (%3)").arg(typeText(info.configType), info.configName, matchText(info));
        auto* item = new QListWidgetItem(info.isRecommended ? starred + text : text, m_list);
        // The row's text is for display, with its star and match figures; the choice is read back
        // from these roles and never parsed from the text.
        item->setData(ROLE_CONFIG_ID, info.configId);
        item->setData(ROLE_CONFIG_TYPE, info.configType);
        item->setData(ROLE_CONFIG_NAME, info.configName);
        if (info.isRecommended) markRecommended(m_list, item);
    }
    const QString none = tr("不使用配置 (仅使用数据文件内嵌信息)");
    auto* item = new QListWidgetItem(m_recommendNoConfig ? starred + none : none, m_list);
    item->setData(ROLE_CONFIG_ID, QString());
    // The type marks this row as the one without a configuration; id and name have nothing to
    // hold.
    item->setData(ROLE_CONFIG_TYPE, NO_CONFIG_TYPE);
    item->setData(ROLE_CONFIG_NAME, QString());
    // Runs after the candidates were marked, so this row is the preselected one when a
    // configuration is starred too.
    if (m_recommendNoConfig) markRecommended(m_list, item);
}

QString ConfigSelectDialog::selectedRole(int role) const
{
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    // No selection gives a null string instead of touching an empty list.
    return selected.isEmpty() ? QString() : selected.first()->data(role).toString();
}

bool ConfigSelectDialog::rememberChoice() const { return m_remember->isChecked(); }

void ConfigSelectDialog::onSelectionChanged()
{
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(!m_list->selectedItems().isEmpty());
}

// The returned context belongs to parent. Null means a missing argument or a cancelled dialog, so
// a caller cannot tell the two apart from the result alone.
AnalysisContext* ConfigSelectDialog::selectConfigForData(XcpData* data, Project* project, QWidget* parent,
                                                        bool forceSelect)
{
    if (!data || !project) return nullptr;
    const QStringList channels = data->channelData().keys();
    // Without channels there is nothing to match or rank, so even a forced selection ends here
    // with a context that has no variables.
    if (channels.isEmpty()) {
        Logger::logWarning(QStringLiteral("[ConfigSelectDialog] Data file has no channels"));
        return AnalysisContext::createFromDataFile(data, parent);
    }
    // Built first to learn which channels the project's registry knows. The unforced path returns
    // this very object; the forced path needs just the result of the count.
    AnalysisContext* embedded = AnalysisContext::createFromDataFile(data, parent);
    if (!embedded) return nullptr;
    QStringList unmatched;
    for (const ContextVariable& variable : embedded->variables())
        if (variable.source != ContextVariable::Config) unmatched << variable.name;
    const int count = embedded->variableCount();
    // The test for a count above zero keeps an empty list from passing as fully matched.
    const bool allMatched = count > 0 && unmatched.isEmpty();
    // Without a forced choice no dialog opens, whether or not the channels matched; the two
    // branches differ in what they log.
    if (!forceSelect) {
        if (allMatched) {
            Logger::logInfo(
                QStringLiteral("[ConfigSelectDialog] All %1 channels matched via SuperVarManager, using data file embedded info")
                    .arg(count));
        } else {
            if (!unmatched.isEmpty())
                Logger::logInfo(QStringLiteral("[ConfigSelectDialog] %1/%2 channels not matched via SuperVarManager: %3")
                                    .arg(unmatched.size())
                                    .arg(count)
                                    .arg(unmatched.join(QStringLiteral(", "))));
            Logger::logInfo(QStringLiteral("[ConfigSelectDialog] Using data file embedded info for '%1'").arg(data->name()));
        }
        embedded->setDataSource(data);
        embedded->setWorkMode(AnalysisContext::WorkMode::Analysis);
        return embedded;
    }
    // Deleted by hand: as a child of parent it would otherwise stay alive beside the context
    // returned in the end.
    delete embedded;
    const AcquisitionConfigManager* configs = AcquisitionProjectBinding::acquisitionConfigManager(project);
    if (!configs) return AnalysisContext::createFromDataFile(data, parent);
    QList<ConfigMatchInfo> candidates = gatherCandidates(configs, channels);
    // With no instance to offer, the dialog is skipped and the data's own information is used.
    if (candidates.isEmpty()) return AnalysisContext::createFromDataFile(data, parent);
    // The list is sorted, so the first entry has the highest rate. Anything below a full match is
    // not recommended: 19 of 20 channels heads the list without a star. Of several full matches
    // just the first gets one.
    if (candidates.first().matchRate >= 1.0) {
        candidates.first().isRecommended = true;
        Logger::logInfo(QStringLiteral("[ConfigSelectDialog] Recommending config '%1' (100%% match)")
                            .arg(candidates.first().configName));
    }

    // When the registry knows every channel, allMatched recommends the row without a
    // configuration. The dialog then opens on that row, even if a configuration matches fully as
    // well.
    ConfigSelectDialog dialog(data->name(), channels.size(), candidates, parent, allMatched);
    // The prompter must return a QDialog result code; anything other than Accepted counts as
    // cancelled.
    const int result = prompter() ? prompter()(dialog) : dialog.exec();
    if (result != QDialog::Accepted) return nullptr;
    if (dialog.isNoConfigSelected()) return AnalysisContext::createFromDataFile(data, parent);
    const QString id = dialog.selectedConfigId();
    const QString type = dialog.selectedConfigType();
    AnalysisContext* context = contextOfChoice(configs, id, type, data, parent);
    context->setDataSource(data);
    // Needed for a Scope choice, whose factory sets Runtime: the data is already recorded.
    context->setWorkMode(AnalysisContext::WorkMode::Analysis);
    if (dialog.rememberChoice()) {
        // The rate starts at 0.0 and is filled in from the candidate below; the dialog hands back
        // id, type and name, not the rate.
        ConfigReference reference{id, type, dialog.selectedConfigName(), 0.0};
        for (const ConfigMatchInfo& info : qAsConst(candidates)) {
            // Id and type are compared together because instances are looked up per mode, so an id
            // alone does not name one.
            if (info.configId == id && info.configType == type) {
                reference.matchRate = info.matchRate;
                break;
            }
        }
        // Overwrites the factory's reference with its rate of 1.0; a configuration that knows 2 of
        // 3 channels is now recorded with 2/3.
        context->setConfigReference(reference);
        // Data without an analysis configuration gets none created here; the reference then lives
        // in the returned context alone.
        if (data->hasAnalysisConfig()) {
            AnalysisConfig* config = data->analysisConfig();
            // Must be taken before the reference is set, or restore would bring back the new
            // value.
            const AnalysisConfig::Snapshot before = config->snapshot();
            config->setConfigReference(reference.toJson());
            if (data->saveAnalysisConfig()) {
                Logger::logInfo(QStringLiteral("[ConfigSelectDialog] Saved config reference: %1 (%2)")
                                    .arg(reference.configName, typeText(type)));
            } else {
                // The file keeps the reference it had: so does the data set.
                config->restore(before);
                Logger::logWarning(QStringLiteral("[ConfigSelectDialog] Config reference not saved: %1 (%2: %3)")
                                       .arg(reference.configName, data->name(), data->lastWriteFailure()));
            }
        }
    }
    // A failed save does not fail the selection: the context is returned and still holds the
    // chosen reference.
    return context;
}
