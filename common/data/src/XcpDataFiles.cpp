// Writing .xcpdata files: the whole-file save, the rewrite of the analysis
// section and the copy under a new identity. Every write goes through
// userfile: a temporary file that replaces the target only when it is
// complete on disk, so a failure or a crash at any moment leaves the old file
// loadable as it was, and only with the leave to replace what is there (the
// data set's own file as it read or wrote it).
#include "data/XcpData.h"

#include "data/AnalysisConfig.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"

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

// What a write through `out` came to once `stream` was written
// (`complete`): committed when every piece went in; a write the disk cut
// short is committed too, which only fails with the disk's reason (the
// device keeps its error and never puts a cut file in place); anything else
// that stopped the writing leaves the old file and says so.
userfile::Result committedOrFailed(userfile::Writer& out, const QDataStream& stream, bool complete,
                                   const QString& path)
{
    if (complete || stream.status() == QDataStream::WriteFailed)
        return out.commit();
    const userfile::Result stopped = out.result();
    return stopped.ok() ? userfile::Result::failed(path, QStringLiteral("数据无法写出")) : stopped;
}

} // namespace

bool XcpData::writeWholeFile(const QString& path, const userfile::Leave& leave)
{
    userfile::Writer out(path, leave);
    if (!out.open()) {
        m_lastWrite = out.result();
        logError(QStringLiteral("[XcpData::save] 未保存: %1").arg(m_lastWrite.describe()));
        return false;
    }
    const XcpFileHeader oldHeader = m_header;
    const quint32 oldVersion = m_fileVersion;
    QDataStream stream(out.device());
    stream.setVersion(STREAM_VERSION);
    const bool serialized = serializeV3(stream);
    m_lastWrite = committedOrFailed(out, stream, serialized, path);
    if (!m_lastWrite.ok()) {
        m_header = oldHeader;
        m_fileVersion = oldVersion;
        logError(QStringLiteral("[XcpData::save] 写入失败，原文件保持不变: %1").arg(m_lastWrite.describe()));
        return false;
    }
    noteFileAsKnown(path, m_lastWrite.stamp);
    return true;
}

bool XcpData::save()
{
    return save(leaveFor(filePath()));
}

bool XcpData::save(const userfile::Leave& leave)
{
    const QString path = filePath();
    if (path.isEmpty()) {
        refuseWrite(path, QStringLiteral("无法确定文件路径"));
        logError(QStringLiteral("[XcpData::save] 无法确定文件路径"));
        return false;
    }
    if (QFileInfo::exists(path) && isExternalFormat(detectFileFormat(path))) {
        refuseWrite(path, QStringLiteral("目标文件为外部格式(MDF/CSV)"));
        logError(QStringLiteral("[XcpData::save] 拒绝保存: 目标文件为外部格式(MDF/CSV)，不允许用XCPDATA覆写: %1").arg(path));
        return false;
    }
    // Only metadata or only the analysis section is in memory: writing it
    // would replace the measurement with an empty one.
    if (m_channelsIncomplete) {
        refuseWrite(path, QStringLiteral("数据未完整加载"));
        logError(QStringLiteral("[XcpData::save] 拒绝保存: 数据未完整加载，保存将丢失测量数据: %1").arg(path));
        return false;
    }
    if (!writeWholeFile(path, leave))
        return false;
    m_dirty = false;
    m_analysisDirty = false;
    // The configuration's own flag goes too: otherwise its next change would
    // not announce itself and would never be written.
    if (m_analysisConfig)
        m_analysisConfig->setDirty(false);
    m_cachedFilePath = path;
    m_fullDataLoaded = true;
    logInfo(done::say(done::Claim::DataFileWritten, done::Heard::Confirmed, {path}));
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
// renamed over the old one while that is still the file as read or written
// here: the section written belongs to those samples and no others.
bool XcpData::rewriteAnalysisSection()
{
    const QString path = m_cachedFilePath;
    const QString tag = QStringLiteral("[XcpData::saveAnalysisConfig] ");
    const userfile::Leave leave = leaveFor(path);
    m_lastWrite = userfile::check(path, leave);
    if (!m_lastWrite.ok()) {
        logError(tag + QStringLiteral("未写入: %1").arg(lastWriteFailure()) + QStringLiteral(": ") + path);
        return false;
    }
    QFile source(path);
    XcpFileHeader old;
    if (!openWithHeader(source, old, tag + QStringLiteral("无法打开文件: %1").arg(path))) {
        refuseWrite(path, QStringLiteral("无法读取文件头"));
        return false;
    }
    // A header that points outside the file would copy a cut measurement.
    if (!rangeFits(old.rawDataOffset, old.rawDataSize, source.size())) {
        refuseWrite(path, QStringLiteral("文件头与文件长度不符"));
        logError(tag + QStringLiteral("文件头与文件长度不符，文件保持不变: %1").arg(path));
        return false;
    }
    QByteArray json;
    if (!analysisJson(json)) {
        refuseWrite(path, QStringLiteral("分析配置无法序列化"));
        return false;
    }

    XcpFileHeader header = old;
    header.rawDataOffset = XcpFileHeader::HEADER_SIZE; // where the raw bytes now lie
    header.analysisOffset = header.rawDataOffset + header.rawDataSize;
    header.analysisSize = json.size();
    header.checksum = header.calculateChecksum();

    userfile::Writer out(path, leave);
    if (out.open()) {
        QDataStream stream(out.device());
        stream.setVersion(STREAM_VERSION);
        const bool written = serializeHeaderV3(stream, header)
                             && out.appendRange(source, old.rawDataOffset, old.rawDataSize)
                             && stream.writeRawData(json.constData(), json.size()) == json.size();
        m_lastWrite = committedOrFailed(out, stream, written, path);
    } else {
        m_lastWrite = out.result();
    }
    if (!m_lastWrite.ok()) {
        logError(tag + QStringLiteral("写入失败，原文件保持不变: %1").arg(m_lastWrite.describe()));
        return false;
    }
    source.close();
    noteFileAsKnown(path, m_lastWrite.stamp);
    m_analysisDirty = false;
    m_header = header;
    m_analysisConfig->setDirty(false);
    logInfo(done::say(done::Claim::AnalysisConfigSaved, done::Heard::Confirmed, {path}));
    emit analysisConfigSaved();
    return true;
}

bool XcpData::copyWithNewIdentity(const QString& sourcePath, const QString& targetPath, const QString& newId,
                                  const QString& newName, bool useHistoryColors, const QString& newMainDataId,
                                  userfile::Result* written)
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
        const bool saved = data.save(userfile::Leave::newFile());
        if (written)
            *written = data.lastWrite();
        if (!saved) {
            logError(tag + QStringLiteral("保存V3格式失败: %1").arg(targetPath));
            return false;
        }
        logInfo(tag + done::say(done::Claim::DataFileWritten, done::Heard::Confirmed, {targetPath}));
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

    userfile::Writer out(targetPath, userfile::Leave::newFile());
    userfile::Result result;
    if (out.open()) {
        QDataStream stream(out.device());
        stream.setVersion(STREAM_VERSION);
        XcpFileHeader header;
        const bool serialized = data.serializeSections(stream, analysis, header);
        result = committedOrFailed(out, stream, serialized, targetPath);
    } else {
        result = out.result();
    }
    if (written)
        *written = result;
    if (!result.ok()) {
        logError(tag + QStringLiteral("写入目标文件失败: %1").arg(result.describe()));
        return false;
    }
    return true;
}
