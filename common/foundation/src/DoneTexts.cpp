/*
 * Holds a catalogue of outcome sentences and builds finished texts from it. A row belongs to one
 * claim, a thing that may have been achieved, and carries three wordings: for a confirmed, a
 * refused and an unanswered outcome. say() is the way through: it gets the row from entry(), which
 * searches entries(), picks the wording by what was heard and fills its numbered placeholders from
 * the caller's arguments. saysDone() stands apart from the catalogue and tests a text for words
 * that report success. The only state is the table and two patterns, each built on first use and
 * constant afterwards, so the calls need no order.
 */
#include "foundation/DoneTexts.h"

#include <QRegularExpression>

namespace done {

// Builds the table on the first call and returns the same one from then on; C++ makes the
// initialisation of a local static happen once even if several threads arrive together. A row's
// fields are set by position: claim, basis, then the confirmed, refused and unanswered wording.
// Swapping two texts still compiles, as they have the same type, and would make say() report a
// refusal as a success. The basis names what the claim rests on (target, disk or service); say()
// does not look at it.
const QVector<Entry>& entries()
{
    // A placeholder's number picks the argument, not its place in the sentence:
    // AnalysisConfigSaved refused with {"a.json", "disk full"} puts "disk full" first and "a.json"
    // on the next line. What a number means may change with the outcome, as in ReportWritten,
    // where %2 is a byte count when confirmed and a reason when refused. A wording may also skip
    // numbers, as WatchAddressBatch does with %1 when refused; the caller must still fill that
    // position. The third wording covers more than silence: a stop that is only queued, or a batch
    // that was cancelled.
    static const QVector<Entry> catalog = {

        // ---- the XCP link: each rests on the target's answer to the command named ----
        // START_STOP_SYNCH "stop all", or the stop of every list the master started (%1: the refusal's reason).
        {Claim::TargetDaqStopped, Basis::Target, QStringLiteral("已停止其DAQ"),
         QStringLiteral("目标机拒绝停止其DAQ（%1），其DAQ可能仍在运行"),
         QStringLiteral("目标机未应答停止DAQ的命令，其DAQ可能仍在运行")},
        // DISCONNECT.
        {Claim::TargetDisconnected, Basis::Target, QStringLiteral("目标机已确认断开连接"), QStringLiteral("目标机拒绝断开连接"),
         QStringLiteral("目标机未应答断开连接的命令")},
        // Both of the above, confirmed together.
        {Claim::TargetDaqStoppedAndDisconnected, Basis::Target, QStringLiteral("已停止其DAQ并断开连接"),
         QStringLiteral("目标机拒绝停止其DAQ或断开连接"), QStringLiteral("目标机未确认停止其DAQ并断开连接")},
        // DISCONNECT at 断开连接 (the port is closed whatever the answer).
        {Claim::DeviceDisconnected, Basis::Target, QStringLiteral("成功断开设备连接"),
         QStringLiteral("串口已关闭，目标机拒绝断开连接"), QStringLiteral("串口已关闭，目标机未确认断开连接")},
        {Claim::SerialDeviceDisconnected, Basis::Target, QStringLiteral("成功断开串口设备: %1"),
         QStringLiteral("已关闭串口设备 %1 的串口，目标机拒绝断开连接"),
         QStringLiteral("已关闭串口设备 %1 的串口（目标机未确认断开或未连接）")},
        // CONNECT and the SYNCH after it.
        {Claim::SerialDeviceConnected, Basis::Target, QStringLiteral("成功连接到串口设备: %1"),
         QStringLiteral("串口设备 %1 拒绝连接：%2"), QStringLiteral("串口设备 %1 未应答连接")},
        // START_STOP_DAQ_LIST stop (%2: why it failed).
        {Claim::ProjectDaqStopped, Basis::Target, QStringLiteral("工程 '%1' DAQ已停止"),
         QStringLiteral("工程 '%1' DAQ停止失败：%2"), QStringLiteral("工程 '%1' 的DAQ停止命令已排队，目标机尚未确认停止")},
        {Claim::SessionDaqStopped, Basis::Target, QStringLiteral("[XCP] 项目 '%1' 的DAQ停止成功"),
         QStringLiteral("[XCP] 项目 '%1' 的DAQ停止失败：%2"),
         QStringLiteral("[XCP] 项目 '%1' 的DAQ停止已排队，DAQ启动后发送")},
        // The target's late answer to a stop, or its status after one.
        {Claim::ProjectDaqEndedOnTarget, Basis::Target, QStringLiteral("[Project] %1: 目标机的DAQ已停止，DAQ已结束"),
         QStringLiteral("[Project] %1: 目标机拒绝停止DAQ"), QStringLiteral("[Project] %1: 目标机的DAQ是否停止未知")},
        {Claim::DataSetSaved, Basis::Disk, QStringLiteral("数据保存成功: %1"), QStringLiteral("数据 %1 未保存：%2\n%3"),
         QStringLiteral("数据 %1 保存与否未知")},
        {Claim::DataFileWritten, Basis::Disk, QStringLiteral("保存成功: %1"), QStringLiteral("未保存: %1（%2）"),
         QStringLiteral("写入与否未知: %1")},
        {Claim::AnalysisConfigSaved, Basis::Disk, QStringLiteral("分析配置保存成功: %1"),
         QStringLiteral("分析配置未保存：%2\n%1"), QStringLiteral("分析配置写入与否未知: %1")},
        {Claim::AnnotationSegmentSaved, Basis::Disk, QStringLiteral("标注片段已保存: %1 → %2"),
         QStringLiteral("标注片段 %1 未保存：%3"), QStringLiteral("标注片段 %1 写入与否未知")},
        {Claim::AnnotationSegmentRemoved, Basis::Disk, QStringLiteral("标注片段删除成功: %1"),
         QStringLiteral("标注片段删除失败，数据文件未更新: %1（%2）"), QStringLiteral("标注片段 %1 删除与否未知")},
        {Claim::ScreenshotSaved, Basis::Disk, QStringLiteral("截图已保存"), QStringLiteral("截图未保存：%2"),
         QStringLiteral("截图写入与否未知")},
        {Claim::ReportGenerated, Basis::Disk, QStringLiteral("报告已生成"), QStringLiteral("报告未生成"),
         QStringLiteral("报告写入与否未知")},
        {Claim::ReportSavedTo, Basis::Disk, QStringLiteral("报告已保存到:\n%1"), QStringLiteral("报告未保存：%2\n%1"),
         QStringLiteral("报告写入与否未知: %1")},
        {Claim::ReportWritten, Basis::Disk, QStringLiteral("报告已写入: %1 (%2 字节)"), QStringLiteral("报告未写入: %1（%2）"),
         QStringLiteral("报告写入与否未知: %1")},
        {Claim::ReportPictureSaved, Basis::Disk, QStringLiteral("波形截图已写入: %1"),
         QStringLiteral("报告的波形截图未保存：%2\n%1"), QStringLiteral("波形截图写入与否未知: %1")},
        {Claim::FileExported, Basis::Disk, QStringLiteral("导出成功"), QStringLiteral("导出失败"),
         QStringLiteral("导出结果未知")},
        {Claim::DataImported, Basis::Disk, QStringLiteral("数据导入成功:\n%1\n\n变量匹配: %2个匹配, %3个缺失"),
         QStringLiteral("数据未导入：%1"), QStringLiteral("数据 %1 导入与否未知")},
        {Claim::DataImportedUnderName, Basis::Disk, QStringLiteral("名称 \"%1\" 已被使用，已保存为 \"%2\""),
         QStringLiteral("名称 \"%1\" 已被使用，数据未保存"), QStringLiteral("名称 \"%1\" 已被使用")},
        {Claim::SourceDataImported, Basis::Disk,
         QStringLiteral("导入源数据: 工程=%1, 来源=%2, 成功 %3 个, 失败 %4 个"),
         QStringLiteral("导入源数据: 工程=%1, 来源=%2, 未导入"), QStringLiteral("导入源数据: 工程=%1, 来源=%2, 结果未知")},
        {Claim::ExternalDataOpened, Basis::Service, QStringLiteral("导入外部数据成功: %1 (handle=%2)"),
         QStringLiteral("导入外部数据失败: %1"), QStringLiteral("导入外部数据无应答: %1")},
        {Claim::ExternalDataReopened, Basis::Service, QStringLiteral("重新加载外部数据成功: %1 (handle %2 -> %3)"),
         QStringLiteral("重新加载外部数据失败: %1"), QStringLiteral("重新加载外部数据无应答: %1")},
        {Claim::FwConverted, Basis::Disk, QStringLiteral("转换成功"),
         QStringLiteral("转换失败"), QStringLiteral("转换结果未知")},
        {Claim::FwConversionDone, Basis::Disk, QStringLiteral("=== %1转换完成 ==="),
         QStringLiteral("=== %1转换失败 ==="), QStringLiteral("=== %1转换结果未知 ===")},
        {Claim::FwImageConverted, Basis::Disk, QStringLiteral("%1转换成功"),
         QStringLiteral("%1转换失败"), QStringLiteral("%1转换结果未知")},
        {Claim::FwConvertedAskDownload, Basis::Disk, QStringLiteral("%1转换成功，是否立即下载？"),
         QStringLiteral("%1转换失败"), QStringLiteral("%1转换结果未知")},
        {Claim::FwCrcWritten, Basis::Disk, QStringLiteral("CRC32已写入BIN文件: 偏移 0x%1, 值 0x%2, BIN大小 %3"),
         QStringLiteral("CRC32未写入BIN文件（偏移 0x%1）"), QStringLiteral("CRC32是否写入BIN文件未知（偏移 0x%1）")},
        {Claim::FwBinWritten, Basis::Disk, QStringLiteral("BIN文件已写入: %1"),
         QStringLiteral("BIN文件未写入: %1"), QStringLiteral("BIN文件是否写入未知: %1")},
        {Claim::FwMapParsed, Basis::Disk, QStringLiteral("映射文件解析成功: %1 个符号, %2 个函数"),
         QStringLiteral("映射文件解析失败"), QStringLiteral("映射文件解析结果未知")},
        {Claim::FwLoaded, Basis::Target, QStringLiteral("=== 加载成功 ==="),
         QStringLiteral("=== 加载失败 ==="), QStringLiteral("=== 加载结果未知 ===")},
        {Claim::FwFlashed, Basis::Target, QStringLiteral("=== 烧写成功 ==="),
         QStringLiteral("=== 烧写失败 ==="), QStringLiteral("=== 烧写结果未知 ===")},
        {Claim::FwFlashVerified, Basis::Target, QStringLiteral("固件已写入并校验通过，设备已复位"),
         QStringLiteral("固件未通过写入或校验"), QStringLiteral("固件是否写入未知")},
        {Claim::FwFlashWritten, Basis::Target, QStringLiteral("烧写完成"),
         QStringLiteral("烧写失败"), QStringLiteral("烧写结果未知")},
        {Claim::FwFlashOutcome, Basis::Target, QStringLiteral("成功"),
         QStringLiteral("失败"), QStringLiteral("结果未知")},
        {Claim::FwDownloaded, Basis::Target, QStringLiteral("=== 固件下载成功 ==="),
         QStringLiteral("=== 固件下载失败 ==="), QStringLiteral("=== 固件下载结果未知 ===")},
        {Claim::FwDownloadedShort, Basis::Target, QStringLiteral("下载成功"),
         QStringLiteral("下载失败"), QStringLiteral("下载结果未知")},
        {Claim::FwDownloadedLog, Basis::Target, QStringLiteral("[FirmwareDL] 固件下载成功: %1"),
         QStringLiteral("[FirmwareDL] 下载失败: %1"), QStringLiteral("[FirmwareDL] 下载结果未知: %1")},
        {Claim::FwDownloadedStatus, Basis::Target, QStringLiteral("固件下载完成，ELF 已刷新: %1"),
         QStringLiteral("固件下载失败: %1"), QStringLiteral("固件下载结果未知: %1")},
        {Claim::FwTransferDone, Basis::Target, QStringLiteral("传输完成"),
         QStringLiteral("传输失败"), QStringLiteral("传输结果未知")},
        {Claim::FwEraseDone, Basis::Target, QStringLiteral("[UDS-STM] 步骤4完成: 收到擦除正响应，擦除已完成，继续下一步"),
         QStringLiteral("[UDS-STM] 步骤4失败: 擦除被拒绝"), QStringLiteral("[UDS-STM] 步骤4无应答: 擦除结果未知")},
        {Claim::FwStatusQueried, Basis::Target, QStringLiteral("设备状态查询完成"),
         QStringLiteral("设备状态查询失败"), QStringLiteral("设备状态查询无应答")},
        {Claim::FwRolledBack, Basis::Target, QStringLiteral("固件回滚成功，当前运行分区: %1"),
         QStringLiteral("固件回滚失败: %2"), QStringLiteral("固件回滚结果未知: %2")},
        {Claim::FwXcpReconnected, Basis::Target, QStringLiteral("XCP重连成功"),
         QStringLiteral("XCP重连失败，可手动重试或检查设备状态"), QStringLiteral("XCP重连无应答，可手动重试或检查设备状态")},
        {Claim::FwXcpReconnectedLog, Basis::Target, QStringLiteral("[程序加载] XCP重连成功，加载按钮已恢复"),
         QStringLiteral("[程序加载] XCP重连失败，加载按钮已恢复"), QStringLiteral("[程序加载] XCP重连无应答，加载按钮已恢复")},
        {Claim::FwXcpConnectedForLoad, Basis::Target, QStringLiteral("[程序加载] XCP连接成功，自动触发进入Bootloader"),
         QStringLiteral("[程序加载] XCP连接失败, 无法自动进入Bootloader, 请检查设备状态"), QStringLiteral("[程序加载] XCP连接无应答, 无法自动进入Bootloader")},
        {Claim::FwReconnectSeenDone, Basis::Target, QStringLiteral("[XCP重连] 检测到重连已结束（异步成功），停止残留重试定时器"),
         QStringLiteral("[XCP重连] 检测到重连已结束（未连接），停止残留重试定时器"), QStringLiteral("[XCP重连] 检测到重连已结束（连接未知），停止残留重试定时器")},
        {Claim::FwReconnectDaqRestart, Basis::Target, QStringLiteral("[XCP重连] 异步成功后恢复DAQ配置..."),
         QStringLiteral("[XCP重连] 未连接，不恢复DAQ配置"), QStringLiteral("[XCP重连] 连接未知，不恢复DAQ配置")},
        {Claim::FwReconnectAsyncConnected, Basis::Target, QStringLiteral("[XCP重连] XCP已连接（异步成功），结束重连流程"),
         QStringLiteral("[XCP重连] XCP未连接"), QStringLiteral("[XCP重连] XCP连接未知")},
        {Claim::FwReconnectSyncConnected, Basis::Target, QStringLiteral("[XCP重连] XCP连接成功（同步）"),
         QStringLiteral("[XCP重连] XCP连接失败（同步）"), QStringLiteral("[XCP重连] XCP连接无应答（同步）")},
        {Claim::A2lGeneratedTitle, Basis::Disk, QStringLiteral("生成成功"),
         QStringLiteral("生成失败"), QStringLiteral("生成结果未知")},
        {Claim::A2lGenerated, Basis::Disk, QStringLiteral("A2L文件已成功生成:\n%1"),
         QStringLiteral("A2L文件未生成:\n%1"), QStringLiteral("A2L文件是否生成未知:\n%1")},
        {Claim::A2lExportedTitle, Basis::Disk, QStringLiteral("导出成功"),
         QStringLiteral("导出失败"), QStringLiteral("导出结果未知")},
        {Claim::A2lListExportedTitle, Basis::Disk, QStringLiteral("成功"),
         QStringLiteral("失败"), QStringLiteral("结果未知")},
        {Claim::A2lListExported, Basis::Disk, QStringLiteral("成功导出 %1 个变量到:\n%2"),
         QStringLiteral("未导出变量列表到:\n%2"), QStringLiteral("变量列表是否导出未知:\n%2")},
        // ---- the recorders (their target's answers, their files) ----
        {Claim::RecorderStarted, Basis::Target, QStringLiteral("Recorder启动成功: %1"),
         QStringLiteral("Recorder启动失败: %1：%2"), QStringLiteral("Recorder是否启动未知（目标机未应答）: %1")},
        {Claim::RecorderTriggered, Basis::Target, QStringLiteral("Recorder触发成功: %1"),
         QStringLiteral("Recorder触发失败: %1：%2"), QStringLiteral("Recorder是否触发未知（目标机未应答）: %1")},
        {Claim::RecorderStopped, Basis::Target, QStringLiteral("Recorder停止成功: %1"),
         QStringLiteral("Recorder停止失败: %1：%2"), QStringLiteral("Recorder已在本地结束（目标机未收到停止命令）: %1")},
        {Claim::RecorderEnded, Basis::Target, QStringLiteral("%1，录制已停止"),
         QStringLiteral("%1，目标机未确认停止录制（%2）"), QStringLiteral("%1，录制已在本地结束（目标机未收到停止命令）")},
        {Claim::RecorderCommand, Basis::Target, QStringLiteral("项目 '%1': 目标机已确认%2"),
         QStringLiteral("项目 '%1': %2"), QStringLiteral("项目 '%1': %2")},
        {Claim::RecorderParams, Basis::Target, QStringLiteral("项目 '%1' 参数更新成功（%2）"),
         QStringLiteral("项目 '%1' 的参数被目标机拒绝（%2）：%3"), QStringLiteral("项目 '%1' 的参数未获目标机应答（%2）")},
        {Claim::RecorderTargetReset, Basis::Target, QStringLiteral("新连接: 目标机已确认Recorder停止、触发监测禁用"),
         QStringLiteral("新连接: %1，目标机可能仍在录制"), QStringLiteral("新连接: 目标机未应答，目标机可能仍在录制")},
        {Claim::RecorderCaptureKept, Basis::Disk, QStringLiteral("数据已保存: %1 条记录, 已触发次数: %2"),
         QStringLiteral("数据未保存: %1 条记录: %3"), QStringLiteral("数据是否保存未知: %1 条记录")},
        {Claim::RecorderIncompleteKept, Basis::Disk,
         QStringLiteral("Recorder数据上传不完整，仅收到 %1 条记录，已保存并标记为不完整"),
         QStringLiteral("Recorder数据上传不完整，仅收到 %1 条记录，未能保存：%2"),
         QStringLiteral("Recorder数据上传不完整，仅收到 %1 条记录，是否保存未知")},
        {Claim::RecorderCaptureComplete, Basis::Disk, QStringLiteral("完成"), QStringLiteral("未保存"),
         QStringLiteral("保存未知")},
        {Claim::RecorderSavedToProject, Basis::Disk, QStringLiteral("Recorder数据 '%1' 已保存到工程"),
         QStringLiteral("Recorder数据 '%1' 未保存到工程：%2"), QStringLiteral("Recorder数据 '%1' 是否保存到工程未知")},
        {Claim::RecordingStatus, Basis::Disk, QStringLiteral("已保存"), QStringLiteral("待处理"),
         QStringLiteral("待处理")},
        {Claim::RecordingListStatus, Basis::Disk, QStringLiteral("已保存"), QStringLiteral("未保存"),
         QStringLiteral("未保存")},
        {Claim::RecordingListFooter, Basis::Disk, QStringLiteral("共 %1 条记录，已保存 %2 条"),
         QStringLiteral("共 %1 条记录"), QStringLiteral("共 %1 条记录")},
        {Claim::RecordingsDeleted, Basis::Disk, QStringLiteral("批量删除完成: 成功 %1 条"),
         QStringLiteral("删除了 %1 条，%2 条未能删除：%3"), QStringLiteral("删除结果未知")},
        {Claim::PoweronConnected, Basis::Target, QStringLiteral("XCP协议连接成功"), QStringLiteral("XCP协议连接失败"),
         QStringLiteral("目标机未应答连接")},
        {Claim::PoweronUploadComplete, Basis::Target, QStringLiteral("数据已成功上传，双击数据行可查看波形"),
         QStringLiteral("上传未能结束：%1"), QStringLiteral("目标机未报告上传结束")},
        {Claim::PoweronRecordKept, Basis::Disk, QStringLiteral("记录已保存: %1 (%2 bytes)"),
         QStringLiteral("保存记录失败: %1"), QStringLiteral("记录是否保存未知: %1")},
        {Claim::PoweronCutKept, Basis::Disk,
         QStringLiteral("上传中断（%1）：已收到 %2 / %3 字节（%4 个采样），已保存为不完整记录"),
         QStringLiteral("上传中断（%1）：已收到 %2 / %3 字节，记录文件未能保存：%4"),
         QStringLiteral("上传中断（%1）：已收到 %2 / %3 字节，记录是否保存未知")},
        {Claim::PoweronSavedToProject, Basis::Disk, QStringLiteral("Power-on Recorder数据已保存到工程: %1"),
         QStringLiteral("Power-on Recorder数据未保存到工程: %1：%2"),
         QStringLiteral("Power-on Recorder数据是否保存到工程未知: %1")},
        // %1 the workspace's name, %2 its folder (confirmed) or the reason (refused).
        {Claim::WorkspaceCreated, Basis::Disk, QStringLiteral("工作区创建成功: %1\n位置: %2"),
         QStringLiteral("无法创建工作区 '%1'：%2"), QStringLiteral("工作区 '%1' 是否已创建未知")},
        // %1 the reason (refused).
        {Claim::WorkspaceSaved, Basis::Disk, QStringLiteral("工作区保存成功"), QStringLiteral("工作区保存失败：%1"),
         QStringLiteral("不知道工作区文件是否写入了磁盘")},
        // %1 the new workspace file, %2 the reason (refused).
        {Claim::WorkspaceSavedAs, Basis::Disk, QStringLiteral("工作区已成功保存到: %1"),
         QStringLiteral("无法将工作区保存到 '%1'：%2"), QStringLiteral("不知道工作区是否写到了 '%1'")},
        // %1 the reason (refused).
        {Claim::ProjectSaved, Basis::Disk, QStringLiteral("工程保存成功"), QStringLiteral("工程保存失败：%1"),
         QStringLiteral("不知道工程文件是否写入了磁盘")},
        // A project's change as its file took it: %1 the project, %2 the reason (refused).
        {Claim::ProjectChangesWritten, Basis::Disk, QStringLiteral("工程 %1 的修改已写入工程文件"),
         QStringLiteral("工程 %1 的修改未能保存：\n%2"), QStringLiteral("不知道工程 %1 的修改是否写入了工程文件")},
        // %1 the exported file, %2 the reason (refused).
        {Claim::HardwareConfigExported, Basis::Disk, QStringLiteral("导出硬件配置成功: %1"),
         QStringLiteral("导出硬件配置失败：%2"), QStringLiteral("硬件配置是否已导出到 %1 未知")},
        // An analysis configuration as the project file took it: %1 its name.
        {Claim::AlgorithmConfigSaved, Basis::Disk, QStringLiteral("✓ 已保存配置: %1"),
         QStringLiteral("✗ 配置未保存: %1"), QStringLiteral("配置是否写入工程文件未知: %1")},
        // %2 why applying it to the data shown did not finish.
        {Claim::AlgorithmConfigSavedNotApplied, Basis::Disk, QStringLiteral("⚠ 已保存配置: %1，应用未完成: %2"),
         QStringLiteral("✗ 配置未保存: %1"), QStringLiteral("配置是否写入工程文件未知: %1（应用出错: %2）")},
        // A comparison scheme as the project file took it: %1 its name, %2 its data sets.
        {Claim::ComparisonSchemeSaved, Basis::Disk, QStringLiteral("对比方案 '%1' 已保存\n数据集数: %2"),
         QStringLiteral("对比方案 '%1' 未保存"), QStringLiteral("对比方案 '%1' 是否写入工程文件未知")},
        // ---- the watch window ----
        // A synchronous write run: each DOWNLOAD answered positively by the
        // target; the run stops at the first refusal or unanswered write.
        {Claim::WatchSyncWriteRun, Basis::Target, QStringLiteral("同步写入完成：%1 个变量写入成功"),
         QStringLiteral("同步写入失败：目标确认了 %1 个，%2 个失败"),
         QStringLiteral("同步写入中断：目标确认了 %1 个，%2 个没有应答（目标上的值未知）")},
        {Claim::WatchSyncWriteItem, Basis::Target, QStringLiteral("  已写入: %1"), QStringLiteral("  未写入: %1"),
         QStringLiteral("  是否写入未知（没有应答）: %1")},
        {Claim::WatchSyncWriteAddress, Basis::Target,
         QStringLiteral("[SyncWriteQueue] Successfully wrote to address 0x%1"),
         QStringLiteral("[SyncWriteQueue] The target refused the write to address 0x%1"),
         QStringLiteral("[SyncWriteQueue] No answer to the write to address 0x%1: what it holds is not known")},
        {Claim::WatchSyncWriteRunLog, Basis::Target,
         QStringLiteral("[WatchWindow] Sync write completed: %1 variables written successfully"),
         QStringLiteral("[WatchWindow] Sync write stopped at a failure: %1 written, %2 failed"),
         QStringLiteral("[WatchWindow] Sync write without an answer: %1 written, %2 not known")},
        {Claim::WatchWriteItemLog, Basis::Target, QStringLiteral("[WatchWindow] Write completed: %1 at address %2"),
         QStringLiteral("[WatchWindow] Write refused: %1 at address %2"),
         QStringLiteral("[WatchWindow] Write unanswered: %1 at address %2")},
        {Claim::WatchWriteCellWritten, Basis::Target, QStringLiteral("已写入：再次编辑后才会随「同步写入」发送"),
         QStringLiteral("未写入：目标拒绝了该值"), QStringLiteral("是否写入未知：目标没有应答")},
        // A pointer read for an expansion: the target's answer to the upload.
        {Claim::WatchPointerValueRead, Basis::Target, QStringLiteral("[WatchWindow] 指针值读取成功: 0x%1"),
         QStringLiteral("[WatchWindow] 指针值读取失败: %2"), QStringLiteral("[WatchWindow] 指针值读取无应答: %2")},
        // 获取地址 of several variables: each address rests on the ELF or on
        // the target's answers to the pointer reads of its path.
        {Claim::WatchAddressBatch, Basis::Target,
         QStringLiteral("批量获取地址完成！\n\n成功: %1\n失败: %2\nNULL指针: %3"),
         QStringLiteral("批量获取地址未得到任何地址\n\n失败: %2\nNULL指针: %3"),
         QStringLiteral("批量获取地址已取消\n\n获得地址: %1\n失败: %2\nNULL指针: %3\n未处理: %4")},
        // A watch configuration is held once the project file took it.
        {Claim::WatchConfigSaved, Basis::Disk, QStringLiteral("配置 '%1' 已保存"),
         QStringLiteral("配置 '%1' 已加入工程，但工程文件未能写入：%2"),
         QStringLiteral("配置 '%1' 已加入工程，不知道工程文件是否写入")},
        {Claim::WatchListExported, Basis::Disk, QStringLiteral("成功导出 %1 个变量"),
         QStringLiteral("变量列表未导出：%2（%3）"), QStringLiteral("不知道变量列表是否写到了 %3")},
        {Claim::WatchListBoxTitle, Basis::Disk, QStringLiteral("成功"), QStringLiteral("失败"),
         QStringLiteral("结果未知")},
        // ---- the analysis service ----
        {Claim::ServicePluginRegistered, Basis::Service, QStringLiteral("[svc] KeAdapt 插件注册成功: id=%1"),
         QStringLiteral("[svc] KeAdapt 插件注册失败（壳 DLL 缺失或初始化失败），以内置算法降级运行"),
         QStringLiteral("[svc] KeAdapt 插件是否注册未知，以内置算法运行")},
        // The handshake file the clients read the port from, as the disk took it.
        {Claim::ServiceHandshakeWritten, Basis::Disk, QStringLiteral("[svc] 端口握手完成: port=%1 file=%2"),
         QStringLiteral("[svc] 握手文件写入失败: %2"), QStringLiteral("[svc] 不知道握手文件是否写入: %2")},
    };
    // Handed out by reference, and entry() passes on references to single rows, so the table must
    // stay constant and static: a local copy would leave those references dangling.
    return catalog;
}

// Finds the row of a claim. The search goes by the claim field, so the rows can be reordered or
// grouped freely. If two rows held the same claim, the first would win and the second would never
// be seen. Texts do not identify a row: FileExported and A2lExportedTitle, for instance, share all
// three wordings.
const Entry& entry(Claim claim)
{
    // A linear walk over a constant vector: no row is copied, and the reference returned below
    // points into the table itself, not at a loop variable.
    for (const Entry& e : entries()) {
        if (e.claim == claim)
            return e;
    }
    // Precondition: each claim passed in has a row. Q_UNREACHABLE tells the compiler that this
    // point cannot be reached, so a claim without a row is undefined behaviour and not an empty
    // text. Whoever adds a value to Claim must add its row to entries() in the same change.
    Q_UNREACHABLE();
}

// Gives the sentence for a claim as it turned out, with the arguments put in. For
// SerialDeviceConnected, refused, with {"COM3", "busy"}, the wording 串口设备 %1 拒绝连接：%2 becomes 串口设备
// COM3 拒绝连接：busy. The text is copied piece by piece into a new string: the stretch before a
// placeholder, then its argument, and at the end whatever follows the last placeholder. The
// catalogue's own text is not changed.
QString say(Claim claim, Heard heard, const QStringList& args)
{
    const Entry& e = entry(claim);
    // Success has to be stated: the confirmed wording is taken for Heard::Confirmed alone, and a
    // value that is neither Confirmed nor Refused falls through to the unanswered one. Some rows
    // word the last two alike (RecordingStatus has 待处理 for both), so the result does not always
    // show which of them was heard.
    const QString& text = heard == Heard::Confirmed ? e.confirmed : heard == Heard::Refused ? e.refused : e.noAnswer;
    // One pass, so that an argument holding "%2" is never replaced again.
    static const QRegularExpression placeholder(QStringLiteral("%([1-9])"));
    QString out;
    // The end of the part of the text already copied, as an index into the wording and not into
    // the output, which differ in length once an argument has gone in. In the COM3 example it goes
    // from 0 to 7 after %1 and to 15 after %2.
    int last = 0;
    // The matches are sought in the catalogue's wording and not in the growing output, which is
    // what keeps inserted arguments out of the search. They come from left to right without
    // overlap, so the copied stretches follow one another without a gap.
    auto it = placeholder.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Copies the literal text between the previous placeholder and this one. With %1 at 5 and
        // %2 at 13 in the example, the first round takes 5 characters from 0 and the second 6
        // characters from 7. Two placeholders side by side give a length of 0 and add nothing.
        out += text.midRef(last, m.capturedStart() - last);
        // Placeholders count from 1 and the list from 0. The pattern takes a single digit from 1
        // to 9, so the index is 0 to 8 and never negative; "%10" would be read as %1 followed by a
        // literal 0, which limits a wording to nine arguments.
        const int index = m.captured(1).toInt() - 1;
        // An argument the caller did not pass leaves its placeholder out of the result: the text
        // around it stays, and no "%2" reaches the reader. Arguments beyond those the wording
        // names are ignored, so a caller can pass one list for all three outcomes where the
        // numbers mean the same in each.
        if (index < args.size())
            out += args.at(index);
        // Moves past the placeholder whether or not an argument was found for it; otherwise the
        // next stretch would copy the "%2" itself into the result.
        last = m.capturedEnd();
    }
    // The rest after the last placeholder. A wording without placeholders never enters the loop
    // and is copied whole here, since last is still 0; one that ends in a placeholder adds
    // nothing.
    out += text.midRef(last);
    return out;
}

// Tells whether a text uses words that report something as achieved. It judges the wording alone
// and knows neither claim nor outcome, so arguments that say() put in count as well. Negation is
// not weighed: 应用未完成 gives true because 完成 stands in it, while 未保存 gives false because only 已保存 is
// on the list. An empty text gives false.
bool saysDone(const QString& text)
{
    // The Chinese words match anywhere in the text, as there are no spaces to mark a word's edges.
    // Several carry 已 so that only the finished form counts: 目标机未确认停止 holds neither 已确认 nor 已停止.
    // The English words need a word edge in front, which keeps "unsuccessful" and "abandoned" out.
    // "success" has no edge behind it and so takes in "successful" and "Successfully"; "done",
    // "succeeded" and "completed" must stand as whole words. Wording added to the catalogue with
    // another verb of success is not recognised until its word is added here.
    static const QRegularExpression words(
        QStringLiteral("成功|完成|完毕|已停止|已保存|已写入|已确认|已生成|\\bdone\\b|\\bsuccess|\\bsucceeded\\b|\\bcompleted\\b"),
        QRegularExpression::CaseInsensitiveOption);
    // One hit anywhere is enough, so a text that reports a success and a failure together counts
    // as done.
    return words.match(text).hasMatch();
}

} // namespace done
