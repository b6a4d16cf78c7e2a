// The window of the algorithm dialog: its layout, the three tables built from
// the loaded definition, the read-back of the user's choices, the modes and
// the two save actions.
#include "algorithms/AlgorithmApplyDialog.h"

#include "algorithms/AlgorithmCatalogue.h"
#include "algorithms/DialogPrompter.h"
#include "analysis/AlgorithmBroker.h"
#include "foundation/DoneTexts.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 700;
constexpr int kButtonHeight = 26;
constexpr int kOutputListMinimumHeight = 60;
// A built-in parameter's ±1e18 is shown within what a spin box edits well.
constexpr double kEditorLimit = 1e10;
// Only limits beyond this are replaced by kEditorLimit: a maximum of 1e18 becomes 1e10, while one
// of 1e12 is used as it stands.
constexpr double kUnboundedBeyond = 1e15;
// Also the precision of what is read back: 0.00003333 is held as 0.000033.
constexpr int kDecimals = 6;
const char* const kButtonStyle = "QPushButton { padding: 2px 10px; min-width: 50px; }";
const char* const kStatusStyle = "color: green; font-size: 11px;";
const char* const kProblemStyle = "color: #c00000; font-size: 11px;";

// Only the editable flag is removed, so the cell can still be selected with its row. The table
// owns the item once it is placed.
QTableWidgetItem* fixedCell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// Gives a cell's editor (a value box, a channel chooser) the whole cell: the
// style sheet's item rule would hold it to a text line's height and cut it.
class WholeCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // option.rect is the full cell, and the base class, which would fit the editor to the item's
    // content area, is deliberately not called.
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        editor->setGeometry(option.rect);
    }
};

// The table is created without a parent; the layout it is added to gives it one.
QTableWidget* makeTable(const QStringList& headers, int minimumHeight)
{
    auto* table = new QTableWidget(0, headers.size());
    // setItemDelegate does not take ownership, so the delegate is made a child of the table and is
    // deleted with it.
    table->setItemDelegate(new WholeCellDelegate(table));
    table->setHorizontalHeaderLabels(headers);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setAlternatingRowColors(true);
    table->setMinimumHeight(minimumHeight);
    return table;
}

// Makes each row as high as the editor in its cell (a value box, a channel
// chooser) asks under the style sheet.
void fitRowsToEditors(QTableWidget* table)
{
    // Visits each cell, because any column may hold an editor; cells with plain items give a null
    // widget and are skipped.
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < table->columnCount(); ++column) {
            QWidget* editor = table->cellWidget(row, column);
            if (!editor) continue;
            // The size hint follows the style sheet only after the widget is polished, which
            // otherwise happens when it is first shown.
            editor->ensurePolished();
            // The grid line is drawn inside the row's height and would take a pixel from the
            // editor.
            const int grid = table->showGrid() ? 1 : 0;
            // A row only grows: a hint of 30 with the grid line makes a 24 pixel row 31 high, and
            // a row of 40 stays at 40.
            table->setRowHeight(row, qMax(table->rowHeight(row), editor->sizeHint().height() + grid));
        }
    }
}

// "Rs" with "Ohm" gives "Rs (Ohm)", and an empty unit adds no brackets. Both texts are filled in
// by one arg() call, so a %1 or %2 inside the label is not replaced.
QString withUnit(const QString& label, const QString& unit)
{
    return unit.isEmpty() ? label : QStringLiteral("%1 (%2)").arg(label, unit);
}

} // namespace

// The widgets must exist before the tree is filled. The tree's signal is already connected by
// then, and populateAlgorithmTree blocks it.
AlgorithmApplyDialog::AlgorithmApplyDialog(QWidget* parent) : QDialog(parent)
{
    setupUI();
    populateAlgorithmTree();
}

// Widgets are created without parents and get them from the layouts and splitters they are added
// to, so the dialog deletes them all.
void AlgorithmApplyDialog::setupUI()
{
    setWindowTitle(tr("算法应用"));
    resize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);

    auto* splitter = new QSplitter(Qt::Horizontal);
    auto* treeGroup = new QGroupBox(tr("算法类别"));
    auto* treeLayout = new QVBoxLayout(treeGroup);
    m_tree = new QTreeWidget;
    m_tree->setColumnCount(1);
    m_tree->setHeaderLabels({tr("算法")});
    m_tree->setIndentation(20);
    treeLayout->addWidget(m_tree);
    m_description = new QLabel;
    m_description->setWordWrap(true);
    m_description->setStyleSheet(QStringLiteral("color: gray; font-size: 11px;"));
    treeLayout->addWidget(m_description);
    splitter->addWidget(treeGroup);

    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(tr("配置名称:")));
    m_nameEdit = new QLineEdit;
    m_nameEdit->setPlaceholderText(tr("如: 磁链观测-稳态分析"));
    nameRow->addWidget(m_nameEdit);
    rightLayout->addLayout(nameRow);
    auto* sections = new QSplitter(Qt::Vertical);
    sections->addWidget(setupParameterSection());
    sections->addWidget(setupInputMappingSection());
    sections->addWidget(setupOutputSection());
    // When the window grows, the extra height goes to parameters and inputs at about 3 to 2; the
    // output section keeps its size.
    sections->setStretchFactor(0, 3);
    sections->setStretchFactor(1, 2);
    sections->setStretchFactor(2, 0);
    // Starting heights, shared out in proportion when the splitter's real height differs from
    // their sum.
    sections->setSizes({180, 150, 240});
    rightLayout->addWidget(sections, 1);
    splitter->addWidget(right);
    splitter->setSizes({250, 750});
    layout->addWidget(splitter, 1);

    // Shared by all save results: save() sets both the text and the style each time, green or red.
    m_status = new QLabel;
    m_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_status->setStyleSheet(QString::fromLatin1(kStatusStyle));
    layout->addWidget(m_status);
    layout->addLayout(setupButtons());

    // Connected after all sections are built, because the slots reach into the tables and buttons.
    connect(m_tree, &QTreeWidget::currentItemChanged, this, &AlgorithmApplyDialog::onAlgorithmSelected);
    connect(m_nameEdit, &QLineEdit::textChanged, this, &AlgorithmApplyDialog::onConfigNameEdited);
}

QWidget* AlgorithmApplyDialog::setupParameterSection()
{
    auto* group = new QGroupBox(tr("算法参数"));
    auto* layout = new QVBoxLayout(group);
    m_parameterTable = makeTable({tr("参数"), tr("值"), tr("单位")}, 160);
    // These triggers concern plain cells only. Names and units come from fixedCell and stay
    // read-only, while the value column holds a spin box that can be typed into directly.
    m_parameterTable->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    layout->addWidget(m_parameterTable);
    return group;
}

QWidget* AlgorithmApplyDialog::setupInputMappingSection()
{
    auto* group = new QGroupBox(tr("输入变量映射"));
    auto* layout = new QVBoxLayout(group);
    m_inputTable = makeTable({tr("算法输入"), tr("数据变量")}, 130);
    layout->addWidget(m_inputTable);
    return group;
}

// The prefix field stays above the scroll area, so it remains visible however many outputs are
// listed.
QWidget* AlgorithmApplyDialog::setupOutputSection()
{
    auto* group = new QGroupBox(tr("输出设置"));
    auto* layout = new QVBoxLayout(group);
    auto* prefixRow = new QHBoxLayout;
    prefixRow->addWidget(new QLabel(tr("输出变量前缀:")));
    m_prefixEdit = new QLineEdit;
    m_prefixEdit->setPlaceholderText(tr("如: flux_obs_"));
    prefixRow->addWidget(m_prefixEdit);
    layout->addLayout(prefixRow);
    layout->addWidget(new QLabel(tr("将生成以下派生变量:")));
    m_outputContainer = new QWidget;
    m_outputLayout = new QVBoxLayout(m_outputContainer);
    m_outputLayout->setContentsMargins(0, 0, 0, 0);
    // Keeps the check boxes at the top. It must stay the last item of the layout, since
    // updateOutputList inserts in front of it.
    m_outputLayout->addStretch();
    // An algorithm with many outputs scrolls its list rather than making the
    // dialog taller than a small screen.
    auto* outputs = new QScrollArea;
    outputs->setWidget(m_outputContainer);
    // Lets the container follow the area's width and grow with the check boxes that are added
    // later.
    outputs->setWidgetResizable(true);
    outputs->setFrameShape(QFrame::NoFrame);
    outputs->setMinimumHeight(kOutputListMinimumHeight);
    layout->addWidget(outputs, 1);
    return group;
}

// Returns the row without a parent; setupUI adds it to the dialog's layout, which takes it over.
QLayout* AlgorithmApplyDialog::setupButtons()
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    // The row is captured by value as a pointer, and each call appends, so the order of the calls
    // below is the order on screen.
    auto button = [row](const QString& text) {
        auto* b = new QPushButton(text);
        b->setFixedHeight(kButtonHeight);
        b->setStyleSheet(QString::fromLatin1(kButtonStyle));
        row->addWidget(b);
        return b;
    };
    m_applyButton = button(tr("应用并保存"));
    m_saveButton = button(tr("保存配置"));
    m_closeButton = button(tr("关闭"));
    m_helpButton = button(tr("帮助"));
    // Enter saves without applying, unless another push button has the focus.
    m_saveButton->setDefault(true);
    // There is no help to show yet: a button that does nothing must not look as if it did.
    m_helpButton->setEnabled(false);
    connect(m_applyButton, &QPushButton::clicked, this, &AlgorithmApplyDialog::onApplyAlgorithm);
    connect(m_saveButton, &QPushButton::clicked, this, &AlgorithmApplyDialog::onOk);
    connect(m_closeButton, &QPushButton::clicked, this, &AlgorithmApplyDialog::onClose);
    return row;
}

// ---- modes ----------------------------------------------------------------------------------

void AlgorithmApplyDialog::setNewConfigMode()
{
    // Id, binding and bound name are reset before the name field is cleared, because clearing it
    // can run onConfigNameEdited, which then finds nothing bound and returns. The loaded algorithm
    // and its values stay.
    m_configId.clear();
    m_binding = Binding::NewConfig;
    m_boundName.clear();
    m_nameEdit->clear();
    setNewCaptions();
}

// Changes texts only; which configuration a save goes to is decided by boundConfigId.
// onConfigNameEdited keeps the two in step.
void AlgorithmApplyDialog::setNewCaptions()
{
    m_applyButton->setText(tr("应用并保存"));
    m_saveButton->setText(tr("保存配置"));
    setWindowTitle(tr("算法应用 - 新建配置"));
}

void AlgorithmApplyDialog::setEditCaptions(const QString& configName)
{
    m_applyButton->setText(tr("应用并更新"));
    m_saveButton->setText(tr("更新配置"));
    setWindowTitle(tr("算法应用 - 编辑配置: %1").arg(configName));
}

// Binds the dialog to an existing configuration for good: while Editing, a changed name renames
// that configuration and does not start another, since boundConfigId then ignores the name.
void AlgorithmApplyDialog::setEditConfigMode(const QString& configId, const DataAnalysisConfig& config)
{
    m_configId = configId;
    // Set before the name field, whose change signal runs onConfigNameEdited; in this state that
    // slot leaves the captions alone.
    m_binding = Binding::Editing;
    m_boundName = config.name;
    m_nameEdit->setText(config.name);
    setEditCaptions(config.name);
    // The configuration goes through its JSON form, so applyConfigValues is the one place that
    // fills the editors, here as well as from the cache.
    importConfig(config.toJson());
}

// Gives the dialog the id its contents are now stored under. The name is remembered with it,
// because for a configuration saved here the id holds only as long as the name is unchanged.
void AlgorithmApplyDialog::setConfigId(const QString& configId, const QString& configName)
{
    m_configId = configId;
    // A dialog opened for editing stays Editing; otherwise a later change of name would make it
    // save a new configuration.
    if (m_binding != Binding::Editing) m_binding = Binding::SavedHere;
    m_boundName = configName;
    setEditCaptions(configName);
}

void AlgorithmApplyDialog::onConfigNameEdited()
{
    // Only in this state does the name decide between updating and creating, so the captions need
    // to follow the typing only here.
    if (m_binding != Binding::SavedHere) return;
    // Spaces around the name do not count, just as in boundConfigId. Typing the old name again
    // brings the update captions back.
    if (m_nameEdit->text().trimmed() == m_boundName)
        setEditCaptions(m_boundName);
    else
        setNewCaptions();
}

// The id the next save goes to, empty for a new configuration. After saving "A" here, the names
// "A" and "A " give its id while "B" gives none, so "B" is saved beside "A". When Editing, the id
// is returned whatever the name is.
QString AlgorithmApplyDialog::boundConfigId() const
{
    if (m_binding == Binding::SavedHere && m_nameEdit->text().trimmed() != m_boundName) return QString();
    return m_configId;
}

// Each chooser holds its own copy of the channel names, so a new list means building the choosers
// again.
void AlgorithmApplyDialog::setAvailableVariables(const QStringList& channels)
{
    m_availableChannels = channels;
    updateInputMappingTable();
}

// ---- tables -----------------------------------------------------------------------------------

void AlgorithmApplyDialog::updateParameterTable()
{
    // Removing the rows also deletes the old spin boxes. The new rows follow the order of
    // m_parameters, which getParameters relies on when it pairs row and parameter by number.
    m_parameterTable->setRowCount(0);
    for (const AlgorithmParameter& parameter : m_parameters) {
        const int row = m_parameterTable->rowCount();
        m_parameterTable->insertRow(row);
        QTableWidgetItem* label = fixedCell(parameter.label);
        // The label may be translated or come from a plug-in, so the parameter's own name is
        // stored beside it; restoring values and setting the sample rate look rows up by that
        // name.
        label->setData(Qt::UserRole, parameter.name);
        m_parameterTable->setItem(row, 0, label);
        auto* editor = new QDoubleSpinBox;
        editor->setRange(parameter.minimum < -kUnboundedBeyond ? -kEditorLimit : parameter.minimum,
                         parameter.maximum > kUnboundedBeyond ? kEditorLimit : parameter.maximum);
        // Range and decimals come before the value: a new spin box has two decimals and ends at
        // 99.99, so 0.0015 would be rounded to 0 and 10000 cut to 99.99.
        editor->setDecimals(kDecimals);
        editor->setValue(parameter.value);
        m_parameterTable->setCellWidget(row, 1, editor);
        m_parameterTable->setItem(row, 2, fixedCell(parameter.unit));
    }
    m_parameterTable->resizeColumnsToContents();
    // Done after all rows exist, since each row's height comes from the editor placed in it.
    fitRowsToEditors(m_parameterTable);
}

// Rebuilds the choosers from m_inputs and the channel list. Row numbers equal positions in
// m_inputs, and both getInputMappings and applyConfigValues depend on that.
void AlgorithmApplyDialog::updateInputMappingTable()
{
    m_inputTable->setRowCount(0);
    for (const AlgorithmInput& input : m_inputs) {
        const int row = m_inputTable->rowCount();
        m_inputTable->insertRow(row);
        QString text = withUnit(input.label, input.unit);
        if (!input.required) text += tr(" [可选]");
        QTableWidgetItem* label = fixedCell(text);
        label->setData(Qt::UserRole, input.name);
        m_inputTable->setItem(row, 0, label);

        auto* chooser = new QComboBox;
        // The placeholder carries no channel and is always entry 0, so the channel at position n
        // of the list is entry n + 1.
        chooser->addItem(tr(PLACEHOLDER));
        for (const QString& channel : m_availableChannels) chooser->addItem(channel, channel);
        if (!input.mappedChannel.isEmpty()) {
            // A channel at position 2 is chosen as entry 3. One that the data lack gets an entry
            // of its own at the end, so the mapping is not lost.
            const int found = m_availableChannels.indexOf(input.mappedChannel);
            if (found >= 0)
                chooser->setCurrentIndex(found + 1);
            else
                chooser->setCurrentIndex(addUnavailableEntry(chooser, input.mappedChannel));
        }
        m_inputTable->setCellWidget(row, 1, chooser);
        // Connected only after the starting choice is made, so building the table does not
        // overwrite the sample rate. The captured row number stays right because rows are never
        // moved, only rebuilt together with their choosers.
        connect(chooser, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                [this, row] { onInputChannelChosen(row); });
    }
    m_inputTable->resizeColumnsToContents();
    fitRowsToEditors(m_inputTable);
}

// Appends an entry for a channel the data do not have and returns its index. The shown text has a
// note added, but the plain name is stored as data, so read-back and saving get the name without
// the note.
int AlgorithmApplyDialog::addUnavailableEntry(QComboBox* chooser, const QString& channel)
{
    chooser->addItem(tr("%1 (当前数据中不可用)").arg(channel), channel);
    const int index = chooser->count() - 1;
    // getInputMappings searches for this mark to tell that the row once offered a kept mapping.
    chooser->setItemData(index, true, UNAVAILABLE_ROLE);
    chooser->setItemData(index, QColor(Qt::darkRed), Qt::ForegroundRole);
    chooser->setItemData(index, tr("该映射保存在配置中，但当前加载的数据没有此通道"), Qt::ToolTipRole);
    return index;
}

void AlgorithmApplyDialog::updateOutputList()
{
    // Deleting a check box also takes it out of the layout, leaving just the closing stretch. The
    // list is cleared right after, as its pointers are no longer valid.
    qDeleteAll(m_outputChecks);
    m_outputChecks.clear();
    for (const AlgorithmOutput& output : m_outputs) {
        auto* box = new QCheckBox(withUnit(output.label, output.unit));
        box->setChecked(output.enabled);
        box->setProperty("outputName", output.name);
        m_outputLayout->insertWidget(m_outputLayout->count() - 1, box); // above the closing stretch
        m_outputChecks.append(box);
    }
}

// An algorithm works at the rate its input was sampled at: the channel's
// own, from its time stamps, not a default the data do not have. The user
// may change it afterwards.
void AlgorithmApplyDialog::onInputChannelChosen(int row)
{
    // Set while applyConfigValues puts stored values back; the stored rate must survive the
    // chooser's change signal.
    if (m_restoringValues) return;
    auto* chooser = qobject_cast<QComboBox*>(m_inputTable->cellWidget(row, 1));
    if (!chooser) return;
    const QVector<double> times = m_dataTimes.value(chooser->currentData(CHANNEL_ROLE).toString());
    // A rate needs two stamps and a positive span. Written with a negation, the test also turns
    // away a span that is not a number. The parameters then keep their values.
    if (times.size() < 2 || !(times.last() > times.first())) return;
    // n stamps enclose n - 1 intervals, and the factor 1000 turns a span in milliseconds into Hz:
    // 1001 stamps from 0 to 100 give 1000 * 1000 / 100 = 10000 Hz.
    const double rateHz = (times.size() - 1) * 1000.0 / (times.last() - times.first());
    for (int i = 0; i < m_parameterTable->rowCount(); ++i) {
        const QTableWidgetItem* cell = m_parameterTable->item(i, 0);
        auto* editor = qobject_cast<QDoubleSpinBox*>(m_parameterTable->cellWidget(i, 1));
        if (!cell || !editor) continue;
        const QString name = cell->data(Qt::UserRole).toString();
        // An algorithm may name its rate or its sample time, so both are looked for: 10000 Hz is
        // written as 10000 or as 0.0001 s. Each newly chosen input sets it again, so the last
        // choice counts.
        if (name == QLatin1String(AlgorithmCatalogue::SAMPLE_RATE_PARAMETER)) editor->setValue(rateHz);
        else if (name == QLatin1String(AlgorithmCatalogue::SAMPLE_TIME_PARAMETER)) editor->setValue(1.0 / rateHz);
    }
}

// ---- read-back --------------------------------------------------------------------------------

QString AlgorithmApplyDialog::outputPrefix() const { return m_prefixEdit->text(); }

// The editors hold the current values, while m_parameters keeps those from loading. The result is
// a copy with the editors' values put in, and the list itself is not changed.
QList<AlgorithmParameter> AlgorithmApplyDialog::getParameters() const
{
    QList<AlgorithmParameter> parameters = m_parameters;
    for (int row = 0; row < m_parameterTable->rowCount() && row < parameters.size(); ++row)
        if (auto* editor = qobject_cast<QDoubleSpinBox*>(m_parameterTable->cellWidget(row, 1)))
            parameters[row].value = editor->value();
    return parameters;
}

QList<AlgorithmInput> AlgorithmApplyDialog::getInputMappings() const
{
    QList<AlgorithmInput> inputs = m_inputs;
    for (int row = 0; row < m_inputTable->rowCount() && row < inputs.size(); ++row) {
        auto* chooser = qobject_cast<QComboBox*>(m_inputTable->cellWidget(row, 1));
        if (!chooser) continue;
        if (chooser->currentIndex() >= 1) {
            // Covers channels of the loaded data and kept ones alike. The stored name is read and
            // not the entry's text, which may carry the note about availability.
            inputs[row].mappedChannel = chooser->currentData(CHANNEL_ROLE).toString();
        } else if (chooser->findData(true, UNAVAILABLE_ROLE) >= 0) {
            // The user moved a kept mapping back to the placeholder: that is an unmapping.
            inputs[row].mappedChannel.clear();
        }
    }
    return inputs;
}

// Pairs check boxes and outputs by position, as updateOutputList created them, and returns a copy.
QList<AlgorithmOutput> AlgorithmApplyDialog::getOutputs() const
{
    QList<AlgorithmOutput> outputs = m_outputs;
    for (int i = 0; i < m_outputChecks.size() && i < outputs.size(); ++i)
        outputs[i].enabled = m_outputChecks[i]->isChecked();
    return outputs;
}

// ---- selection and saving -------------------------------------------------------------------

void AlgorithmApplyDialog::onAlgorithmSelected(QTreeWidgetItem* current, QTreeWidgetItem*)
{
    // The signal also comes with no item when the selection is taken away; the loaded algorithm
    // then stays.
    if (!current) return;
    const QString id = current->data(0, Qt::UserRole).toString();
    // A category was clicked; it has no id and loads nothing.
    if (id.isEmpty()) return;
    // The edits must be exported before loading, which clears them. Going from A to B and back to
    // A thus shows A as the user left it. Choosing the loaded algorithm again stores nothing.
    if (!m_selectedAlgorithm.isEmpty() && m_selectedAlgorithm != id) m_cache.insert(m_selectedAlgorithm, exportConfig());
    loadAlgorithmConfig(id);
    const auto cached = m_cache.constFind(id);
    // Applied on top of the fresh definition, so anything the stored object does not name keeps
    // its default.
    if (cached != m_cache.constEnd()) applyConfigValues(cached.value());
}

void AlgorithmApplyDialog::onApplyAlgorithm() { save(SaveAction::SaveAndApply); }

// Saves and leaves the dialog open; save() never closes it.
void AlgorithmApplyDialog::onOk() { save(SaveAction::SaveOnly); }

// Closes with the accepted result, whether or not anything was saved.
void AlgorithmApplyDialog::onClose() { accept(); }

// Runs in three stages: checks that refuse and return at the first problem, then the request to
// the owner by signal, then the status line built from what the owner reported. Nothing is emitted
// after a refusal.
void AlgorithmApplyDialog::save(SaveAction action)
{
    // A refusal is told in a box and stays in the status line: what an
    // earlier save said ("✓ 已保存配置") no longer describes the dialog.
    const auto refuse = [this](const QString& reason) {
        DialogPrompter::warning(this, tr("错误"), reason);
        m_status->setStyleSheet(QString::fromLatin1(kProblemStyle));
        m_status->setText(tr("✗ 未保存: %1").arg(reason));
    };
    if (m_selectedAlgorithm.isEmpty()) return refuse(tr("请先选择一个算法"));
    // A name of spaces only counts as empty, matching the trimmed name that is stored. The focus
    // goes to the field so the user can type at once.
    if (m_nameEdit->text().trimmed().isEmpty()) {
        refuse(tr("请输入配置名称"));
        m_nameEdit->setFocus();
        return;
    }
    // A configuration that makes no derived variable computes nothing: it is not saved.
    const QString noOutput = whyNothingIsComputed();
    if (!noOutput.isEmpty()) return refuse(noOutput);
    const QString refusedOutput = whyAnOutputIsRefused();
    if (!refusedOutput.isEmpty()) return refuse(refusedOutput);
    const QString refusedParameters = whyTheParametersAreRefused();
    if (!refusedParameters.isEmpty()) return refuse(refusedParameters);
    // A missing required input stops only saving with applying. A plain save goes through, and the
    // status line lists the labels.
    QStringList unmapped;
    for (const AlgorithmInput& input : getInputMappings())
        if (input.required && input.mappedChannel.isEmpty()) unmapped << input.label;
    if (action == SaveAction::SaveAndApply && !unmapped.isEmpty())
        return refuse(tr("请映射必需输入变量: %1").arg(unmapped.first()));
    // Built before the signal, because the owner may call setConfigId while handling it and so
    // change the binding this configuration was made for.
    const DataAnalysisConfig config = toDataAnalysisConfig();
    const bool applyNow = action == SaveAction::SaveAndApply;
    // Starts from success, so that a failure of an earlier save is not reported again. The owner's
    // answer is read straight after the emit, so it has to be given while the signal is being
    // handled; a queued connection would answer too late.
    setSaveOutcome(true);
    emit configSaveRequested(config, applyNow);
    // Saved and applied are said only of what was done.
    const bool applyFailed = applyNow && !m_applyProblem.isEmpty();
    // The cases are ordered by what went wrong first: a failed save hides any apply problem, since
    // claiming "saved but not applied" would then be untrue.
    QString status;
    if (m_saveFailed)
        status = done::say(done::Claim::AlgorithmConfigSaved, done::Heard::Refused, {config.name});
    else if (applyFailed)
        status = done::say(done::Claim::AlgorithmConfigSavedNotApplied, done::Heard::Confirmed,
                           {config.name, m_applyProblem});
    else if (applyNow)
        status = tr("✓ 已应用并保存: %1").arg(config.name);
    else
        status = done::say(done::Claim::AlgorithmConfigSaved, done::Heard::Confirmed, {config.name});
    // Kept for later data, but it computes nothing until its inputs are mapped.
    if (!m_saveFailed && !unmapped.isEmpty())
        status += tr("（未映射必需输入: %1，应用前请先映射）").arg(unmapped.join(tr("、")));
    // Red for either failure. A save with inputs still unmapped stays green, as the configuration
    // was stored.
    const bool problem = m_saveFailed || applyFailed;
    m_status->setStyleSheet(QString::fromLatin1(problem ? kProblemStyle : kStatusStyle));
    m_status->setText(status);
}

// A low-pass filter whose cutoff is not below half its sample rate gives
// no output at all: refused with the reason before anything is saved.
QString AlgorithmApplyDialog::whyTheParametersAreRefused() const
{
    // Other algorithms have no such limit here and pass at once.
    if (m_selectedAlgorithm != QLatin1String("low_pass_filter")) return QString();
    double cutoff = 0, rate = 0;
    // Reads the editors through getParameters, so the check sees the values about to be saved. A
    // parameter the definition lacks counts as 0.
    for (const AlgorithmParameter& parameter : getParameters()) {
        if (parameter.name == QLatin1String("cutoff_freq")) cutoff = parameter.value;
        else if (parameter.name == QLatin1String(AlgorithmCatalogue::SAMPLE_RATE_PARAMETER)) rate = parameter.value;
    }
    // The broker returns the reason as text, empty when the pair is usable.
    const QString problem = AlgorithmBroker::lowPassProblem(cutoff, rate);
    return problem.isEmpty() ? QString() : tr("%1，配置未保存。").arg(problem);
}

// Returns the reason for refusing, or an empty string when at least one output is ticked. The two
// reasons differ: an algorithm without any outputs cannot be helped by the user, while unticked
// boxes can.
QString AlgorithmApplyDialog::whyNothingIsComputed() const
{
    if (m_outputs.isEmpty()) {
        const QString name = AlgorithmCatalogue::itemText(m_selectedAlgorithm);
        // Falls back to the id when the catalogue has no text for the algorithm.
        return tr("“%1”暂无计算实现，不会生成任何派生变量，配置未保存。")
            .arg(name.isEmpty() ? m_selectedAlgorithm : name);
    }
    for (const AlgorithmOutput& output : getOutputs())
        if (output.enabled) return QString();
    return tr("没有勾选任何输出变量，配置不会生成派生变量，未保存。请至少勾选一个输出。");
}

// A derived variable named like a measured channel, a formula or another
// configuration's output would replace those samples on the view and in
// saved files. The configuration this save updates may take its own names.
QString AlgorithmApplyDialog::whyAnOutputIsRefused() const
{
    // The names are asked for at each save, so they are current. The bound id tells the owner
    // whose own names to leave out; it is empty after a rename, so the earlier configuration's
    // names then count as taken. Without a callback no name is taken.
    const QStringList taken = m_takenNames ? m_takenNames(boundConfigId()) : QStringList();
    for (const AlgorithmOutput& output : getOutputs()) {
        const QString name = outputPrefix() + output.name;
        // Compares the full name: prefix "flux_obs_" and output "x" are checked as "flux_obs_x".
        // Unticked outputs create nothing and may clash. The first clash found is the one
        // reported.
        if (output.enabled && taken.contains(name))
            return tr("输出变量 %1 与已显示或测量的通道同名，请修改输出变量前缀").arg(name);
    }
    return QString();
}
