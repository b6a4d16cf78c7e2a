// The files the toolbox's conversion page writes, through its own buttons
// with real files: the BIN and the map beside the firmware replaced only
// with the user's leave (a name the page proposes takes no file that is
// there), permissions kept, a failed conversion (a full disk, a folder in
// the way) leaving the old files as they were and nothing half-written
// behind, and the result telling what the file holds.
#include "FirmwareUiSupport.h"
#include "TestSupport.h"

#include "foundation/UserFile.h"
#include "fwtools/Crc32.h"
#include "firmwareui/ElfConvertPage.h"
#include "firmwareui/FirmwareDownloadDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fwui;

namespace {

constexpr quint32 CRC_OFFSET = 0x1FFFC;

// The permission bits of a file.
int modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// The names and sizes in a folder, for "nothing else was written there".
QStringList listing(const QString& folder)
{
    QStringList entries;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name))
        entries << QStringLiteral("%1 %2").arg(info.fileName()).arg(info.isDir() ? -1 : info.size());
    return entries;
}


class ConvertFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        elf = firmwareDir() + QStringLiteral("/fw.elf");
        linkerMap = firmwareDir() + QStringLiteral("/fw.map");
        if (!QFileInfo::exists(elf)) GTEST_SKIP() << "no cross-compiled test firmware";
        toolbox = FirmwareDownloadDialog::instance(nullptr);
        page = toolbox->convertPage();
        firmwareEdit = page->findChild<QLineEdit*>(QStringLiteral("firmwarePath"));
        binEdit = editWithPlaceholder(page, QStringLiteral("选择输出BIN文件路径..."));
        mapEdit = editWithPlaceholder(page, QStringLiteral("默认与BIN文件同目录"));
        crcTicked = buttonNamed<QCheckBox>(page, QStringLiteral("写入CRC32校验"));
        mapTicked = buttonNamed<QCheckBox>(page, QStringLiteral("生成映射文件"));
        ASSERT_TRUE(firmwareEdit && binEdit && mapEdit && crcTicked && mapTicked);
    }
    void TearDown() override { delete toolbox; }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString log() const { return page->findChild<QTextEdit*>(QStringLiteral("convertResult"))->toPlainText(); }
    // The log of the last run only.
    QString lastRun() const { return log().mid(log().lastIndexOf(QStringLiteral("=== 开始"))); }
    QString status() const
    {
        for (QLabel* label : page->findChildren<QLabel*>())
            if (label->text() == QStringLiteral("就绪") || label->text().startsWith(QStringLiteral("转换")))
                return label->text();
        return QString();
    }
    // A file the test places, with its mode.
    void place(const QString& file, const QByteArray& bytes, int mode)
    {
        ASSERT_TRUE(writeAll(file, bytes));
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), mode_t(mode)), 0);
    }
    // The HEX image of the test firmware, as objcopy writes it.
    QString hexImage()
    {
        const QString hex = path("hex/fw.hex");
        QDir().mkpath(path("hex"));
        if (!QFileInfo::exists(hex))
            EXPECT_EQ(QProcess::execute(QStringLiteral("arm-none-eabi-objcopy"), {QStringLiteral("-O"), QStringLiteral("ihex"), elf, hex}), 0);
        return hex;
    }
    // "开始转换"; true when a conversion ran (its end is waited for), false
    // when the page stopped before it (a question answered No, a refusal).
    bool convert(bool* succeeded = nullptr)
    {
        QSignalSpy finished(page, &ElfConvertPage::convertFinished);
        prompts.answers.push_back(QMessageBox::No); // "是否立即下载？" after a success, should it come
        buttonNamed(page, QStringLiteral("开始转换"))->click();
        if (finished.isEmpty() && !page->isConverting()) {
            prompts.answers.pop_back();
            return false;
        }
        EXPECT_TRUE(testsupport::waitFor([&] { return !finished.isEmpty(); }, 60000));
        if (succeeded) *succeeded = !finished.isEmpty() && finished.first().first().toBool();
        prompts.answers.clear();
        return true;
    }
    // A new file's mode here: what the process's umask gives.
    int newFileMode()
    {
        const QString probe = path("probe");
        const int fd = ::open(QFile::encodeName(probe).constData(), O_CREAT | O_WRONLY, 0666);
        ::close(fd);
        const int mode = modeOf(probe);
        QFile::remove(probe);
        return mode;
    }
    static QString replaceQuestion(const QString& file)
    {
        return QStringLiteral("文件已存在|文件已存在：\n%1\n\n是否替换它？").arg(file);
    }

    Prompts prompts;
    QString elf;
    QString linkerMap;
    FirmwareDownloadDialog* toolbox = nullptr;
    ElfConvertPage* page = nullptr;
    QLineEdit* firmwareEdit = nullptr;
    QLineEdit* binEdit = nullptr;
    QLineEdit* mapEdit = nullptr;
    QCheckBox* crcTicked = nullptr;
    QCheckBox* mapTicked = nullptr;

private:
    QTemporaryDir m_dir;
};

// The page proposes fw.bin and fw.map beside the ELF: the user's fw.bin and
// the linker's own fw.map there are replaced only after a yes to the
// question naming each; a no to either converts nothing. Replaced files
// keep their permissions, new ones get a new file's; a file the page wrote
// itself, unchanged since, is its own to replace without a question.
TEST_F(ConvertFilesTest, TheProposedNamesTakeNoFileThatIsThereUnasked)
{
    ASSERT_TRUE(QFile::copy(elf, path("fw.elf")));
    const QByteArray userBin(101, 'u');
    const QByteArray linkerMapBytes = readAll(linkerMap);
    place(path("fw.bin"), userBin, 0640);
    place(path("fw.map"), linkerMapBytes, 0644);
    prompts.files.push_back(path("fw.elf"));
    buttonNamed(page, QStringLiteral("选择文件"))->click();
    ASSERT_EQ(binEdit->text(), path("fw.bin"));
    ASSERT_EQ(mapEdit->text(), path("fw.map"));
    const QStringList before = listing(path(""));

    const struct Declined {
        const char* what;
        QList<QMessageBox::StandardButton> answers;
        QStringList questions;
    } declined[] = {
        {"no to the BIN", {QMessageBox::No}, {replaceQuestion(path("fw.bin"))}},
        {"yes to the BIN, no to the map", {QMessageBox::Yes, QMessageBox::No},
         {replaceQuestion(path("fw.bin")), replaceQuestion(path("fw.map"))}},
    };
    for (const Declined& c : declined) {
        SCOPED_TRACE(c.what);
        prompts.boxes.clear();
        for (QMessageBox::StandardButton answer : c.answers) prompts.answers.push_back(answer);
        EXPECT_FALSE(convert()) << "nothing converted";
        EXPECT_EQ(prompts.boxes, c.questions);
        EXPECT_EQ(readAll(path("fw.bin")), userBin);
        EXPECT_EQ(readAll(path("fw.map")), linkerMapBytes);
        EXPECT_EQ(listing(path("")), before);
        EXPECT_TRUE(log().endsWith(QStringLiteral("已取消转换: 未替换 %1").arg(c.questions.size() == 1 ? path("fw.bin") : path("fw.map"))));
    }

    // Yes to both: both replaced, each keeping its mode; nothing else left there.
    prompts.boxes.clear();
    prompts.answers.push_back(QMessageBox::Yes);
    prompts.answers.push_back(QMessageBox::Yes);
    bool ok = false;
    ASSERT_TRUE(convert(&ok));
    EXPECT_TRUE(ok) << lastRun().toStdString();
    EXPECT_EQ(prompts.boxes.mid(0, 2), (QStringList{replaceQuestion(path("fw.bin")), replaceQuestion(path("fw.map"))}));
    const QByteArray image = readAll(path("fw.bin"));
    EXPECT_GT(image.size(), int(CRC_OFFSET));
    EXPECT_TRUE(readAll(path("fw.map")).startsWith("# elf2bin map of "));
    EXPECT_EQ(modeOf(path("fw.bin")), 0640);
    EXPECT_EQ(modeOf(path("fw.map")), 0644);
    EXPECT_EQ(listing(path("")).size(), before.size());

    // Again, nothing changed on disk: the page's own files, no question.
    prompts.boxes.clear();
    ASSERT_TRUE(convert(&ok));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(prompts.boxes.join(';').contains(QStringLiteral("文件已存在"))) << prompts.boxes.join(';').toStdString();
    EXPECT_TRUE(lastRun().contains(QStringLiteral("BIN文件内容与原文件相同，未重写")));
    EXPECT_EQ(readAll(path("fw.bin")), image);

    // Changed on disk since: asked again.
    place(path("fw.bin"), userBin, 0640);
    prompts.boxes.clear();
    prompts.answers.push_back(QMessageBox::No);
    EXPECT_FALSE(convert());
    EXPECT_EQ(prompts.boxes, QStringList{replaceQuestion(path("fw.bin"))});
    EXPECT_EQ(readAll(path("fw.bin")), userBin);

    // New names: no question, a new file's permissions.
    ASSERT_TRUE(QDir().mkpath(path("out")));
    binEdit->setText(path("out/new.bin"));
    mapEdit->clear();
    prompts.boxes.clear();
    ASSERT_TRUE(convert(&ok));
    EXPECT_TRUE(ok) << lastRun().toStdString();
    EXPECT_FALSE(prompts.boxes.join(';').contains(QStringLiteral("文件已存在")));
    EXPECT_EQ(readAll(path("out/new.bin")), image);
    EXPECT_EQ(modeOf(path("out/new.bin")), newFileMode());
    EXPECT_EQ(modeOf(path("out/new.map")), newFileMode());
}

// A conversion that fails keeps the old files as they were and leaves
// nothing behind, and says why at once: a disk that fills up (on the ELF
// road the script's own write, on the HEX road the BIN's), a folder where a
// file must go (told before anything runs).
TEST_F(ConvertFilesTest, AFailedConversionKeepsTheOldFilesAndLeavesNothingBehind)
{
    const QString hex = hexImage();
    QDir().mkpath(path("out"));
    const QByteArray oldBin(248, 'b');
    const QByteArray oldMap("old map\n");
    const QString tooLarge = userfile::problemText(userfile::Problem::TooLarge);
    const QString isFolder = userfile::problemText(userfile::Problem::IsFolder);
    const struct Case {
        const char* what;
        QString firmware;
        QString bin;
        QString map;     // with "生成映射文件" on the ELF road
        QString folder;  // a folder placed at this path first
        bool fullDisk;
        QString box;     // the box's text holds this
        bool converts;   // false: refused before anything ran
    } cases[] = {
        {"ELF, full disk", path("fw.elf"), path("out/y.bin"), path("out/y.map"), QString(), true,
         QStringLiteral("临时文件写入失败：") + tooLarge, true},
        {"HEX, full disk", hex, path("out/y.bin"), QString(), QString(), true,
         QStringLiteral("BIN文件未写入：") + tooLarge, true},
        {"ELF, a folder for the map", path("fw.elf"), path("out/new.bin"), path("out/new.map"), path("out/new.map"),
         false, QStringLiteral("映射文件未保存：") + isFolder, false},
        {"HEX, a folder for the BIN", hex, path("out/dir.bin"), QString(), path("out/dir.bin"), false,
         QStringLiteral("BIN文件未保存：") + isFolder, false},
    };
    ASSERT_TRUE(QFile::copy(elf, path("fw.elf")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        place(path("out/y.bin"), oldBin, 0644);
        place(path("out/y.map"), oldMap, 0644);
        if (!c.folder.isEmpty()) ASSERT_TRUE(QDir().mkpath(c.folder));
        const QStringList before = listing(path("out"));
        firmwareEdit->setText(c.firmware);
        binEdit->setText(c.bin);
        mapEdit->setText(c.map);
        mapTicked->setChecked(!c.map.isEmpty());
        crcTicked->setChecked(true);
        prompts.boxes.clear();
        prompts.answers.push_back(QMessageBox::Yes); // replace y.bin
        prompts.answers.push_back(QMessageBox::Yes); // replace y.map
        bool ran = false;
        bool ok = true;
        if (c.fullDisk) testsupport::withFileSizeLimit(4096, [&] { ran = convert(&ok); });
        else ran = convert(&ok);
        prompts.answers.clear();
        EXPECT_EQ(ran, c.converts);
        if (ran) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(status(), QStringLiteral("转换失败"));
            EXPECT_FALSE(lastRun().contains(QStringLiteral("转换完成"))) << lastRun().toStdString();
            EXPECT_FALSE(lastRun().contains(QStringLiteral("CRC32已写入"))) << lastRun().toStdString();
        }
        const QString boxes = prompts.boxes.join(';');
        EXPECT_TRUE(boxes.contains(c.box)) << boxes.toStdString();
        EXPECT_EQ(readAll(path("out/y.bin")), oldBin);
        EXPECT_EQ(readAll(path("out/y.map")), oldMap);
        EXPECT_EQ(listing(path("out")), before) << "nothing half-written left behind";
        if (!c.folder.isEmpty()) ASSERT_TRUE(QDir(c.folder).removeRecursively());
    }
}

// The result says what the file holds: its size as written, the CRC-32
// stamped into it (or that none was), and on the HEX road that no map is
// written although "生成映射文件" is ticked.
TEST_F(ConvertFilesTest, TheResultTellsWhatTheFileHolds)
{
    const QString hex = hexImage();
    ASSERT_TRUE(QFile::copy(elf, path("fw.elf")));
    const struct Case {
        const char* what;
        QString firmware;
        QString bin;
        bool crc;
        bool map;
    } cases[] = {
        {"ELF with the CRC", path("fw.elf"), path("elf.bin"), true, true},
        {"HEX with the CRC", hex, path("hexcrc.bin"), true, true},
        {"HEX without the CRC", hex, path("hexplain.bin"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        firmwareEdit->setText(c.firmware);
        binEdit->setText(c.bin);
        mapEdit->clear();
        crcTicked->setChecked(c.crc);
        mapTicked->setChecked(c.map);
        bool ok = false;
        ASSERT_TRUE(convert(&ok));
        ASSERT_TRUE(ok) << lastRun().toStdString();
        const QByteArray file = readAll(c.bin);
        const QString run = lastRun();
        EXPECT_TRUE(run.contains(QStringLiteral("BIN大小: ") + ElfConvertPage::formatSize(quint64(file.size()))))
            << run.toStdString();
        if (c.crc) {
            ASSERT_GE(file.size(), int(CRC_OFFSET) + 4);
            const quint32 stored = quint32(uchar(file[CRC_OFFSET])) | quint32(uchar(file[CRC_OFFSET + 1])) << 8 |
                                   quint32(uchar(file[CRC_OFFSET + 2])) << 16 | quint32(uchar(file[CRC_OFFSET + 3])) << 24;
            EXPECT_EQ(stored, fwtools::crc32(file.left(int(CRC_OFFSET))));
            const QString value = QStringLiteral("%1").arg(stored, 8, 16, QLatin1Char('0')).toUpper();
            EXPECT_TRUE(run.contains(QStringLiteral("CRC32: 0X") + value)) << run.toStdString();
            EXPECT_TRUE(run.contains(QStringLiteral("CRC32已写入BIN文件: 偏移 0x0001FFFC, 值 0x%1, BIN大小 %2")
                                         .arg(value, ElfConvertPage::formatSize(quint64(file.size())))))
                << run.toStdString();
        } else {
            EXPECT_TRUE(run.contains(QStringLiteral("CRC32: 未写入"))) << run.toStdString();
            EXPECT_FALSE(run.contains(QStringLiteral("CRC32: 0X"))) << run.toStdString();
        }
        const QString besideMap = QFileInfo(c.bin).absolutePath() + QLatin1Char('/') + QFileInfo(c.bin).completeBaseName() + ".map";
        if (c.firmware == hex && c.map) {
            EXPECT_TRUE(run.contains(QStringLiteral("映射文件: 未生成（HEX文件不生成映射文件）"))) << run.toStdString();
            EXPECT_FALSE(QFileInfo::exists(besideMap));
        }
    }
}

} // namespace
