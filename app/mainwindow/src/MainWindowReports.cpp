// The commands that take the data of the waveform view out of the window: a
// report of its data sets (statistics and a snapshot of the view) through
// the report dialog, a CSV export of chosen channels, and the observer gain
// scan on its value arrays.
#include "mainwindow/MainWindow.h"

#include "acquisition/DataAnalysisConfig.h"
#include "acquisition/ProjectBinding.h"
#include "algorithms/GainScanDialog.h"
#include "analysis/LocalAnalysisService.h"
#include "analysis/XcpDataAdapter.h"
#include "analysisengines/AnalysisSession.h"
#include "data/CsvExporter.h"
#include "data/WindowSamples.h"
#include "datadialogs/ExportDataDialog.h"
#include "filesaving/FileSaving.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "reports/ReportGenerator.h"
#include "reports/ReportGeneratorDialog.h"
#include "plot/TKelPlotView.h"
#include "waveform/WaveformWidget.h"

#include <QAction>
#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QUrl>

#include <algorithm>
#include <cfloat>

namespace {

const char* const kLastSaveDirKey = "reportGeneration/lastSaveDir";

QSettings folderSettings() { return QSettings(QStringLiteral("KeltaStudio"), QStringLiteral("Settings")); }

QAction* menuEntry(QMenuBar* bar, const QString& menu, const QString& entry)
{
    for (QAction* top : bar->actions()) {
        if (top->text() != menu || !top->menu()) continue;
        for (QAction* action : top->menu()->actions())
            if (action->text() == entry) return action;
    }
    return nullptr;
}

// The picture beside a Markdown report carries the report's own name, so
// that several reports in one folder keep their own snapshots. Written as
// the link's target: blanks and brackets would end a Markdown link.
QString snapshotFileFor(const QString& reportPath)
{
    return QFileInfo(reportPath).completeBaseName() + QStringLiteral(".png");
}

QString markdownLinkTarget(QString fileName)
{
    fileName.replace(QLatin1Char(' '), QStringLiteral("%20"));
    fileName.replace(QLatin1Char('('), QStringLiteral("%28"));
    fileName.replace(QLatin1Char(')'), QStringLiteral("%29"));
    return fileName;
}

QByteArray pngOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return image.save(&buffer, "PNG") ? bytes : QByteArray();
}

// Channels sampled at different times are written on the union of their
// time stamps; a channel without a sample at a time leaves its cell empty.
struct AlignedExport {
    QVector<double> times;
    QVector<TCsvChannel> channels;
};

AlignedExport alignOnUnionOfTimes(const QStringList& names, const QMap<QString, QVector<double>>& timeData,
                                  const QMap<QString, QVector<double>>& valueData)
{
    AlignedExport out;
    for (const QString& name : names) out.times += timeData.value(name);
    std::sort(out.times.begin(), out.times.end());
    out.times.erase(std::unique(out.times.begin(), out.times.end()), out.times.end());
    for (const QString& name : names) {
        const QVector<double> times = timeData.value(name);
        const QVector<double> values = valueData.value(name);
        TCsvChannel channel;
        channel.name = name;
        channel.values.fill(0.0, out.times.size());
        channel.hasSample.fill(false, out.times.size());
        const int n = qMin(times.size(), values.size());
        for (int i = 0; i < n; ++i) {
            const int row = int(std::lower_bound(out.times.begin(), out.times.end(), times[i]) - out.times.begin());
            channel.values[row] = values[i];
            channel.hasSample[row] = true;
        }
        out.channels.append(channel);
    }
    return out;
}

} // namespace

void MainWindow::connectReportCommands()
{
    QMenuBar* bar = menuBar();
    if (QAction* report = menuEntry(bar, QStringLiteral("分析(&A)"), QStringLiteral("生成对比报告(&R)...")))
        connect(report, &QAction::triggered, this, &MainWindow::onOpenReportGenerator);
    if (QAction* exportEntry = menuEntry(bar, QStringLiteral("文件(&F)"), QStringLiteral("导出数据(&X)")))
        connect(exportEntry, &QAction::triggered, this, &MainWindow::onExportData);
}

// The data sets a report covers: the comparison sources. A view filled
// without the service (its fallback path) shows its main data set, which is
// registered with the in-process service for the time of the report
// (`registered` lists what is to be closed again).
QStringList MainWindow::reportSourceHandles(QStringList& registered)
{
    if (m_analysisSession && m_analysisSession->comparisonSourceCount() > 0)
        return m_analysisSession->comparisonSourceIds();
    const QString dataId = m_waveformWidget->getCurrentMainDataId();
    Project* project = ProjectManager::instance()->currentProject();
    if (dataId.isEmpty() || !project) return {};
    XcpData* data = m_waveformWidget->findOrLoadData(project, dataId);
    const QString handle = data ? XcpDataAdapter::registerToService(m_localAnalysisService, data).id : QString();
    if (handle.isEmpty()) return {};
    registered << handle;
    return {handle};
}

void MainWindow::onOpenReportGenerator()
{
    const QString title = QStringLiteral("生成对比报告");
    if (!m_localAnalysisService) {
        if (showsMessages()) QMessageBox::warning(this, title, QStringLiteral("分析服务未初始化"));
        return;
    }
    if (!m_waveformWidget) {
        if (showsMessages()) QMessageBox::warning(this, title, QStringLiteral("波形窗口未初始化"));
        return;
    }
    QStringList registered;
    const QStringList sources = reportSourceHandles(registered);
    if (sources.isEmpty()) {
        if (showsMessages())
            QMessageBox::information(this, title,
                                     QStringLiteral("当前无对比源。\n请先双击数据节点加载，再右键其他数据\"叠加到对比\"。"));
        return;
    }
    ReportContext context;
    if (Project* project = ProjectManager::instance()->currentProject()) context.projectName = project->name();
    context.title = QStringLiteral("对比报告");
    context.reportTemplate = sources.size() > 1 ? AlgorithmComparison : AlgorithmVerification;
    context.format = Html;
    context.generatedAt = QDateTime::currentDateTime();
    context.datasets = ReportGenerator::collectDatasetStats(m_localAnalysisService, sources);
    for (const QString& handle : registered) m_localAnalysisService->closeData(TDataHandle{handle});
    if (context.datasets.isEmpty()) {
        if (showsMessages())
            QMessageBox::warning(this, title, QStringLiteral("数据集统计采集失败，请检查对比源是否有效"));
        return;
    }
    // The curves as the view draws them, without the view's own controls
    // (the zoom and display-mode choices above the plot).
    QWidget* plot = m_waveformWidget->getPlotView();
    context.snapshot = (plot ? plot->grab() : m_waveformWidget->grab()).toImage();
    context.comparisonScheme = activeSchemeName();

    ReportGeneratorDialog dialog(context, this);
    connect(&dialog, &ReportGeneratorDialog::generateRequested, this, &MainWindow::onReportGenerateRequested);
    dialog.exec();
}

// The report goes where the save dialog said (its own question asked about
// a file there); the picture beside a Markdown report is a name the program
// made up, so a file of that name is replaced only when the user says yes.
// A "no" writes nothing.
void MainWindow::onReportGenerateRequested(const ReportContext& edited)
{
    ReportContext context = edited;
    const bool markdown = context.format != Html;
    const QString folder = folderSettings().value(kLastSaveDirKey, QDir::homePath()).toString();
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("保存报告"), folder + QLatin1Char('/') + ReportGenerator::defaultFileName(context),
        markdown ? QStringLiteral("Markdown 文件 (*.md)") : QStringLiteral("HTML 文件 (*.html)"));
    if (path.isEmpty()) return;
    folderSettings().setValue(kLastSaveDirKey, QFileInfo(path).absolutePath());

    const bool withPicture = markdown && !context.snapshot.isNull();
    const QString pictureName = snapshotFileFor(path);
    const QString picturePath = QFileInfo(path).absoluteDir().filePath(pictureName);
    userfile::Leave pictureLeave = userfile::Leave::newFile();
    if (withPicture) {
        const std::optional<userfile::Leave> asked =
            filesaving::leaveToWrite(this, picturePath, filesaving::Origin::Typed);
        if (!asked) {
            logInfo(QStringLiteral("[MainWindow] 报告未写入：未替换 %1").arg(picturePath));
            return;
        }
        pictureLeave = *asked;
        context.snapshotFileName = markdownLinkTarget(pictureName);
    }
    const QString text = markdown ? ReportGenerator::generateMarkdown(context) : ReportGenerator::generateHtml(context);
    const userfile::Result report = ReportGenerator::writeToFile(text, path, userfile::Leave::confirmed());
    if (!report.ok()) {
        if (showsMessages()) filesaving::tellFailure(this, QStringLiteral("报告"), report);
        return;
    }
    if (withPicture) {
        const userfile::Result picture = userfile::write(picturePath, pngOf(context.snapshot), pictureLeave);
        if (!picture.ok()) {
            const QString told = done::say(done::Claim::ReportPictureSaved, done::Heard::Refused,
                                           {QDir::toNativeSeparators(picturePath), picture.reason()});
            logWarning(QStringLiteral("[MainWindow] ") + told);
            if (showsMessages()) QMessageBox::warning(this, QStringLiteral("保存报告"), told);
        }
    }
    logInfo(QStringLiteral("[MainWindow] 对比") + done::say(done::Claim::ReportGenerated, done::Heard::Confirmed)
            + QStringLiteral(": ") + path);
    if (!showsMessages()) return;
    const auto answer = QMessageBox::question(
        this, done::say(done::Claim::ReportGenerated, done::Heard::Confirmed),
        done::say(done::Claim::ReportSavedTo, done::Heard::Confirmed, {path}) + QStringLiteral("\n\n是否立即打开?"),
        QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes) QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void MainWindow::onExportData()
{
    if (!m_waveformWidget) return;
    const QMap<QString, QVector<double>> values = m_waveformWidget->getValueData();
    const QMap<QString, QVector<double>> times = m_waveformWidget->getTimeData();
    if (values.isEmpty()) {
        if (showsMessages()) QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("无波形数据可导出"));
        return;
    }
    double spanStart = DBL_MAX;
    double spanEnd = -DBL_MAX;
    for (const QVector<double>& t : times) {
        if (t.isEmpty()) continue;
        spanStart = qMin(spanStart, t.first());
        spanEnd = qMax(spanEnd, t.last());
    }
    if (spanStart > spanEnd) {
        if (showsMessages())
            QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("时间轴数据为空，无法导出"));
        return;
    }
    // The channels offered are those that hold samples: what the view draws,
    // shown or hidden, and nothing of a run or a data set that is gone.
    QStringList offered;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        if (!it->isEmpty() && !times.value(it.key()).isEmpty()) offered << it.key();
    const TKelPlotRange view = m_waveformWidget->getXAxisRange();
    ExportDataDialog dialog(offered, spanStart, spanEnd, view.lower, view.upper, this);
    if (dialog.exec() != QDialog::Accepted) return;

    // A line the window draws without samples inside it (a figure held over
    // the run) is written with its values at the window's edges.
    QMap<QString, QVector<double>> exportTimes = times;
    QMap<QString, QVector<double>> exportValues = values;
    for (const QString& name : dialog.selectedChannels()) {
        const TWindowSamples window =
            windowsamples::cut(times.value(name), values.value(name), dialog.startTime(), dialog.endTime());
        if (!window.edgesAdded) continue;
        exportTimes.insert(name, window.times);
        exportValues.insert(name, window.values);
    }
    const AlignedExport data = alignOnUnionOfTimes(dialog.selectedChannels(), exportTimes, exportValues);
    TCsvExportOptions options;
    options.startTime = dialog.startTime();
    options.endTime = dialog.endTime();
    options.downsampleStep = dialog.downsampleStep();
    options.includeTime = true;
    options.timeUnit = QStringLiteral("ms");
    const QString path = dialog.filePath();
    const userfile::Result written = CsvExporter::toFile(path, data.times, data.channels, options, dialog.leave());
    if (!written.ok()) {
        logWarning(QStringLiteral("[MainWindow] CSV ") + done::say(done::Claim::FileExported, done::Heard::Refused)
                   + QStringLiteral(": ") + written.describe());
        if (showsMessages())
            QMessageBox::warning(this, done::say(done::Claim::FileExported, done::Heard::Refused),
                                 filesaving::failureText(QStringLiteral("CSV 文件"), written));
        return;
    }
    logInfo(QStringLiteral("[MainWindow] CSV ") + done::say(done::Claim::FileExported, done::Heard::Confirmed)
            + QStringLiteral(": %1 (通道:%2, 步长:%3)").arg(path).arg(data.channels.size()).arg(options.downsampleStep));
    if (showsMessages())
        QMessageBox::information(this, done::say(done::Claim::FileExported, done::Heard::Confirmed),
                                 QStringLiteral("已导出 %1 个通道到:\n%2").arg(data.channels.size()).arg(path));
}

void MainWindow::onGainScan()
{
    const QMap<QString, QVector<double>> data = waveformValueData();
    if (data.isEmpty()) {
        if (showsMessages()) QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("请先加载波形数据"));
        return;
    }
    auto* dialog = new GainScanDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAvailableChannels(data.keys());
    dialog->setChannelData(data);
    connect(dialog, &GainScanDialog::applyGainsRequested, this, [this](double k1, double k2) {
        const QString a = QString::number(k1, 'g', 6);
        const QString b = QString::number(k2, 'g', 6);
        logInfo(QStringLiteral("[GainScan] 应用最优增益: K1=%1, K2=%2").arg(a, b));
        // Nothing is written into a configuration here: the title says what
        // was chosen, the text where to take it.
        if (showsMessages())
            QMessageBox::information(this, QStringLiteral("已选择最优增益"),
                                     QStringLiteral("K1=%1, K2=%2\n\n请到算法应用对话框确认并保存配置。").arg(a, b));
    });
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    logInfo(QStringLiteral("[MainWindow] 打开观测器增益扫描对话框"));
}

// The comparison scheme the compared data sets came from, shown as the
// report's scheme: only while the sources are still the scheme's.
QString MainWindow::activeSchemeName() const
{
    Project* project = ProjectManager::instance()->currentProject();
    if (m_schemeId.isEmpty() || !project || !m_analysisSession) return QString();
    if (m_analysisSession->comparisonSourceIds() != m_schemeSources) return QString();
    DataAnalysisConfigManager* configs = AcquisitionProjectBinding::dataAnalysisConfigManager(project);
    if (!configs) return QString();
    const DataAnalysisConfig config = configs->getConfig(m_schemeId);
    return config.isComparison() ? config.name : QString();
}
