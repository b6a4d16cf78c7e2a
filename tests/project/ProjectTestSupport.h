#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include "foundation/Logger.h"
#include "project/ProjectManager.h"
#include "xcp/SuperVarManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

// Readable texts in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace projecttest {

inline QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QJsonObject readJson(const QString& path) { return QJsonDocument::fromJson(readBytes(path)).object(); }

inline bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Every file and folder below `root`, with the MD5 of each file's content:
// equal snapshots mean nothing on disk changed.
inline QMap<QString, QByteArray> snapshot(const QString& root)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        entries.insert(QDir(root).relativeFilePath(path),
                       info.isDir() ? QByteArray("<dir>")
                                    : QCryptographicHash::hash(readBytes(path), QCryptographicHash::Md5));
    }
    return entries;
}

// Keeps every line the program logs while it lives.
class LogCapture : public QObject {
public:
    LogCapture()
    {
        connect(Logger::instance(), &Logger::messageLogged, this, [this](const QString& line, LogLevel) { lines << line; });
    }
    bool contains(const QString& text) const
    {
        for (const QString& line : lines)
            if (line.contains(text)) return true;
        return false;
    }
    QStringList lines;
};

// A test of the project manager: a temporary folder that is also HOME, an
// empty variable registry, and the manager, deleted after the test.
class ProjectManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        savedHome = qgetenv("HOME");
        savedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("HOME", root.filePath("home").toUtf8());
        // The program log goes to the user's data folder: kept outside the
        // folder whose content the tests compare.
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        SuperVarManager::instance()->clear();
        manager = ProjectManager::instance();
    }
    void TearDown() override
    {
        delete ProjectManager::instance();
        qputenv("HOME", savedHome);
        if (savedDataHome.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", savedDataHome);
    }

    QTemporaryDir root;
    QTemporaryDir dataHome;
    QByteArray savedHome;
    QByteArray savedDataHome;
    ProjectManager* manager = nullptr;
};

} // namespace projecttest
