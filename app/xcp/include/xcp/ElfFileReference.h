#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

// One ELF file that a project uses: where it came from, its fingerprint and
// the build information of its build-id side file. Keyed by the file name.
struct TElfFileReference {
    static constexpr int CURRENT_VERSION = 2;

    QString fileName;      // file name without folder
    QString originalPath;  // the full path it was taken from
    QString checksum;      // lower-case hexadecimal MD5 of the whole file
    qint64 fileSize = 0;
    QDateTime lastModified;
    QString buildId;
    QString gitHash;
    QString buildTime;
    int version = CURRENT_VERSION;

    bool isValid() const { return !fileName.isEmpty() && version > 0; }

    QJsonObject toJsonObject() const;
    // A record read from a file; versions 1 and below are raised to 2.
    static TElfFileReference fromVariantMap(const QVariantMap& map);

    bool operator==(const TElfFileReference& other) const;
    bool operator!=(const TElfFileReference& other) const { return !(*this == other); }
};

// ISO 8601 local date and time in whole seconds; the empty text when invalid.
QString elfReferenceTimeText(const QDateTime& time);
