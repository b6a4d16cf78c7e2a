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

bool Project::saveAllData()
{
    QString error;
    if (!NameRules::isValidName(m_name, &error)) {
        m_lastError = error;
        Logger::logError(QString("[Project] Refusing to save project with invalid name: %1").arg(m_name));
        emit saveFailed(m_name, QString());
        return false;
    }
    const QString path = projectFilePath();
    if (m_fileUnreadable) {
        m_lastError = QStringLiteral("项目文件已损坏且无可用备份，为保护原文件不予覆盖: %1").arg(path);
        Logger::logError(QString("[Project] Project file could not be read, not overwriting it: %1").arg(path));
        emit saveFailed(m_name, path);
        return false;
    }
    if (m_fileMissing) {
        m_lastError = QStringLiteral("工程文件不存在，不会以空工程代替: %1").arg(path);
        Logger::logError(QString("[Project] Project file is missing, not writing an empty one in its place: %1").arg(path));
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
    if (fileSaved && dataSaved) return true;
    if (!fileSaved) {
        m_lastError = QStringLiteral("保存项目文件失败: %1").arg(path);
        Logger::logError(QString("[Project] Failed to save project file: %1").arg(path));
    } else {
        m_lastError = QStringLiteral("项目数据保存失败: %1").arg(m_name);
        Logger::logError(QString("[Project] Failed to save data sets of project: %1").arg(m_name));
    }
    emit saveFailed(m_name, path);
    return false;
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

bool Project::writeProjectFile()
{
    const bool written = ConfigBackup::safeWriteJson(projectFilePath(), QJsonDocument(saveToJson()), userfile::Leave::confirmed()).ok();
    if (written) m_fileWritten = true;
    return written;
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
        if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            const QByteArray content = file.readAll();
            file.close();
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(content, &error);
            readable = error.error == QJsonParseError::NoError && document.isObject();
            json = document.object();
        }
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
            m_lastError = QStringLiteral("项目文件已损坏且无法从备份恢复: %1").arg(path);
            Logger::logError(QString("[Project] Project file is damaged and no backup could restore it: %1").arg(path));
        }
    } else if (!m_fileWritten) {
        // A project listed somewhere whose file is gone: an empty project
        // written in its place would hide what was lost.
        m_fileMissing = true;
        m_lastError = QStringLiteral("工程文件不存在: %1").arg(path);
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
