#pragma once

#include <QDateTime>
#include <QJsonDocument>
#include <QString>

#include "foundation/UserFile.h"

// The crash-safe way every JSON document file is written and reopened.
// A write goes through userfile (the caller's leave decides whether a file
// there may be replaced); before a changed document replaces the old one, the
// old file is copied into the ".backup" folder beside it (a fixed ".bak" copy
// and a time-stamped copy, of which the five newest remain). A document that
// already holds the new text is neither written nor backed up again, so the
// backups keep what was there before the program's first change. No complete
// copy is removed before its successor is complete: a crash or a full disk at
// any moment leaves the old or the new document in place. checkAndRepair puts
// a complete "<file>.tmp" (left by an older version's unfinished write) or
// else the ".bak" copy back when the document is missing or damaged.
//
// A damaged document is never replaced without a trace: before a copy takes
// its place it is kept beside it under keptAsidePath (which says that it was
// found damaged), and the report tells the caller what was wrong (line and
// column) and what was put in its place, so that the user can be told.
class ConfigBackup {
public:
    // What checkAndRepair found and did.
    enum class Repair {
        None,                // the document is valid JSON
        Missing,             // no document and no copy to put in its place
        FromUnfinishedWrite, // a complete "<file>.tmp" took the document's place
        FromBackup,          // the ".bak" copy took the document's place
        NoBackup,            // damaged, and there is no ".bak" copy: left as it is
        BackupDamaged,       // damaged, and so is the ".bak" copy: left as it is
        Failed,              // a copy could not be put in place: left as it is
    };
    struct RepairReport {
        Repair repair = Repair::None;
        QString mistake;      // what is wrong with the document, where (empty when it was missing)
        QString keptAs;       // the damaged document, kept under this name beside it
        QString loadedFrom;   // the copy that took its place
        QDateTime loadedTime; // when that copy was written
        // The document was there and damaged (repaired or not).
        bool foundDamaged() const { return !mistake.isEmpty(); }
    };

    // What a write keeps of the document it replaces: the ".bak" copy (for
    // checkAndRepair) and a time-stamped copy, or the ".bak" copy alone
    // (a writer that already kept the document as it found it, so that its
    // later writes do not push that copy out of the five kept).
    enum class Backup { BakAndStamped, BakOnly };

    // Writes `document` as indented JSON; `result.reason()` tells a refusal or failure.
    static userfile::Result safeWriteJson(const QString& filePath, const QJsonDocument& document,
                                          const userfile::Leave& leave, Backup backup = Backup::BakAndStamped);
    static bool checkAndRepair(const QString& filePath, RepairReport* report = nullptr);
    // What is wrong with a JSON document's text, in the user's words with its
    // line and column ("第 3 行，第 1 列：..."); empty when it is a valid one.
    static QString jsonMistake(const QByteArray& content);
    // The name a damaged document is kept under before a copy replaces it:
    // beside it, "<file>.damaged-<yyyyMMdd-HHmmss>" (with "-1", "-2", ... when taken).
    static QString keptAsidePath(const QString& filePath);
    // For a box: what was wrong with the document `what` names ("工程文件"),
    // what was loaded instead and where the user's text is; empty when the
    // document was valid or simply missing.
    static QString describeRepair(const QString& what, const QString& filePath, const RepairReport& report);
    static bool validateJsonFile(const QString& filePath);
    static bool createPreWriteBackup(const QString& filePath, Backup backup = Backup::BakAndStamped);
    static void cleanupOldBackups(const QString& filePath, int keep);
    static QString backupDir(const QString& filePath);
    static QString bakFilePath(const QString& filePath);

    static constexpr int KEPT_TIMESTAMPED_BACKUPS = 5;

private:
    // The backup before a write; its failure carries the disk's reason.
    static userfile::Result backUp(const QString& filePath, Backup backup);
};
