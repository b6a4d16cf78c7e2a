// Helpers of the MDF4 tests of the data library: a project in a temporary
// folder with its real registry, plot models, and looks at files.
#pragma once

#include "DataTestSupport.h"
#include "data/DataService.h"
#include "data/XcpDataManager.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstring>

namespace mdf4io {

// A project as the data library sees it, with its own registry.
struct ProjectWithRegistry {
    explicit ProjectWithRegistry(const QString& dir) : project(dir), manager(&project) { project.manager = &manager; }
    QString dataDir() const { return project.projectDir() + QStringLiteral("/Data"); }

    datatest::TestProject project;
    XcpDataManager manager;
};

inline TPlotChannel plotChannel(const QVector<double>& x, const QVector<double>& y)
{
    TPlotChannel channel;
    channel.x = x;
    channel.y = y;
    return channel;
}

inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The names in a folder, hidden ones included, sorted.
inline QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace mdf4io
