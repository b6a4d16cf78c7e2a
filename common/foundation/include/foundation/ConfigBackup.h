#pragma once

#include <QJsonDocument>
#include <QString>

// The crash-safe way every JSON document file is written and reopened.
// A write goes to "<file>.tmp" first and is read back as JSON; the old file is
// copied into the ".backup" folder beside it (a fixed ".bak" copy and a
// time-stamped copy, of which the five newest remain) before the new file
// takes its place by one rename. No complete copy is removed before its
// successor is complete: a crash or a full disk at any moment leaves the old
// or the new document in place. checkAndRepair puts a complete "<file>.tmp"
// (a write cut short before its rename) or else the ".bak" copy back when the
// document is missing or damaged.
class ConfigBackup {
public:
    static bool safeWriteJson(const QString& filePath, const QJsonDocument& document);
    static bool checkAndRepair(const QString& filePath);
    static bool validateJsonFile(const QString& filePath);
    static bool createPreWriteBackup(const QString& filePath);
    static void cleanupOldBackups(const QString& filePath, int keep);
    static QString backupDir(const QString& filePath);
    static QString bakFilePath(const QString& filePath);

    static constexpr int KEPT_TIMESTAMPED_BACKUPS = 5;
};
