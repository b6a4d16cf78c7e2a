/*
 * Edits one hardware parameter, which holds either a typed value or the path of a variable in an
 * ELF file. setParameter copies the parameter into the widgets, and OK checks the input and copies
 * it back, so cancelling leaves the parameter untouched. The type box swaps the fixed and dynamic
 * panels; in the dynamic one, m_currentElfFile names the file that performSearch lists and
 * m_selectedVariablePath holds the variable chosen. Call setElfFiles before setParameter, because
 * loading looks for the parameter's ELF file among the rows already in the box.
 */
#include "hardwaredialogs/HardwareParameterDialog.h"
#include "project/ProjectManager.h"

#include "hardware/HardwareParameter.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Stored as item data in the type box and cast to and from HardwareParameterType, so the numbers
// must stay equal to that enum's.
enum ParameterTypeItem { FixedItem = 0, DynamicItem = 1 };

const QString kButtonStyle = QStringLiteral("QPushButton { padding: 2px 10px; min-width: 50px; }");

QPushButton* makeButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFixedHeight(26);
    button->setStyleSheet(kButtonStyle);
    return button;
}

} // namespace

HardwareParameterDialog::HardwareParameterDialog(QWidget* parent)
    : QDialog(parent), m_chooseOpenFile([](QWidget* owner, const QString& caption, const QString& filter) {
          // Cancelling the file dialog yields an empty string, which onBrowseClicked takes as "no
          // change".
          return QFileDialog::getOpenFileName(owner, caption, ProjectManager::instance()->fileDialogFolder(), filter);
      })
{
    // Tree rows carry a GlobalVariableInfo inside a QVariant; registering the name also lets Qt
    // handle the type where it is looked up by name, as for queued signal arguments.
    qRegisterMetaType<GlobalVariableInfo>("GlobalVariableInfo");
    m_searchTimer = new QTimer(this);
    // Single shot, and restarted by each edit of the search text, so a search runs once after
    // typing pauses instead of once per character.
    m_searchTimer->setSingleShot(true);
    setupUI();
    setWindowTitle(QStringLiteral("参数编辑"));
    setMinimumSize(900, 700);
    connect(m_searchTimer, &QTimer::timeout, this, &HardwareParameterDialog::onSearchTimeout);
}

HardwareParameterDialog::~HardwareParameterDialog() = default;

// The signals are connected at the very end. Adding the first item to a combo box already changes
// its current index, and connected earlier that would run the slots before the widgets they use
// exist.
void HardwareParameterDialog::setupUI()
{
    auto* layout = new QVBoxLayout(this);

    auto* grid = new QGridLayout;
    m_nameEdit = new QLineEdit(this);
    m_nameEdit->setObjectName(QStringLiteral("nameEdit"));
    m_physicalNameEdit = new QLineEdit(this);
    m_physicalNameEdit->setObjectName(QStringLiteral("physicalNameEdit"));
    m_typeCombo = new QComboBox(this);
    m_typeCombo->setObjectName(QStringLiteral("typeCombo"));
    // The fixed entry must stay first: onParameterTypeChanged decides by index 0, while
    // isDynamicChosen and saving read the item data.
    m_typeCombo->addItem(QStringLiteral("固定参数"), FixedItem);
    m_typeCombo->addItem(QStringLiteral("动态参数"), DynamicItem);
    m_dataTypeCombo = new QComboBox(this);
    m_dataTypeCombo->setObjectName(QStringLiteral("dataTypeCombo"));
    m_dataTypeCombo->addItems({"int", "float", "double", "string", "bool"});
    m_unitEdit = new QLineEdit(this);
    m_unitEdit->setObjectName(QStringLiteral("unitEdit"));
    const QList<QPair<QString, QWidget*>> rows{{QStringLiteral("参数名称:"), m_nameEdit},
                                               {QStringLiteral("物理名称:"), m_physicalNameEdit},
                                               {QStringLiteral("参数类型:"), m_typeCombo},
                                               {QStringLiteral("数据类型:"), m_dataTypeCombo},
                                               {QStringLiteral("单位:"), m_unitEdit}};
    for (int i = 0; i < rows.size(); ++i) {
        grid->addWidget(new QLabel(rows[i].first, this), i, 0);
        grid->addWidget(rows[i].second, i, 1);
    }
    layout->addLayout(grid);

    m_fixedPanel = new QWidget(this);
    auto* fixedRow = new QHBoxLayout(m_fixedPanel);
    fixedRow->setContentsMargins(0, 0, 0, 0);
    m_valueEdit = new QLineEdit(m_fixedPanel);
    m_valueEdit->setObjectName(QStringLiteral("valueEdit"));
    fixedRow->addWidget(new QLabel(QStringLiteral("值:"), m_fixedPanel));
    fixedRow->addWidget(m_valueEdit);
    fixedRow->addStretch();
    layout->addWidget(m_fixedPanel);

    m_dynamicPanel = new QWidget(this);
    auto* dynamicColumn = new QVBoxLayout(m_dynamicPanel);
    dynamicColumn->setContentsMargins(0, 0, 0, 0);
    auto* elfRow = new QHBoxLayout;
    m_elfCombo = new QComboBox(m_dynamicPanel);
    m_elfCombo->setObjectName(QStringLiteral("elfCombo"));
    m_browseButton = makeButton(QStringLiteral("浏览..."), m_dynamicPanel);
    // As narrow as the button's own text allows: a cap below it cut "浏览...".
    m_browseButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    elfRow->addWidget(new QLabel(QStringLiteral("ELF文件:"), m_dynamicPanel));
    elfRow->addWidget(m_elfCombo, 1);
    elfRow->addWidget(m_browseButton);
    dynamicColumn->addLayout(elfRow);
    auto* searchRow = new QHBoxLayout;
    m_searchEdit = new QLineEdit(m_dynamicPanel);
    m_searchEdit->setObjectName(QStringLiteral("searchEdit"));
    m_searchEdit->setPlaceholderText(QStringLiteral("输入关键字实时搜索"));
    m_clearButton = makeButton(QStringLiteral("清除"), m_dynamicPanel);
    m_clearButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The search field starts empty; onSearchTextChanged enables the button as soon as there is
    // text to clear.
    m_clearButton->setEnabled(false);
    searchRow->addWidget(new QLabel(QStringLiteral("变量搜索:"), m_dynamicPanel));
    searchRow->addWidget(m_searchEdit, 1);
    searchRow->addWidget(m_clearButton);
    dynamicColumn->addLayout(searchRow);
    m_variableTree = new QTreeWidget(m_dynamicPanel);
    m_variableTree->setObjectName(QStringLiteral("variableTree"));
    m_variableTree->setHeaderLabels({QStringLiteral("变量名"), QStringLiteral("类型"), QStringLiteral("地址")});
    m_variableTree->setRootIsDecorated(true);
    m_variableTree->setAlternatingRowColors(true);
    m_variableTree->setSortingEnabled(true);
    m_variableTree->setSelectionMode(QAbstractItemView::SingleSelection);
    // Low enough that the form, the list, its status lines and the buttons
    // all fit the dialog's smallest height (which a 1366 x 768 screen holds);
    // the list takes every pixel beyond.
    m_variableTree->setMinimumHeight(150);
    m_variableTree->setColumnWidth(0, 300);
    m_variableTree->setColumnWidth(1, 150);
    m_variableTree->setColumnWidth(2, 120);
    m_variableTree->header()->setStretchLastSection(true);
    dynamicColumn->addWidget(m_variableTree, 1);
    m_statusLabel = new QLabel(QStringLiteral("准备搜索..."), m_dynamicPanel);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setStyleSheet(QStringLiteral("color: #666; font-size: 11px;"));
    m_statusLabel->setFixedHeight(20);
    dynamicColumn->addWidget(m_statusLabel);
    auto* selectedRow = new QHBoxLayout;
    m_selectedLabel = new QLabel(QStringLiteral("已选变量: 无"), m_dynamicPanel);
    m_selectedLabel->setObjectName(QStringLiteral("selectedLabel"));
    m_selectedLabel->setStyleSheet(QStringLiteral("font-weight: bold; color: #0066cc;"));
    selectedRow->addWidget(m_selectedLabel);
    selectedRow->addStretch();
    dynamicColumn->addLayout(selectedRow);
    m_detailsLabel = new QLabel(QStringLiteral("变量详情: -"), m_dynamicPanel);
    m_detailsLabel->setObjectName(QStringLiteral("detailsLabel"));
    m_detailsLabel->setWordWrap(true);
    m_detailsLabel->setStyleSheet(QStringLiteral("color: #666; font-size: 11px;"));
    dynamicColumn->addWidget(m_detailsLabel);
    // Matches the type box, which starts on the fixed entry. onParameterTypeChanged shows the
    // panel later.
    m_dynamicPanel->hide();
    // The variable list takes the height when shown; otherwise the form
    // stays together at the top.
    layout->addWidget(m_dynamicPanel, 1000);
    layout->addStretch(1);

    auto* lowerGrid = new QGridLayout;
    m_orderSpin = new QSpinBox(this);
    // The box clamps what is loaded into it, so an order of 1200 would appear as 999.
    m_orderSpin->setRange(0, 999);
    m_descriptionEdit = new QTextEdit(this);
    m_descriptionEdit->setMaximumHeight(60);
    lowerGrid->addWidget(new QLabel(QStringLiteral("排序:"), this), 0, 0);
    lowerGrid->addWidget(m_orderSpin, 0, 1);
    lowerGrid->addWidget(new QLabel(QStringLiteral("描述:"), this), 1, 0);
    lowerGrid->addWidget(m_descriptionEdit, 1, 1);
    layout->addLayout(lowerGrid);

    auto* buttons = new QHBoxLayout;
    m_okButton = makeButton(QStringLiteral("确定"), this);
    m_cancelButton = makeButton(QStringLiteral("取消"), this);
    buttons->addStretch();
    buttons->addWidget(m_okButton);
    buttons->addWidget(m_cancelButton);
    layout->addLayout(buttons);

    connect(m_okButton, &QPushButton::clicked, this, &HardwareParameterDialog::onOkClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &HardwareParameterDialog::onCancelClicked);
    connect(m_typeCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &HardwareParameterDialog::onParameterTypeChanged);
    connect(m_elfCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &HardwareParameterDialog::onElfFileChanged);
    connect(m_searchEdit, &QLineEdit::textChanged, this, &HardwareParameterDialog::onSearchTextChanged);
    connect(m_clearButton, &QPushButton::clicked, this, &HardwareParameterDialog::onClearSearch);
    connect(m_browseButton, &QPushButton::clicked, this, &HardwareParameterDialog::onBrowseClicked);
    // Clearing the tree reports a null current item, which onVariableSelected ignores; that is how
    // the chosen path survives a new search that rebuilds the rows.
    connect(m_variableTree, &QTreeWidget::currentItemChanged, this, &HardwareParameterDialog::onVariableSelected);
    connect(m_variableTree, &QTreeWidget::itemExpanded, this, &HardwareParameterDialog::onVariableItemExpanded);
}

// An empty box has index -1 and gives an empty path, which the callers treat as "no ELF file".
QString HardwareParameterDialog::elfPathAt(int index) const
{
    return index >= 0 ? m_elfCombo->itemData(index).toString() : QString();
}

bool HardwareParameterDialog::isDynamicChosen() const { return m_typeCombo->currentData().toInt() == DynamicItem; }

// Signals are blocked while the box is refilled; otherwise onElfFileChanged would run, forget the
// chosen variable and start a search. As a result m_currentElfFile does not follow along here, and
// setParameter reads it from the box for a dynamic parameter.
void HardwareParameterDialog::setElfFiles(const QStringList& paths)
{
    m_elfFiles = paths;
    const QSignalBlocker blocker(m_elfCombo);
    m_elfCombo->clear();
    // The row shows the bare file name and keeps the full path as data, which is what elfPathAt
    // returns.
    for (const QString& path : paths) m_elfCombo->addItem(QFileInfo(path).fileName(), path);
    if (m_elfCombo->count() > 0) m_elfCombo->setCurrentIndex(0);
}

// Keeps the pointer and not a copy, so the object has to live as long as the dialog may save into
// it. Null leaves the form as it is, and saving then makes a new parameter.
void HardwareParameterDialog::setParameter(HardwareParameter* parameter)
{
    m_parameter = parameter;
    loadParameterToUI();
    if (m_elfCombo->count() > 0 && m_elfCombo->currentIndex() < 0) m_elfCombo->setCurrentIndex(0);
    if (isDynamicChosen()) {
        // Read again because onParameterTypeChanged fills in the path just when it is empty, so
        // after a silent setElfFiles it could still name a file from the earlier list.
        m_currentElfFile = elfPathAt(m_elfCombo->currentIndex());
        if (!m_currentElfFile.isEmpty() && m_variableManager) performSearch();
    }
}

void HardwareParameterDialog::loadParameterToUI()
{
    if (!m_parameter) return;
    m_nameEdit->setText(m_parameter->name());
    m_physicalNameEdit->setText(m_parameter->physicalName());
    // findData gives -1 for a type the box does not offer, and the present choice then stays.
    const int typeIndex = m_typeCombo->findData(int(m_parameter->parameterType()));
    if (typeIndex >= 0) m_typeCombo->setCurrentIndex(typeIndex);
    // The match is exact and case sensitive, so "Int" does not select "int"; without a match the
    // box is left alone.
    const int dataTypeIndex = m_dataTypeCombo->findText(m_parameter->dataType(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (!m_parameter->dataType().isEmpty() && dataTypeIndex >= 0) m_dataTypeCombo->setCurrentIndex(dataTypeIndex);
    m_valueEdit->setText(m_parameter->value().toString());
    m_unitEdit->setText(m_parameter->unit());
    m_orderSpin->setValue(m_parameter->order());
    m_descriptionEdit->setText(m_parameter->description());
    if (!m_parameter->elfVariable().isEmpty()) {
        const QString elf = m_parameter->associatedElf();
        if (!elf.isEmpty()) {
            const QString fileName = QFileInfo(elf).fileName();
            for (int i = 0; i < m_elfCombo->count(); ++i) {
                if (elfPathAt(i) == elf || m_elfCombo->itemText(i) == fileName) {
                    m_elfCombo->setCurrentIndex(i);
                    break;
                }
            }
        }
        // Has to come after the ELF row is chosen: changing that row runs onElfFileChanged, which
        // empties the path and resets the label, and the saved variable would be lost.
        m_selectedVariablePath = m_parameter->elfVariable();
        m_selectedLabel->setText(QStringLiteral("已选变量: %1").arg(m_selectedVariablePath));
    }
    // Called directly since setCurrentIndex sends no signal when the index stays the same, for
    // example when a fixed parameter is loaded into a new dialog.
    onParameterTypeChanged(m_typeCombo->currentIndex());
}

// Shows one panel and hides the other. Switching to fixed keeps the chosen variable in memory, so
// switching back searches again and can reselect its row; what gets stored is decided in
// saveUIToParameter.
void HardwareParameterDialog::onParameterTypeChanged(int index)
{
    m_fixedPanel->setVisible(index == 0);
    m_dynamicPanel->setVisible(index != 0);
    if (index == 0) return;
    if (m_currentElfFile.isEmpty()) m_currentElfFile = elfPathAt(m_elfCombo->currentIndex());
    if (!m_currentElfFile.isEmpty() && m_variableManager) performSearch();
}

// A variable path belongs to one ELF file, so the choice is dropped with the file. It must be
// emptied before the search, because updateSearchResults would otherwise reselect a variable of
// the same name in the new file.
void HardwareParameterDialog::onElfFileChanged(int index)
{
    m_currentElfFile = elfPathAt(index);
    m_variableTree->clear();
    m_selectedVariablePath.clear();
    m_selectedLabel->setText(QStringLiteral("已选变量: 无"));
    m_detailsLabel->setText(QStringLiteral("变量详情: -"));
    if (!m_currentElfFile.isEmpty() && m_variableManager) performSearch();
}

// A path already in the box is selected instead of added twice. Either way it is the index change
// that runs onElfFileChanged, and choosing the row already current changes nothing.
void HardwareParameterDialog::onBrowseClicked()
{
    const QString chosen = m_chooseOpenFile(this, QStringLiteral("选择ELF文件"), QStringLiteral("ELF Files (*.elf *.out)"));
    if (chosen.isEmpty()) return;
    for (int i = 0; i < m_elfCombo->count(); ++i) {
        if (elfPathAt(i) == chosen) {
            m_elfCombo->setCurrentIndex(i);
            return;
        }
    }
    // The new file is added to the box alone; m_elfFiles still holds the list given to
    // setElfFiles.
    m_elfCombo->addItem(QFileInfo(chosen).fileName(), chosen);
    m_elfCombo->setCurrentIndex(m_elfCombo->count() - 1);
}

// The first failed check shows its message and keeps the dialog open with nothing written. Names
// made of spaces count as empty.
void HardwareParameterDialog::onOkClicked()
{
    if (m_nameEdit->text().trimmed().isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("请输入参数名称"));
        return;
    }
    if (m_physicalNameEdit->text().trimmed().isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("请输入物理名称"));
        return;
    }
    // Just the dynamic case has a further condition; a fixed value may be left empty.
    if (isDynamicChosen() && m_selectedVariablePath.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("请选择ELF变量"));
        return;
    }
    // Saving comes before accept, so the parameter is complete by the time exec returns to the
    // caller.
    saveUIToParameter();
    accept();
}

void HardwareParameterDialog::onCancelClicked() { reject(); }

// Creates the parameter if setParameter supplied none, so for a new one the object first exists
// after OK has passed its checks.
void HardwareParameterDialog::saveUIToParameter()
{
    if (!m_parameter) m_parameter = new HardwareParameter;
    m_parameter->setName(m_nameEdit->text().trimmed());
    m_parameter->setPhysicalName(m_physicalNameEdit->text().trimmed());
    m_parameter->setParameterType(HardwareParameterType(m_typeCombo->currentData().toInt()));
    m_parameter->setDataType(m_dataTypeCombo->currentText());
    // A parameter keeps either a value or a variable with its ELF file, and the other side is
    // cleared. Changing a fixed "5" to dynamic stores the variable path and an invalid QVariant,
    // so the "5" is gone from the parameter.
    if (isDynamicChosen()) {
        m_parameter->setElfVariable(m_selectedVariablePath);
        m_parameter->setAssociatedElf(elfPathAt(m_elfCombo->currentIndex()));
        m_parameter->setValue(QVariant());
    } else {
        // Stored as the text typed; the data type selected above is saved beside it but does not
        // convert the value here.
        m_parameter->setValue(QVariant(m_valueEdit->text()));
        m_parameter->setElfVariable(QString());
        m_parameter->setAssociatedElf(QString());
    }
    m_parameter->setUnit(m_unitEdit->text().trimmed());
    m_parameter->setOrder(m_orderSpin->value());
    m_parameter->setDescription(m_descriptionEdit->toPlainText().trimmed());
}
