/*
 * Edits one trigger condition: a variable, an operator, and either one threshold or a lower and an
 * upper bound. The constructor builds the widgets, connects them, fills the two combo boxes and
 * then loads the stored values; filling the boxes already fires the slots, so the widgets must
 * exist by then. A change of variable, operator or number ends in onValidateConfig, which rewrites
 * the preview and switches the OK button. The widgets hold the edited state, m_data keeps what
 * came in, and getTriggerConfigData joins the two for the caller.
 */
#include "configdialogs/TriggerConfigDialog.h"

#include "theme/ThemeManager.h"
#include "xcp/SuperVarManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// A colour of a note or of the validity line, as it reads in the current theme.
QString inkName(const QColor& ink) { return ThemeManager::instance()->readableInk(ink).name(); }

// Indices into m_thresholdStack, so the values must match the order in which setupUI adds the
// pages. With two pages swapped there, a range operator would bring up the wrong fields.
enum ThresholdPage { FixedPage = 0, RangePage = 1, ExpressionPage = 2 };

// Display text per operator value, and the prefix that reads it back.
struct OperatorText {
    TriggerOperator op;
    const char* text;
    const char* readBack; // prefix; null: the whole text must match
};
// The order here is the order in the combo box, and the first entry also stands in for an operator
// value the table doesn't hold. The prefixes stop at the bracket, so the word inside it can be
// changed without breaking the way back; the two range texts have to match in full.
const OperatorText kOperators[] = {
    {TriggerOperator::GreaterThan, "> (大于)", "> ("},
    {TriggerOperator::LessThan, "< (小于)", "< ("},
    {TriggerOperator::Equal, "= (等于)", "= ("},
    {TriggerOperator::NotEqual, "≠ (不等于)", "≠ ("},
    {TriggerOperator::GreaterEqual, "≥ (大于等于)", "≥ ("},
    {TriggerOperator::LessEqual, "≤ (小于等于)", "≤ ("},
    {TriggerOperator::InRange, "在范围内", nullptr},
    {TriggerOperator::OutOfRange, "在范围外", nullptr},
};

// Decides which page is shown, whether the bounds are checked and which thresholds are stored. A
// new operator with two bounds has to be added here as well as to the table.
bool isRange(TriggerOperator op) { return op == TriggerOperator::InRange || op == TriggerOperator::OutOfRange; }

QDoubleSpinBox* makeValueBox(double value, QWidget* parent)
{
    auto* box = new QDoubleSpinBox(parent);
    // Range and decimals come before the value, because setValue clamps and rounds to what the box
    // allows at that moment. With Qt's defaults of 0 to 99.99, the upper bound's 100.0 would turn
    // into 99.99 and a negative threshold into 0.
    box->setRange(-999999999.0, 999999999.0);
    box->setDecimals(6);
    box->setValue(value);
    return box;
}

QPushButton* makeButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFixedHeight(26);
    button->setStyleSheet(QStringLiteral("QPushButton { padding: 2px 10px; min-width: 50px; }"));
    return button;
}

} // namespace

TriggerConfigDialog::TriggerConfigDialog(const TriggerConfigData& data, const QString& projectName, QWidget* parent)
    : QDialog(parent), m_data(data), m_projectName(projectName)
{
    setWindowTitle(QStringLiteral("触发条件配置"));
    setMinimumSize(450, 400);
    setupUI();
    setupConnections();
    // The first item added to an empty combo box becomes current and emits currentIndexChanged, so
    // onVariableChanged runs here while the operator box is still empty. currentOperator then
    // reads an empty text and falls back to GreaterThan.
    populateVariableList();
    populateOperatorList();
    m_nameEdit->setText(data.name);
    // Searches the ids held as item data, since the visible text also carries the type name. A
    // variable that is not in the project gives -1: the box stays on the placeholder and the
    // condition is invalid until another variable is picked.
    const int variableIndex = m_variableCombo->findData(data.variableName, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (variableIndex >= 0 && !data.variableName.isEmpty()) m_variableCombo->setCurrentIndex(variableIndex);
    // An unknown stored number becomes the text of the first operator, so findText still finds an
    // entry and the box isn't left at -1 with nothing selected.
    m_operatorCombo->setCurrentIndex(
        m_operatorCombo->findText(getOperatorDisplayText(TriggerOperator(data.triggerOperator))));
    // The boxes of both kinds are loaded whatever the operator, so switching pages shows the
    // stored numbers. setValue rounds to six decimals: 0.12345678 becomes 0.123457, and that is
    // what getTriggerConfigData returns.
    m_fixedValueSpin->setValue(data.fixedThreshold);
    m_lowerSpin->setValue(data.rangeLower);
    m_upperSpin->setValue(data.rangeUpper);
    updateUIForOperator(currentOperator());
    onValidateConfig();
}

TriggerConfigDialog::~TriggerConfigDialog() = default;

QString TriggerConfigDialog::getOperatorDisplayText(TriggerOperator op)
{
    for (const OperatorText& entry : kOperators)
        if (entry.op == op) return QString::fromUtf8(entry.text);
    return QString::fromUtf8(kOperators[0].text);
}

// Reverse of getOperatorDisplayText: "≥ (大于等于)" starts with "≥ (" and gives GreaterEqual. A text
// that matches no entry, such as the empty one of an unfilled box, gives GreaterThan.
TriggerOperator TriggerConfigDialog::getOperatorFromDisplayText(const QString& text)
{
    for (const OperatorText& entry : kOperators) {
        const bool matches = entry.readBack ? text.startsWith(QString::fromUtf8(entry.readBack))
                                            : text == QString::fromUtf8(entry.text);
        if (matches) return entry.op;
    }
    return TriggerOperator::GreaterThan;
}

// Six significant digits, for the preview: 0.5 stays 0.5, but 1234567 reads 1.23457e+06. The
// stored thresholds come straight from the boxes and don't pass through here.
QString TriggerConfigDialog::formatNumber(double value) { return QString::number(value, 'g', 6); }

void TriggerConfigDialog::setupUI()
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(15, 15, 15, 15);

    m_basicGroup = new QGroupBox(QStringLiteral("基本信息"), this);
    // The form, and below it the note on the variable over the whole width.
    auto* basicColumn = new QVBoxLayout(m_basicGroup);
    auto* basicForm = new QFormLayout();
    basicColumn->addLayout(basicForm);
    m_nameEdit = new QLineEdit(m_basicGroup);
    m_nameEdit->setPlaceholderText(QStringLiteral("输入触发条件名称"));
    m_variableCombo = new QComboBox(m_basicGroup);
    m_variableCombo->setEditable(false);
    m_typeLabel = new QLabel(QStringLiteral("类型: -"), m_basicGroup);
    m_typeLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(inkName(Qt::gray)));
    basicForm->addRow(QStringLiteral("名称:"), m_nameEdit);
    basicForm->addRow(QStringLiteral("监视变量:"), m_variableCombo);
    basicForm->addRow(QString(), m_typeLabel);
    m_signNote = new QLabel(m_basicGroup);
    m_signNote->setObjectName(QStringLiteral("signNote"));
    m_signNote->setStyleSheet(QStringLiteral("color: %1;").arg(inkName(QColor(0xE6, 0x51, 0x00))));
    m_signNote->hide();
    basicColumn->addWidget(m_signNote);
    layout->addWidget(m_basicGroup);

    m_conditionGroup = new QGroupBox(QStringLiteral("触发条件"), this);
    auto* conditionForm = new QFormLayout(m_conditionGroup);
    m_operatorCombo = new QComboBox(m_conditionGroup);
    m_thresholdStack = new QStackedWidget(m_conditionGroup);

    m_fixedPage = new QWidget(m_thresholdStack);
    auto* fixedRow = new QHBoxLayout(m_fixedPage);
    fixedRow->setContentsMargins(0, 0, 0, 0);
    m_fixedValueSpin = makeValueBox(0.0, m_fixedPage);
    m_valueLabel = new QLabel(QStringLiteral("值"), m_fixedPage);
    fixedRow->addWidget(m_fixedValueSpin);
    fixedRow->addWidget(m_valueLabel);
    fixedRow->addStretch();

    m_rangePage = new QWidget(m_thresholdStack);
    auto* rangeRow = new QHBoxLayout(m_rangePage);
    rangeRow->setContentsMargins(0, 0, 0, 0);
    m_lowerSpin = makeValueBox(0.0, m_rangePage);
    m_upperSpin = makeValueBox(100.0, m_rangePage);
    rangeRow->addWidget(new QLabel(QStringLiteral("下限:"), m_rangePage));
    rangeRow->addWidget(m_lowerSpin);
    rangeRow->addWidget(new QLabel(QStringLiteral("上限:"), m_rangePage));
    rangeRow->addWidget(m_upperSpin);
    rangeRow->addStretch();

    m_expressionPage = new QWidget(m_thresholdStack);
    auto* expressionColumn = new QVBoxLayout(m_expressionPage);
    expressionColumn->setContentsMargins(0, 0, 0, 0);
    m_expressionCheck = new QCheckBox(QStringLiteral("使用表达式（高级）"), m_expressionPage);
    m_expressionCheck->setEnabled(false);
    m_expressionEdit = new QLineEdit(m_expressionPage);
    m_expressionEdit->setPlaceholderText(QStringLiteral("例如: ${MotorConfig.额定电流} * 1.2"));
    m_expressionEdit->setEnabled(false);
    auto* hint = new QLabel(QStringLiteral("提示: 表达式功能将在后续版本支持"), m_expressionPage);
    hint->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(inkName(Qt::gray)));
    expressionColumn->addWidget(m_expressionCheck);
    expressionColumn->addWidget(m_expressionEdit);
    expressionColumn->addWidget(hint);

    m_thresholdStack->addWidget(m_fixedPage);
    m_thresholdStack->addWidget(m_rangePage);
    m_thresholdStack->addWidget(m_expressionPage);
    conditionForm->addRow(QStringLiteral("操作符:"), m_operatorCombo);
    conditionForm->addRow(QStringLiteral("阈值:"), m_thresholdStack);
    layout->addWidget(m_conditionGroup);

    m_previewGroup = new QGroupBox(QStringLiteral("配置预览"), this);
    auto* previewColumn = new QVBoxLayout(m_previewGroup);
    m_previewLabel = new QLabel(QStringLiteral("尚未配置"), m_previewGroup);
    m_previewLabel->setObjectName(QStringLiteral("previewLabel"));
    m_previewLabel->setWordWrap(true);
    // A light box with dark text of its own: the theme's text colour is white
    // under the dark theme and would vanish on it.
    m_previewLabel->setStyleSheet(
        QStringLiteral("background: #f5f5f5; color: #1f2937; padding: 10px; border-radius: 4px;"));
    m_validityLabel = new QLabel(m_previewGroup);
    m_validityLabel->setObjectName(QStringLiteral("validityLabel"));
    m_validityLabel->setAlignment(Qt::AlignCenter);
    previewColumn->addWidget(m_previewLabel);
    previewColumn->addWidget(m_validityLabel);
    layout->addWidget(m_previewGroup);
    layout->addStretch();

    auto* buttons = new QHBoxLayout;
    m_validateButton = makeButton(QStringLiteral("验证"), this);
    m_okButton = makeButton(QStringLiteral("确定"), this);
    m_okButton->setDefault(true);
    m_cancelButton = makeButton(QStringLiteral("取消"), this);
    buttons->addStretch();
    buttons->addWidget(m_validateButton);
    buttons->addWidget(m_okButton);
    buttons->addWidget(m_cancelButton);
    layout->addLayout(buttons);
    // The operator box is still empty at this point, so the page is chosen from the stored number
    // and not from currentOperator.
    updateUIForOperator(TriggerOperator(m_data.triggerOperator));
}

void TriggerConfigDialog::setupConnections()
{
    connect(m_variableCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &TriggerConfigDialog::onVariableChanged);
    connect(m_operatorCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &TriggerConfigDialog::onOperatorChanged);
    connect(m_expressionCheck, &QCheckBox::toggled, this, &TriggerConfigDialog::onThresholdTypeChanged);
    connect(m_validateButton, &QPushButton::clicked, this, &TriggerConfigDialog::onValidateConfig);
    connect(m_okButton, &QPushButton::clicked, this, &TriggerConfigDialog::onAccept);
    connect(m_cancelButton, &QPushButton::clicked, this, &TriggerConfigDialog::reject);
    for (QDoubleSpinBox* box : {m_fixedValueSpin, m_lowerSpin, m_upperSpin})
        connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &TriggerConfigDialog::onValidateConfig);
}

void TriggerConfigDialog::populateVariableList()
{
    m_variableCombo->clear();
    m_variableIds.clear();
    // The empty id marks "nothing chosen" for validateConfig and onVariableChanged. The entry
    // added below for a project without variables carries one too, so OK stays disabled in that
    // case.
    m_variableCombo->addItem(QStringLiteral("-- 选择变量 --"), QString());
    for (const SuperVarNode* var : SuperVarManager::instance()->getProjectVars(m_projectName)) {
        if (!var) continue;
        m_variableCombo->addItem(QStringLiteral("%1 (%2)").arg(var->varId, var->getTypeName()), var->varId);
        m_variableIds.append(var->varId);
    }
    if (m_variableIds.isEmpty()) {
        m_variableCombo->addItem(QStringLiteral("(无可用变量)"), QString());
        m_variableCombo->setEnabled(false);
    }
}

void TriggerConfigDialog::populateOperatorList()
{
    m_operatorCombo->clear();
    for (const OperatorText& entry : kOperators) m_operatorCombo->addItem(QString::fromUtf8(entry.text));
}

// A range operator takes precedence over the check box. Only the visible page changes; the boxes
// on the hidden ones keep their numbers, so going from a range to ">" and back shows the same
// bounds again.
void TriggerConfigDialog::updateUIForOperator(TriggerOperator op)
{
    if (isRange(op)) m_thresholdStack->setCurrentIndex(RangePage);
    else m_thresholdStack->setCurrentIndex(m_expressionCheck->isChecked() ? ExpressionPage : FixedPage);
}

TriggerOperator TriggerConfigDialog::currentOperator() const
{
    return getOperatorFromDisplayText(m_operatorCombo->currentText());
}

void TriggerConfigDialog::onVariableChanged(int)
{
    const QString id = m_variableCombo->currentData().toString();
    const SuperVarNode* chosen = nullptr;
    if (id.isEmpty()) {
        m_typeLabel->setText(QStringLiteral("类型: -"));
    } else {
        // The node is looked up by id at each change, so the dialog keeps no pointer to it between
        // calls. An id that is gone by now leaves chosen null, which shows "unknown" and hides the
        // sign note.
        for (const SuperVarNode* var : SuperVarManager::instance()->getProjectVars(m_projectName))
            if (var && var->varId == id) chosen = var;
        m_typeLabel->setText(QStringLiteral("类型: %1").arg(chosen ? chosen->getTypeName() : QStringLiteral("unknown")));
    }
    // The target reads an integer as a signed one of its size: from the
    // sign bit on, an unsigned value is a negative number there.
    const int bits = chosen ? 8 * int(chosen->xcpItem.size) : 0;
    // The list of widths leaves out sizes that are no plain integer, and it also keeps the shift
    // below within 7 to 63.
    const bool unsignedInteger = chosen && chosen->encoding == ValueEncoding::Unsigned && !chosen->isBitField() &&
                                 (bits == 8 || bits == 16 || bits == 32 || bits == 64);
    if (unsignedInteger) {
        // The first value with the sign bit set: 8 bits give 1 << 7 = 128, which a signed byte
        // reads as -128, and 16 bits give 32768. For 64 bits the shift is by 63, which needs the 1
        // to be a quint64.
        const QString half = QString::number(quint64(1) << (bits - 1));
        m_signNote->setText(QStringLiteral("注意：目标机按 %1 位有符号整数比较此无符号变量，\n"
                                           "值达到 %2 及以上时在目标机上为负数\n"
                                           "（%2 → -%2），条件不会按预期触发。")
                                .arg(bits)
                                .arg(half));
    }
    m_signNote->setVisible(unsignedInteger);
    // Shown while the dialog is open, the note takes room of its own.
    if (isVisible() && layout()) {
        // activate makes the layout take in the note just shown or hidden, so that sizeHint is up
        // to date. The dialog only grows here: a side that is already long enough is kept, and
        // hiding the note doesn't shrink it.
        layout()->activate();
        const QSize hint = sizeHint();
        if (hint.width() > width() || hint.height() > height())
            resize(qMax(width(), hint.width()), qMax(height(), hint.height()));
    }
    onValidateConfig();
}

void TriggerConfigDialog::onOperatorChanged(int)
{
    updateUIForOperator(currentOperator());
    onValidateConfig();
}

void TriggerConfigDialog::onThresholdTypeChanged(bool checked)
{
    m_expressionEdit->setEnabled(checked);
    updateUIForOperator(currentOperator());
    onValidateConfig();
}

// Says whether OK may be offered. The lower bound must be strictly below the upper one: 0 and 100
// pass, 5 and 5 don't. A single threshold passes at any value. The name is not looked at, so OK
// can be enabled while it is empty, and onAccept has to ask for it.
bool TriggerConfigDialog::validateConfig() const
{
    if (m_variableCombo->currentData().toString().isEmpty()) return false;
    if (isRange(currentOperator())) return m_lowerSpin->value() < m_upperSpin->value();
    return true;
}

void TriggerConfigDialog::onValidateConfig()
{
    if (!m_previewLabel || !m_operatorCombo) return;
    if (validateConfig()) {
        const QString threshold = isRange(currentOperator())
                                      ? QStringLiteral("[%1, %2]").arg(formatNumber(m_lowerSpin->value()),
                                                                        formatNumber(m_upperSpin->value()))
                                      : formatNumber(m_fixedValueSpin->value());
        // The preview is rich text: "<" of an operator (or of a name) is
        // written as text, not taken for the start of a tag and dropped.
        m_previewLabel->setText(QStringLiteral("当变量 <b>%1</b> %2 <b>%3</b> 时触发")
                                    .arg(m_variableCombo->currentData().toString().toHtmlEscaped(),
                                         m_operatorCombo->currentText().toHtmlEscaped(), threshold));
        m_validityLabel->setText(QStringLiteral("✓ 配置有效"));
        // The ink is looked up at each validation, so this label takes up a changed theme at the
        // next edit, while the labels styled in setupUI keep the colour they got there.
        m_validityLabel->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(inkName(Qt::darkGreen)));
        m_okButton->setEnabled(true);
    } else {
        m_previewLabel->setText(QStringLiteral("配置不完整"));
        m_validityLabel->setText(QStringLiteral("✗ 请完善配置信息"));
        m_validityLabel->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(inkName(Qt::red)));
        m_okButton->setEnabled(false);
    }
}

// Closes the dialog only when both checks pass; otherwise it stays open with the input as it was.
// A name of blanks counts as empty, in line with the trimmed name that getTriggerConfigData
// returns.
void TriggerConfigDialog::onAccept()
{
    if (!validateConfig()) {
        QMessageBox::warning(this, QStringLiteral("配置错误"), QStringLiteral("请完善所有必填项"));
        return;
    }
    if (m_nameEdit->text().trimmed().isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("配置错误"), QStringLiteral("请输入触发条件名称"));
        return;
    }
    accept();
}

// Only the thresholds that belong to the operator are copied; the others keep the defaults of a
// new TriggerConfigData. A condition changed from a range to ">" therefore comes back without its
// old bounds. The id passes through unchanged, so the caller can tell which condition was edited.
TriggerConfigData TriggerConfigDialog::getTriggerConfigData() const
{
    TriggerConfigData data;
    data.id = m_data.id;
    data.name = m_nameEdit->text().trimmed();
    data.variableName = m_variableCombo->currentData().toString();
    const TriggerOperator op = currentOperator();
    data.triggerOperator = qint32(op);
    if (isRange(op)) {
        data.rangeLower = m_lowerSpin->value();
        data.rangeUpper = m_upperSpin->value();
    } else {
        data.fixedThreshold = m_fixedValueSpin->value();
    }
    // The expression is not edited here: a condition stored with one keeps it.
    data.useExpression = m_data.useExpression;
    data.thresholdExpression = m_data.thresholdExpression;
    return data;
}
