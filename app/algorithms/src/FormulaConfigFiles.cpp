// The formula dialog's checks and files: validation of the editor's formula
// with the formula engine, accepting only when every formula is valid, and
// the parameter file's export and import.
#include "algorithms/FormulaConfigDialog.h"
#include "foundation/DoneTexts.h"
#include "foundation/UserFile.h"

#include "algorithms/DialogPrompter.h"
#include "formula/FormulaEngine.h"
#include "formula/FormulaMessages.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QTableWidget>

namespace {

const char* const kFileFilter = "JSON文件 (*.json)";
// Every available variable is tried with this value: a formula dividing by
// a measured variable does not fail on a zero that only the test put there.
constexpr double kTestValue = 1.0;

} // namespace

bool FormulaConfigDialog::validateCurrentFormula()
{
    const QString title = tr("验证");
    const QString formula = m_formulaEdit->toPlainText().trimmed();
    if (formula.isEmpty()) {
        DialogPrompter::warning(this, title, tr("公式不能为空"));
        return false;
    }
    const QString name = m_nameEdit->text().trimmed();
    if (name.isEmpty()) {
        DialogPrompter::warning(this, title, tr("变量名不能为空"));
        return false;
    }
    if (m_channelNames.contains(name)) {
        DialogPrompter::warning(this, title, tr("%1 是已显示或测量的通道，请使用其他名称").arg(name));
        return false;
    }
    // A derived variable of that name would be refused when the dialog closes.
    if (nameIsTaken(name)) {
        DialogPrompter::warning(this, title, tr("派生变量 %1 已存在，请使用其他名称").arg(name));
        return false;
    }
    QMap<QString, double> variables;
    for (const QString& name : m_availableVariables) variables.insert(name, kTestValue);
    for (const FormulaParameter& p : getParameters()) variables.insert(p.name, p.value);
    m_engine->clearVariables();
    m_engine->registerVariables(variables);
    const FormulaResult result = m_engine->evaluateDetailed(formula);
    if (!result.success) {
        DialogPrompter::warning(this, title, tr("公式错误: %1").arg(FormulaMessages::toChinese(result.error)));
        return false;
    }
    return true;
}

void FormulaConfigDialog::onValidateFormula()
{
    if (validateCurrentFormula()) DialogPrompter::information(this, tr("验证"), tr("公式语法正确"));
}

void FormulaConfigDialog::onApply()
{
    for (int row = 0; row < m_formulaTable->rowCount(); ++row) {
        m_formulaTable->selectRow(row);
        if (!validateCurrentFormula()) return;
    }
    accept();
}

void FormulaConfigDialog::onOk() { onApply(); }

void FormulaConfigDialog::onCancel() { reject(); }

void FormulaConfigDialog::onExportParameters()
{
    const QString path = DialogPrompter::saveFileName(this, tr("导出参数"), tr(kFileFilter));
    if (path.isEmpty()) return;
    QJsonArray array;
    for (const FormulaParameter& p : getParameters()) array.append(QJsonObject{{"name", p.name}, {"value", p.value}});
    // The whole text or nothing (a write cut short by a full disk is a
    // failure, and the old file stays); the file chooser asked before a file
    // there is replaced.
    const userfile::Result written =
        userfile::write(path, QJsonDocument(array).toJson(QJsonDocument::Indented), userfile::Leave::confirmed());
    if (!written.ok()) {
        DialogPrompter::warning(this, tr("错误"),
                                done::say(done::Claim::FileExported, done::Heard::Refused)
                                    + QStringLiteral(": %1\n%2").arg(path, written.reason()));
        return;
    }
    DialogPrompter::information(this, tr("导出参数"), done::say(done::Claim::FileExported, done::Heard::Confirmed));
}

void FormulaConfigDialog::onImportParameters()
{
    const QString path = DialogPrompter::openFileName(this, tr("导入参数"), tr(kFileFilter));
    if (path.isEmpty()) return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        DialogPrompter::warning(this, tr("错误"), tr("无法打开文件"));
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isArray()) {
        DialogPrompter::warning(this, tr("错误"), tr("无效的参数文件格式"));
        return;
    }
    QList<FormulaParameter> parameters;
    for (const QJsonValue& element : document.array()) {
        const QJsonObject object = element.toObject();
        parameters.append({object.value(QLatin1String("name")).toString(),
                           object.value(QLatin1String("value")).toDouble(0.0)});
    }
    setParameters(parameters);
    DialogPrompter::information(this, tr("成功"), tr("导入 %1 个参数").arg(parameters.size()));
}
