// Fuzz target of the .xcpdata readers (libFuzzer): the data-set loader under
// every load option, the analysis side's reader, and the copy under a new
// identity (which reads header and sections on its own); and the same bytes
// imported as an MDF4 file. Each input is a file.
#include "data/XcpData.h"
#include "data/XcpDataReader.h"
#include "foundation/Logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <unistd.h>

// Qt keeps some allocations until exit on purpose.
extern "C" const char* __lsan_default_suppressions() { return "leak:libQt5Core.so.5\nleak:libQt5Gui\n"; }

namespace {
QString g_dir;
QString g_input;
QString g_mdf4Input;
QString g_copy;

void removeFiles() { QDir(g_dir).removeRecursively(); }
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication* app = new QCoreApplication(*argc, *argv);
    Q_UNUSED(app)
    Logger::instance()->enableConsoleLogging(false);
    Logger::instance()->enableFileLogging(false);
    // In memory where there is a memory file system: every copy ends with a sync to disk.
    const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    g_dir = base + QStringLiteral("/fuzz_xcpdata_%1").arg(::getpid());
    QDir().mkpath(g_dir);
    std::atexit(removeFiles);
    g_input = g_dir + QStringLiteral("/input.xcpdata");
    g_mdf4Input = g_dir + QStringLiteral("/input.mf4");
    g_copy = g_dir + QStringLiteral("/copy.xcpdata");
    return 0;
}

namespace {
bool writeInput(const QString& path, const uint8_t* data, size_t size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!writeInput(g_input, data, size) || !writeInput(g_mdf4Input, data, size))
        return 0;
    {
        XcpData imported;
        imported.load(g_mdf4Input);
    }
    for (const XcpLoadOption option : {XcpLoadOption::MetadataOnly, XcpLoadOption::RawDataOnly,
                                       XcpLoadOption::AnalysisOnly, XcpLoadOption::FullData}) {
        XcpData dataSet;
        dataSet.load(g_input, option);
    }
    XcpDataReader::loadFromFile(g_input);
    if (XcpData::copyWithNewIdentity(g_input, g_copy, QStringLiteral("{copy}"), QStringLiteral("copy"), false, QString())) {
        // What the copy wrote must read back.
        XcpData copy;
        if (!copy.load(g_copy))
            __builtin_trap();
    }
    return 0;
}
