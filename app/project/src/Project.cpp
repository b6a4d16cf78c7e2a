#include "project/Project.h"

#include "VarListBlock.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "foundation/ConfigBackup.h"
#include "foundation/Logger.h"
#include "hardware/HardwareConfig.h"
#include "hardware/HardwareConfigManager.h"
#include "project/IAcquisitionConfigManager.h"
#include "project/IDataAnalysisConfigManager.h"
#include "project/NameRules.h"
#include "project/ProjectComponentFactory.h"
#include "xcp/SuperVarManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

Project::Project(const QString& name, QObject* parent) : QObject(parent), m_name(name)
{
    m_varList = varlist::allocate();
    m_dataManager = new XcpDataManager(this, this);
    m_acquisitionConfigManager = ProjectComponentFactory::createAcquisitionConfigManager(this);
    m_dataAnalysisConfigManager = ProjectComponentFactory::createDataAnalysisConfigManager(this);
    connect(SuperVarManager::instance(), &SuperVarManager::addressResolved, this,
            [this](const QString& varId, unsigned int) {
                if (!SuperVarManager::instance()->isVarInProject(varId, m_name)) return;
                Logger::logDebug(QString("[Project] Address resolved for project %1 variable %2, updating varList")
                                     .arg(m_name, varId));
                updateVarListFromManager();
            });
}

Project::~Project()
{
    m_xcpState = 0;
    m_running = false;
    m_initialized = false;
    m_daqHandle = nullptr;
    // The library's thread hands each DAQ cycle this project's name until
    // the stop has gone through: the name goes only after it let go.
    letGoOfLibraryOnDestruction();
    delete m_daqUserData;
    m_daqUserData = nullptr;
    // The last save goes unheard: whoever listened has been told of every
    // failed save while the project was in use.
    blockSignals(true);
    saveAllData();
    delete m_dataManager;
    m_dataManager = nullptr;
    delete m_acquisitionConfigManager;
    m_acquisitionConfigManager = nullptr;
    delete m_dataAnalysisConfigManager;
    m_dataAnalysisConfigManager = nullptr;
    if (m_ownsHardwareConfig) delete m_hardwareConfig.data();
}

// ---- folder ----------------------------------------------------------------------

QString Project::folderFor(const QString& dir, const QString& name)
{
    const QString base = dir.isEmpty() ? QStringLiteral("projects/") + name : dir;
    return QDir::cleanPath(QDir::current().absoluteFilePath(base));
}

QString Project::projectDir() const
{
    const QString result = folderFor(m_projectDir, m_name);
    // A name that could lead out of "projects" never gets a folder made for it.
    if (m_projectDir.isEmpty() && !NameRules::isValidName(m_name)) return result;
    if (!QFileInfo(result).isDir()) {
        // A folder that held the project's file and went away on disk (moved,
        // renamed, emptied) is not made again behind the user's back: the
        // next save finds the file gone and says so.
        if (m_fileStamp.exists) return result;
        m_projectDir = result;
        if (QDir().mkpath(result)) Logger::logInfo(QString("Project directory created: %1").arg(result));
        else Logger::logError(QString("Failed to create project directory: %1").arg(result));
    }
    return result;
}

void Project::setProjectDir(const QString& dir)
{
    if (dir.isEmpty()) {
        m_projectDir = dir;
        return;
    }
    const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(dir));
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path)) {
        Logger::logError(QString("Failed to create project directory: %1").arg(path));
        return;
    }
    m_projectDir = path;
    Logger::logDebug(QString("Project directory set to: %1").arg(path));
}

bool Project::createProjectDirectory()
{
    if (m_projectDir.isEmpty()) {
        Logger::logError("[Project] Cannot create project directory: projectDir is empty");
        return false;
    }
    if (QFileInfo(m_projectDir).isDir()) {
        Logger::logInfo(QString("[Project] Project directory already exists: %1").arg(m_projectDir));
        return true;
    }
    if (QDir().mkpath(m_projectDir)) {
        Logger::logInfo(QString("[Project] Created project directory: %1").arg(m_projectDir));
        return true;
    }
    Logger::logError(QString("[Project] Failed to create project directory: %1").arg(m_projectDir));
    return false;
}

QString Project::projectFilePathIn(const QString& folder, const QString& name)
{
    return QDir::cleanPath(folder + QLatin1Char('/') + name + QStringLiteral(".project"));
}

QString Project::fileFor(const QString& dir, const QString& name)
{
    return projectFilePathIn(folderFor(dir, name), name);
}

QString Project::projectFilePath() const { return projectFilePathIn(projectDir(), m_name); }

// ---- hardware configuration ------------------------------------------------------

HardwareConfig* Project::hardwareConfig() const
{
    if (m_hardwareConfigRef.configId.isEmpty()) return nullptr;
    // The library deletes its objects when it reloads; the guarded pointer notices.
    if (m_hardwareConfig) return m_hardwareConfig;
    m_ownsHardwareConfig = false;
    m_hardwareConfig = HardwareConfigManager::instance()->getConfig(m_hardwareConfigRef.configId);
    if (m_hardwareConfig) return m_hardwareConfig;
    if (m_hardwareConfigRef.configPath.isEmpty()) return nullptr;
    auto* config = new HardwareConfig(nullptr);
    if (!config->load(m_hardwareConfigRef.configPath)) {
        delete config;
        return nullptr;
    }
    m_hardwareConfig = config;
    m_ownsHardwareConfig = true;
    return config;
}

QDateTime Project::hardwareConfigUpdatedAt() const
{
    const HardwareConfig* config = hardwareConfig();
    return config ? config->updatedAt() : QDateTime();
}

void Project::setHardwareConfigRef(const HardwareConfigReference& ref)
{
    m_hardwareConfigRef = ref;
    if (m_ownsHardwareConfig) delete m_hardwareConfig.data();
    m_hardwareConfig = nullptr;
    m_ownsHardwareConfig = false;
    recordChange();
}

QString Project::calculateElfChecksum(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// ---- save and load ------------------------------------------------------------------

void Project::markModified() { recordChange(); }

// Every change is written at once; after a failed write the next change
// tries again, so nothing waits silently for an explicit save.
void Project::recordChange()
{
    m_modified = true;
    if (m_saving) return; // the save in progress writes it
    saveAllData();
}

QString Project::unsavableReason() const
{
    if (m_fileUnreadable || m_fileMissing) return m_lastError;
    return QString();
}

bool Project::saveAllData()
{
    if (m_changesGivenUp) return false;
    QString error;
    if (!NameRules::isValidName(m_name, &error)) {
        m_lastError = error;
        Logger::logError(QString("[Project] Refusing to save project with invalid name: %1").arg(m_name));
        m_saveFailing = true;
        emit saveFailed(m_name, QString());
        return false;
    }
    const QString path = projectFilePath();
    if (m_fileUnreadable || m_fileMissing) {
        // m_lastError still says why the file could not be loaded.
        Logger::logError(QString("[Project] Project file could not be loaded, not writing it: %1").arg(path));
        m_saveFailing = true;
        emit saveFailed(m_name, path);
        return false;
    }
    const bool wasModified = m_modified;
    m_saving = true;
    m_modified = true;
    const bool dataSaved = saveDataSets();
    const bool fileSaved = writeProjectFile();
    m_saving = false;
    m_modified = fileSaved ? false : wasModified;
    if (fileSaved && dataSaved) {
        if (m_saveFailing) {
            m_saveFailing = false;
            emit saveRecovered(m_name);
        }
        return true;
    }
    if (!fileSaved) {
        m_lastError = writeFailureText();
        Logger::logError(QString("[Project] Project file not written: %1 (%2)")
                             .arg(m_lastWrite.describe(), m_lastWrite.systemText));
    } else {
        m_lastError = QStringLiteral("项目数据保存失败: %1").arg(m_name);
        Logger::logError(QString("[Project] Failed to save data sets of project: %1").arg(m_name));
    }
    m_saveFailing = true;
    emit saveFailed(m_name, path);
    return false;
}

// What the last refused or failed write of the project file means for the
// user, naming the file.
QString Project::writeFailureText() const
{
    const QString file = QDir::toNativeSeparators(m_lastWrite.path.isEmpty() ? projectFilePath() : m_lastWrite.path);
    switch (m_lastWrite.problem) {
    case userfile::Problem::Changed:
        return QStringLiteral("工程文件在读取之后已在磁盘上被修改，未写入，以免覆盖磁盘上的内容：%1").arg(file);
    case userfile::Problem::Gone:
        return QStringLiteral("工程文件已被移走或删除（工程文件夹可能已被改名或清空），未重新创建：%1").arg(file);
    case userfile::Problem::Exists:
        return QStringLiteral("该位置已有另一个工程文件，未覆盖：%1").arg(file);
    default: return QStringLiteral("保存工程文件失败：%1").arg(m_lastWrite.describe());
    }
}

// The registry logs each data set it could not write but reports none; one
// still marked changed afterwards was not written. The analysis configuration
// of an MDF4 or CSV data set is not written anywhere: not a failure.
bool Project::saveDataSets()
{
    if (!m_dataManager) return true;
    m_dataManager->saveAllData();
    for (const XcpData* data : m_dataManager->getAllData())
        if (data->isDirty() || (data->isAnalysisDirty() && data->canStoreAnalysisConfig())) return false;
    return true;
}

// Written only with the leave of the file as read or last written here;
// the file as it was before this load's first write stays as a time-stamped
// backup, later writes only refresh the ".bak" copy.
bool Project::writeProjectFile()
{
    const ConfigBackup::Backup backup =
        m_backedUpThisLoad ? ConfigBackup::Backup::BakOnly : ConfigBackup::Backup::BakAndStamped;
    m_lastWrite = ConfigBackup::safeWriteJson(projectFilePath(), QJsonDocument(saveToJson()),
                                              userfile::Leave::document(m_fileStamp), backup);
    if (!m_lastWrite.ok()) return false;
    if (m_lastWrite.written()) m_backedUpThisLoad = true;
    m_fileStamp = m_lastWrite.stamp;
    m_fileWritten = true;
    return true;
}

bool Project::loadAllData()
{
    Logger::logDebug(QString("[Project::loadAllData] 开始加载项目数据: %1, m_dataLoaded=%2")
                         .arg(m_name)
                         .arg(m_dataLoaded ? 1 : 0));
    if (m_dataLoaded) {
        Logger::logDebug(QString("[Project::loadAllData] 项目数据已加载，跳过: %1").arg(m_name));
        return !m_fileUnreadable && !m_fileMissing;
    }
    const QList<QVariantMap> variablesBefore = m_variables;
    const QList<QVariantMap> watchBefore = m_watchVariables;
    const QString path = projectFilePath();
    // A missing file with no backup is not a damaged one: it is reported below.
    if (QFileInfo::exists(path) || QFileInfo::exists(ConfigBackup::bakFilePath(path))) {
        ConfigBackup::RepairReport repair;
        ConfigBackup::checkAndRepair(path, &repair);
        m_loadNotice = ConfigBackup::describeRepair(QStringLiteral("工程文件"), path, repair);
    }

    QFile file(path);
    if (file.exists()) {
        QJsonObject json;
        bool readable = false;
        QString mistake = QStringLiteral("文件无法读取");
        // Stamped before it is read: a change made meanwhile is taken for a
        // change on disk (never written over), not for what was read.
        const userfile::Stamp stamp = userfile::stampOf(path);
        if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            const QByteArray content = file.readAll();
            file.close();
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(content, &error);
            readable = error.error == QJsonParseError::NoError && document.isObject();
            json = document.object();
            if (!readable)
                mistake = error.error != QJsonParseError::NoError ? ConfigBackup::jsonMistake(content)
                                                                  : QStringLiteral("内容不是工程（不是一个 JSON 对象）");
        }
        if (readable) m_fileStamp = stamp;
        if (readable) {
            m_elfFileReferences.clear();
            m_elfPathMappings.clear();
            m_variables.clear();
            m_watchVariables.clear();
            loadFromJson(json);
            if (m_variables.isEmpty() && !variablesBefore.isEmpty()) {
                m_variables = variablesBefore;
                Logger::logDebug(QString("[Project] Loaded %1 variables from memory (file was empty)")
                                     .arg(variablesBefore.size()));
            }
            if (m_watchVariables.isEmpty() && !watchBefore.isEmpty()) {
                m_watchVariables = watchBefore;
                Logger::logDebug(QString("[Project] Loaded %1 watch variables from memory (file was empty)")
                                     .arg(watchBefore.size()));
            }
            initVariables(m_variables);
        } else {
            // Saving now would replace the user's damaged file with what little
            // is in memory; keep it for repair instead.
            m_fileUnreadable = true;
            m_lastError = QStringLiteral("工程文件已损坏，且没有可用的备份：%1\n%2\n文件保持原样；在修正它之前，对这个工程的修改不会被保存。")
                              .arg(QDir::toNativeSeparators(path), mistake);
            Logger::logError(QString("[Project] Project file is damaged and no backup could restore it: %1").arg(path));
        }
    } else if (!m_fileWritten) {
        // A project listed somewhere whose file is gone: an empty project
        // written in its place would hide what was lost.
        m_fileMissing = true;
        m_lastError = QStringLiteral("工程文件不存在：%1\n不会以空工程代替它；对这个工程的修改不会被保存。")
                          .arg(QDir::toNativeSeparators(path));
        Logger::logError(QString("[Project] Project file not found: %1").arg(path));
    }
    if (m_dataManager) m_dataManager->loadAllData(false);
    m_dataLoaded = true;
    return !m_fileUnreadable && !m_fileMissing;
}

QString Project::takeLoadNotice()
{
    const QString notice = m_loadNotice;
    m_loadNotice.clear();
    return notice;
}

void Project::copyPropertiesFromOtherProject(Project* other)
{
    if (!other) return;
    m_variableBindings = other->m_variableBindings;
    m_hardwareConfigRef = other->m_hardwareConfigRef;
    if (m_ownsHardwareConfig) delete m_hardwareConfig.data();
    m_hardwareConfig = nullptr;
    m_ownsHardwareConfig = false;
    m_elfFileReferences = other->m_elfFileReferences;
    m_elfPathMappings = other->m_elfPathMappings;
    Logger::logInfo(QString("[Project] Copied properties from project: %1").arg(other->m_name));
}
