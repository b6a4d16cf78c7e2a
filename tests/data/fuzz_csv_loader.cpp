// Fuzz target of CsvLoader (libFuzzer): any text parses into a data set or
// into none, never past its buffers; a data set it gives has one time stamp
// and one value per row in every channel.
#include "data/CsvLoader.h"
#include "foundation/Logger.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

extern "C" const char* __lsan_default_suppressions() { return "leak:libQt5Core.so.5\nleak:libQt5Gui\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication* app = new QCoreApplication(*argc, *argv);
    Q_UNUSED(app)
    Logger::instance()->enableConsoleLogging(false);
    Logger::instance()->enableFileLogging(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    for (const bool detect : {true, false}) {
        TCsvLoadOptions options;
        options.detectTimeColumn = detect;
        const TAnalysisDataset dataset = CsvLoader::loadFromString(text, QStringLiteral("fuzz"), options);
        for (const TChannel& channel : dataset.channels) {
            if (channel.timeStampsMs.size() != channel.values.size() || channel.values.size() != dataset.info.pointCount)
                __builtin_trap();
        }
        if (dataset.info.channelCount != dataset.channels.size())
            __builtin_trap();
    }
    QString name;
    QString unit;
    CsvLoader::parseHeaderCell(text, name, unit);
    CsvLoader::isTimeColumnHeader(text, unit);
    return 0;
}
