// Data import into a project on a real temporary workspace: recordings and
// CSV files copied into the project's data folder under a new identity
// through the real import dialog, files already there registered in place,
// name clashes, names that would lead elsewhere, a copy that runs out of room
// next to a file it must not destroy; and external data opened in the real
// in-process analysis service, re-opened after a restart. The project file
// is read back with python3's json.
#include "ExplorerTestSupport.h"
#include "TestSupport.h"

#include "acquisition/ProjectBinding.h"
#include "analysis/LocalAnalysisService.h"
#include "data/AnalysisConfig.h"
#include "data/XcpData.h"
#include "data/XcpDataManager.h"
#include "datadialogs/ImportDataDialog.h"
#include "explorer/NodeTypeHelper.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "xcp/SuperVarManager.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextCodec>
#include <QTimer>
#include <QApplication>

#include <random>

using namespace explorertest;

namespace {

// An unreadable file gives an empty array instead of a failure. A hash taken earlier from a
// readable file is 20 bytes long, so comparing the two still shows that the file has gone.
QByteArray fileHash(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1)
                                          : QByteArray();
}

// Tests queue their answers on the driver first and then trigger the explorer's menu. The outcome
// is checked from several sides: files on disk, the project in memory, the tree, and the project
// file as python reads it.
class ImportTest : public ExplorerFixture {
protected:
    void SetUp() override
    {
        AcquisitionProjectBinding::install();
        ExplorerFixture::SetUp();
        // A fatal assertion leaves just the function it stands in, so a failed base SetUp returns
        // here normally. Without this check the next lines could use an explorer that was not
        // built.
        if (HasFatalFailure()) return;
        service = std::make_unique<LocalAnalysisService>();
        explorer->setAnalysisService(service.get());
        newWorkspace();
        project = makeProject("Motor");
        ASSERT_NE(project, nullptr);
        // This puts the path together and creates nothing. Tests that plant a file there before an
        // import call mkpath themselves, which also succeeds when the folder exists.
        dataDir = QDir(project->projectDir()).filePath("Data");
        // Sources written to this folder lie outside the data folder, so importing them has to
        // copy.
        QDir().mkpath(dir.filePath("ext"));
    }
    // The explorer was given a bare pointer to the service, so the base teardown runs while the
    // service still exists. The reverse order could leave the explorer with a dangling pointer.
    void TearDown() override
    {
        ExplorerFixture::TearDown();
        service.reset();
    }

    // A recording as the waveform view saves one, with one annotation segment.
    QString writeRecording(const QString& path, const QString& id, const QString& name, int points = 20)
    {
        XcpData data(project);
        data.setId(id);
        data.setName(name);
        XcpChannelData channel;
        channel.name = "g_motor.speedRpm";
        // Point i holds i and 2*i, so the default 20 points end at 19 and 38. The point count is
        // how a test makes a recording small or large.
        for (int i = 0; i < points; ++i) channel.points.append({i * 1.0, i * 2.0, QVariant()});
        data.addChannelData(channel.name, channel);
        // The first test meets this one segment twice: as the count of 1 in the success message
        // and as the child "起动" under the imported node.
        data.analysisConfig()->addAnnotationSegment("起动", 1.0, 5.0, QRectF(0, 0, 5, 10), {channel.name}, 0);
        data.setFilePath(path);
        // This is EXPECT because gtest's ASSERT macros return without a value and do not compile
        // in a function that returns a string.
        EXPECT_TRUE(data.save());
        return path;
    }

    // Answers the import dialog: the file, the data name, then "导入".
    void answerImportDialog(const QString& path, const QString& name)
    {
        // This merely queues the answer. The lambda runs after this function has returned, when
        // the dialog opens, so it captures the path and name by value.
        driver->expect([path, name](QWidget* window) {
            auto* dialog = qobject_cast<ImportDataDialog*>(window);
            ASSERT_NE(dialog, nullptr) << "expected the import dialog";
            dialog->filePathEdit()->setText(path);
            dialog->nameEdit()->setText(name);
            dialog->importButton()->click();
        });
    }

    // "导入数据" on the project's data root with the dialog answered.
    void importThroughMenu(const QString& path, const QString& name, const std::function<void()>& moreAnswers = {})
    {
        // All answers have to be queued before the right click, because the menu, the dialog and
        // the boxes open while that click is being handled.
        driver->chooseMenu("导入数据");
        answerImportDialog(path, name);
        // Answers for boxes that follow the dialog go in here, in the order in which the boxes
        // appear. The default is an empty function, and calling one would throw, hence the test.
        if (moreAnswers) moreAnswers();
        rightClick(dataRoot());
        EXPECT_TRUE(driver->idle());
    }

    // name=fileName per data node as python reads the project file.
    QString storedNodes()
    {
        QString error;
        // Reading the file in another process shows what was really saved, independent of the
        // project object in memory. Two nodes come back as "Run=Run.xcpdata;Run_1=Run_1.xcpdata",
        // in file order.
        const QString text = runPython(
            "import json,sys\n"
            "p=json.load(open(sys.argv[1], encoding='utf-8'))\n"
            "print(';'.join('%s=%s' % (n.get('name',''), n.get('fileName','')) for n in p.get('rawData',[])))\n",
            {project->projectFilePath()}, &error);
        // Tested before trimming: python's print ends even an empty list with a line end, so no
        // text at all points to a failed script.
        EXPECT_FALSE(text.isEmpty()) << error.toStdString();
        return text.trimmed();
    }
    QString storedExternal(const QString& projectFile)
    {
        QString error;
        // An entry for "/x/ext/first.xcpdata" with handle H prints as "first.xcpdata@H". The keys
        // are read without defaults, so an entry that lacks one raises in python and fails the
        // check on the error text.
        const QString text = runPython("import json,sys\n"
                                       "p=json.load(open(sys.argv[1], encoding='utf-8'))\n"
                                       "print(';'.join('%s@%s' % (e['filePath'].split('/')[-1], e['handleId']) for e "
                                       "in p.get('externalDataEntries',[])))\n",
                                       {projectFile}, &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return text.trimmed();
    }

    // Both roots are looked up by their text at every call rather than kept, so they remain usable
    // after the restart test has built a new explorer.
    QStandardItem* dataRoot() const { return child(projectNode("Motor"), "数据"); }
    QStandardItem* externalRoot() const { return child(projectNode("Motor"), "外部数据"); }
    QStringList dataFiles() const
    {
        // Hidden files are listed too, so a temporary file whose name begins with a dot would show
        // up. A folder that does not exist gives an empty list.
        QStringList files = QDir(dataDir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        return files;
    }
    struct Identity {
        QString id;
        QString name;
    };
    Identity metadataOf(const QString& file) const
    {
        // A fresh object without a project is loaded, so the id and name come from the file and
        // not from the project's own entry.
        XcpData data;
        EXPECT_TRUE(data.load(QDir(dataDir).filePath(file))) << file.toStdString();
        return {data.id(), data.name()};
    }

    std::unique_ptr<LocalAnalysisService> service;
    // Not owned here. It becomes invalid when the project manager is deleted, so the restart test
    // has to fetch it again.
    Project* project = nullptr;
    QString dataDir;
};

// The last import stores "run" beside "Run", which needs a file system that tells letter case
// apart; elsewhere both names would mean one file.
TEST_F(ImportTest, RecordingsAndCsvAreCopiedUnderANewIdentityAndClashingNamesGetAnAlias)
{
    const QString source = writeRecording(dir.filePath("ext/bench.xcpdata"), "{source-id}", "Bench run");
    const QByteArray sourceHash = fileHash(source);
    importThroughMenu(source, "Run", [this] { driver->answerBox(QMessageBox::Ok); });
    // Message boxes are recorded as "title|text", while the import dialog, answered through
    // expect(), leaves no record. One successful import therefore counts one.
    ASSERT_EQ(driver->shown.size(), 1);
    // The recording's single channel has no counterpart among the variables of this new project,
    // which gives 0 matched and 1 missing.
    EXPECT_EQ(driver->shown.last(),
              "导入数据|数据导入成功:\nRun\n\n变量匹配: 0个匹配, 1个缺失\n\n同时导入 1 个关联的事件数据");
    EXPECT_EQ(dataFiles(), QStringList{"Run.xcpdata"});
    const Identity copied = metadataOf("Run.xcpdata");
    EXPECT_NE(copied.id, "{source-id}");
    EXPECT_EQ(copied.name, "Run");
    EXPECT_EQ(fileHash(source), sourceHash) << "the source is never changed";
    // The lookup goes by the id read from the copied file, so it also proves that the tree, the
    // project and the file agree on the new identity.
    QStandardItem* node = explorer->findDataItemById(dataRoot(), copied.id);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->text(), "Run");
    EXPECT_EQ(childTexts(node), QStringList{"起动"});

    // The same name again, and a CSV file: an alias, and a current-format copy.
    importThroughMenu(source, "Run", [this] { driver->answerBox(QMessageBox::Ok); });
    // The repeated import above queued a single Ok, so a name held by a listed data set gets its
    // alias without an overwrite question. The next test shows that an unlisted file does bring
    // one up.
    const QString csv = dir.filePath("ext/speed.csv");
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("time(ms),g_motor.speedRpm(rpm)\n0,1\n1,2\n2,3\n");
    // Closing flushes the buffered text; the import opens the file by its path and could otherwise
    // find it empty.
    file.close();
    importThroughMenu(csv, "run", [this] { driver->answerBox(QMessageBox::Ok); });
    // The names are sorted by character code: upper case stands before lower case, and "." before
    // "_".
    EXPECT_EQ(dataFiles(), QStringList({"Run.xcpdata", "Run_1.xcpdata", "run.xcpdata"}))
        << "a name that differs only in letter case is no clash";
    EXPECT_TRUE(XcpData::isV3Format(QDir(dataDir).filePath("run.xcpdata")));
    EXPECT_EQ(storedNodes(), "Run=Run.xcpdata;Run_1=Run_1.xcpdata;run=run.xcpdata");
}

// The steps build on one another. The stray file must survive No, Cancel and the refused Yes, and
// it serves as the source for "Shared.xcpdata", so the answer that replaces it comes last.
TEST_F(ImportTest, AnExistingFileIsReplacedOnlyWhenNoDataSetOwnsIt)
{
    const QString source = writeRecording(dir.filePath("ext/bench.xcpdata"), "{source-id}", "Bench");
    QDir().mkpath(dataDir);
    const QString stray = writeRecording(QDir(dataDir).filePath("a.b.xcpdata"), "{stray}", "a.b", 5);
    const QByteArray strayHash = fileHash(stray);

    // No: the next free name, kept whole ("a.b_1", not "a").
    importThroughMenu(source, "a.b", [this] {
        // The first answer goes to the overwrite question, the second to the success box that
        // follows. That is why the question is read below with at(0) and not last().
        driver->answerBox(QMessageBox::No);
        driver->answerBox(QMessageBox::Ok);
    });
    EXPECT_EQ(driver->shown.at(0), "文件已存在|目标位置已存在同名文件：a.b.xcpdata\n\n是否覆盖？");
    EXPECT_EQ(metadataOf("a.b_1.xcpdata").name, "a.b_1");
    EXPECT_EQ(fileHash(stray), strayHash);

    // Cancel: nothing changes.
    const int count = project->dataNodes().size();
    // The baseline is taken after the import that was answered No, so it already includes "a.b_1".
    const QStringList files = dataFiles();
    importThroughMenu(source, "a.b", [this] { driver->answerBox(QMessageBox::Cancel); });
    EXPECT_EQ(project->dataNodes().size(), count);
    EXPECT_EQ(dataFiles(), files);
    EXPECT_EQ(fileHash(stray), strayHash);

    // Yes over a file a listed data set owns: refused, the file stays as it was.
    const QString shared = QDir(dataDir).filePath("Shared.xcpdata");
    ASSERT_TRUE(QFile::copy(stray, shared));
    // The owner is listed as "Third" although its file is "Shared.xcpdata". The name typed in the
    // dialog is thus free in the project, and just the check of who owns the file can refuse.
    project->addDataNode("{third}", "Third", "Shared.xcpdata");
    const QByteArray sharedHash = fileHash(shared);
    importThroughMenu(source, "Shared", [this] {
        driver->answerBox(QMessageBox::Yes);
        // This Ok closes the refusal, not a success box.
        driver->answerBox(QMessageBox::Ok);
    });
    EXPECT_EQ(driver->shown.last(), "无法覆盖|目标文件属于工程中的数据 \"Third\"，不能覆盖。");
    EXPECT_EQ(fileHash(shared), sharedHash);
    // The one extra node is "Third", added by hand above; the refused import added none.
    EXPECT_EQ(project->dataNodes().size(), count + 1);

    // Yes over the stray file: replaced by the import.
    importThroughMenu(source, "a.b", [this] {
        driver->answerBox(QMessageBox::Yes);
        driver->answerBox(QMessageBox::Ok);
    });
    EXPECT_EQ(metadataOf("a.b.xcpdata").name, "a.b");
    // The stray file was itself named "a.b", so the name proves nothing here. The changed id shows
    // that the content was replaced.
    EXPECT_NE(metadataOf("a.b.xcpdata").id, "{stray}");
    EXPECT_FALSE(dataFiles().join(";").contains(".tmp"));
}

// Overwriting is allowed here, so the old file is at risk. It must stay intact until the new copy
// is complete.
TEST_F(ImportTest, AFailedCopyLeavesTheFileItWouldReplaceAndNoTemporaryFile)
{
    const QString source = writeRecording(dir.filePath("ext/long.xcpdata"), "{long}", "Long", 20000);
    QDir().mkpath(dataDir);
    const QString existing = writeRecording(QDir(dataDir).filePath("Long.xcpdata"), "{old}", "Long", 5);
    const QByteArray existingHash = fileHash(existing);
    // The steps of importThroughMenu are spelled out because the size limit should cover the right
    // click alone, not the writing of the two recordings.
    driver->chooseMenu("导入数据");
    answerImportDialog(source, "Long");
    driver->answerBox(QMessageBox::Yes);
    driver->answerBox(QMessageBox::Ok);
    // The limit lies 1024 bytes above the size of the five-point file. The 20000-point source must
    // be larger than that for its copy to fail midway.
    testsupport::withFileSizeLimit(QFileInfo(existing).size() + 1024, [this] { rightClick(dataRoot()); });
    ASSERT_TRUE(driver->idle());
    EXPECT_TRUE(driver->shown.last().startsWith("错误|复制数据文件失败：文件超过了允许的大小")) << driver->shown.last().toStdString();
    EXPECT_EQ(fileHash(existing), existingHash);
    EXPECT_EQ(dataFiles(), QStringList{"Long.xcpdata"});
    // The failed import must not leave a data node that points at a file it did not write.
    EXPECT_TRUE(project->dataNodes().isEmpty());
}

TEST_F(ImportTest, AFileInTheDataFolderIsRegisteredInPlaceOnce)
{
    QDir().mkpath(dataDir);
    const QString stored = writeRecording(QDir(dataDir).filePath("{abc}_Stored.xcpdata"), "{abc}", "Stored run");
    const QByteArray hash = fileHash(stored);
    // Written with other letter case and back-slashes: still the data folder.
    QString path = QDir::toNativeSeparators(stored);
    importThroughMenu(path, "Dialog name", [this] { driver->answerBox(QMessageBox::Ok); });
    // The box reads title and heading, then the name, then details. Section 1, counted from 0, is
    // therefore the name line.
    EXPECT_EQ(driver->shown.last().section('\n', 1, 1), "Stored run") << "the file's own name wins";
    EXPECT_EQ(dataFiles(), QStringList{"{abc}_Stored.xcpdata"});
    EXPECT_EQ(fileHash(stored), hash) << "registered without a copy";
    EXPECT_EQ(storedNodes(), "Stored run={abc}_Stored.xcpdata");

    // Cleared so that the message checked next can only come from the second import.
    driver->shown.clear();
    importThroughMenu(stored, "Again", [this] { driver->answerBox(QMessageBox::Ok); });
    // The second import gives another dialog name, yet the message shows the name under which the
    // data is already listed.
    EXPECT_EQ(driver->shown.last(), "提示|该数据已在工程中，无需重复导入。\n\n数据名称: Stored run");
    EXPECT_EQ(project->dataNodes().size(), 1);
}

// The three names stand for a step up, a step down into a subfolder, and a colon, which on Windows
// can mark a drive or a stream.
TEST_F(ImportTest, NamesThatWouldLeadOutOfTheDataFolderAreRefused)
{
    const QString source = writeRecording(dir.filePath("ext/bench.xcpdata"), "{source-id}", "Bench");
    QStringList refusals;
    for (const QString& name : {QString("../escape"), QString("sub/dir"), QString("a:b")}) {
        driver->chooseMenu("导入数据");
        // The list of refusals is captured by reference and outlives the loop. The source and name
        // are copied into the lambda.
        driver->expect([&refusals, source, name](QWidget* window) {
            auto* dialog = qobject_cast<ImportDataDialog*>(window);
            ASSERT_NE(dialog, nullptr);
            dialog->filePathEdit()->setText(source);
            dialog->nameEdit()->setText(name);
            // The refusal opens inside the click: answered by a timer of its own.
            QTimer::singleShot(20, [&refusals] {
                // The timer fires in the box's own event loop. If no box is open the cast gives
                // null and nothing is noted, which the count of three below then reports.
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    refusals << box->text();
                    box->button(QMessageBox::Ok)->click();
                }
            });
            // The click returns after the refusal has been closed, so the timer that closes it had
            // to be started beforehand.
            dialog->importButton()->click();
            // A refused name leaves the import dialog open. Closing it here lets the right click
            // return.
            dialog->reject();
        });
        rightClick(dataRoot());
        ASSERT_TRUE(driver->idle());
    }
    // The count is checked first because a loop over an empty list would pass without testing
    // anything.
    ASSERT_EQ(refusals.size(), 3);
    for (const QString& refusal : refusals) EXPECT_TRUE(refusal.startsWith("名称无效")) << refusal.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("ws/escape.xcpdata")));
    // Taken from the data folder, "../escape" with the extension added leads to exactly this path
    // in the project folder.
    EXPECT_FALSE(QFileInfo::exists(QDir(project->projectDir()).filePath("escape.xcpdata")));
    EXPECT_TRUE(dataFiles().isEmpty());
    EXPECT_TRUE(project->dataNodes().isEmpty());
}

// ---- external data ----------------------------------------------------------------------------

TEST_F(ImportTest, ExternalFilesAreOpenedInPlaceAndOpenedAgainAfterARestart)
{
    const QString first = writeRecording(dir.filePath("ext/first.xcpdata"), "{first}", "First");
    const QString csv = dir.filePath("ext/second.csv");
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("time(ms),speed(rpm)\n0,1\n1,2\n");
    file.close();
    const QString text = dir.filePath("ext/notes.txt");
    QFile notes(text);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not data");
    notes.close();

    driver->chooseMenu("导入外部数据…");
    // Capturing by reference is fine here, unlike in answerImportDialog, because the lambda runs
    // inside the right click below while the locals still exist.
    driver->expect([&](QWidget* window) {
        auto* dialog = qobject_cast<QFileDialog*>(window);
        ASSERT_NE(dialog, nullptr);
        // The title is noted by hand so that the comparison below also proves the order: first the
        // file dialog, then the failure box.
        driver->shown << dialog->windowTitle();
        dialog->setDirectory(dir.filePath("ext"));
        // Qt's own file dialog takes several names when they are quoted and separated by spaces.
        // "fileNameEdit" is the object name of its input line, so this does not work with a native
        // dialog.
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText("\"first.xcpdata\" \"second.csv\" \"notes.txt\"");
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();
    });
    driver->answerBox(QMessageBox::Ok);
    rightClick(externalRoot());
    ASSERT_TRUE(driver->idle());
    EXPECT_EQ(driver->shown, QStringList({"选择外部数据文件",
                                          "导入外部数据失败|以下文件未能作为外部数据打开：\nnotes.txt：不支持的文件格式（可打开 "
                                          ".xcpdata、.mf4 和 .csv 文件）"}));
    EXPECT_EQ(childTexts(externalRoot()), QStringList({"first.xcpdata [xcpdata]", "second.csv [csv]"}));
    ASSERT_EQ(project->externalDataEntries().size(), 2) << "the file the service cannot open is skipped";
    const QString projectFile = project->projectFilePath();
    const QString firstHandle = project->externalDataEntries().at(0).value("handleId").toString();
    // Only the beginning is compared, since the entry for second.csv follows after a semicolon.
    EXPECT_TRUE(storedExternal(projectFile).startsWith("first.xcpdata@" + firstHandle));

    // A restart: a new service that holds nothing; one file went meanwhile.
    ASSERT_TRUE(QFile::remove(csv));
    // The explorer goes first because it uses the manager and the service that are taken away
    // next. From the deletion of the manager until getProject() below, the project pointer must
    // not be used.
    explorer.reset();
    delete ProjectManager::instance();
    SuperVarManager::instance()->clear();
    service = std::make_unique<LocalAnalysisService>();
    makeExplorer();
    // The service is set before the workspace opens, so that it is there when the stored external
    // files are opened again.
    explorer->setAnalysisService(service.get());
    ASSERT_TRUE(ProjectManager::instance()->openWorkspace(workspaceFile));
    project = ProjectManager::instance()->getProject("Motor");
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(childTexts(externalRoot()), QStringList{"first.xcpdata [xcpdata]"});
    ASSERT_EQ(project->externalDataEntries().size(), 2) << "an entry whose file is gone stays";
    const QString reopened = project->externalDataEntries().at(0).value("handleId").toString();
    // Handles are valid for one service. Opening the file again gives a new one, which the entry,
    // the tree item and the project file must all carry.
    EXPECT_NE(reopened, firstHandle);
    EXPECT_EQ(externalRoot()->child(0)->data(ItemRole::Id).toString(), reopened);
    EXPECT_TRUE(storedExternal(projectFile).startsWith("first.xcpdata@" + reopened));

    // "刷新列表" re-opens nothing that the service holds.
    driver->chooseMenu("刷新列表");
    rightClick(externalRoot());
    // Opening the file once more would have produced another handle, as the restart did, so an
    // equal handle shows that nothing was reopened.
    EXPECT_EQ(project->externalDataEntries().at(0).value("handleId").toString(), reopened);
}

// Files the analysis service cannot open are named to the user with what is
// wrong with each, in one box after the files that could be opened were;
// nothing is recorded for them. A file of bytes that are no text is refused
// as such, however its bytes would split into lines and cells; a UTF-8 file
// with Chinese names is text and opens.
TEST_F(ImportTest, ExternalFilesThatCannotBeOpenedAreNamedWithTheirReason)
{
    QByteArray binary;
    // 37 is odd, so a round goes through all 256 byte values once, in scattered order: 0, 37, 74
    // and so on. Eight rounds make 2048 bytes, with a NUL in each round.
    for (int round = 0; round < 8; ++round)
        for (int byte = 0; byte < 256; ++byte) binary.append(char((byte * 37 + round) & 0xFF));
    // Random bytes, as a damaged or mislabelled file holds them; the same
    // with their NUL bytes turned into line ends, which leaves them invalid UTF-8.
    std::mt19937 generator(78);
    QByteArray random;
    for (int i = 0; i < 4096; ++i) random.append(char(generator() & 0xFF));
    // The random case expects the message about NUL bytes, and the variant below needs some to
    // replace. The fixed seed gives the same bytes on each run.
    ASSERT_TRUE(random.contains('\0'));
    QByteArray randomLines = random;
    randomLines.replace('\0', '\n');
    // The text has a NUL inside, so its length must come from sizeof: 30 minus the closing NUL is
    // 29 bytes. It is static because fromRawData refers to the array without copying it.
    static const char withNul[] = "time(ms),speed(rpm)\n0,1\n1,2\0\n";
    const char* const notText = "不是文本文件（含有NUL字节）";
    // What a spreadsheet saves as "Unicode text": UTF-16 with its byte-order mark.
    QByteArray utf16("\xFF\xFE");
    // The low byte comes first, then a zero: "t" becomes 74 00. The file is thus full of NUL
    // bytes, and it has to be recognised as UTF-16 before the NUL check could name the wrong
    // reason.
    for (const QChar c : QStringLiteral("time(ms),speed(rpm)\n0,1\n")) utf16.append(char(c.unicode())).append('\0');
    // In latin1.csv the byte B0 followed by ")" is valid neither in UTF-8, where it cannot start a
    // character, nor in GB18030, where ")" cannot be a second byte.
    const char* const notDecodable = "不是文本文件（既不是有效的UTF-8或GB18030，也不是本机编码的文本）";
    const struct Case {
        const char* file;
        QByteArray content;
        const char* reason;
    } cases[] = {
        {"empty.csv", QByteArray(), "文件为空"},
        {"binary.csv", binary, notText},
        {"binary.xcpdata", binary, "文件中没有可读取的数据通道（内容不是XCPDATA格式的数据，或文件已损坏）"},
        {"nul.csv", QByteArray::fromRawData(withNul, sizeof withNul - 1), notText},
        {"latin1.csv", "time(ms),temp(\xB0)\n0,1\n1,2\n", notDecodable},
        {"minutes.csv", "time(min),speed(rpm)\n0,1\n1,2\n", "时间列的单位 \"min\" 无法识别（可用的单位：s、ms、us、ns）"},
        {"random.csv", random, notText},
        {"random_lines.csv", randomLines, notDecodable},
        {"no_time.csv", "time(s),speed(rpm)\n0,1\nx,2\n1,3\n", "第 3 行的时间 \"x\" 不是数字"},
        {"semicolons.csv", "time(ms);speed(rpm)\n0;1\n1;2\n", "分隔符是分号（;），只能读取以逗号分隔的 CSV"},
        {"tabs.csv", "time(ms)\tspeed(rpm)\n0\t1\n", "分隔符是制表符（Tab），只能读取以逗号分隔的 CSV"},
        {"utf16.csv", utf16, "文件是 UTF-16 编码的文本，只能读取 UTF-8 或 GB18030 编码的 CSV（请另存为 UTF-8）"},
    };
    // The readable files are named first. Their order here decides the positions 0, 1 and 2 at
    // which their entries are checked later.
    QStringList chosen{"\"good.csv\"", "\"中文.csv\"", "\"gbk.csv\""};
    QStringList reasons;
    // Names and reasons grow in step, because the box lists the failures in the order of
    // selection. Each file is flushed and closed when its QFile goes out of scope at the end of
    // the pass.
    for (const Case& c : cases) {
        QFile file(dir.filePath("ext/") + c.file);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        chosen << QString("\"%1\"").arg(c.file);
        reasons << QString("%1：%2").arg(c.file, c.reason);
    }
    QFile good(dir.filePath("ext/good.csv"));
    ASSERT_TRUE(good.open(QIODevice::WriteOnly));
    good.write("time(ms),speed(rpm)\n0,1\n1,2\n");
    good.close();
    QFile chinese(dir.filePath("ext/中文.csv"));
    ASSERT_TRUE(chinese.open(QIODevice::WriteOnly));
    chinese.write(QStringLiteral("time(ms),转速(rpm),电流(A)\n0,1,2\n1,3,4\n").toUtf8());
    chinese.close();
    // What a spreadsheet on a Chinese system writes: GBK (part of GB18030).
    QFile gbk(dir.filePath("ext/gbk.csv"));
    ASSERT_TRUE(gbk.open(QIODevice::WriteOnly));
    gbk.write(QTextCodec::codecForName("GB18030")->fromUnicode(QStringLiteral("time(s),转速(rpm),电流(A)\n0,1,2\n0.5,3,4\n")));
    gbk.close();

    driver->chooseMenu("导入外部数据…");
    driver->expect([&](QWidget* window) {
        auto* dialog = qobject_cast<QFileDialog*>(window);
        ASSERT_NE(dialog, nullptr);
        dialog->setDirectory(dir.filePath("ext"));
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText(chosen.join(' '));
        static_cast<QDialog*>(dialog)->accept();
    });
    driver->answerBox(QMessageBox::Ok);
    rightClick(externalRoot());
    ASSERT_TRUE(driver->idle());
    // All twelve failures must share a single box; a second one would add another string to the
    // list.
    EXPECT_EQ(driver->shown, QStringList{"导入外部数据失败|以下文件未能作为外部数据打开：\n" + reasons.join('\n')});
    EXPECT_EQ(childTexts(externalRoot()), (QStringList{"good.csv [csv]", "中文.csv [csv]", "gbk.csv [csv]"}));
    ASSERT_EQ(project->externalDataEntries().size(), 3);
    // Entries 1 and 2 are the UTF-8 and the GB18030 file. Their headers differ only in the time
    // unit, so both must give the same channels.
    for (int entry : {1, 2}) {
        TDataHandle opened;
        opened.id = project->externalDataEntries().at(entry).value("handleId").toString();
        QStringList channels;
        for (const TChannelInfo& channel : service->getChannelList(opened)) channels << channel.name + "|" + channel.unit;
        // "转速(rpm)" is split into the name and the unit in brackets. The time column is not listed
        // as a channel.
        EXPECT_EQ(channels, (QStringList{"转速|rpm", "电流|A"}));
    }
    // The time column in seconds, in milliseconds.
    TDataHandle seconds;
    seconds.id = project->externalDataEntries().at(2).value("handleId").toString();
    // gbk.csv gives its times as 0 and 0.5 s, which become 0 and 500 ms. The default time range
    // cuts off neither point.
    EXPECT_EQ(service->getChannelData(seconds, "电流", TTimeRange{}).timeStampsMs, (QVector<double>{0, 500}));
}

} // namespace
