/*
 * Turns two constant tables into the help tree and serves page texts and searches from it.
 * loadDocumentStructure must run first: it builds the tree and the id map that findNode,
 * loadContent and search depend on, and until then they find nothing. Page texts are not kept;
 * each loadContent call works out the help folder and reads the file again, so edited files and a
 * changed override take effect at once.
 */
#include "helpbrowser/HelpDocument.h"

#include "foundation/Logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// One page of the help. The section must equal an id in kSections, or the page never enters the
// tree; the file is relative to the help folder.
struct PageRow {
    const char* section;
    const char* id;
    const char* title;
    const char* file;
};

// Pairs of section id and title, in display order. Section and page ids share one map with the id
// "root", so each must be unique across both tables; a repeated id would hide the node mapped
// before it.
const char* const kSections[][2] = {
    {"quickstart", "快速入门"},        {"cat_workspace", "工作区与工程"},   {"cat_device", "设备连接与通信"},
    {"cat_variable", "变量与文件管理"}, {"cat_acquisition", "数据采集与记录"}, {"cat_analysis", "数据分析与呈现"},
    {"cat_algorithm", "算法库与应用"}, {"cat_firmware", "程序加载与部署"},  {"reference", "参考手册"},
    {"troubleshooting", "故障排除"},
};

// Within a section the pages keep the order of these rows. File names should differ even between
// folders, because the dialog resolves links by file name alone.
const PageRow kPages[] = {
    {"quickstart", "qs_overview", "概述", "quickstart/overview.md"},
    {"quickstart", "qs_install", "安装配置", "quickstart/installation.md"},
    {"quickstart", "qs_firstproject", "创建第一个工程", "quickstart/first_project.md"},
    {"quickstart", "qs_workflow", "基础工作流程", "quickstart/workflow.md"},
    {"quickstart", "qs_demo_project", "示例工程指南", "quickstart/demo_project_guide.md"},
    {"quickstart", "qs_pmsm_demo", "PMSM 磁链观测器 Demo", "quickstart/pmsm_flux_observer_demo.md"},
    {"cat_workspace", "feat_workspace", "工作区与工程管理", "features/feature_workspace_management.md"},
    {"cat_workspace", "feat_config_backup", "配置备份", "features/feature_config_backup.md"},
    {"cat_workspace", "feat_settings", "设置对话框", "features/feature_settings_dialog.md"},
    {"cat_device", "feat_connect", "设备连接", "features/feature_connect_management.md"},
    {"cat_device", "feat_hardware", "硬件设备管理", "features/feature_hardware_device.md"},
    {"cat_variable", "feat_elf", "ELF文件管理", "features/feature_elf_management.md"},
    {"cat_variable", "feat_a2l", "A2L文件管理", "features/feature_a2l_management.md"},
    {"cat_variable", "feat_variable", "变量管理", "features/feature_variable_management.md"},
    {"cat_variable", "feat_variable_resolution", "变量地址解析", "features/feature_variable_resolution.md"},
    {"cat_variable", "feat_iq", "IQ格式支持", "features/feature_iq_format.md"},
    {"cat_acquisition", "feat_daq_overview", "数据采集概览", "features/feature_data_acquisition.md"},
    {"cat_acquisition", "feat_scope", "Scope模式", "features/feature_scope.md"},
    {"cat_acquisition", "feat_watch", "Watch窗口", "features/feature_watch_window.md"},
    {"cat_acquisition", "feat_recorder", "Recorder模式", "features/feature_recorder_mode.md"},
    {"cat_acquisition", "feat_poweron_recorder", "上电记录仪", "features/feature_poweron_recorder.md"},
    {"cat_acquisition", "feat_trigger", "触发条件配置", "features/feature_trigger_condition.md"},
    {"cat_acquisition", "feat_daq_control", "DAQ采集控制", "features/feature_daq_control.md"},
    {"cat_acquisition", "feat_acquisition_config", "采集配置管理", "features/feature_acquisition_config_management.md"},
    {"cat_acquisition", "feat_xcp_recorder", "XCP记录器配置", "features/feature_xcp_recorder_config.md"},
    {"cat_acquisition", "feat_slave_recorder", "从站记录器", "features/feature_slave_recorder_design.md"},
    {"cat_analysis", "feat_data_analysis", "数据分析总览", "features/feature_data_analysis.md"},
    {"cat_analysis", "feat_waveform", "波形分析", "features/feature_waveform_analysis.md"},
    {"cat_analysis", "feat_annotation", "数据标注", "features/feature_annotation.md"},
    {"cat_analysis", "feat_error_analysis", "误差计算", "features/feature_error_analysis.md"},
    {"cat_analysis", "feat_error_injection", "误差通道注入", "features/feature_error_channel_injection.md"},
    {"cat_analysis", "feat_error_statistics", "通道统计面板", "features/feature_error_statistics_panel.md"},
    {"cat_analysis", "feat_error_threshold", "误差阈值线", "features/feature_error_threshold.md"},
    {"cat_analysis", "feat_gain_scan", "增益自动扫描", "features/feature_gain_scan.md"},
    {"cat_analysis", "feat_data_analysis_config", "数据分析配置", "features/feature_data_analysis_config.md"},
    {"cat_analysis", "feat_quasi_online", "准在线算法运行", "features/feature_quasi_online_algorithm.md"},
    {"cat_analysis", "feat_parameter_scheme", "参数方案管理", "features/feature_parameter_scheme_export.md"},
    {"cat_analysis", "feat_multi_version", "多版本数据对比", "features/feature_multi_version_comparison.md"},
    {"cat_analysis", "feat_report_generation", "报告生成与导出", "features/feature_report_generation.md"},
    {"cat_algorithm", "feat_algorithm_lib", "算法库", "features/feature_algorithm_library.md"},
    {"cat_algorithm", "feat_pmsm_observer", "PMSM 磁链观测器", "features/feature_pmsm_flux_observer.md"},
    {"cat_algorithm", "feat_keadapt", "KeAdapt 参数适配", "features/feature_keadapt.md"},
    {"cat_algorithm", "feat_algorithm_app", "算法应用对话框", "features/feature_algorithm_application.md"},
    {"cat_firmware", "feat_firmware_load", "程序加载", "features/feature_firmware_load.md"},
    {"cat_firmware", "feat_firmware_deployment", "程序加载部署指南", "features/feature_firmware_load_deployment.md"},
    {"cat_firmware", "feat_flash_adaptation", "Flash存储适配", "features/feature_flash_storage_adaptation.md"},
    {"cat_firmware", "feat_target_integration", "目标机集成", "features/feature_target_integration.md"},
    {"cat_firmware", "feat_target_boot", "Boot部署", "features/feature_target_integration_boot.md"},
    {"cat_firmware", "feat_kexcp", "keXCP库集成", "features/feature_kexcp_integration.md"},
    {"reference", "ref_shortcuts", "快捷键大全", "reference/shortcuts.md"},
    {"reference", "ref_fileformat", "文件格式", "reference/file_formats.md"},
    {"reference", "ref_menu", "菜单说明", "reference/menu_reference.md"},
    {"troubleshooting", "ts_common", "常见问题", "troubleshooting/common_issues.md"},
    {"troubleshooting", "ts_daq", "采集问题", "troubleshooting/daq_issues.md"},
    {"troubleshooting", "ts_connection", "连接问题", "troubleshooting/connection_issues.md"},
};

// One folder for the whole process, shared by all HelpDocument objects. It is returned by
// reference so that the setter can assign to it; empty means no override. As a local static it is
// created on first use, whatever the start-up order of other static objects.
QString& helpDirectoryOverride()
{
    static QString folder;
    return folder;
}

} // namespace

HelpDocument::HelpDocument(QObject* parent) : QObject(parent) {}

// Also affects documents that are already loaded, from their next page read on. An empty folder
// returns to the normal lookup.
void HelpDocument::overrideHelpDirectory(const QString& folder) { helpDirectoryOverride() = folder; }

QString HelpDocument::helpDirectory()
{
    // The override is taken as it is, without testing that the folder exists.
    if (!helpDirectoryOverride().isEmpty()) return helpDirectoryOverride();
    return helpDirectoryFor(QCoreApplication::applicationDirPath());
}

// For the program folder /opt/app/bin this tries /opt/app/bin/help, then /opt/app/help. If neither
// is a folder it returns the first path anyway, and pages then show their stubs.
QString HelpDocument::helpDirectoryFor(const QString& programFolder)
{
    const QString beside = programFolder + QStringLiteral("/help");
    if (QFileInfo(beside).isDir()) return beside;
    QDir parent(programFolder);
    // cdUp fails when there is no folder above to move to, and the second place is then skipped.
    if (parent.cdUp()) {
        const QString above = parent.absolutePath() + QStringLiteral("/help");
        if (QFileInfo(above).isDir()) return above;
    }
    return beside;
}

// Builds the whole tree in a local root before replacing m_root. It can be called again, which
// rebuilds everything and makes node pointers and references taken earlier invalid.
bool HelpDocument::loadDocumentStructure()
{
    HelpNode root(QStringLiteral("root"), QStringLiteral("帮助文档"), HelpNodeType::Root);
    for (const auto& section : kSections) {
        HelpNode node(QString::fromUtf8(section[0]), QString::fromUtf8(section[1]), HelpNodeType::Category);
        // Each section scans the full page table, so rows of one section need not stand together.
        for (const PageRow& page : kPages)
            if (qstrcmp(page.section, section[0]) == 0)
                node.children.append(HelpNode(QString::fromUtf8(page.id), QString::fromUtf8(page.title),
                                              HelpNodeType::Document, QString::fromUtf8(page.file)));
        // append stores a copy, so the section must have all its pages by now; later additions to
        // node would not reach the tree.
        root.children.append(node);
    }
    // The map holds addresses inside the old tree, so it is emptied before that tree is replaced.
    // Mapping follows only after the assignment, because addresses taken from the local root would
    // dangle when this method returns.
    m_nodeMap.clear();
    m_root = root;
    mapNodes(m_root);
    emit structureLoaded();
    return true;
}

// Enters the node and then, recursively, its descendants. The loop needs a non-const reference: it
// makes the child list detach from the copy it still shares with the local root, so the stored
// addresses belong to m_root's own nodes. They hold only while the child lists stay unchanged.
void HelpDocument::mapNodes(HelpNode& node)
{
    m_nodeMap.insert(node.id, &node);
    for (HelpNode& child : node.children) mapNodes(child);
}

// Returns a copy, including the children. An unknown id gives a default node, which callers
// recognise by its empty id.
HelpNode HelpDocument::findNode(const QString& id) const
{
    const HelpNode* node = m_nodeMap.value(id, nullptr);
    return node ? *node : HelpNode();
}

QString HelpDocument::stubText(const HelpNode& node)
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside a title would be left
    // as text.
    return QStringLiteral("# %1\n\n> 该帮助文档正在编写中...\n\n文档路径: `%2`").arg(node.title, node.filePath);
}

QString HelpDocument::loadContent(const QString& id) const
{
    const HelpNode node = findNode(id);
    // The root and the sections have no file, so they give empty text just like an unknown id.
    if (node.id.isEmpty() || node.filePath.isEmpty()) return QString();
    const QString path = helpDirectory() + QLatin1Char('/') + node.filePath;
    // A missing file gives the stub, while a file that exists but cannot be opened gives a log
    // entry and empty text.
    if (!QFileInfo::exists(path)) return stubText(node);
    QFile file(path);
    // Text mode turns Windows line ends into a single "\n".
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        Logger::logWarning(QStringLiteral("Cannot open help file: ") + path);
        return QString();
    }
    QByteArray bytes = file.readAll();
    // The text ends at the first zero byte: "abc", a zero and "def" give "abc". A file that starts
    // with one counts as empty.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0) bytes.truncate(nul);
    return QString::fromUtf8(bytes);
}

// Searches without regard to case and returns page ids in the hash map's order, which is
// unspecified. Pages without a file are searched through their stub text, so a query that matches
// part of the path shown there finds them too.
QStringList HelpDocument::search(const QString& query) const
{
    QStringList found;
    // Each text contains the empty string, so without this test an empty query would return every
    // page.
    if (query.isEmpty()) return found;
    for (auto it = m_nodeMap.cbegin(); it != m_nodeMap.cend(); ++it) {
        const HelpNode* node = it.value();
        // The map also holds the root and the sections, which are not results.
        if (node->type != HelpNodeType::Document || found.contains(node->id)) continue;
        // The title is tested first, so the file is read only for pages whose title does not
        // match.
        if (node->title.contains(query, Qt::CaseInsensitive) || loadContent(node->id).contains(query, Qt::CaseInsensitive))
            found << node->id;
    }
    return found;
}
