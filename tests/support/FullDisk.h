#pragma once

// A folder on a disk that is full, for a window test that writes there.
// Where the test may mount (root or CAP_SYS_ADMIN) the folder is a small
// tmpfs, filled up by fill() so that a write there fails as on a full disk
// (ENOSPC, "磁盘已满"). Elsewhere a limit on the size of the files this
// process writes stands in while a Writing object lives (RLIMIT_FSIZE:
// EFBIG, "文件超过了允许的大小"); reason() gives the text the program shows
// for the variant that ran, which is printed.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace testsupport {

class FullDisk {
public:
    explicit FullDisk(const QString& folder) : m_folder(folder)
    {
        QDir().mkpath(folder);
        QString why = QStringLiteral("KELTA_TEST_NO_MOUNT is set");
        if (qEnvironmentVariableIntValue("KELTA_TEST_NO_MOUNT") == 0) {
            m_mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                                "size=1m")
                        == 0;
            why = QString::fromLocal8Bit(std::strerror(errno));
        }
        std::cout << "[ full disk ] "
                  << (m_mounted ? std::string("a tmpfs of 1 MiB filled up")
                                : "RLIMIT_FSIZE on this process while it writes (no tmpfs: " + why.toStdString() + ")")
                  << std::endl;
    }
    ~FullDisk()
    {
        if (m_fillerFd >= 0) ::close(m_fillerFd);
        if (m_mounted) ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool mounted() const { return m_mounted; }

    // Takes every free block of the tmpfs (the stand-in needs nothing).
    void fill()
    {
        if (!m_mounted) return;
        const QByteArray filler = QFile::encodeName(m_folder + QStringLiteral("/") + fillerName());
        m_fillerFd = ::open(filler.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        struct statvfs fs {};
        if (m_fillerFd < 0 || ::statvfs(QFile::encodeName(m_folder).constData(), &fs) != 0) {
            ADD_FAILURE() << "cannot fill the disk";
            return;
        }
        const off_t available = off_t(fs.f_bavail) * off_t(fs.f_frsize);
        if (available > 0 && ::posix_fallocate(m_fillerFd, 0, available) != 0) ADD_FAILURE() << "cannot fill the disk";
    }

    // While it lives, a write of this process that does not fit fails (the
    // stand-in limits the size of files; the tmpfs is full anyway).
    class Writing {
    public:
        explicit Writing(const FullDisk& disk)
        {
            if (!disk.m_mounted) m_limit = std::make_unique<FileSizeLimit>(8);
        }

    private:
        std::unique_ptr<FileSizeLimit> m_limit;
    };

    // What the program says of such a write.
    QString reason() const
    {
        return m_mounted ? QStringLiteral("磁盘已满") : QStringLiteral("文件超过了允许的大小");
    }
    // The files the folder holds when it holds `files` and nothing else of
    // the test's (the filler beside them on the tmpfs), sorted by name.
    QStringList filesBesides(QStringList files) const
    {
        if (m_mounted) files << fillerName();
        files.sort();
        return files;
    }

private:
    static QString fillerName() { return QStringLiteral("zz-filler"); }

    QString m_folder;
    bool m_mounted = false;
    int m_fillerFd = -1;
};

} // namespace testsupport
