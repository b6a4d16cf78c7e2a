/*
 * Converts the reference to an ELF file to JSON and back, and compares two references field by
 * field. toJsonObject() and fromVariantMap() must use the same keys and time format, or a saved
 * reference loses fields when it is loaded.
 */
#include "xcp/ElfFileReference.h"

// Milliseconds are dropped, so a time read back is a whole second. An invalid time becomes an
// empty string, which fromVariantMap() turns into an invalid time again.
QString elfReferenceTimeText(const QDateTime& time)
{
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) : QString();
}

QJsonObject TElfFileReference::toJsonObject() const
{
    QJsonObject json;
    json.insert("fileName", fileName);
    json.insert("originalPath", originalPath);
    json.insert("checksum", checksum);
    json.insert("fileSize", QJsonValue(fileSize));
    json.insert("lastModified", elfReferenceTimeText(lastModified));
    json.insert("buildId", buildId);
    json.insert("gitHash", gitHash);
    json.insert("buildTime", buildTime);
    json.insert("version", version);
    return json;
}

TElfFileReference TElfFileReference::fromVariantMap(const QVariantMap& map)
{
    TElfFileReference ref;
    ref.fileName = map.value("fileName").toString();
    ref.originalPath = map.value("originalPath").toString();
    ref.checksum = map.value("checksum").toString();
    ref.fileSize = map.value("fileSize").toLongLong();
    ref.lastModified = QDateTime::fromString(map.value("lastModified").toString(), Qt::ISODate);
    ref.buildId = map.value("buildId").toString();
    ref.gitHash = map.value("gitHash").toString();
    ref.buildTime = map.value("buildTime").toString();
    // A map without a version counts as version 1, and 1 or lower is raised to CURRENT_VERSION;
    // higher numbers are kept.
    ref.version = map.contains("version") ? map.value("version").toInt() : 1;
    if (ref.version <= 1) ref.version = CURRENT_VERSION;
    return ref;
}

bool TElfFileReference::operator==(const TElfFileReference& other) const
{
    return fileName == other.fileName && originalPath == other.originalPath && checksum == other.checksum
        && fileSize == other.fileSize && lastModified == other.lastModified && buildId == other.buildId
        && gitHash == other.gitHash && buildTime == other.buildTime && version == other.version;
}
