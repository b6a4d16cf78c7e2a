/*
 * Finds the small JSON file with build details that lies near an ELF file and turns it into an ELF
 * file reference. readSidecar() asks findSidecarPath() for the file, parses it and copies the
 * build fields. Every failure is logged, except an empty ELF path, and gives a reference without a
 * build ID, so callers test buildId.
 */
#include "xcp/BuildIdReader.h"

#include "foundation/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

QString BuildIdReader::findSidecarPath(const QString& elfPath)
{
    // The first existing file wins. For /out/fw.elf the order is /out/fw.buildid,
    // /out/fw.elf.buildid, /fw.buildid. Only the last suffix is cut, so app.v2.elf looks for
    // app.v2.buildid.
    if (elfPath.isEmpty()) return QString();
    const QFileInfo elf(elfPath);
    const QString base = elf.completeBaseName();
    const QString dir = elf.absolutePath();
    const QStringList candidates = {dir + "/" + base + ".buildid", elf.absoluteFilePath() + ".buildid",
                                    dir + "/../" + base + ".buildid"};
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        // isFile() also passes over a directory that happens to bear the name.
        if (info.isFile()) return QDir::cleanPath(info.absoluteFilePath());
    }
    return QString();
}

TElfFileReference BuildIdReader::readSidecar(const QString& elfPath)
{
    TElfFileReference ref;
    if (elfPath.isEmpty()) return ref;
    const QString sidecar = findSidecarPath(elfPath);
    if (sidecar.isEmpty()) {
        Logger::logDebug(QStringLiteral("[BuildIdReader] 未找到 sidecar: %1").arg(elfPath));
        return ref;
    }
    QFile file(sidecar);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        Logger::logWarning(QStringLiteral("[BuildIdReader] 无法打开 sidecar: %1").arg(sidecar));
        return ref;
    }
    const QByteArray content = file.readAll();
    file.close();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError) {
        Logger::logWarning(
            QStringLiteral("[BuildIdReader] sidecar JSON 解析失败 (%1): %2").arg(sidecar, error.errorString()));
        return ref;
    }
    if (!document.isObject()) {
        Logger::logWarning(QStringLiteral("[BuildIdReader] sidecar 非 JSON 对象: %1").arg(sidecar));
        return ref;
    }
    const QJsonObject json = document.object();
    // A key that is missing or holds no string gives an empty string, not an error.
    ref.buildId = json.value("buildId").toString();
    ref.gitHash = json.value("gitHash").toString();
    ref.buildTime = json.value("buildTime").toString();
    // The name of the ELF file, not of the sidecar.
    ref.fileName = QFileInfo(elfPath).fileName();
    // An empty build ID is only warned about; the other fields are still returned.
    if (!ref.buildId.isEmpty()) {
        Logger::logInfo(QStringLiteral("[BuildIdReader] 读取 sidecar 成功: %1 (buildId=%2)")
                            .arg(QFileInfo(sidecar).fileName(), ref.buildId));
    } else {
        Logger::logWarning(QStringLiteral("[BuildIdReader] sidecar 中 buildId 为空: %1").arg(sidecar));
    }
    return ref;
}
