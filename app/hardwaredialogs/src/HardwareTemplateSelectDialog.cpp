/*
 * Lets the user choose a system template and a free name for the configuration to be made from it.
 * Selecting a template drives the rest: onTemplateSelectionChanged stores its id and name, fills
 * the details and the parameter tree, and suggests a name. Putting that name into the field
 * triggers onConfigNameChanged, which updates the availability text and the create button. Nothing
 * is created here; accepting the dialog leaves the template's id and name in members and the new
 * name available from getConfigName. Names are checked against HardwareConfigManager while typing
 * and once more on creation.
 */
#include "hardwaredialogs/HardwareTemplateSelectDialog.h"

#include "foundation/Logger.h"
#include "hardware/HardwareComponent.h"
#include "hardware/HardwareConfig.h"
#include "hardware/HardwareConfigManager.h"
#include "hardware/HardwareParameter.h"
#include "theme/Contrast.h"
#include "theme/ThemeManager.h"
#include "windowfit/ScrollingPanel.h"
#include "windowfit/WindowFit.h"

#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QString TAG = QStringLiteral("[HardwareTemplateDialog] ");
// Qt::UserRole is the first role Qt leaves to applications, so these do not collide with the text,
// tooltip or colour stored in the same item.
enum TemplateRole { IdRole = Qt::UserRole, NameRole = Qt::UserRole + 1 };

// If the family is not installed, Qt substitutes another font, so the layout should not depend on
// its exact metrics.
QFont yaHei(int pointSize, bool bold = false)
{
    QFont font(QStringLiteral("Microsoft YaHei"), pointSize);
    font.setBold(bold);
    return font;
}

QLabel* heading(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(yaHei(10, true));
    return label;
}

// The theme's colour arrives as text and is parsed by QColor; a text that cannot be parsed gives
// an invalid colour, not an error.
QColor themeColor(const char* key) { return QColor(ThemeManager::instance()->getColor(QLatin1String(key))); }

// Starts with the same "-" that onTemplateSelectionChanged shows when nothing is selected. The
// interaction flags let the user select and copy the value.
QLabel* valueLabel(QWidget* parent)
{
    auto* label = new QLabel(QStringLiteral("-"), parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

} // namespace

// The order matters: setupUI connects the signals, and loadTemplateList then selects the first
// row, which runs the selection handler. The dialog therefore opens with details, tree and
// suggested name filled in; loading before connecting would leave them blank.
HardwareTemplateSelectDialog::HardwareTemplateSelectDialog(QWidget* parent) : QDialog(parent)
{
    Logger::logDebug(TAG + QStringLiteral("构造函数开始"));
    setupUI();
    loadTemplateList();
    setWindowTitle(QStringLiteral("从模板创建硬件配置"));
    setMinimumSize(1000, 700);
    resize(1200, 800);
    WindowFit::fitWhenShown(this); // larger than a 1366 x 768 screen
    Logger::logDebug(TAG + QStringLiteral("构造函数完成"));
}

HardwareTemplateSelectDialog::~HardwareTemplateSelectDialog() = default;

void HardwareTemplateSelectDialog::setupUI()
{
    setFont(yaHei(9));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* title = new QLabel(QStringLiteral("从模板创建硬件配置"), this);
    title->setFont(yaHei(12, true));
    layout->addWidget(title);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setHandleWidth(1);
    splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: #dcdcdc; }"));
    auto* left = new QWidget(splitter);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->addWidget(heading(QStringLiteral("可用模板"), left));
    m_templateList = new QListWidget(left);
    m_templateList->setObjectName(QStringLiteral("templateList"));
    m_templateList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_templateList->setAlternatingRowColors(true);
    // The theme's panel colours, so that the theme's text reads on every row.
    m_templateList->setStyleSheet(QStringLiteral("QListWidget { border: 1px solid %1; background-color: %2; }"
                                                 "QListWidget::item:selected { background-color: #2563eb; color: white; }"
                                                 "QListWidget::item:hover { background-color: %3; }")
                                      .arg(themeColor("border").name(), themeColor("bg_panel").name(),
                                           themeColor("selection").name()));
    leftColumn->addWidget(m_templateList);

    auto* right = new QWidget(splitter);
    auto* rightColumn = new QVBoxLayout(right);
    auto* basicGroup = new QGroupBox(QStringLiteral("基本信息"), right);
    basicGroup->setFont(yaHei(10, true));
    auto* grid = new QGridLayout(basicGroup);
    grid->setSpacing(10);
    grid->setColumnStretch(1, 1);
    m_nameValueLabel = valueLabel(basicGroup);
    m_nameValueLabel->setObjectName(QStringLiteral("templateNameLabel"));
    m_typeValueLabel = valueLabel(basicGroup);
    m_typeValueLabel->setObjectName(QStringLiteral("templateTypeLabel"));
    m_descriptionEdit = new QTextEdit(basicGroup);
    m_descriptionEdit->setObjectName(QStringLiteral("descriptionEdit"));
    m_descriptionEdit->setReadOnly(true);
    m_descriptionEdit->setMinimumHeight(30);
    m_descriptionEdit->setMaximumHeight(50);
    // The group's bold 10 point font passes down to its children, so the value widgets need their
    // own font to appear in plain 9 point beside the bold captions.
    for (QWidget* widget : {static_cast<QWidget*>(m_nameValueLabel), static_cast<QWidget*>(m_typeValueLabel),
                            static_cast<QWidget*>(m_descriptionEdit)})
        widget->setFont(yaHei(9));
    grid->addWidget(new QLabel(QStringLiteral("模板名称:"), basicGroup), 0, 0);
    grid->addWidget(m_nameValueLabel, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("硬件类型:"), basicGroup), 1, 0);
    grid->addWidget(m_typeValueLabel, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("描述:"), basicGroup), 2, 0);
    grid->addWidget(m_descriptionEdit, 2, 1);
    rightColumn->addWidget(basicGroup);
    rightColumn->addWidget(heading(QStringLiteral("参数结构"), right));
    m_parameterTree = new QTreeWidget(right);
    m_parameterTree->setObjectName(QStringLiteral("parameterTree"));
    m_parameterTree->setMinimumHeight(250);
    m_parameterTree->setAlternatingRowColors(true);
    m_parameterTree->setHeaderLabels({QStringLiteral("参数名"), QStringLiteral("物理名"), QStringLiteral("类型"),
                                      QStringLiteral("数据类型"), QStringLiteral("单位")});
    // One width for each header label above. A new column needs an entry here and a higher loop
    // bound.
    const int widths[] = {180, 160, 70, 80, 70};
    for (int i = 0; i < 5; ++i) m_parameterTree->setColumnWidth(i, widths[i]);
    rightColumn->addWidget(m_parameterTree, 1);
    // The order of these two calls sets the indexes used below: 0 is the template list, 1 the
    // details.
    splitter->addWidget(left);
    splitter->addWidget(right);
    // Keeps either side from being dragged down to nothing, which would hide the list or the
    // details.
    splitter->setCollapsible(0, false);
    splitter->setCollapsible(1, false);
    // The larger factor gives the details side most of the extra width when the dialog grows.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);
    // On a screen too short for the lists at their least height they scroll,
    // and the name row and the buttons below stay in view.
    layout->addWidget(WindowFit::scrollingHolder(splitter, this), 1);

    auto* nameBox = new QFrame(this);
    nameBox->setObjectName(QStringLiteral("nameBox"));
    // The selector names this one frame. QLabel is itself a QFrame, so a plain "QFrame" rule would
    // draw the border around the labels inside as well.
    nameBox->setStyleSheet(QStringLiteral("QFrame#nameBox { border: 1px solid #e0e0e0; background-color: #fafafa; }"));
    auto* nameRow = new QHBoxLayout(nameBox);
    nameRow->setContentsMargins(15, 12, 15, 12);
    nameRow->setSpacing(12);
    m_configNameEdit = new QLineEdit(nameBox);
    m_configNameEdit->setObjectName(QStringLiteral("configNameEdit"));
    m_configNameEdit->setPlaceholderText(QStringLiteral("请输入新硬件配置的名称"));
    m_availabilityLabel = new QLabel(nameBox);
    m_availabilityLabel->setObjectName(QStringLiteral("availabilityLabel"));
    m_availabilityLabel->setFont(yaHei(8));
    m_availabilityLabel->setMinimumWidth(100);
    nameRow->addWidget(new QLabel(QStringLiteral("新配置名称:"), nameBox));
    nameRow->addWidget(m_configNameEdit, 1);
    nameRow->addWidget(m_availabilityLabel);
    layout->addWidget(nameBox);

    auto* buttons = new QHBoxLayout;
    m_createButton = new QPushButton(QStringLiteral("创建配置"), this);
    // Pressing Enter in the name field clicks this button while it is enabled, so it goes through
    // the checks in onCreateClicked.
    m_createButton->setDefault(true);
    m_createButton->setMinimumWidth(120);
    // Stays off until updateButtonStates finds both a selected template and a valid name.
    m_createButton->setEnabled(false);
    m_createButton->setStyleSheet(QStringLiteral("QPushButton { background-color: #2563eb; color: white; }"
                                                 "QPushButton:disabled { background-color: #9db5ee; }"));
    m_cancelButton = new QPushButton(QStringLiteral("取消"), this);
    m_cancelButton->setMinimumWidth(100);
    // A white button with dark text: the application's sheet writes every
    // button's text in white.
    m_cancelButton->setStyleSheet(QStringLiteral("QPushButton { background-color: white; color: #1f2937; "
                                                 "border: 1px solid #d1d5db; }"
                                                 "QPushButton:hover { background-color: #f3f4f6; }"));
    buttons->addStretch();
    buttons->addWidget(m_createButton);
    buttons->addWidget(m_cancelButton);
    layout->addLayout(buttons);

    connect(m_templateList, &QListWidget::itemSelectionChanged, this,
            &HardwareTemplateSelectDialog::onTemplateSelectionChanged);
    connect(m_templateList, &QListWidget::itemDoubleClicked, this,
            &HardwareTemplateSelectDialog::onTemplateDoubleClicked);
    // textChanged also fires when code sets the text, unlike textEdited, so a suggested name is
    // checked in the same way as a typed one.
    connect(m_configNameEdit, &QLineEdit::textChanged, this, &HardwareTemplateSelectDialog::onConfigNameChanged);
    connect(m_createButton, &QPushButton::clicked, this, &HardwareTemplateSelectDialog::onCreateClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Fills the list once, from the constructor. Rows keep the template's id and name and not its
// pointer; the selection handler looks the template up again by id.
void HardwareTemplateSelectDialog::loadTemplateList()
{
    const QList<HardwareConfig*> templates = HardwareConfigManager::instance()->getSystemTemplates();
    Logger::logDebug(TAG + QStringLiteral("获取到系统模板数量: %1").arg(templates.size()));
    if (templates.isEmpty()) {
        auto* placeholder = new QListWidgetItem(QStringLiteral("(无可用模板)"), m_templateList);
        // The placeholder stays enabled but cannot be selected, so no template id is ever taken
        // from it; onTemplateDoubleClicked tests this same flag.
        placeholder->setFlags(placeholder->flags() & ~Qt::ItemIsSelectable);
        placeholder->setForeground(Qt::gray);
        m_createButton->setEnabled(false);
        Logger::logDebug(TAG + QStringLiteral("无可用模板，禁用创建按钮"));
        return;
    }
    for (HardwareConfig* config : templates) {
        if (!config) {
            Logger::logWarning(TAG + QStringLiteral("警告: 模板指针为nullptr，跳过"));
            continue;
        }
        auto* item = new QListWidgetItem(config->name(), m_templateList);
        item->setData(IdRole, config->id());
        item->setData(NameRole, config->name());
        item->setToolTip(QStringLiteral("类型: %1\n描述: %2\n组件数: %3\n参数数: %4")
                             .arg(config->hardwareTypeString(), config->description())
                             .arg(config->componentCount())
                             .arg(config->totalParameterCount()));
    }
    // Tests the rows and not the number of templates, since null entries were skipped above.
    // Setting the current row also selects it, which starts onTemplateSelectionChanged.
    if (m_templateList->count() > 0) m_templateList->setCurrentRow(0);
}

// Brings everything that depends on the template into line with the selection. With none selected,
// the stored id and name, the details, the tree and the name field are all emptied, which also
// turns the create button off.
void HardwareTemplateSelectDialog::onTemplateSelectionChanged()
{
    Logger::logDebug(TAG + QStringLiteral("onTemplateSelectionChanged开始"));
    const QList<QListWidgetItem*> selected = m_templateList->selectedItems();
    if (selected.isEmpty()) {
        m_selectedTemplateId.clear();
        m_selectedTemplateName.clear();
        m_nameValueLabel->setText(QStringLiteral("-"));
        m_typeValueLabel->setText(QStringLiteral("-"));
        m_descriptionEdit->clear();
        m_parameterTree->clear();
        m_configNameEdit->clear();
        updateButtonStates();
        return;
    }
    m_selectedTemplateId = selected.first()->data(IdRole).toString();
    m_selectedTemplateName = selected.first()->data(NameRole).toString();
    if (HardwareConfig* config = HardwareConfigManager::instance()->getTemplate(m_selectedTemplateId)) {
        updateTemplateDetails(config);
        updateParameterTree(config);
        // Replaces whatever is in the field, including a name the user typed, each time a template
        // is selected and found.
        m_configNameEdit->setText(generateDefaultConfigName(config->name()));
    } else {
        Logger::logWarning(TAG + QStringLiteral("警告: 未找到模板ID: %1").arg(m_selectedTemplateId));
    }
    // Needed besides the signal from the name field: if the suggestion equals the text already
    // there, textChanged does not fire, and the button would not be refreshed for the new
    // selection.
    updateButtonStates();
    Logger::logDebug(TAG + QStringLiteral("onTemplateSelectionChanged完成"));
}

// Expects a non-null template. The description is set as plain text, so any markup in it shows as
// written.
void HardwareTemplateSelectDialog::updateTemplateDetails(HardwareConfig* config)
{
    m_nameValueLabel->setText(config->name());
    m_typeValueLabel->setText(config->hardwareTypeString());
    m_descriptionEdit->setPlainText(config->description().isEmpty() ? QStringLiteral("无描述") : config->description());
}

// Builds two levels, a bold row for each component and below it a row for each of its parameters.
// The rows copy texts and hold no pointers, so the tree does not depend on the template staying
// alive afterwards. The template must not be null.
void HardwareTemplateSelectDialog::updateParameterTree(HardwareConfig* config)
{
    m_parameterTree->clear();
    for (const HardwareComponent* component : config->components()) {
        auto* componentItem = new QTreeWidgetItem(m_parameterTree);
        componentItem->setText(0, component->name());
        // A component has no physical name, data type or unit to show, so its other columns stay
        // empty and this one tells it apart from a parameter.
        componentItem->setText(2, QStringLiteral("组件"));
        componentItem->setFont(0, yaHei(9, true));
        // Dark blue where it reads, lightened on the dark theme's rows.
        componentItem->setForeground(
            0, Contrast::readableOn(QColor(Qt::darkBlue), {themeColor("bg_panel"), themeColor("bg_main")}));
        for (const HardwareParameter* parameter : component->parameters()) {
            auto* item = new QTreeWidgetItem(componentItem);
            item->setText(0, parameter->name());
            item->setText(1, parameter->physicalName());
            item->setText(2, parameter->isDynamic() ? QStringLiteral("动态") : QStringLiteral("固定"));
            item->setText(3, parameter->dataType());
            item->setText(4, parameter->unit());
            item->setToolTip(0, QStringLiteral("名称: %1\n物理名: %2\n描述: %3")
                                    .arg(parameter->name(), parameter->physicalName(), parameter->description()));
        }
        // Opened at once, so the whole structure can be read without clicking through the
        // components.
        componentItem->setExpanded(true);
    }
}

// Removes each occurrence of "模板" from the template's name, trims the rest and looks for a free
// name. "X 模板" becomes "X"; if the library already has "X" and "X_1", the loop tries 1, then 2,
// and returns "X_2".
QString HardwareTemplateSelectDialog::generateDefaultConfigName(const QString& templateName) const
{
    QString base = templateName;
    base.remove(QStringLiteral("模板"));
    base = base.trimmed();
    HardwareConfigManager* library = HardwareConfigManager::instance();
    if (!library->getConfigByName(base)) return base;
    // Has no upper bound; it ends at the first number whose name getConfigByName does not find.
    for (int counter = 1;; ++counter) {
        const QString name = QStringLiteral("%1_%2").arg(base).arg(counter);
        if (!library->getConfigByName(name)) return name;
    }
}

// A name is valid when it is not empty and the library has no configuration called that. The
// answer holds just for the moment of asking, as the library is shared, and each call looks it up
// anew.
bool HardwareTemplateSelectDialog::isConfigNameValid(const QString& name) const
{
    if (name.isEmpty()) return false;
    HardwareConfigManager* library = HardwareConfigManager::instance();
    const HardwareConfig* existing = library->getConfigByName(name);
    // Logs 1 for a free name and 0 for a taken one, with the found object's address as a number,
    // which is 0 when there is none.
    Logger::logDebug(TAG + QStringLiteral("名称'%1'有效性: %2 (existing=%3)")
                               .arg(name)
                               .arg(existing ? 0 : 1)
                               .arg(quintptr(existing)));
    return !existing;
}

// Both conditions are worked out afresh from the widgets, so this can be called at any time and in
// any order after setupUI.
void HardwareTemplateSelectDialog::updateButtonStates()
{
    const bool selected = !m_templateList->selectedItems().isEmpty();
    m_createButton->setEnabled(selected && isConfigNameValid(getConfigName()));
}

// Spaces around the name are dropped, so " A " is checked and returned as "A". The button, the
// create check and the double click all go through here.
QString HardwareTemplateSelectDialog::getConfigName() const { return m_configNameEdit->text().trimmed(); }

// Runs for typed and suggested names alike. The empty text is handled before the validity test
// because isConfigNameValid is false for it too, and it would otherwise be reported as already
// used.
void HardwareTemplateSelectDialog::onConfigNameChanged(const QString& text)
{
    Logger::logDebug(TAG + QStringLiteral("名称输入: %1").arg(text));
    updateButtonStates();
    if (text.isEmpty()) {
        m_availabilityLabel->setText(QStringLiteral("请输入配置名称"));
        m_availabilityLabel->setStyleSheet(QStringLiteral("color: #666666;"));
    } else if (isConfigNameValid(text)) {
        m_availabilityLabel->setText(QStringLiteral("名称可用"));
        m_availabilityLabel->setStyleSheet(QStringLiteral("color: #16a34a;"));
    } else {
        m_availabilityLabel->setText(QStringLiteral("名称已被使用"));
        m_availabilityLabel->setStyleSheet(QStringLiteral("color: #dc2626;"));
    }
}

// Checks again although the button is disabled for a bad name, since the library may have changed
// after the last keystroke. A failure puts the cursor back in the name field and keeps the dialog
// open.
void HardwareTemplateSelectDialog::onCreateClicked()
{
    const QString name = getConfigName();
    if (name.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("请输入配置名称"));
        m_configNameEdit->setFocus();
        return;
    }
    if (!isConfigNameValid(name)) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("该名称已被使用，请更换"));
        m_configNameEdit->setFocus();
        return;
    }
    accept();
}

// A shortcut for select and create. The clicks have normally selected the row already, so a name
// has been suggested by the time this runs. If the name is not valid the dialog stays open without
// a message, and the availability text beside the field is what the user sees.
void HardwareTemplateSelectDialog::onTemplateDoubleClicked(QListWidgetItem* item)
{
    // Filters out the placeholder row, which can still be double-clicked although it cannot be
    // selected.
    if (!item || !(item->flags() & Qt::ItemIsSelectable)) return;
    m_selectedTemplateId = item->data(IdRole).toString();
    m_selectedTemplateName = item->data(NameRole).toString();
    if (isConfigNameValid(getConfigName())) accept();
}
