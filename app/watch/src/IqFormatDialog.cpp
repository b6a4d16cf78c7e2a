/*
 * Lets the user set how a variable's raw integer is read as a fixed-point number: on or off,
 * signedness, Q format, physical base and unit. setupUI() fills the widgets from the configuration
 * passed in, and from then on the widgets hold the entries. An edit to the format ends in
 * updateRangeDisplay() and updatePreview(), which read the entries back through getConfig() and
 * rewrite their labels. Nothing outside the dialog is changed; its results are read through
 * getConfig() and applyToSameType().
 */
#include "watch/IqFormatDialog.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

// A byte size of zero or less is taken as 4, so the Q limit has a word width to start from.
// m_initial must be set before setupUI(), which reads it.
IqFormatDialog::IqFormatDialog(const QString& variableName, int byteSize, const IqFormatConfig& config, QWidget* parent)
    : QDialog(parent), m_variableName(variableName), m_byteSize(byteSize > 0 ? byteSize : 4), m_initial(config)
{
    setupUI();
    updateRangeDisplay();
    updatePreview();
}

IqFormatDialog::~IqFormatDialog() = default;

// Every bit of the word may be a fraction bit except the sign bit of a signed format: 4 bytes give
// 31 signed and 32 unsigned, 1 byte gives 7 and 8. The signed button decides; while it does not
// exist, the initial configuration does.
int IqFormatDialog::maxQFormat() const
{
    const bool isSigned = m_signedButton ? m_signedButton->isChecked() : m_initial.isSigned;
    return 8 * m_byteSize - (isSigned ? 1 : 0);
}

void IqFormatDialog::setupUI()
{
    setWindowTitle("IQ格式配置");
    setMinimumWidth(400);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);

    auto* infoGroup = new QGroupBox("变量信息", this);
    auto* infoForm = new QFormLayout(infoGroup);
    auto* nameLabel = new QLabel(m_variableName, infoGroup);
    nameLabel->setWordWrap(true);
    infoForm->addRow("变量名:", nameLabel);
    infoForm->addRow("字节大小:", new QLabel(QString("%1 字节").arg(m_byteSize), infoGroup));
    layout->addWidget(infoGroup);

    auto* iqGroup = new QGroupBox("IQ格式配置", this);
    auto* iqLayout = new QVBoxLayout(iqGroup);
    m_enableBox = new QCheckBox("启用IQ格式转换", iqGroup);
    m_enableBox->setChecked(m_initial.enabled);
    iqLayout->addWidget(m_enableBox);

    auto* signRow = new QHBoxLayout;
    m_signedButton = new QRadioButton("有符号Q", iqGroup);
    m_unsignedButton = new QRadioButton("无符号UQ", iqGroup);
    (m_initial.isSigned ? m_signedButton : m_unsignedButton)->setChecked(true);
    signRow->addWidget(m_signedButton);
    signRow->addWidget(m_unsignedButton);
    signRow->addStretch();
    iqLayout->addLayout(signRow);

    auto* qRow = new QHBoxLayout;
    m_qBox = new QSpinBox(iqGroup);
    m_qBox->setRange(minQFormat(), maxQFormat());
    // A stored Q format outside the range for this word size is limited first: 40 on a signed
    // 4-byte variable starts, and is returned, as 31.
    m_qBox->setValue(qBound(minQFormat(), m_initial.qFormat, maxQFormat()));
    m_qRangeLabel = new QLabel(QString("(范围: %1~%2)").arg(minQFormat()).arg(maxQFormat()), iqGroup);
    m_arithmeticBaseLabel =
        new QLabel(QString("算术标幺值: %1").arg(std::pow(2.0, m_qBox->value()), 0, 'f', 0), iqGroup);
    qRow->addWidget(m_qBox);
    qRow->addWidget(m_qRangeLabel);
    qRow->addWidget(m_arithmeticBaseLabel);
    qRow->addStretch();
    iqLayout->addLayout(qRow);

    auto* baseRow = new QHBoxLayout;
    baseRow->addWidget(new QLabel("物理标幺值:", iqGroup));
    m_baseBox = new QDoubleSpinBox(iqGroup);
    m_baseBox->setRange(0.000001, 1000000000.0);
    // The decimals are set before the value because the spin box rounds what it is given to its
    // precision: 0.1234567 is held and returned as 0.123457, and with the default two decimals it
    // would become 0.12.
    m_baseBox->setDecimals(6);
    m_baseBox->setSingleStep(1.0);
    m_baseBox->setValue(m_initial.physicalBase);
    baseRow->addWidget(m_baseBox);
    baseRow->addStretch();
    iqLayout->addLayout(baseRow);

    auto* unitRow = new QHBoxLayout;
    unitRow->addWidget(new QLabel("物理单位:", iqGroup));
    m_unitEdit = new QLineEdit(m_initial.physicalUnit, iqGroup);
    m_unitEdit->setPlaceholderText("如 A、V、N·m");
    unitRow->addWidget(m_unitEdit);
    unitRow->addStretch();
    iqLayout->addLayout(unitRow);

    m_rangeLabel = new QLabel(iqGroup);
    iqLayout->addWidget(m_rangeLabel);
    m_previewLabel = new QLabel(iqGroup);
    m_previewLabel->setWordWrap(true);
    iqLayout->addWidget(m_previewLabel);
    layout->addWidget(iqGroup);

    m_sameTypeBox = new QCheckBox("应用到同类型变量（相同C类型和字节大小）", this);
    layout->addWidget(m_sameTypeBox);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_okButton = new QPushButton("确定", this);
    m_okButton->setDefault(true);
    m_cancelButton = new QPushButton("取消", this);
    buttons->addWidget(m_okButton);
    buttons->addWidget(m_cancelButton);
    layout->addLayout(buttons);

    // Called directly because no signal is connected yet. The connections come last, so setting
    // the initial values above runs no slot while widgets it uses are still missing.
    onEnabledToggled(m_initial.enabled);
    connect(m_enableBox, &QCheckBox::toggled, this, &IqFormatDialog::onEnabledToggled);
    connect(m_signedButton, &QRadioButton::toggled, this, &IqFormatDialog::onSignedChanged);
    connect(m_unsignedButton, &QRadioButton::toggled, this, &IqFormatDialog::onSignedChanged);
    connect(m_qBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &IqFormatDialog::onFormatChanged);
    connect(m_baseBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &IqFormatDialog::onPhysicalBaseChanged);
    connect(m_unitEdit, &QLineEdit::textChanged, this, &IqFormatDialog::onPhysicalUnitChanged);
    connect(m_okButton, &QPushButton::clicked, this, &IqFormatDialog::onAccept);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void IqFormatDialog::onAccept()
{
    // The base is checked only while the conversion is on. A refusal returns before accept(), so
    // the dialog stays open with its entries kept.
    if (m_enableBox->isChecked() && m_baseBox->value() <= 0.0) {
        QMessageBox::warning(this, "输入错误", "物理标幺值必须大于0", QMessageBox::Ok);
        return;
    }
    accept();
}

// Built from the widgets on each call, so it also serves the labels while the dialog is open.
// After a cancel it still returns the edited entries, so the dialog's result has to be looked at
// first.
IqFormatConfig IqFormatDialog::getConfig() const
{
    IqFormatConfig config;
    config.enabled = m_enableBox->isChecked();
    config.isSigned = m_signedButton->isChecked();
    config.qFormat = m_qBox->value();
    config.physicalBase = m_baseBox->value();
    config.physicalUnit = m_unitEdit->text();
    return config;
}

bool IqFormatDialog::applyToSameType() const { return m_sameTypeBox->isChecked(); }

void IqFormatDialog::onEnabledToggled(bool on)
{
    // The list type is spelled out because the pointers are of different widget classes. Disabling
    // a widget keeps its content, so switching off and on again loses no entry.
    for (QWidget* widget : std::initializer_list<QWidget*>{m_signedButton, m_unsignedButton, m_qBox, m_baseBox,
                                                          m_unitEdit, m_sameTypeBox})
        widget->setEnabled(on);
    updateRangeDisplay();
    updatePreview();
}

// Going from unsigned Q32 to signed on 4 bytes lowers the box to 31, which runs onFormatChanged()
// too; going back raises only the limit and leaves 31. The labels are refreshed here as well
// because the range depends on the sign even when Q stays the same.
void IqFormatDialog::onSignedChanged()
{
    const int highest = maxQFormat();
    m_qBox->setMaximum(highest); // lowers the value when it is above
    m_qRangeLabel->setText(QString("(范围: %1~%2)").arg(minQFormat()).arg(highest));
    updateRangeDisplay();
    updatePreview();
}

void IqFormatDialog::onFormatChanged(int q)
{
    m_arithmeticBaseLabel->setText(QString("算术标幺值: %1").arg(std::pow(2.0, q), 0, 'f', 0));
    updateRangeDisplay();
    updatePreview();
}

void IqFormatDialog::onPhysicalBaseChanged(double) { updateRangeDisplay(), updatePreview(); }

void IqFormatDialog::onPhysicalUnitChanged(const QString&) { updateRangeDisplay(), updatePreview(); }

void IqFormatDialog::updateRangeDisplay()
{
    if (!m_rangeLabel) return;
    if (!m_enableBox->isChecked()) {
        m_rangeLabel->clear();
        return;
    }
    const IqFormatConfig config = getConfig();
    const QString unit = config.physicalUnit.isEmpty() ? QString() : ' ' + config.physicalUnit;
    // The top is cut, never rounded up: signed Q24 ends just below 128, and
    // a range that showed 128.0000 would offer a value that is refused.
    const double highest = std::floor(config.highestPhysicalValue(m_byteSize) * 1e4) / 1e4;
    // The unit is filled in last: arg() replaces the lowest marker left in the text, so a unit
    // containing something like %2 would be taken for a marker by a later call.
    m_rangeLabel->setText(QString("有效范围: %1%3 ~ %2%3")
                              .arg(config.lowestPhysicalValue(m_byteSize), 0, 'f', 3)
                              .arg(highest, 0, 'f', 4)
                              .arg(unit));
}

void IqFormatDialog::updatePreview()
{
    if (!m_previewLabel) return;
    if (!m_enableBox->isChecked()) {
        m_previewLabel->setText("预览: IQ格式未启用");
        return;
    }
    const IqFormatConfig config = getConfig();
    const int sample = (config.isSigned && m_byteSize == 1) ? 57 : 12345;
    const QString unit = config.physicalUnit.isEmpty() ? QString() : ' ' + config.physicalUnit;
    m_previewLabel->setText(QString("预览:\n  IQ值 %1 → 浮点值 %2 → 物理值 %3%4")
                                .arg(sample)
                                .arg(config.perUnitValue(sample), 0, 'f', 5)
                                .arg(config.physicalValue(sample), 0, 'f', 3)
                                .arg(unit));
}

QString IqFormatDialog::rangeText() const { return m_rangeLabel->text(); }
QString IqFormatDialog::previewText() const { return m_previewLabel->text(); }
QString IqFormatDialog::qRangeText() const { return m_qRangeLabel->text(); }
QString IqFormatDialog::arithmeticBaseText() const { return m_arithmeticBaseLabel->text(); }
