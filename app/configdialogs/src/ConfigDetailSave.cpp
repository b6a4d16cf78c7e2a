// Writing the dialog back: into the instance on "确定", into a copy of it on
// "导出...", so an export never changes the instance behind the user's back.
#include "configdialogs/ConfigDetailDialog.h"

#include "acquisition/AcquisitionConfigInstance.h"
#include "acquisition/AcquisitionConfigManager.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"

#include <QDateTime>
#include <QLineEdit>
#include <QMessageBox>
#include <QTreeWidget>

#include <memory>
#include <type_traits>

namespace {

// A new, unowned instance of the same mode holding everything `source` holds.
std::unique_ptr<AcquisitionConfigInstance> copyOf(const AcquisitionConfigInstance& source)
{
    std::unique_ptr<AcquisitionConfigInstance> copy;
    // fromJson fills an object that already exists, so the matching class has to be created first.
    // A mode not listed gives null, and onExportConfig then stops without writing a file.
    switch (source.mode()) {
    case AcquisitionMode::Watch: copy = std::make_unique<WatchConfigInstance>(); break;
    case AcquisitionMode::Scope: copy = std::make_unique<ScopeConfigInstance>(); break;
    case AcquisitionMode::Recorder: copy = std::make_unique<RecorderConfigInstance>(); break;
    case AcquisitionMode::PoweronRecorder: copy = std::make_unique<PoweronRecorderConfigInstance>(); break;
    default: return nullptr;
    }
    copy->fromJson(source.toJson());
    // Set after fromJson, so the copy ends up with the source's id whatever the JSON step did to
    // that field.
    copy->id = source.id;
    return copy;
}

} // namespace

// Returns true when saving may go on, which includes every mode other than the power-on recorder.
// All unsuitable variables are gathered first, so the user gets one message naming each of them
// instead of one message per variable.
bool ConfigDetailDialog::checkPoweronSizes()
{
    if (!m_instance || m_instance->mode() != AcquisitionMode::PoweronRecorder) return true;
    QStringList refused;
    for (const RowData& row : projectRows()) {
        // Rows without a key stand for no variable and are passed over, as are unchecked ones. A
        // key missing from m_checked counts as unchecked.
        if (row.key.isEmpty() || !m_checked.value(row.key, false)) continue;
        // A sample size of 0 is the mark for a variable that cannot be recorded.
        if (poweronSampleSize(row.size, row.type) != 0) continue;
        refused << QStringLiteral("%1 (%2 字节)").arg(displayNameOf(row)).arg(row.size);
        Logger::logWarning(QStringLiteral("[ConfigDetailDialog] var '%1' ELF size=%2 cannot be recorded by the "
                                          "power-on recorder (1, 2 or 4 bytes)")
                               .arg(displayNameOf(row))
                               .arg(row.size));
    }
    if (refused.isEmpty()) return true;
    QMessageBox::warning(this, QStringLiteral("警告"),
                         QStringLiteral("Power-on Recorder只能记录1、2或4字节的变量，以下变量无法记录:\n%1")
                             .arg(refused.join(QLatin1Char('\n'))));
    return false;
}

bool ConfigDetailDialog::saveConfig() { return m_instance && saveConfigTo(m_instance.data()); }

// Writes the common fields, then the mode's panel, then the variable list. It does not check
// power-on sizes itself: accept and onExportConfig call checkPoweronSizes first. False is returned
// for a null target only.
bool ConfigDetailDialog::saveConfigTo(AcquisitionConfigInstance* target)
{
    if (!target) return false;
    target->name = m_nameEdit->text();
    target->description = m_descriptionEdit->text();
    target->updatedAt = QDateTime::currentDateTime();
    savePanelTo(target);

    // Every checked variable in the project's order, shown or hidden by the
    // search; a stored variable keeps every field the dialog does not edit.
    const auto fill = [this](AcquisitionVariable& record, const RowData& row) {
        record.symbolName = row.key;
        record.path = row.key;
        record.paramName = row.name;
        record.sourceType = row.sourceType;
        record.sourceInfo = row.sourceInfo;
        record.address = row.address;
        record.name = displayNameOf(row);
        // A variable without an entry in the colour table gets the colour meant for unconfigured
        // ones.
        record.color = m_colorTable.value(row.key, unconfiguredColor());
        record.unit = unitOf(row);
        Logger::logDebug(QStringLiteral("[ConfigDetailDialog] setupVariable: name='%1', address='%2'")
                             .arg(record.name, record.address));
    };
    // Selected once and kept, because the power-on branch below needs the same rows in the same
    // order again.
    QList<RowData> rows;
    for (const RowData& row : projectRows())
        if (!row.key.isEmpty() && m_checked.value(row.key, false)) rows.append(row);

    // The modes keep lists of different record types. The generic lambda takes the element type
    // from the list it is given, so one body serves all four.
    const auto rebuild = [&](auto& variables) {
        using Record = typename std::decay_t<decltype(variables)>::value_type;
        // The old list can be emptied at once: stored fields are read back from m_storedRecords,
        // not from the list being rebuilt.
        variables.clear();
        for (const RowData& row : rows) {
            const auto stored = m_storedRecords.constFind(row.key);
            // Starts from the stored record if the key has one, else from a default record. fill
            // runs afterwards so that the dialog's current values win over the stored ones.
            Record record = stored != m_storedRecords.constEnd() ? Record::fromJson(*stored) : Record();
            fill(record, row);
            variables.append(record);
        }
    };
    if (auto* watch = qobject_cast<WatchConfigInstance*>(target)) rebuild(watch->variables);
    else if (auto* scope = qobject_cast<ScopeConfigInstance*>(target)) rebuild(scope->variables);
    else if (auto* recorder = qobject_cast<RecorderConfigInstance*>(target)) rebuild(recorder->variables);
    else if (auto* poweron = qobject_cast<PoweronRecorderConfigInstance*>(target)) {
        rebuild(poweron->variables);
        // Index i fits both lists because rebuild appended exactly one record per row. Type and
        // size are set here since fill is shared with the other modes and does not set them.
        for (int i = 0; i < rows.size(); ++i) {
            poweron->variables[i].type = rows[i].type;
            poweron->variables[i].size = quint8(poweronSampleSize(rows[i].size, rows[i].type));
        }
    }
    return true;
}

// The size check precedes any write, so a refusal leaves the dialog open and the instance as it
// was.
void ConfigDetailDialog::accept()
{
    if (!checkPoweronSizes()) return;
    saveConfig();
    QDialog::accept();
}

void ConfigDetailDialog::onExportConfig()
{
    if (!m_instance) return;
    // An empty path ends the export before any check or copy is made.
    const QString path = m_chooseSaveFile(this, QStringLiteral("导出配置"), QStringLiteral("JSON文件 (*.json)"));
    if (path.isEmpty()) return;
    if (!checkPoweronSizes()) return;
    std::unique_ptr<AcquisitionConfigInstance> copy = copyOf(*m_instance);
    if (!copy) return;
    // The copy takes the edits now in the dialog, including those not yet confirmed, so the
    // exported file matches what the user sees.
    saveConfigTo(copy.get());
    // The file chooser asked before a file there is replaced.
    QString error;
    if (!AcquisitionConfigManager::writeExportFile(*copy, path, userfile::Leave::confirmed(), &error)) {
        Logger::logWarning(QStringLiteral("[ConfigDetailDialog] export failed: %1").arg(error));
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("无法保存文件：%1").arg(error));
        return;
    }
    QMessageBox::information(this, done::say(done::Claim::FileExported, done::Heard::Confirmed),
                             QStringLiteral("配置已导出"));
}
