/*
 * Builds the configuration editor's form and moves data between its widgets, a working copy and
 * the configuration library. setConfig makes the copy and loads the fields from it. Component and
 * parameter edits go straight into the copy, while name, type, ELF file and description stay in
 * their widgets until saving collects them. Both lists are rebuilt from the copy after a change,
 * and their items hold ids that are looked up in the copy when the user acts on them. Callers
 * should pass the ELF files before the configuration, because loading selects the associated file
 * from that list.
 */
#include "hardwaredialogs/HardwareConfigDialog.h"

#include "hardware/HardwareComponent.h"
#include "hardware/HardwareConfig.h"
#include "hardware/HardwareConfigManager.h"
#include "hardware/HardwareParameter.h"
#include "hardwaredialogs/HardwareParameterDialog.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The parent given here owns the button; adding it to a layout later only places it.
QPushButton* makeButton(const QString& text, const QString& style, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFixedHeight(26);
    button->setStyleSheet(style);
    return button;
}

// Both lists are flat, so the root decoration is off. Single selection fits the remove handlers,
// which act on the current item alone.
QTreeWidget* makeTree(const QStringList& headers, QWidget* parent)
{
    auto* tree = new QTreeWidget(parent);
    tree->setHeaderLabels(headers);
    tree->setRootIsDecorated(false);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    return tree;
}

} // namespace

HardwareConfigDialog::HardwareConfigDialog(QWidget* parent) : QDialog(parent)
{
    setupUI();
    setWindowTitle(QStringLiteral("硬件配置编辑器"));
    setMinimumSize(800, 600);
}

// Defined here rather than in the header because the unique_ptr member needs the complete
// HardwareConfig type to delete it, and the header only forward-declares that class.
HardwareConfigDialog::~HardwareConfigDialog() = default;

// The basic group has a fixed height and the component group a fixed width, so when the dialog
// grows the extra room goes to the two lists, and sideways to the parameter list alone.
void HardwareConfigDialog::setupUI()
{
    const QString listStyle = QStringLiteral("QPushButton { padding: 2px 10px; min-width: 70px; }");
    const QString mainStyle = QStringLiteral("QPushButton { padding: 2px 10px; min-width: 50px; }");
    auto* layout = new QVBoxLayout(this);

    auto* basicGroup = new QGroupBox(QStringLiteral("基本信息"), this);
    basicGroup->setFixedHeight(220);
    auto* grid = new QGridLayout(basicGroup);
    m_nameEdit = new QLineEdit(basicGroup);
    m_nameEdit->setObjectName(QStringLiteral("nameEdit"));
    m_typeCombo = new QComboBox(basicGroup);
    m_typeCombo->setObjectName(QStringLiteral("typeCombo"));
    m_elfCombo = new QComboBox(basicGroup);
    m_elfCombo->setObjectName(QStringLiteral("elfCombo"));
    m_descriptionEdit = new QTextEdit(basicGroup);
    m_descriptionEdit->setObjectName(QStringLiteral("descriptionEdit"));
    m_descriptionEdit->setMaximumHeight(60);
    grid->addWidget(new QLabel(QStringLiteral("配置名称:"), basicGroup), 0, 0);
    grid->addWidget(m_nameEdit, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("硬件类型:"), basicGroup), 1, 0);
    grid->addWidget(m_typeCombo, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("关联ELF:"), basicGroup), 2, 0);
    grid->addWidget(m_elfCombo, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("描述:"), basicGroup), 3, 0);
    grid->addWidget(m_descriptionEdit, 3, 1);
    layout->addWidget(basicGroup);

    auto* container = new QWidget(this);
    auto* columns = new QHBoxLayout(container);
    columns->setContentsMargins(0, 0, 0, 0);
    auto* componentGroup = new QGroupBox(QStringLiteral("组件列表"), container);
    componentGroup->setFixedWidth(200);
    auto* componentColumn = new QVBoxLayout(componentGroup);
    m_componentTree = makeTree({QStringLiteral("组件名称"), QStringLiteral("参数数量")}, componentGroup);
    m_componentTree->setObjectName(QStringLiteral("componentTree"));
    componentColumn->addWidget(m_componentTree);
    auto* componentButtons = new QHBoxLayout;
    m_addComponentButton = makeButton(QStringLiteral("添加组件"), listStyle, componentGroup);
    m_removeComponentButton = makeButton(QStringLiteral("删除组件"), listStyle, componentGroup);
    componentButtons->addWidget(m_addComponentButton);
    componentButtons->addWidget(m_removeComponentButton);
    componentColumn->addLayout(componentButtons);
    auto* parameterGroup = new QGroupBox(QStringLiteral("参数列表"), container);
    auto* parameterColumn = new QVBoxLayout(parameterGroup);
    m_parameterTree = makeTree({QStringLiteral("参数名称"), QStringLiteral("物理名称"), QStringLiteral("类型"),
                                QStringLiteral("ELF变量"), QStringLiteral("单位")},
                               parameterGroup);
    m_parameterTree->setObjectName(QStringLiteral("parameterTree"));
    parameterColumn->addWidget(m_parameterTree);
    auto* parameterButtons = new QHBoxLayout;
    m_addParameterButton = makeButton(QStringLiteral("添加参数"), listStyle, parameterGroup);
    m_removeParameterButton = makeButton(QStringLiteral("删除参数"), listStyle, parameterGroup);
    parameterButtons->addWidget(m_addParameterButton);
    parameterButtons->addWidget(m_removeParameterButton);
    parameterColumn->addLayout(parameterButtons);
    columns->addWidget(componentGroup);
    columns->addWidget(parameterGroup, 1);
    layout->addWidget(container, 1);

    auto* buttons = new QHBoxLayout;
    m_saveButton = makeButton(QStringLiteral("保存"), mainStyle, this);
    m_cancelButton = makeButton(QStringLiteral("取消"), mainStyle, this);
    buttons->addStretch();
    buttons->addWidget(m_saveButton);
    buttons->addWidget(m_cancelButton);
    layout->addLayout(buttons);

    populateHardwareTypes();
    connect(m_saveButton, &QPushButton::clicked, this, &HardwareConfigDialog::onOkClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &HardwareConfigDialog::onCancelClicked);
    connect(m_addComponentButton, &QPushButton::clicked, this, &HardwareConfigDialog::onAddComponentClicked);
    connect(m_removeComponentButton, &QPushButton::clicked, this, &HardwareConfigDialog::onRemoveComponentClicked);
    connect(m_addParameterButton, &QPushButton::clicked, this, &HardwareConfigDialog::onAddParameterClicked);
    connect(m_removeParameterButton, &QPushButton::clicked, this, &HardwareConfigDialog::onRemoveParameterClicked);
    connect(m_componentTree, &QTreeWidget::currentItemChanged, this, &HardwareConfigDialog::onComponentItemSelected);
    connect(m_parameterTree, &QTreeWidget::itemDoubleClicked, this,
            &HardwareConfigDialog::onParameterItemDoubleClicked);
    // activated is emitted only for a choice made by the user, not by setCurrentIndex, so loading
    // a configuration cannot clear the flag. It is also emitted when the user picks the entry
    // already shown, which makes confirming the displayed type count as a real choice.
    connect(m_typeCombo, QOverload<int>::of(&QComboBox::activated), this, [this] { m_keepUnlistedType = false; });
}

// Each entry carries its enum value as item data. Loading finds the entry by that value and saving
// reads it back, so the order and wording of the entries can change without altering what is
// stored.
void HardwareConfigDialog::populateHardwareTypes()
{
    m_typeCombo->clear();
    m_typeCombo->addItem(QStringLiteral("电机"), int(HardwareType::Motor));
    m_typeCombo->addItem(QStringLiteral("逆变器"), int(HardwareType::Inverter));
    m_typeCombo->addItem(QStringLiteral("机器人"), int(HardwareType::Robot));
    m_typeCombo->addItem(QStringLiteral("医疗设备"), int(HardwareType::Medical));
    m_typeCombo->addItem(QStringLiteral("自定义"), int(HardwareType::Custom));
    m_typeCombo->setCurrentIndex(0);
}

// The flag affects only the window title here. Whether saving adds or updates is decided by
// m_config in writeToLibrary, so setEditMode does not replace setConfig.
void HardwareConfigDialog::setEditMode(bool edit)
{
    m_editMode = edit;
    setWindowTitle(edit ? QStringLiteral("编辑硬件配置") : QStringLiteral("新建硬件配置"));
}

// Null means a new configuration: no copy exists until ensureWorking makes one, on the first added
// component or on saving. Otherwise the copy must be filled before loadConfigToUI runs, since that
// reads the copy and not the configuration passed in.
void HardwareConfigDialog::setConfig(HardwareConfig* config)
{
    m_config = config;
    m_working.reset();
    if (config) {
        m_working = std::make_unique<HardwareConfig>();
        m_working->copyFrom(*config);
    }
    loadConfigToUI();
}

QString HardwareConfigDialog::getConfigName() const { return m_nameEdit->text().trimmed(); }

// Refilling the list selects its first entry, so a call after setConfig would replace the
// selection loaded from the configuration. The list itself is also kept, to be handed to the
// parameter dialog.
void HardwareConfigDialog::setElfFiles(const QStringList& paths)
{
    m_elfFiles = paths;
    m_elfCombo->clear();
    // The entry shows the bare file name while its data holds the full path, which is what
    // currentElfFile returns and what gets saved.
    for (const QString& path : paths) m_elfCombo->addItem(QFileInfo(path).fileName(), path);
    if (m_elfCombo->count() > 0) m_elfCombo->setCurrentIndex(0);
}

QString HardwareConfigDialog::currentElfFile() const
{
    const int index = m_elfCombo->currentIndex();
    return index >= 0 ? m_elfCombo->itemData(index).toString() : m_elfCombo->currentText();
}

// Lets a new configuration receive components before its first save. The dialog owns the returned
// object until writeToLibrary hands it over, so callers must not delete it.
HardwareConfig* HardwareConfigDialog::ensureWorking()
{
    if (!m_working) m_working = std::make_unique<HardwareConfig>();
    return m_working.get();
}

void HardwareConfigDialog::loadConfigToUI()
{
    HardwareConfig* config = m_working.get();
    if (!config) return;
    m_nameEdit->setText(config->name());
    const int typeIndex = m_typeCombo->findData(int(config->hardwareType()));
    // A type missing from the list gives index -1. The combo box then goes on showing some other
    // entry, for instance the first one, and this flag stops saveUIToConfig from writing that
    // entry over the type held in the copy.
    m_keepUnlistedType = typeIndex < 0;
    if (typeIndex >= 0) m_typeCombo->setCurrentIndex(typeIndex);
    m_descriptionEdit->setText(config->description());
    const QString elf = config->associatedElf();
    if (!elf.isEmpty()) {
        int index = m_elfCombo->findData(elf);
        // The full path is tried first, then the file name alone. With "/old/motor.elf" stored and
        // "/new/motor.elf" in the list, the path lookup gives -1 and the name "motor.elf" selects
        // the new entry, so saving stores the new path.
        if (index < 0) index = m_elfCombo->findText(QFileInfo(elf).fileName());
        if (index >= 0) m_elfCombo->setCurrentIndex(index);
    }
    updateComponentTree();
}

// Changes the copy only; the configuration passed to setConfig is untouched until writeToLibrary
// succeeds.
void HardwareConfigDialog::saveUIToConfig()
{
    HardwareConfig* config = ensureWorking();
    config->setName(m_nameEdit->text().trimmed());
    if (!m_keepUnlistedType) config->setHardwareType(HardwareType(m_typeCombo->currentData().toInt()));
    config->setDescription(m_descriptionEdit->toPlainText().trimmed());
    config->setAssociatedElf(currentElfFile());
}

// The copy reaches the library only here. A configuration of the library is
// updated through it (new file first, then the old one removed); a new one
// is added to it; one from elsewhere is written under its name.
bool HardwareConfigDialog::writeToLibrary(QString* reason)
{
    HardwareConfigManager* library = HardwareConfigManager::instance();
    // Compares the object and not just the id: a configuration that shares an id with a library
    // entry but is a separate object takes the branch for outside configurations below.
    if (m_config && library->getConfig(m_config->id()) == m_config) {
        if (library->updateConfig(m_config->id(), *m_working)) return true;
        *reason = library->lastError();
        return false;
    }
    if (m_config) {
        // The file is written from a separate object, and m_config is changed only after the save
        // has succeeded. A failed save therefore leaves the caller's object as it was.
        HardwareConfig written;
        written.copyFrom(*m_working);
        // A name the program makes up never takes a file that is there.
        const userfile::Result saved =
            written.save(library->generateConfigFilePath(written.name()), userfile::Leave::newFile());
        if (!saved.ok()) {
            *reason = saved.describe();
            return false;
        }
        m_config->copyFrom(written);
        return true;
    }
    // m_working still owns the object while addConfig runs. If the library refuses it, ownership
    // stays here and the user can correct the form and save again.
    HardwareConfig* created = m_working.get();
    if (!library->addConfig(created)) {
        *reason = library->lastError();
        return false;
    }
    // Released only after success, since two owners would delete the object twice. The dialog then
    // gets a fresh copy, so workingConfig never returns the library's own object, and m_config is
    // set so that getConfig returns the new entry.
    m_working.release(); // the library owns it now
    m_working = std::make_unique<HardwareConfig>();
    m_working->copyFrom(*created);
    m_config = created;
    return true;
}

void HardwareConfigDialog::onOkClicked()
{
    // A name made only of spaces is refused too, because the text is trimmed before the test just
    // as it is when stored.
    if (m_nameEdit->text().trimmed().isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("请输入配置名称"), QMessageBox::Ok);
        return;
    }
    saveUIToConfig();
    QString reason;
    // On failure the dialog stays open with the edits intact, and the reason set by writeToLibrary
    // appears below the message.
    if (!writeToLibrary(&reason)) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("警告"), QStringLiteral("保存配置失败"), QMessageBox::Ok,
                        this);
        box.setInformativeText(reason);
        box.exec();
        return;
    }
    accept();
}

void HardwareConfigDialog::onCancelClicked() { reject(); }

// Rebuilds the component list from the copy and restores the selection by id, because the old
// items are destroyed. A newly added component is therefore not selected; the earlier selection
// stays.
void HardwareConfigDialog::updateComponentTree()
{
    const QString keep = m_currentComponent ? m_currentComponent->id() : QString();
    {
        // Without the block, clearing the list could report a lost current item and reset
        // m_currentComponent and the parameter list in the middle of the rebuild.
        const QSignalBlocker blocker(m_componentTree);
        m_componentTree->clear();
        if (m_working)
            for (HardwareComponent* component : m_working->components())
                m_componentTree->addTopLevelItem(createComponentItem(component));
        m_componentTree->resizeColumnToContents(0);
    }
    selectComponent(keep);
}

// Keeps the component selected across a rebuild of the list; none left:
// the parameter list is emptied.
void HardwareConfigDialog::selectComponent(const QString& id)
{
    for (int i = 0; i < m_componentTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_componentTree->topLevelItem(i);
        // An empty id means nothing was selected before, so it must match no item and fall through
        // to the clearing call at the end.
        if (!id.isEmpty() && item->data(0, Qt::UserRole).toString() == id) {
            m_componentTree->setCurrentItem(item);
            // setCurrentItem sends no signal if the item is already current, so the handler is
            // called directly to make sure the parameter list is refilled. When the signal did
            // fire, the second call just fills it again with the same content.
            if (m_componentTree->currentItem() == item) onComponentItemSelected(item, nullptr);
            return;
        }
    }
    onComponentItemSelected(nullptr, nullptr);
}

// The returned item has no owner until the caller adds it to the tree. Its id is the key that
// selection and removal use to find the component in the copy.
QTreeWidgetItem* HardwareConfigDialog::createComponentItem(HardwareComponent* component)
{
    auto* item = new QTreeWidgetItem;
    item->setText(0, component->name());
    item->setText(1, QString::number(component->parameterCount()));
    item->setData(0, Qt::UserRole, component->id());
    return item;
}

QTreeWidgetItem* HardwareConfigDialog::createParameterItem(HardwareParameter* parameter)
{
    auto* item = new QTreeWidgetItem;
    item->setText(0, parameter->name());
    item->setText(1, parameter->physicalName());
    item->setText(2, parameter->isDynamic() ? QStringLiteral("动态") : QStringLiteral("固定"));
    // This column serves both kinds: a dynamic parameter shows its bound variable, while a fixed
    // one shows its value as text, such as "4" for a value of 4.
    item->setText(3, parameter->isDynamic() ? parameter->elfVariable() : parameter->value().toString());
    item->setText(4, parameter->unit());
    item->setData(0, Qt::UserRole, parameter->id());
    return item;
}

// The list is cleared before the null test, so passing null leaves it empty.
void HardwareConfigDialog::updateParameterTree(HardwareComponent* component)
{
    m_parameterTree->clear();
    if (!component) return;
    for (HardwareParameter* parameter : component->parameters())
        m_parameterTree->addTopLevelItem(createParameterItem(parameter));
    m_parameterTree->resizeColumnToContents(0);
}

// Looks the component up in the copy by id, so m_currentComponent points into the copy and
// parameter edits stay undoable by cancelling. An id that is not found gives an empty parameter
// list.
void HardwareConfigDialog::onComponentItemSelected(QTreeWidgetItem* current, QTreeWidgetItem*)
{
    if (!current || !m_working) {
        m_currentComponent = nullptr;
        m_parameterTree->clear();
        return;
    }
    m_currentComponent = m_working->getComponent(current->data(0, Qt::UserRole).toString());
    updateParameterTree(m_currentComponent);
}

void HardwareConfigDialog::onAddComponentClicked()
{
    auto* component = new HardwareComponent;
    component->setName(QStringLiteral("新组件"));
    ensureWorking()->addComponent(component);
    updateComponentTree();
}

void HardwareConfigDialog::onRemoveComponentClicked()
{
    QTreeWidgetItem* item = m_componentTree->currentItem();
    if (!item || !m_working) return;
    // Reset before the removal because updateComponentTree reads the id through this pointer,
    // which must not refer to a component that has just been removed. Nothing is selected
    // afterwards and the parameter list is emptied.
    m_currentComponent = nullptr;
    m_working->removeComponent(item->data(0, Qt::UserRole).toString());
    updateComponentTree();
}

// Edits the given parameter in place and returns true only when the user confirmed, which tells
// callers whether to add the parameter or refresh the list.
bool HardwareConfigDialog::runParameterDialog(HardwareParameter* parameter)
{
    HardwareParameterDialog dialog(this);
    dialog.setElfFiles(m_elfFiles);
    dialog.setGlobalVariableManager(m_variableManager);
    dialog.setParameter(parameter);
    return dialog.exec() == QDialog::Accepted;
}

void HardwareConfigDialog::onAddParameterClicked()
{
    if (!m_currentComponent) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("请先选择一个组件"));
        return;
    }
    auto parameter = std::make_unique<HardwareParameter>();
    parameter->setName(QStringLiteral("新参数"));
    parameter->setPhysicalName(QStringLiteral("Param.Name"));
    // Cancelling returns while the unique_ptr still holds the parameter, so it is freed and the
    // component never sees it. Only a confirmed parameter is released to the component.
    if (!runParameterDialog(parameter.get())) return;
    m_currentComponent->addParameter(parameter.release());
    // The component list is rebuilt too, because it shows the parameter count; restoring its
    // selection refills the parameter list.
    updateComponentTree();
}

void HardwareConfigDialog::onParameterItemDoubleClicked(QTreeWidgetItem* item, int)
{
    if (!item || !m_currentComponent) return;
    HardwareParameter* parameter = m_currentComponent->getParameter(item->data(0, Qt::UserRole).toString());
    // The parameter already belongs to the copy and the count does not change, so refreshing the
    // parameter list is enough.
    if (parameter && runParameterDialog(parameter)) updateParameterTree(m_currentComponent);
}

void HardwareConfigDialog::onRemoveParameterClicked()
{
    QTreeWidgetItem* item = m_parameterTree->currentItem();
    if (!item || !m_currentComponent) return;
    m_currentComponent->removeParameter(item->data(0, Qt::UserRole).toString());
    // m_currentComponent remains valid here, so the rebuild updates the count and selects the same
    // component again.
    updateComponentTree();
}
