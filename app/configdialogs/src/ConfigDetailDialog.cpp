/*
 * Builds the editor of one acquisition configuration and shows the project's variables joined with
 * those stored in the instance. The constructor runs setupUI and then loadConfig, which copies the
 * stored variables into maps keyed by variable key. These maps, not the tree, hold the state:
 * refreshVariableTree throws the rows away and rebuilds them from projectRows and the maps on
 * every search change, while onTreeItemChanged writes each user change back at once. m_filling
 * keeps these two directions apart, so rows being filled are not taken for user input.
 */
#include "configdialogs/ConfigDetailDialog.h"

#include "acquisition/AcquisitionConfigInstance.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "theme/ThemeManager.h"

#include <QBrush>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QString kCompactButtonStyle = QStringLiteral("QPushButton { padding: 2px 10px; min-width: 50px; }");

// The fixed height overrides what the style would ask for, so the padding in the style sheet has
// to fit inside it. The parent owns the button.
QPushButton* makeButton(const QString& text, int height, const QString& style, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFixedHeight(height);
    button->setStyleSheet(style);
    return button;
}

} // namespace

ConfigDetailDialog::ConfigDetailDialog(AcquisitionConfigInstance* instance, Project* project, QWidget* parent)
    : QDialog(parent), m_instance(instance), m_project(project),
      m_chooseSaveFile(configdialogs::defaultSaveFileChooser())
{
    // The order matters: loadConfig writes into the edits and the tree that setupUI creates.
    setupUI();
    loadConfig();
}

ConfigDetailDialog::~ConfigDetailDialog() = default;

// The order is the order of assignment, since getNextAvailableColor takes the first unused entry:
// blue, then red, then green.
QList<QColor> ConfigDetailDialog::presetColors()
{
    static const QList<QColor> colors{QColor(0, 0, 255),   QColor(255, 0, 0),     QColor(0, 255, 0),
                                      QColor(255, 165, 0), QColor(128, 0, 128),   QColor(0, 255, 255),
                                      QColor(255, 255, 0), QColor(255, 192, 203)};
    return colors;
}

int ConfigDetailDialog::poweronSampleSize(uint size, const QString& type)
{
    // A known size wins over the type name; 3 or 8 gives 0, whatever the type says.
    if (size == 1 || size == 2 || size == 4) return int(size);
    if (size != 0) return 0;
    // The same reading of the C type as the power-on recorder window's.
    if (type.contains("int8") || type.contains("uint8") || type.contains("char")) return 1;
    // Reached only for size 0. The tests are substring matches, so "uint16_t" and "unsigned short"
    // both give 2, and a name that matches nothing, such as "float" or an empty one, gives 4.
    if (type.contains("int16") || type.contains("uint16") || type.contains("short")) return 2;
    return 4;
}

void ConfigDetailDialog::setupUI()
{
    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setSpacing(6);
    mainLayout->setContentsMargins(9, 9, 9, 9);

    m_splitter = new QSplitter(Qt::Vertical, this);
    m_splitter->setHandleWidth(6);

    m_upperPane = new QWidget(m_splitter);
    auto* upperLayout = new QVBoxLayout(m_upperPane);
    upperLayout->setSpacing(6);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    auto* basicGroup = new QGroupBox(QStringLiteral("基本信息"), m_upperPane);
    auto* basicForm = new QFormLayout(basicGroup);
    basicForm->setSpacing(6);
    basicForm->setContentsMargins(9, 9, 9, 9);
    m_nameEdit = new QLineEdit(basicGroup);
    m_nameEdit->setObjectName(QStringLiteral("nameEdit"));
    m_descriptionEdit = new QLineEdit(basicGroup);
    m_descriptionEdit->setObjectName(QStringLiteral("descriptionEdit"));
    m_descriptionEdit->setPlaceholderText(QStringLiteral("配置描述（可选）"));
    basicForm->addRow(QStringLiteral("名称:"), m_nameEdit);
    basicForm->addRow(QStringLiteral("描述:"), m_descriptionEdit);
    upperLayout->addWidget(basicGroup);
    // Without an instance the dialog still gets a complete layout, that of the watch mode.
    const AcquisitionMode mode = m_instance ? m_instance->mode() : AcquisitionMode::Watch;
    // Only the panel of the instance's mode is built; the group pointers of the other modes stay
    // null, so code that reads their controls must go by the mode. Each setup call has to precede
    // the use of its group pointer.
    switch (mode) {
    case AcquisitionMode::Scope: setupScopeUI(); upperLayout->addWidget(m_scopeGroup); break;
    case AcquisitionMode::Recorder: setupRecorderUI(); upperLayout->addWidget(m_recorderGroup); break;
    case AcquisitionMode::PoweronRecorder: setupPoweronRecorderUI(); upperLayout->addWidget(m_poweronGroup); break;
    default: setupWatchUI(); upperLayout->addWidget(m_watchGroup); break;
    }
    // Caps the parameter pane so that dragging the splitter or enlarging the dialog gives the
    // height to the variable list. The starting size of 250 below lies under this limit.
    m_upperPane->setMaximumHeight(280);

    m_lowerPane = new QWidget(m_splitter);
    auto* lowerLayout = new QVBoxLayout(m_lowerPane);
    lowerLayout->setSpacing(6);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    auto* variableGroup = new QGroupBox(QStringLiteral("变量列表"), m_lowerPane);
    auto* variableLayout = new QVBoxLayout(variableGroup);
    variableLayout->setSpacing(6);
    variableLayout->setContentsMargins(9, 9, 9, 9);
    auto* searchRow = new QHBoxLayout;
    m_searchEdit = new QLineEdit(variableGroup);
    m_searchEdit->setObjectName(QStringLiteral("searchEdit"));
    m_searchEdit->setPlaceholderText(QStringLiteral("搜索变量..."));
    m_searchEdit->setClearButtonEnabled(true);
    m_searchEdit->setFixedWidth(200);
    m_selectAllButton = makeButton(QStringLiteral("全选"), 24,
                                   QStringLiteral("QPushButton { padding: 2px 8px; min-width: 50px; }"), variableGroup);
    m_deselectAllButton = makeButton(QStringLiteral("全不选"), 24,
                                     QStringLiteral("QPushButton { padding: 2px 8px; min-width: 60px; }"), variableGroup);
    m_countLabel = new QLabel(QStringLiteral("选中: 0/0"), variableGroup);
    m_countLabel->setObjectName(QStringLiteral("countLabel"));
    m_countLabel->setStyleSheet(
        QStringLiteral("color: %1;").arg(ThemeManager::instance()->readableInk(QColor(0x66, 0x66, 0x66)).name()));
    searchRow->addWidget(m_searchEdit);
    searchRow->addStretch();
    searchRow->addWidget(m_selectAllButton);
    searchRow->addWidget(m_deselectAllButton);
    searchRow->addWidget(m_countLabel);
    variableLayout->addLayout(searchRow);

    m_variableTree = new QTreeWidget(variableGroup);
    m_variableTree->setObjectName(QStringLiteral("variableTree"));
    m_variableTree->setColumnCount(5);
    m_variableTree->setHeaderLabels({QStringLiteral("选择"), QStringLiteral("颜色"), QStringLiteral("变量名"),
                                     QStringLiteral("采样率"), QStringLiteral("单位")});
    m_variableTree->setAlternatingRowColors(false);
    m_variableTree->setMinimumHeight(150);
    // The rows have no children, so the space for expand arrows is dropped. Uniform heights let
    // the view measure one row instead of all of them.
    m_variableTree->setRootIsDecorated(false);
    m_variableTree->setUniformRowHeights(true);
    m_variableTree->setStyleSheet(QStringLiteral("QTreeWidget::item { height: 22px; padding: 2px; }"));
    QFont treeFont = m_variableTree->font();
    treeFont.setPointSize(9);
    m_variableTree->setFont(treeFont);
    QHeaderView* header = m_variableTree->header();
    // At least 24 high, and as high as the style's padding and the titles need.
    header->setMinimumHeight(24);
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    m_variableTree->setColumnWidth(1, 50);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    header->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(4, QHeaderView::ResizeToContents);
    variableLayout->addWidget(m_variableTree);
    lowerLayout->addWidget(variableGroup);

    m_splitter->addWidget(m_upperPane);
    m_splitter->addWidget(m_lowerPane);
    // Stretch 0 against 1: extra height from resizing goes to the variable list.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({250, 400});
    mainLayout->addWidget(m_splitter);

    auto* buttonRow = new QHBoxLayout;
    auto* exportButton =
        makeButton(QStringLiteral("导出..."), 26, QStringLiteral("QPushButton { padding: 2px 10px; min-width: 60px; }"), this);
    auto* okButton = makeButton(QStringLiteral("确定"), 26, kCompactButtonStyle, this);
    auto* cancelButton = makeButton(QStringLiteral("取消"), 26, kCompactButtonStyle, this);
    buttonRow->addWidget(exportButton);
    buttonRow->addStretch();
    buttonRow->addWidget(okButton);
    buttonRow->addWidget(cancelButton);
    mainLayout->addLayout(buttonRow);

    // Connected before any row exists, so filling the tree does fire this signal; m_filling is
    // what holds the handler back.
    connect(m_variableTree, &QTreeWidget::itemChanged, this, &ConfigDetailDialog::onTreeItemChanged);
    connect(m_searchEdit, &QLineEdit::textChanged, this, &ConfigDetailDialog::onSearchTextChanged);
    connect(m_selectAllButton, &QPushButton::clicked, this, &ConfigDetailDialog::onSelectAll);
    connect(m_deselectAllButton, &QPushButton::clicked, this, &ConfigDetailDialog::onDeselectAll);
    connect(exportButton, &QPushButton::clicked, this, &ConfigDetailDialog::onExportConfig);
    connect(okButton, &QPushButton::clicked, this, &ConfigDetailDialog::accept);
    // Goes straight to reject, so the edits held in the widgets and maps are dropped with the
    // dialog.
    connect(cancelButton, &QPushButton::clicked, this, &ConfigDetailDialog::reject);

    setWindowTitle(QStringLiteral("配置详情: ") + (m_instance ? m_instance->name : QString()));
    resize(700, 600);
}

void ConfigDetailDialog::loadConfig()
{
    // m_instance is a QPointer and turns null when the instance is destroyed elsewhere, hence the
    // check before each use.
    if (!m_instance) return;
    m_nameEdit->setText(m_instance->name);
    m_descriptionEdit->setText(m_instance->description);
    m_variableTable.clear();
    m_colorTable.clear();
    m_storedRecords.clear();
    m_checked.clear();
    loadPanel();
    // Files one stored variable under its path in all four maps. Being stored means being chosen,
    // so its mark starts as checked. A second variable with the same path replaces the first. The
    // whole JSON is kept beside the few fields the tree needs.
    const auto remember = [this](const AcquisitionVariable& v, const QJsonObject& whole) {
        m_variableTable.insert(v.path, VariableConfig{v.path, v.name, v.color, v.sampleRate, v.unit, v.isVisible});
        m_colorTable.insert(v.path, v.color);
        m_storedRecords.insert(v.path, whole);
        m_checked.insert(v.path, true);
    };
    // The variable lists have different element types per mode, so each cast has its own loop;
    // toJson is called on the concrete type to keep its own fields. An instance of none of these
    // types leaves the maps empty.
    if (auto* watch = qobject_cast<WatchConfigInstance*>(m_instance.data()))
        for (const WatchVariable& v : watch->variables) remember(v, v.toJson());
    else if (auto* scope = qobject_cast<ScopeConfigInstance*>(m_instance.data()))
        for (const ScopeVariable& v : scope->variables) remember(v, v.toJson());
    else if (auto* recorder = qobject_cast<RecorderConfigInstance*>(m_instance.data()))
        for (const RecorderVariable& v : recorder->variables) remember(v, v.toJson());
    else if (auto* poweron = qobject_cast<PoweronRecorderConfigInstance*>(m_instance.data()))
        for (const PoweronRecorderVariable& v : poweron->variables) remember(v, v.toJson());
    // Must come after the maps are filled, because the rows take their marks, colours, rates and
    // units from them.
    refreshVariableTree();
}

// Reads the project's variables anew on each call, so a refresh follows changes in the project.
// Missing fields become empty strings or 0, and a row without any key is still returned; the
// caller has to skip it.
QList<ConfigDetailDialog::RowData> ConfigDetailDialog::projectRows() const
{
    QList<RowData> rows;
    if (!m_project) return rows;
    for (const QVariantMap& m : m_project->variables()) {
        RowData row;
        // The key joins a project variable to the stored one, whose key is its path. The symbol
        // name stands in only when the path is empty.
        row.key = m.value("path").toString();
        if (row.key.isEmpty()) row.key = m.value("symbolName").toString();
        row.name = m.value("paramName").toString();
        if (row.name.isEmpty()) row.name = m.value("name").toString();
        row.physicalName = m.value("physicalName").toString();
        // A source type that is absent or not a number counts as 0, which displayNameOf treats as
        // a plain variable shown by its key.
        bool isNumber = false;
        const int sourceType = m.value("sourceType").toInt(&isNumber);
        row.sourceType = isNumber ? sourceType : 0;
        row.sourceInfo = m.value("sourceInfo").toString();
        row.address = m.value("address").toString();
        row.type = m.value("type").toString();
        row.size = m.value("size").toUInt();
        row.unit = m.value("unit").toString();
        rows.append(row);
    }
    return rows;
}

// A variable of source type 1 with the name "Speed" and the key "g_speed" shows as "Speed
// [g_speed]"; with another source type, or a name that is empty or equal to the key, only the key
// shows. The two-argument arg fills both places in one pass, so a percent sign in the name is not
// taken for a place marker.
QString ConfigDetailDialog::displayNameOf(const RowData& row) const
{
    if (!row.name.isEmpty() && row.name != row.key && row.sourceType == 1)
        return QStringLiteral("%1 [%2]").arg(row.name, row.key);
    return row.key;
}

QString ConfigDetailDialog::unitOf(const RowData& row) const
{
    // The unit stored in the configuration takes precedence over the project's, which serves
    // variables not stored yet or stored without a unit.
    const auto stored = m_variableTable.constFind(row.key);
    if (stored != m_variableTable.constEnd() && !stored->unit.isEmpty()) return stored->unit;
    return row.unit;
}

// Rebuilds every row for the current filter. Only the project's variables get rows; a stored
// variable that the project no longer has stays in the maps without being shown.
void ConfigDetailDialog::refreshVariableTree()
{
    if (!m_project || !m_variableTree) return;
    // Each setData and setCheckState below emits itemChanged; without this flag the handler would
    // run on half-filled rows and record their marks as user changes.
    m_filling = true;
    m_variableTree->clear();
    // Starts from all assigned colours, including those of hidden and unchecked variables, so a
    // new row does not take a preset already given to one of them.
    m_usedColors = m_colorTable.values();
    const QString filter = m_searchEdit->text().toLower();
    for (const RowData& row : projectRows()) {
        Logger::logDebug(QStringLiteral("[ConfigDetailDialog] refreshVariableTree: symbolName='%1', address='%2'")
                             .arg(row.key, row.address));
        if (row.key.isEmpty()) continue;
        // The text may occur in the key, the name or the physical name, ignoring case. The
        // physical name has no column, so a row can match without showing the text searched for.
        if (!filter.isEmpty() && !row.key.toLower().contains(filter) && !row.name.toLower().contains(filter) &&
            !row.physicalName.toLower().contains(filter))
            continue;
        auto* item = new QTreeWidgetItem(m_variableTree);
        item->setData(0, KeyRole, row.key);
        item->setData(0, NameRole, row.name);
        item->setData(0, SourceTypeRole, row.sourceType);
        item->setData(0, SourceInfoRole, row.sourceInfo);
        item->setData(0, AddressRole, row.address);
        item->setData(0, TypeRole, row.type);
        item->setData(0, SizeRole, row.size);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Comes from the map rather than from the old row, which is how a mark outlives being
        // filtered out.
        const bool checked = m_checked.value(row.key, false);
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        QString rateText = QStringLiteral("(默认)");
        const auto stored = m_variableTable.constFind(row.key);
        if (stored != m_variableTable.constEnd() && stored->sampleRate > 0)
            rateText = QStringLiteral("%1Hz").arg(stored->sampleRate);
        QColor color = unconfiguredColor();
        if (checked) {
            // A checked variable stored without a valid colour gets one here, and the map keeps
            // it, so the next refresh shows the same colour.
            if (!m_colorTable.value(row.key).isValid()) m_colorTable.insert(row.key, getNextAvailableColor());
            color = m_colorTable.value(row.key);
        }
        item->setBackground(1, color);
        item->setText(2, displayNameOf(row));
        item->setText(3, rateText);
        item->setText(4, unitOf(row));
    }
    m_filling = false;
    // Called once after the loop, since the handler that normally updates the count was held back.
    updateVariableCount();
}

void ConfigDetailDialog::onTreeItemChanged(QTreeWidgetItem* item, int column)
{
    // Only column 0 carries the check mark. The setBackground calls below emit itemChanged again
    // for column 1, and this test stops them from re-entering.
    if (m_filling || !item || column != 0) return;
    const QString key = item->data(0, KeyRole).toString();
    const bool checked = item->checkState(0) == Qt::Checked;
    m_checked.insert(key, checked);
    if (checked) {
        // Unchecking leaves the colour in the map, so checking the variable again brings back the
        // same one; only a first check without a stored colour draws a new one.
        if (!m_colorTable.value(key).isValid()) m_colorTable.insert(key, getNextAvailableColor());
        item->setBackground(1, m_colorTable.value(key));
    } else {
        item->setBackground(1, unconfiguredColor());
    }
    updateVariableCount();
}

// Acts on the rows in the tree, so with a filter set the hidden variables keep their marks. Each
// row that really changes goes through onTreeItemChanged, which records the mark and the colour.
void ConfigDetailDialog::onSelectAll()
{
    for (int i = 0; i < m_variableTree->topLevelItemCount(); ++i)
        m_variableTree->topLevelItem(i)->setCheckState(0, Qt::Checked);
}

// Limited to the listed rows in the same way; the colours stay in m_colorTable for a later check.
void ConfigDetailDialog::onDeselectAll()
{
    for (int i = 0; i < m_variableTree->topLevelItemCount(); ++i)
        m_variableTree->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
}

void ConfigDetailDialog::onSearchTextChanged(const QString&) { refreshVariableTree(); }

// Counts listed rows only: with 10 variables, of which a filter shows 3 and 2 of those are
// checked, the label reads 2/3, whatever the hidden ones hold.
void ConfigDetailDialog::updateVariableCount()
{
    int checked = 0;
    const int total = m_variableTree->topLevelItemCount();
    for (int i = 0; i < total; ++i)
        if (m_variableTree->topLevelItem(i)->checkState(0) == Qt::Checked) ++checked;
    m_countLabel->setText(QStringLiteral("选中: %1/%2").arg(checked).arg(total));
}

QColor ConfigDetailDialog::getNextAvailableColor()
{
    // Takes the first preset not in use and reserves it at once, so several rows checked between
    // two refreshes get different presets. With blue and red taken the next is green.
    for (const QColor& color : presetColors()) {
        if (m_usedColors.contains(color)) continue;
        m_usedColors.append(color);
        return color;
    }
    // Reached when all eight presets are taken; each channel is then drawn from 0 to 255.
    QRandomGenerator* random = QRandomGenerator::global();
    return QColor(random->bounded(256), random->bounded(256), random->bounded(256));
}

// Looks in the table that loadConfig fills from the stored variables, not at the check marks, so a
// row merely checked in the tree does not count by that alone. In power-on recorder mode the
// answer is false for every key.
bool ConfigDetailDialog::isVariableInConfig(const QString& key) const
{
    if (!m_instance || m_instance->mode() == AcquisitionMode::PoweronRecorder) return false;
    return m_variableTable.contains(key);
}
