// What the readers make of every stored test file, bit for bit, against the
// digests kept in read_digests.txt: the MDF4 library channel by channel, the
// MDF4 import into a data set, the MDF4 file facade and the .xcpdata loader.
// The digests were taken before the readers were rebuilt for speed; a reader
// that decodes one value differently (or fails differently) changes a line.
//
// After a deliberate change of what is read, rewrite the file with
//   KELTA_WRITE_READ_DIGESTS=<path> test_mdf4io --gtest_filter='StoredFiles.*'
#include "data/Mdf4DataFile.h"
#include "data/XcpData.h"
#include "mdf4/mdfaccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// FNV-1a over the bit patterns of the doubles.
class Digest {
public:
    // The bytes go in from the lowest to the highest by shifting the integer, so the digest does
    // not depend on the byte order of the machine. Numbers that compare equal can still differ
    // here: 0.0 and -0.0 have different bits.
    void add(double v)
    {
        quint64 bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int i = 0; i < 8; ++i, bits >>= 8) {
            // The exclusive-or comes before the multiplication. The other order is a different
            // hash (FNV-1) and would change nearly all stored digests. The product wraps modulo
            // 2^64, which is defined for unsigned numbers.
            m_hash ^= bits & 0xffu;
            m_hash *= 1099511628211ull;
        }
    }
    QString text() const { return QString::number(m_hash, 16); }

private:
    // Also the digest of a series without values: digestOf gives "0:cbf29ce484222325" for n = 0.
    quint64 m_hash = 14695981039346656037ull;
};

// The count stands before the hash, so a reader that returns too few or too many values shows at
// once in the changed line.
QString digestOf(const double* values, qint64 n)
{
    Digest d;
    for (qint64 i = 0; i < n; ++i)
        d.add(values[i]);
    return QStringLiteral("%1:%2").arg(n).arg(d.text());
}

// Has to be asked for right after the failed call, while the last error is still the one of that
// call. No error text gives an empty string.
QString lastMdfError()
{
    const char* e = mdfGetLastError();
    return e ? QString::fromUtf8(e) : QString();
}

// Every channel of every group through the library's single-channel reads.
void libraryLines(const QString& path, QStringList& out)
{
    _TMdfFile* file = mdfOpenFile(QFile::encodeName(path).constData());
    if (!file) {
        // A file the library refuses gets a line of its own, so starting to accept it later shows
        // as a difference too.
        out << QStringLiteral("  open failed");
        return;
    }
    const int groups = mdfGetDataGroupCount(file);
    for (int g = 0; g < groups; ++g) {
        _TMdfDataGroup* dg = mdfGetDataGroup(file, g);
        for (int c = 0; c < mdfGetChannelGroupCount(dg); ++c) {
            _TMdfChannelGroup* cg = mdfGetChannelGroup(dg, c);
            for (int k = 0; k < mdfGetChannelCount(cg); ++k) {
                _TMdfChannel* ch = mdfGetChannel(cg, k);
                const int count = mdfGetChannelSampleCount(ch);
                // A negative count is taken as 0 before the conversion to size_t, which would
                // otherwise turn -1 into an enormous size. The one element more keeps data() a
                // real address for a channel without samples.
                std::vector<double> buffer(size_t(qMax(count, 0)) + 1);
                int64_t n = 0;
                const int values = mdfReadChannelSamples(ch, buffer.data(), count, &n);
                QString line = QStringLiteral("  lib %1/%2/%3 %4 type %5: ")
                                   .arg(g)
                                   .arg(c)
                                   .arg(k)
                                   .arg(QString::fromUtf8(mdfGetChannelName(ch) ? mdfGetChannelName(ch) : "(null)"))
                                   .arg(mdfGetChannelType(ch));
                // The digest covers the n values reported as read, not the count asked for. A
                // failure puts its error text in the line, so failing for another reason is a
                // difference as well.
                line += values == 0 ? digestOf(buffer.data(), n) : QStringLiteral("fails: ") + lastMdfError();
                // The times overwrite the values in the same buffer, which is possible because the
                // values are already digested into the line.
                const int times = mdfReadChannelTimes(ch, buffer.data(), count, &n);
                line += times == 0 ? QStringLiteral(" times ") + digestOf(buffer.data(), n) : QStringLiteral(" no times");
                out << line;
            }
        }
    }
    mdfCloseFile(file);
}

void dataSetLines(const QString& path, QStringList& out)
{
    XcpData data;
    const bool loaded = data.load(path);
    // A refused file may leave the base time of a new data set: now.
    out << QStringLiteral("  data set %1, %2 channels, base %3")
               .arg(loaded ? QStringLiteral("loaded") : QStringLiteral("refused"))
               .arg(data.channelData().size())
               .arg(loaded ? data.baseTime() : 0);
    // A QMap is walked in the order of its keys, which keeps the lines in the same order from run
    // to run. The local copy makes both iterators belong to one container.
    const QMap<QString, XcpChannelData> channels = data.channelData();
    for (auto it = channels.cbegin(); it != channels.cend(); ++it) {
        // Two digests, so a changed line tells whether the times or the values moved.
        Digest times;
        Digest values;
        for (const XcpDataPoint& p : it->points) {
            times.add(p.time);
            values.add(p.value);
        }
        out << QStringLiteral("  set %1: %2 points, times %3, values %4, unit %5")
                   .arg(it.key())
                   .arg(it->points.size())
                   .arg(times.text(), values.text(), it->unit);
    }
}

void facadeLines(const QString& path, QStringList& out)
{
    Mdf4DataFile facade;
    if (!facade.open(path, Mdf4OpenMode::ReadOnly)) {
        out << QStringLiteral("  facade refused");
        return;
    }
    for (const QString& name : facade.channelNames()) {
        QVector<double> times;
        QVector<double> values;
        const bool read = facade.readChannelData(name, times, values);
        // All four texts go into one arg() call: a channel name that contains something like "%2"
        // is then not taken for a place to fill.
        out << QStringLiteral("  facade %1: %2 times %3 values %4")
                   .arg(name, read ? QStringLiteral("read") : QStringLiteral("failed"),
                        digestOf(times.constData(), times.size()), digestOf(values.constData(), values.size()));
    }
}

QStringList storedFiles()
{
    QStringList files;
    const QStringList folders{QStringLiteral(KELTA_SOURCE_DIR "/tests/testdata/mdf4"), QStringLiteral(KELTA_SOURCE_DIR "/tests/mdf4/fuzz_seeds"),
                              QStringLiteral(KELTA_SOURCE_DIR "/tests/data/fuzz_seeds/xcpdata")};
    for (const QString& folder : folders) {
        const QDir dir(folder);
        // Sorted by name explicitly, because the digests are compared by position. A folder that
        // does not exist gives an empty list and no error; the test's minimum of lines catches
        // that.
        for (const QString& name : dir.entryList({QStringLiteral("*.mf4"), QStringLiteral("*.xcpdata")}, QDir::Files, QDir::Name))
            files << dir.filePath(name);
    }
    return files;
}

QStringList currentLines()
{
    QStringList lines;
    for (const QString& path : storedFiles()) {
        lines << QFileInfo(path).fileName();
        if (path.endsWith(QStringLiteral(".mf4"))) {
            libraryLines(path, lines);
            facadeLines(path, lines);
        }
        dataSetLines(path, lines);
    }
    // Error texts name the files: the same wherever the sources lie.
    for (QString& line : lines)
        line.replace(QStringLiteral(KELTA_SOURCE_DIR), QStringLiteral("<src>"));
    return lines;
}

TEST(StoredFiles, ReadAsBeforeBitForBit)
{
    const QStringList lines = currentLines();
    // Stands before the writing branch as well, so a source tree without its test files cannot
    // replace the digests by a nearly empty list.
    ASSERT_GT(lines.size(), 20) << "the stored test files are missing";
    const QString target = qEnvironmentVariable("KELTA_WRITE_READ_DIGESTS");
    if (!target.isEmpty()) {
        QFile out(target);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        // Ends as skipped, not passed: nothing was compared in this run.
        GTEST_SKIP() << "digests written to " << target.toStdString();
    }
    QFile expectedFile(QStringLiteral(KELTA_SOURCE_DIR "/tests/mdf4io/read_digests.txt"));
    ASSERT_TRUE(expectedFile.open(QIODevice::ReadOnly));
    // The piece behind the final line feed is empty and dropped, so the count matches the lines
    // written. The file is opened without text translation: it has to keep plain line feeds, as a
    // carriage return would stay in the line and make it differ.
    const QStringList expected = QString::fromUtf8(expectedFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Equal sizes are required before both lists are indexed with the same i.
    ASSERT_EQ(lines.size(), expected.size()) << lines.join(QLatin1Char('\n')).toStdString();
    for (int i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].toStdString(), expected[i].toStdString()) << "line " << i + 1;
}

} // namespace
