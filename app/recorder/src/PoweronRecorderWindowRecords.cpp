// The power-on recorder window's records: every upload kept as a record file
// with the layout it was recorded with, the record table with its menu, and
// the decoding of a record into a data set.
#include "recorder/PoweronRecorderWindow.h"

#include "acquisition/AcquisitionConfigInstance.h"
#include "acquisition/ProjectBinding.h"
#include "data/XcpData.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "xcp/SuperVarManager.h"
#include "xcp/XcpMasterWrapper.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QTableWidget>

namespace {

QTableWidgetItem* centred(const QString& text)
{
    // The item has no parent here; the table it is put into with setItem takes ownership and
    // deletes it.
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

// The variables with their types resolved through the ELF's typedefs, as the
// registry knows them now (a record made before types were resolved says
// "real32_t" where the bytes are a float).
QList<PoweronVarEntry> withBaseTypes(QList<PoweronVarEntry> variables)
{
    // The registry is asked by key, and by name when the entry has no key, as for entries without
    // one in a stored layout.
    for (PoweronVarEntry& var : variables) var.type = baseTypeNameOf(var.key.isEmpty() ? var.name : var.key, var.type);
    return variables;
}

// Whole samples in a record: its own count, else what its layout gives.
int samplesOf(const PoweronRecDataRecord& record)
{
    // A stored count of zero counts as unknown, so the layout decides: 1000 bytes with a 12-byte
    // sample give 83 samples, and the 4 bytes left over are not counted. Without a layout, or with
    // one of size zero, the answer is 0.
    if (record.sampleCount != 0) return record.sampleCount;
    const int sample = record.hasLayout ? PoweronDecoder::sampleSize(record.layout) : 0;
    return sample > 0 ? int(record.dataSize / quint32(sample)) : 0;
}

} // namespace

// An empty result stands for "no project directory"; saveDataRecord and loadDataRecords test for
// it before they touch the disk.
QString PoweronRecorderWindow::poweronDataDir() const
{
    return m_project ? PoweronRecordStore::dataDir(m_project->projectDir()) : QString();
}

// Takes the record by reference because the store may give it another name while saving. Callers
// must use record.name as it is after this call, since deletion finds the file by that name.
bool PoweronRecorderWindow::saveDataRecord(PoweronRecDataRecord& record)
{
    const QString dir = poweronDataDir();
    // Cleared first so that the text describes this attempt only; the upload handlers show it to
    // the user after a failed save.
    m_recordSaveError.clear();
    if (dir.isEmpty()) {
        m_recordSaveError = QStringLiteral("无项目目录");
        Logger::logWarning("[PoweronRec] 保存记录失败: 无项目目录");
        return false;
    }
    if (!PoweronRecordStore::save(dir, record, &m_recordSaveError)) {
        Logger::logWarning(QString("[PoweronRec] 保存记录失败: %1").arg(m_recordSaveError));
        return false;
    }
    Logger::logInfo(QStringLiteral("[PoweronRec] ") + done::say(done::Claim::PoweronRecordKept, done::Heard::Confirmed,
                                                                {dir + "/" + record.name + ".bin", QString::number(record.dataSize)}));
    return true;
}

// Replaces the list by what is on disk, so a record that was held only in memory because its save
// failed is dropped here. The table is refreshed without a project directory too, which empties
// it.
void PoweronRecorderWindow::loadDataRecords()
{
    m_dataRecords.clear();
    const QString dir = poweronDataDir();
    if (dir.isEmpty()) {
        Logger::logDebug("[PoweronRec] loadDataRecords: 无项目目录");
    } else {
        Logger::logInfo(QString("[PoweronRec] loadDataRecords: 目录=%1").arg(dir));
        QStringList damaged;
        // Damaged files come back as names and are logged one by one; they do not stop the other
        // records from loading.
        m_dataRecords = PoweronRecordStore::load(dir, &damaged);
        for (const QString& name : damaged) Logger::logWarning(QString("[PoweronRec] 读取记录失败: %1").arg(name));
    }
    updateDataTable();
    if (!m_dataRecords.isEmpty()) Logger::logInfo(QString("[PoweronRec] 加载了 %1 条历史记录").arg(m_dataRecords.size()));
}

bool PoweronRecorderWindow::deleteDataRecordFile(const QString& name, QString* error)
{
    return PoweronRecordStore::remove(poweronDataDir(), name, error);
}

void PoweronRecorderWindow::onPoweronDataReady(const QByteArray& data)
{
    if (data.isEmpty()) return;
    // A complete upload has no expected size to compare with, so 0 is passed.
    const bool saved = keepUpload(data, false, 0);
    QApplication::beep();
    Logger::logDebug(QString("[PoweronRec] 收到上传数据: %1 bytes").arg(data.size()));
    if (!saved)
        QMessageBox::warning(this, QStringLiteral("保存失败"),
                             QString("录制数据未能保存到记录文件：%1。\n数据仅保留在本窗口中，关闭前请先保存到工程。")
                                 .arg(m_recordSaveError));
}

// Whatever arrived of an upload that ended early is kept, marked
// incomplete, since the target may hold it no more (its power lost); the
// window says how much was kept, or that nothing came.
void PoweronRecorderWindow::onPoweronUploadCut(const QByteArray& arrived, quint32 expected, int code)
{
    Q_UNUSED(code)
    XcpMasterWrapper* session = XcpMasterWrapper::instance();
    // The wording comes from the session's own failure text; the numeric code plays no part in it.
    const QString reason = session && !session->poweronFailure().isEmpty() ? session->poweronFailure()
                                                                            : QStringLiteral("原因未知");
    // The bar and the counts say what arrived, not how far the upload was.
    m_progressBar->setValue(expected > 0 ? int(qMin<quint64>(quint64(arrived.size()) * 100u / expected, 99)) : 0);
    // With no bytes there is nothing to keep: no record is added, and m_rawData still holds the
    // previous upload. The return also keeps an empty record out of the table.
    if (arrived.isEmpty()) {
        m_sampleCountLabel->setText(QStringLiteral("0"));
        m_dataSizeLabel->setText(QStringLiteral("0 bytes"));
        m_cutNote = QStringLiteral("上传中断（%1）：未收到数据，未保存记录").arg(reason);
        return;
    }
    const bool saved = keepUpload(arrived, true, expected);
    // Must follow keepUpload, which sets both texts used here. The last argument depends on the
    // outcome: the sample count when the record was saved, the save error when it was not.
    m_cutNote = done::say(done::Claim::PoweronCutKept, saved ? done::Heard::Confirmed : done::Heard::Refused,
                          {reason, QString::number(arrived.size()), QString::number(expected),
                           saved ? m_sampleCountLabel->text() : m_recordSaveError});
    Logger::logWarning(QString("[PoweronRec] %1").arg(m_cutNote));
}

// Turns an upload into a record: settles layout and period, counts samples, saves, and puts the
// record in the table. The return value tells only whether the file was written; the record is
// listed in either case, so the bytes stay usable in the window.
bool PoweronRecorderWindow::keepUpload(const QByteArray& data, bool incomplete, quint32 expected)
{
    // The QByteArray copies here and in the record share one buffer, so keeping both costs no
    // second copy of the upload. buildXcpData can therefore recognise the record by comparing
    // pointers.
    m_rawData = data;
    // Types are resolved before the list is copied into the record, so the file stores base types
    // and not typedef names.
    m_variables = withBaseTypes(m_variables);
    PoweronRecDataRecord record;
    record.captureTime = QDateTime::currentDateTime();
    record.dataSize = quint32(data.size());
    record.data = data;
    record.incomplete = incomplete;
    record.expectedSize = expected;
    record.hasLayout = true;
    record.layout = m_variables;
    if (XcpMasterWrapper* session = XcpMasterWrapper::instance()) {
        quint16 period = 0;
        // Only the period is wanted, so the other outputs are null. A period of 0 means none is
        // known, and m_samplePeriodUs keeps its earlier value.
        xcp_master_poweron_get_cached_status(nullptr, nullptr, nullptr, &period);
        if (period != 0) {
            m_samplePeriodUs = period;
            Logger::logDebug(QString("[PoweronRec] 从Slave获取采样周期: %1us").arg(period));
        }
        // A pre-recording is laid out as the target recorded it: its
        // addresses and sizes, named after the window's variables.
        const PoweronPreRecConfig preRec = session->preRecConfig();
        if (m_preRecCheck->isChecked() && !preRec.vars.isEmpty()) {
            QList<PoweronVarEntry> layout;
            // Variables are paired by position, not by name or address. With 3 window variables
            // and 5 pre-recorded ones, the last two are called prerec_var4 and prerec_var5. The
            // window's own m_variables stay as they are.
            for (int i = 0; i < preRec.vars.size(); ++i) {
                PoweronVarEntry entry;
                if (i < m_variables.size()) entry = m_variables[i];
                else entry.name = entry.displayName = QString("prerec_var%1").arg(i + 1);
                if (entry.size != preRec.vars[i].size) entry.type.clear(); // its type does not fit the target's size
                entry.address = preRec.vars[i].address;
                entry.size = preRec.vars[i].size;
                layout.append(entry);
            }
            record.layout = layout;
            // The period from the slave's status comes first, then the one in the pre-recording's
            // configuration, then whatever the window held before.
            if (preRec.periodUs != 0 && period == 0) m_samplePeriodUs = preRec.periodUs;
        }
    }
    // Copied only now, after both sources above had their chance to change it.
    record.periodUs = m_samplePeriodUs;
    // What arrived, in whole samples of the layout the bytes are read with.
    const int sample = PoweronDecoder::sampleSize(record.layout);
    const int samples = sample > 0 ? int(record.dataSize / quint32(sample)) : 0;
    // The record's count is 16 bits wide and stops at 65535, while the label shows the full
    // number. 1,200,000 bytes in 12-byte samples show 100000 in the label and 65535 in the table.
    record.sampleCount = quint16(qMin(samples, 0xFFFF));
    m_sampleCountLabel->setText(QString::number(samples));
    m_dataSizeLabel->setText(QString("%1 bytes").arg(record.dataSize));
    const QString dir = poweronDataDir();
    // The name is set even when there is no directory to save to, because prompts, labels and log
    // lines identify the record by it.
    record.name = PoweronRecordStore::uniqueName(dir, record.captureTime);
    const bool saved = saveDataRecord(record);
    // Added after the save, so that the list holds the name the file really got. New records go to
    // the front, which matches the newest-first order that loading gives.
    m_dataRecords.prepend(record);
    updateDataTable();
    return saved;
}

// Row i shows m_dataRecords[i], and the handlers below use a table row directly as an index into
// the list. Call this after each change to the list, or clicks will act on the wrong record.
void PoweronRecorderWindow::updateDataTable()
{
    // The rows must exist before they are filled, since setItem ignores positions outside the
    // table.
    m_dataTable->setRowCount(m_dataRecords.size());
    for (int i = 0; i < m_dataRecords.size(); ++i) {
        const PoweronRecDataRecord& record = m_dataRecords[i];
        m_dataTable->setItem(i, 0, centred(QString::number(i + 1)));
        m_dataTable->setItem(i, 1, new QTableWidgetItem(record.captureTime.toString("yyyy-MM-dd HH:mm:ss")));
        m_dataTable->setItem(i, 2, centred(!record.incomplete ? QString::number(samplesOf(record))
                                                               : QStringLiteral("%1 (不完整)").arg(samplesOf(record))));
        // One KB is 1024 bytes here, shown with one decimal: 1536 bytes read as 1.5 KB.
        m_dataTable->setItem(i, 3, centred(QString("%1 KB").arg(record.dataSize / 1024.0, 0, 'f', 1)));
    }
    m_dataTable->resizeColumnsToContents();
}

QList<int> PoweronRecorderWindow::getSelectedRows() const
{
    QList<int> rows;
    // The selection lists cells, so a fully selected row turns up once per column and has to be
    // reduced to one entry.
    for (const QModelIndex& index : m_dataTable->selectionModel()->selectedIndexes())
        if (!rows.contains(index.row())) rows << index.row();
    // deleteSelectedRecords relies on this ascending order when it walks the rows backwards.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// A record written before records kept their layout is decoded with the
// variables loaded now, which may not be the ones it was recorded with: the
// user is told and decides.
void PoweronRecorderWindow::requestRecord(int row, RecordRequest request)
{
    // Double clicks and menu choices both end here, so the row is checked against the list once
    // for both, and a record without bytes is ignored.
    if (row < 0 || row >= m_dataRecords.size() || m_dataRecords[row].data.isEmpty()) return;
    const PoweronRecDataRecord& record = m_dataRecords[row];
    if (!record.hasLayout) {
        const auto answer = QMessageBox::question(
            this, QStringLiteral("记录无变量布局"),
            QString("记录 %1 未保存录制时的变量布局，将按当前配置的变量和采样周期解析，结果可能不正确。是否继续？").arg(record.name),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
    }
    const QString label = tr("Power-on %1").arg(record.name);
    if (request == RecordRequest::Analysis) {
        Logger::logInfo(QString("[PoweronRec] 双击分析数据: %1").arg(record.name));
        // Only the bytes, project name and label are sent, not the layout or period. buildXcpData
        // gets those back by finding the record that holds the same bytes.
        emit analysisRequested(record.data, currentProjectName(), label);
    } else {
        emit saveDataRequested(record.data, currentProjectName(), label);
    }
}

void PoweronRecorderWindow::onDataTableDoubleClicked(int row, int)
{
    requestRecord(row, RecordRequest::Analysis);
}

void PoweronRecorderWindow::onDataTableContextMenu(const QPoint& pos)
{
    const int row = m_dataTable->rowAt(pos.y());
    if (row < 0 || row >= m_dataRecords.size()) return;
    // A right click outside the selection moves the selection to that row, so that deleting acts
    // on the row under the cursor. A click inside it leaves a multiple selection whole.
    if (!getSelectedRows().contains(row)) m_dataTable->selectRow(row);
    const int selected = getSelectedRows().size();
    QMenu menu(this);
    QAction* save = menu.addAction(QStringLiteral("保存到工程"));
    menu.addSeparator();
    QAction* view = menu.addAction(QStringLiteral("查看波形"));
    menu.addSeparator();
    QAction* remove =
        menu.addAction(selected < 2 ? QStringLiteral("删除记录") : QString("删除选中的 %1 条记录").arg(selected));
    QAction* chosen = menu.exec(m_dataTable->viewport()->mapToGlobal(pos));
    // Save and view act on the clicked row alone, while delete takes the whole selection.
    // Dismissing the menu yields a null action, which matches none of the three.
    if (chosen == save) requestRecord(row, RecordRequest::Save);
    else if (chosen == view) requestRecord(row, RecordRequest::Analysis);
    else if (chosen == remove) deleteSelectedRecords();
}

void PoweronRecorderWindow::deleteSelectedRecords()
{
    const QList<int> rows = getSelectedRows();
    if (rows.isEmpty()) return;
    const QString question = rows.size() == 1
                                 ? QStringLiteral("确定要删除选中的录制记录吗？\n(数据文件将被永久删除，无法恢复)")
                                 : QString("确定要删除选中的 %1 条录制记录吗？\n(数据文件将被永久删除，无法恢复)").arg(rows.size());
    if (QMessageBox::question(this, QStringLiteral("确认删除"), question, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) != QMessageBox::Yes)
        return;
    int removed = 0;
    QStringList failures;
    // Goes from the highest row down, because removing an entry shifts those after it. With rows 1
    // and 3 selected, removing 3 first leaves row 1 where it was.
    for (int i = rows.size() - 1; i >= 0; --i) {
        const int row = rows[i];
        if (row >= m_dataRecords.size()) continue;
        QString error;
        if (deleteDataRecordFile(m_dataRecords[row].name, &error)) {
            m_dataRecords.removeAt(row);
            ++removed;
        } else {
            // A record whose file could not be deleted stays in the list, so table and disk still
            // agree; the reasons are gathered into one message at the end.
            failures << QStringLiteral("%1：%2").arg(m_dataRecords[row].name, error);
            Logger::logWarning(QString("[PoweronRec] 删除记录文件失败: %1: %2").arg(m_dataRecords[row].name, error));
        }
    }
    // Refreshed once after the loop, since the row numbers gathered above refer to the list and
    // not to the table's items.
    updateDataTable();
    Logger::logInfo(QString("[PoweronRec] 删除了 %1 条记录文件").arg(removed));
    if (!failures.isEmpty())
        QMessageBox::warning(this, QStringLiteral("删除失败"),
                             QStringLiteral("以下记录未能删除：\n%1").arg(failures.join('\n')));
}

// Looks only in the configuration instance this window was opened for, matched by m_configId. An
// empty unit does not end the search, so a later variable of the same name can still supply one;
// otherwise the channel gets no unit.
QString PoweronRecorderWindow::unitOf(const QString& channel) const
{
    AcquisitionConfigManager* configs = m_project ? AcquisitionProjectBinding::acquisitionConfigManager(m_project) : nullptr;
    if (!configs) return QString();
    for (PoweronRecorderConfigInstance* instance : configs->poweronRecorderConfigInstances()) {
        if (!instance || instance->id != m_configId) continue;
        for (const PoweronRecorderVariable& variable : instance->variables)
            if (variable.paramName == channel && !variable.unit.isEmpty()) return variable.unit;
        break;
    }
    return QString();
}

// Finds the record the bytes belong to and decodes them with its layout, period and time. Bytes
// that match no record use the window's current variables and period. The result is null when the
// decoder rejects the input, for instance data shorter than one sample.
XcpData* PoweronRecorderWindow::buildXcpData(const QByteArray& data, const QString& name, Project* project)
{
    QList<PoweronVarEntry> layout = m_variables;
    quint16 period = m_samplePeriodUs;
    // The samples' time is the time their record came in (that of a bare
    // upload: now).
    qint64 recordedAtMs = QDateTime::currentMSecsSinceEpoch();
    for (const PoweronRecDataRecord& record : m_dataRecords) {
        // The pointer test settles the usual case of a shared buffer cheaply; the full comparison
        // covers bytes that were copied. If two records hold identical bytes, the first in the
        // list is used.
        const bool same = record.data.constData() == data.constData() || record.data == data;
        if (!same) continue;
        // Layout and period are taken together, as they were stored together. A record without a
        // layout keeps the current ones but still supplies its own capture time.
        if (record.hasLayout) {
            layout = record.layout;
            period = record.periodUs;
        }
        if (record.captureTime.isValid()) recordedAtMs = record.captureTime.toMSecsSinceEpoch();
        break;
    }
    // Types are resolved again because a record loaded from disk may still carry typedef names.
    // The lambda is called only while build runs, so holding this is enough.
    return PoweronDecoder::build(data, name, project, withBaseTypes(layout), period, recordedAtMs,
                                 [this](const QString& channel) { return unitOf(channel); });
}
