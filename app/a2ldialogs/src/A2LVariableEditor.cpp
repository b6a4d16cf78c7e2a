#include "a2ldialogs/A2LVariableEditor.h"

#include "a2l/A2LCompuMethodEngine.h"
#include "foundation/Logger.h"
#include "theme/ThemeManager.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLocale>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {

// Numbers up to this size are shown with fixed decimals.
constexpr double FIXED_TEXT_LIMIT = 999999999.0;
constexpr int DECIMALS = 6;
// The grey fields and the formula are light boxes with dark text of their
// own: the theme's text colour is white under the dark theme.
const char* const READ_ONLY_STYLE = "background-color: #f0f0f0; color: #1f2937;";

// A colour of the note or of the test result, as it reads in the current theme.
QString inkName(const QColor& ink) { return ThemeManager::instance()->readableInk(ink).name(); }

// The raw values a variable of an ASAP2 data type holds: the integer
// types' whole range (whole numbers only), the floats' finite range. A type
// the file does not name takes any finite number.
struct RawRange {
    double lowest;
    double highest;
    int decimals;
};

RawRange rawRangeOf(const QString& dataType)
{
    struct Known {
        const char* keyword;
        RawRange range;
    };
    static const Known known[] = {
        {"UBYTE", {0.0, 255.0, 0}},
        {"SBYTE", {-128.0, 127.0, 0}},
        {"UWORD", {0.0, 65535.0, 0}},
        {"SWORD", {-32768.0, 32767.0, 0}},
        {"ULONG", {0.0, 4294967295.0, 0}},
        {"SLONG", {-2147483648.0, 2147483647.0, 0}},
        {"A_UINT64", {0.0, double(std::numeric_limits<quint64>::max()), 0}},
        {"A_INT64", {double(std::numeric_limits<qint64>::min()), double(std::numeric_limits<qint64>::max()), 0}},
        {"FLOAT32_IEEE", {-double(std::numeric_limits<float>::max()), double(std::numeric_limits<float>::max()), DECIMALS}},
    };
    for (const Known& k : known)
        if (dataType.compare(QLatin1String(k.keyword), Qt::CaseInsensitive) == 0) return k.range;
    return {std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max(), DECIMALS};
}

// A number as the file gives it, a limit or a coefficient: any value of a
// 32-bit float, infinity included, never cut to what a box of fixed
// decimals holds (a scaling of 1/65536 keeps its digits). It is shown with
// six decimals where those give the very float back, else in the shortest
// text that does (1e+38).
class FileNumberBox : public QDoubleSpinBox {
public:
    explicit FileNumberBox(double value = 0.0)
    {
        const double infinity = std::numeric_limits<double>::infinity();
        // The box rounds every value to its decimals: as many as a double
        // has keep each float as it is.
        setDecimals(std::numeric_limits<double>::max_exponent10 + std::numeric_limits<double>::digits10);
        setRange(-infinity, infinity);
        // The longest limit text is wider than the range's ends ("inf").
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setValue(value);
    }

    QString textFromValue(double value) const override
    {
        const float limit = float(value);
        if (std::isinf(limit)) return QLocale::c().toString(value);
        const QString fixed = QLocale::c().toString(value, 'f', DECIMALS);
        if (std::fabs(value) <= FIXED_TEXT_LIMIT && float(QLocale::c().toDouble(fixed)) == limit) return fixed;
        for (int digits = 1;; ++digits) {
            const QString text = QLocale::c().toString(double(limit), 'g', digits);
            if (float(QLocale::c().toDouble(text)) == limit || digits >= std::numeric_limits<float>::max_digits10)
                return text;
        }
    }

    double valueFromText(const QString& text) const override { return QLocale::c().toDouble(text.trimmed()); }

    QValidator::State validate(QString& text, int&) const override
    {
        const QString typed = text.trimmed();
        bool ok = false;
        const double value = QLocale::c().toDouble(typed, &ok);
        if (ok && std::isnan(value)) return QValidator::Invalid;
        // Beyond a float and short of infinity: no limit the variable can hold.
        if (ok && !std::isinf(value) && std::fabs(value) > double(std::numeric_limits<float>::max()))
            return QValidator::Intermediate;
        if (ok) return QValidator::Acceptable;
        // A number on its way: a sign, a point, an exponent mark.
        static const QRegularExpression partial(QStringLiteral("^[+-]?(\\d*\\.?\\d*([eE][+-]?)?)?$"));
        return partial.match(typed).hasMatch() ? QValidator::Intermediate : QValidator::Invalid;
    }
};

QString formulaFor(CompuMethodType kind, double a, double b)
{
    switch (kind) {
    case CompuMethodType::Identical: return QStringLiteral("phys = raw");
    case CompuMethodType::Linear:
        return QStringLiteral("phys = %1 * raw + %2").arg(QString::number(a, 'g', 6), QString::number(b, 'g', 6));
    case CompuMethodType::RatFunc: return QStringLiteral("phys = (a*raw² + b*raw + c) / (d*raw² + e*raw + f)");
    case CompuMethodType::TabIntp: return QStringLiteral("phys = interpolate(table, raw)");
    case CompuMethodType::TabNoIntp: return QStringLiteral("phys = lookup(table, raw)");
    case CompuMethodType::Unknown: break;
    }
    return QStringLiteral("unknown");
}

} // namespace

A2LVariableEditor::A2LVariableEditor(QWidget* parent) : QDialog(parent), m_engine(A2LCompuMethodEngine::instance())
{
    setWindowTitle(QStringLiteral("A2L变量编辑器"));
    setMinimumSize(500, 600);
    resize(550, 650);
    setupUi();
}

void A2LVariableEditor::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(createBasicGroup());
    layout->addWidget(createPhysicalGroup());
    layout->addWidget(createCompuMethodGroup());
    auto* buttons = new QHBoxLayout;
    auto* test = new QPushButton(QStringLiteral("测试转换"));
    auto* cancel = new QPushButton(QStringLiteral("取消"));
    auto* save = new QPushButton(QStringLiteral("保存"));
    save->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(test);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);
    connect(test, &QPushButton::clicked, this, &A2LVariableEditor::onTestConversionClicked);
    connect(cancel, &QPushButton::clicked, this, &A2LVariableEditor::onCancelClicked);
    connect(save, &QPushButton::clicked, this, &A2LVariableEditor::onSaveClicked);
}

QWidget* A2LVariableEditor::createBasicGroup()
{
    auto* group = new QGroupBox(QStringLiteral("基本信息"));
    group->setObjectName(QStringLiteral("basicGroup"));
    auto* form = new QFormLayout(group);
    m_nameEdit = new QLineEdit;
    m_nameEdit->setReadOnly(true);
    m_nameEdit->setStyleSheet(QString::fromLatin1(READ_ONLY_STYLE));
    m_longNameEdit = new QLineEdit;
    m_moduleEdit = new QLineEdit;
    m_moduleEdit->setReadOnly(true);
    m_moduleEdit->setStyleSheet(QString::fromLatin1(READ_ONLY_STYLE));
    m_addressLabel = new QLabel;
    m_dataTypeLabel = new QLabel;
    form->addRow(QStringLiteral("变量名称:"), m_nameEdit);
    form->addRow(QStringLiteral("物理名称:"), m_longNameEdit);
    form->addRow(QStringLiteral("所属模块:"), m_moduleEdit);
    form->addRow(QStringLiteral("地址:"), m_addressLabel);
    form->addRow(QStringLiteral("数据类型:"), m_dataTypeLabel);
    auto* note = new QLabel(QStringLiteral("<i>注：灰色字段不可编辑（由ELF文件提供准确信息）</i>"));
    note->setStyleSheet(QStringLiteral("color: %1; font-size: 10px;").arg(inkName(Qt::gray)));
    form->addRow(note);
    return group;
}

QWidget* A2LVariableEditor::createPhysicalGroup()
{
    auto* group = new QGroupBox(QStringLiteral("物理属性"));
    group->setObjectName(QStringLiteral("physicalGroup"));
    auto* form = new QFormLayout(group);
    m_unitEdit = new QLineEdit;
    m_lowerBox = new FileNumberBox;
    m_upperBox = new FileNumberBox;
    form->addRow(QStringLiteral("单位:"), m_unitEdit);
    form->addRow(QStringLiteral("量程下限:"), m_lowerBox);
    form->addRow(QStringLiteral("量程上限:"), m_upperBox);
    return group;
}

QWidget* A2LVariableEditor::createCompuMethodGroup()
{
    auto* group = new QGroupBox(QStringLiteral("转换方法 (COMPU_METHOD)"));
    group->setObjectName(QStringLiteral("compuMethodGroup"));
    auto* form = new QFormLayout(group);
    m_kindBox = new QComboBox;
    const char* const kinds[] = {"IDENTICAL - 无转换", "LINEAR - 线性转换", "RAT_FUNC - 有理函数", "TAB_INTP - 插值表",
                                 "TAB_NOINTP - 无插值表"};
    for (int i = 0; i < 5; ++i) m_kindBox->addItem(QString::fromUtf8(kinds[i]), i);
    form->addRow(QStringLiteral("转换类型:"), m_kindBox);

    m_coefficientPanel = new QWidget;
    auto* coefficients = new QFormLayout(m_coefficientPanel);
    coefficients->setContentsMargins(0, 0, 0, 0);
    m_aBox = new FileNumberBox(1);
    m_bBox = new FileNumberBox(0);
    coefficients->addRow(QStringLiteral("系数 a:"), m_aBox);
    coefficients->addRow(QStringLiteral("偏移 b:"), m_bBox);
    m_coefficientPanel->setVisible(false);
    form->addRow(m_coefficientPanel);

    m_formulaLabel = new QLabel(QStringLiteral("phys = raw"));
    m_formulaLabel->setStyleSheet(
        QStringLiteral("background-color: #f0f8ff; color: #1f2937; padding: 5px; border: 1px solid #ccc;"));
    form->addRow(QStringLiteral("转换公式:"), m_formulaLabel);

    auto* testRow = new QHBoxLayout;
    m_testInput = new QDoubleSpinBox;
    m_testInput->setObjectName(QStringLiteral("testInput"));
    setTestRange(QString());
    m_testInput->setValue(1000);
    m_testResult = new QLabel(QStringLiteral("1000.00"));
    m_testResult->setObjectName(QStringLiteral("testResult"));
    m_testResult->setStyleSheet(QStringLiteral("font-weight: bold; color: %1;").arg(inkName(Qt::blue)));
    testRow->addWidget(new QLabel(QStringLiteral("测试输入 (原始值):")));
    testRow->addWidget(m_testInput);
    testRow->addWidget(new QLabel(QStringLiteral("→")));
    testRow->addWidget(m_testResult);
    testRow->addStretch();
    form->addRow(testRow);

    connect(m_kindBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &A2LVariableEditor::onCompuMethodTypeChanged);
    auto linearChanged = [this] { onCompuMethodTypeChanged(m_kindBox->currentIndex()); };
    connect(m_aBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, linearChanged);
    connect(m_bBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, linearChanged);
    return group;
}

void A2LVariableEditor::loadVariable(const TA2LVariable& variable)
{
    m_variable = variable;
    m_nameEdit->setText(variable.name);
    m_longNameEdit->setText(variable.longName);
    m_moduleEdit->setText(variable.moduleName);
    m_addressLabel->setText(QStringLiteral("0x%1").arg(variable.address, 8, 16, QLatin1Char('0')));
    m_dataTypeLabel->setText(variable.dataType);
    setTestRange(variable.dataType);
    m_unitEdit->setText(variable.unit);
    m_lowerBox->setValue(double(variable.lowerLimit));
    m_upperBox->setValue(double(variable.upperLimit));
    // The variable's method as the engine computes it (the file's methods
    // are registered when the file loads): its kind, and a linear method's
    // coefficients. A method the engine cannot compute (a formula, a verbal
    // table) chooses no entry, and the form reads as IDENTICAL; the file's
    // word for no conversion is the identity.
    const CompuMethod method = m_engine->getCompuMethod(variable.compuMethod);
    const CompuMethodType kind = variable.compuMethod == QLatin1String("NO_COMPU_METHOD")
                                     ? CompuMethodType::Identical
                                     : m_engine->getCompuMethodType(variable.compuMethod);
    if (kind == CompuMethodType::Linear) {
        m_aBox->setValue(method.linearA);
        m_bBox->setValue(method.linearB);
    }
    m_kindBox->setCurrentIndex(kind == CompuMethodType::Unknown ? -1 : int(kind));
    onCompuMethodTypeChanged(m_kindBox->currentIndex());
    setWindowTitle(QStringLiteral("A2L变量编辑器 - %1").arg(variable.name));
    logInfo(QStringLiteral("[A2LVariableEditor] Loaded variable: %1").arg(variable.name));
}

// The test input takes every raw value the variable's type holds.
void A2LVariableEditor::setTestRange(const QString& dataType)
{
    const RawRange range = rawRangeOf(dataType);
    m_testInput->setDecimals(range.decimals);
    m_testInput->setRange(range.lowest, range.highest);
}

int A2LVariableEditor::chosenKind() const
{
    const QVariant data = m_kindBox->currentData();
    return data.isValid() ? data.toInt() : int(CompuMethodType::Identical);
}

void A2LVariableEditor::onCompuMethodTypeChanged(int)
{
    const auto kind = CompuMethodType(chosenKind());
    m_coefficientPanel->setVisible(kind == CompuMethodType::Linear);
    m_formulaLabel->setText(formulaFor(kind, m_aBox->value(), m_bBox->value()));
    onTestConversionClicked();
}

void A2LVariableEditor::onTestConversionClicked()
{
    const double x = m_testInput->value();
    const double result = CompuMethodType(chosenKind()) == CompuMethodType::Linear ? x * m_aBox->value() + m_bBox->value() : x;
    m_testResult->setText(QString::number(result, 'f', 2));
}

// Only what the user changed is checked: a variable saves as its file gives
// it (a measurement without a unit, limits the file sets equal), but a
// physical name or unit the user clears, or a range the user turns round,
// is refused.
bool A2LVariableEditor::validateInput()
{
    const bool rangeChanged = float(m_lowerBox->value()) != m_variable.lowerLimit
                              || float(m_upperBox->value()) != m_variable.upperLimit;
    const char* failure = nullptr;
    if (m_longNameEdit->text().isEmpty() && !m_variable.longName.isEmpty())
        failure = "物理名称不能为空";
    else if (m_unitEdit->text().isEmpty() && !m_variable.unit.isEmpty())
        failure = "单位不能为空";
    else if (rangeChanged && !(m_lowerBox->value() < m_upperBox->value()))
        failure = "量程下限必须小于上限";
    if (!failure) return true;
    QMessageBox::warning(this, QStringLiteral("验证失败"), QString::fromUtf8(failure));
    return false;
}

void A2LVariableEditor::onSaveClicked()
{
    if (!validateInput()) return;
    m_variable.longName = m_longNameEdit->text();
    m_variable.unit = m_unitEdit->text();
    m_variable.lowerLimit = float(m_lowerBox->value());
    m_variable.upperLimit = float(m_upperBox->value());
    // Of the kind the variable's method has, what the form does not show
    // (a rational function's coefficients, a table) is kept.
    CompuMethod method;
    if (m_engine->getCompuMethodType(m_variable.compuMethod) == CompuMethodType(chosenKind()))
        method = m_engine->getCompuMethod(m_variable.compuMethod);
    method.name = QStringLiteral("cm_%1").arg(m_variable.name);
    method.type = CompuMethodType(chosenKind());
    method.unit = m_variable.unit;
    if (method.type == CompuMethodType::Linear) {
        method.linearA = m_aBox->value();
        method.linearB = m_bBox->value();
    }
    m_engine->registerCompuMethod(method);
    m_variable.compuMethod = method.name;
    logInfo(QStringLiteral("[A2LVariableEditor] Saved variable: %1").arg(m_variable.name));
    accept();
}

void A2LVariableEditor::onCancelClicked() { reject(); }
