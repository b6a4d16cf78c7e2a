// Writing .xcpdata files: the whole-file save, the rewrite of the analysis
// section and the copy under a new identity. Every write goes to a temporary
// file that replaces the target only when it is complete on disk, so a failure
// or a crash at any moment leaves the old file loadable as it was.
#include "data/XcpData.h"

#include "data/AnalysisConfig.h"
#include "foundation/Logger.h"
#include "FileReplacer.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

namespace {

bool isExternalFormat(unsigned format) { return format == XcpData::FormatMdf4 || format == XcpData::FormatCsv; }

// Whether `length` bytes from `offset` lie inside a file of `fileSize` bytes.
bool rangeFits(qint64 offset, qint64 length, qint64 fileSize)
{
    return offset >= 0 && length >= 0 && offset <= fileSize && length <= fileSize - offset;
}

// Opens a data file for reading and reads its header (without judging it).
bool openWithHeader(QFile& file, XcpFileHeader& header, const QString& openError)
{
    if (!file.open(QIODevice::ReadOnly)) {
        logError(openError);
        return false;
    }
    QDataStream in(&file);
    in.setVersion(XcpData::STREAM_VERSION);
    return XcpData::deserializeHeaderV3(in, header);
}

} // namespace

bool XcpData::writeWholeFile(const QString& path, const userfile::Leave& leave)
{
    FileReplacer out(path, leave);
    if (!out.open()) {
        m_lastSaveResult = out.result();
        logError(QStringLiteral("[XcpData::save] 无法打开文件: %1 (%2)").arg(path, out.errorString()));
        return false;
    }
    const XcpFileHeader oldHeader = m_header;
    const quint32 oldVersion = m_fileVersion;
    QDataStream stream(out.device());
    stream.setVersion(STREAM_VERSION);
    const bool written = serializeV3(stream) && out.commit();
    m_lastSaveResult = out.result();
    if (!written) {
        m_header = oldHeader;
        m_fileVersion = oldVersion;
        logError(QStringLiteral("[XcpData::save] 写入失败，原文件保持不变: %1 (%2)").arg(path, out.errorString()));
        return false;
    }
    return true;
}

bool XcpData::save() { return save(userfile::Leave::confirmed()); }

bool XcpData::save(const userfile::Leave& leave)
{
    m_lastSaveResult = userfile::Result();
    const QString path = filePath();
    if (path.isEmpty()) {
        logError(QStringLiteral("[XcpData::save] 无法确定文件路径"));
        return false;
    }
    if (QFileInfo::exists(path) && isExternalFormat(detectFileFormat(path))) {
        logError(QStringLiteral("[XcpData::save] 拒绝保存: 目标文件为外部格式(MDF/CSV)，不允许用XCPDATA覆写: %1").arg(path));
        return false;
    }
    // Only metadata or only the analysis section is in memory: writing it
    // would replace the measurement with an empty one.
    if (m_channelsIncomplete) {
        logError(QStringLiteral("[XcpData::save] 拒绝保存: 数据未完整加载，保存将丢失测量数据: %1").arg(path));
        return false;
    }
    // The file changed on disk since it was read here: the samples in memory
    // are older than the file and never replace it.
    if (path == m_cachedFilePath) {
        const QString change = fileChangeSinceRead();
        if (!change.isEmpty()) {
            logError(QStringLiteral("[XcpData::save] 拒绝保存: 数据文件在读取后已被更改（%1），不以内存中的数据覆盖: %2")
                         .arg(change, path));
            return false;
        }
    }
    if (!writeWholeFile(path, leave))
        return false;
    noteFileAsKnown(path);
    m_dirty = false;
    m_analysisDirty = false;
    // The configuration's own flag goes too: otherwise its next change would
    // not announce itself and would never be written.
    if (m_analysisConfig)
        m_analysisConfig->setDirty(false);
    m_cachedFilePath = path;
    m_fullDataLoaded = true;
    logInfo(QStringLiteral("[XcpData::save] 保存成功: %1").arg(path));
    return true;
}

bool XcpData::saveAnalysisConfig()
{
    logDebug(QStringLiteral("[XcpData::saveAnalysisConfig] m_analysisConfig=%1, m_analysisDirty=%2, m_cachedFilePath=%3")
                 .arg(quintptr(m_analysisConfig))
                 .arg(m_analysisDirty ? 1 : 0)
                 .arg(m_cachedFilePath));
    if (!m_analysisConfig || !m_analysisDirty) {
        logWarning(QStringLiteral("[XcpData::saveAnalysisConfig] Early return: config=%1, dirty=%2")
                       .arg(m_analysisConfig ? QStringLiteral("valid") : QStringLiteral("null"))
                       .arg(m_analysisDirty ? 1 : 0));
        return true;
    }
    if (m_cachedFilePath.isEmpty()) {
        logError(QStringLiteral("[XcpData::saveAnalysisConfig] 没有缓存的文件路径"));
        return false;
    }
    if (isV3Format(m_cachedFilePath))
        return rewriteAnalysisSection();
    if (!isExternalFormat(detectFileFormat(m_cachedFilePath))) {
        logInfo(QStringLiteral("[XcpData::saveAnalysisConfig] 旧格式文件，升级为V3格式"));
        return save();
    }
    logError(QStringLiteral("[XcpData::saveAnalysisConfig] 拒绝写入: 源文件为外部格式(MDF/CSV)，分析配置不支持嵌入，文件保持不变: %1")
                 .arg(m_cachedFilePath));
    return false;
}

bool XcpData::canStoreAnalysisConfig() const
{
    return m_cachedFilePath.isEmpty() || !isExternalFormat(detectFileFormat(m_cachedFilePath));
}

// A new file of the old header, the old raw-data bytes and the new JSON,
// renamed over the old one.
bool XcpData::rewriteAnalysisSection()
{
    const QString path = m_cachedFilePath;
    const bool samplesAsRead = fileChangeSinceRead().isEmpty();
    QFile source(path);
    XcpFileHeader old;
    if (!openWithHeader(source, old, QStringLiteral("[XcpData::saveAnalysisConfig] 无法打开文件: %1").arg(path)))
        return false;
    // A header that points outside the file would copy a cut measurement.
    if (!rangeFits(old.rawDataOffset, old.rawDataSize, source.size())) {
        logError(QStringLiteral("[XcpData::saveAnalysisConfig] 文件头与文件长度不符，文件保持不变: %1").arg(path));
        return false;
    }
    QByteArray json;
    if (!analysisJson(json))
        return false;

    XcpFileHeader header = old;
    header.rawDataOffset = XcpFileHeader::HEADER_SIZE; // where the raw bytes now lie
    header.analysisOffset = header.rawDataOffset + header.rawDataSize;
    header.analysisSize = json.size();
    header.checksum = header.calculateChecksum();

    FileReplacer out(path);
    if (!out.open()) {
        logError(QStringLiteral("[XcpData::saveAnalysisConfig] 无法打开文件: %1").arg(path));
        return false;
    }
    QDataStream stream(out.device());
    stream.setVersion(STREAM_VERSION);
    const bool written = serializeHeaderV3(stream, header) && out.appendRange(source, old.rawDataOffset, old.rawDataSize)
                         && stream.writeRawData(json.constData(), json.size()) == json.size() && out.commit();
    if (!written) {
        logError(QStringLiteral("[XcpData::saveAnalysisConfig] 写入失败，原文件保持不变: %1 (%2)").arg(path, out.errorString()));
        return false;
    }
    source.close();
    // The samples were copied from the file, not from memory: when the file
    // had changed since it was read, memory stays known as older than it.
    if (samplesAsRead)
        noteFileAsKnown(path);
    m_analysisDirty = false;
    m_header = header;
    m_analysisConfig->setDirty(false);
    logInfo(QStringLiteral("[XcpData::saveAnalysisConfig] 分析配置保存成功: %1").arg(path));
    emit analysisConfigSaved();
    return true;
}

bool XcpData::copyWithNewIdentity(const QString& sourcePath, const QString& targetPath, const QString& newId,
                                  const QString& newName, bool useHistoryColors, const QString& newMainDataId)
{
    Q_UNUSED(useHistoryColors) // the copy keeps the colours stored in the source
    const QString tag = QStringLiteral("[XcpData::copyWithNewIdentity] ");

    if (detectFileFormat(sourcePath) == FormatCsv) {
        XcpData data;
        if (!data.load(sourcePath, XcpLoadOption::FullData)) {
            logError(tag + QStringLiteral("CSV加载失败: %1").arg(sourcePath));
            return false;
        }
        data.m_id = newId;
        data.m_name = newName;
        if (!newMainDataId.isEmpty())
            data.m_mainDataId = newMainDataId;
        data.setFilePath(targetPath);
        if (!data.save()) {
            logError(tag + QStringLiteral("保存V3格式失败: %1").arg(targetPath));
            return false;
        }
        logInfo(tag + QStringLiteral("CSV→V3转换成功: %1 → %2").arg(sourcePath, targetPath));
        return true;
    }
    if (!isV3Format(sourcePath)) {
        logError(tag + QStringLiteral("不支持的文件格式: %1").arg(sourcePath));
        return false;
    }

    QFile source(sourcePath);
    XcpFileHeader header;
    if (!openWithHeader(source, header, tag + QStringLiteral("无法打开源文件: %1").arg(sourcePath)))
        return false;
    // The sections follow the header; sizes that the file cannot hold are damage.
    const qint64 rawStart = source.pos();
    if (!rangeFits(rawStart, header.rawDataSize, source.size())
        || !rangeFits(rawStart + qMax<qint64>(header.rawDataSize, 0), header.analysisSize, source.size())) {
        logError(tag + QStringLiteral("源文件已损坏，节长度超出文件: %1").arg(sourcePath));
        return false;
    }
    const QByteArray raw = source.read(header.rawDataSize);
    const QByteArray analysis = source.read(header.analysisSize);
    source.close();
    if (raw.size() != header.rawDataSize || analysis.size() != header.analysisSize) {
        logError(tag + QStringLiteral("读取源文件失败: %1").arg(sourcePath));
        return false;
    }

    XcpData data;
    {
        QBuffer buffer;
        buffer.setData(raw);
        buffer.open(QIODevice::ReadOnly);
        QDataStream rawStream(&buffer);
        rawStream.setVersion(STREAM_VERSION);
        // Versions below 3 in a header are read in the version-3 layout.
        if (!data.readRawSection(rawStream, qMax<quint32>(header.version, 2)))
            return false;
    }
    data.m_id = newId;
    data.m_name = newName;
    if (!newMainDataId.isEmpty())
        data.m_mainDataId = newMainDataId;
    if (!data.checkWritable("copyWithNewIdentity"))
        return false;

    FileReplacer out(targetPath);
    if (!out.open()) {
        logError(tag + QStringLiteral("无法创建目标文件: %1").arg(targetPath));
        return false;
    }
    QDataStream stream(out.device());
    stream.setVersion(STREAM_VERSION);
    XcpFileHeader written;
    if (!data.serializeSections(stream, analysis, written) || !out.commit()) {
        logError(tag + QStringLiteral("写入目标文件失败: %1 (%2)").arg(targetPath, out.errorString()));
        return false;
    }
    return true;
}
