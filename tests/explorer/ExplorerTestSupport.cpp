/*
 * Drives the resource explorer the way a user would, inside one test process. Since a menu or
 * dialog blocks its caller in a nested event loop, answers are queued before the action that opens
 * the window, and a timer hands them out one by one in order. The fixture builds a fresh explorer,
 * workspace and ELF copy for each test and at the end fails it on windows nobody expected or
 * answers nobody used. Helpers find tree nodes by their shown text and compare them with the
 * project's stored records. Settings, HOME and the manager singletons are shared by the whole
 * process, so they are redirected or reset around each test.
 */
#include "ExplorerTestSupport.h"

#include "TestSupport.h"
#include "devices/SerialDeviceConfigDialog.h"
#include "explorer/DraggableTreeView.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "project/ProjectManager.h"
#include "xcp/SuperVarManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSettings>
#include <QStandardItemModel>
#include <QProcess>
#include <QTest>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace explorertest {

// ---- modal windows ---------------------------------------------------------------------

ModalDriver::ModalDriver()
{
    // A timer still fires inside the nested event loop of a modal window, where the test's own
    // code is stuck waiting. Polling every 5 ms is how the driver gets its turn.
    connect(&m_timer, &QTimer::timeout, this, &ModalDriver::poll);
    m_timer.start(5);
}

ModalDriver::~ModalDriver() { m_timer.stop(); }

void ModalDriver::poll()
{
    // Popups come first because a menu can be open on top of a modal dialog, and then the menu is
    // the one waiting for input.
    QWidget* window = QApplication::activePopupWidget();
    if (!window) window = QApplication::activeModalWidget();
    // m_handled keeps a window that stays open over several ticks from using up a second answer.
    if (!window || !window->isVisible() || window == m_handled) return;
    m_handled = window;
    // Progress windows take no answer from the queue: they come and go with the work, so a test
    // may or may not see one.
    if (qobject_cast<QProgressDialog*>(window)) {
        if (onProgress) onProgress(window);
        return;
    }
    if (m_answers.empty()) {
        QString text = window->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(window)) text += "|" + box->text();
        // An unplanned window is recorded for TearDown to fail on and then closed, because leaving
        // it open would hang the test in its event loop.
        unexpected << QString("%1: %2").arg(window->metaObject()->className(), text);
        window->close();
        return;
    }
    // The answer leaves the queue before it runs. It may open another window whose nested loop
    // calls poll again, and that call must see the next answer, not this one.
    Answer answer = std::move(m_answers.front());
    m_answers.pop_front();
    // The answer may delete its window, so it is watched through a QPointer. If m_handled has
    // changed meanwhile, a later window was handled inside the answer, and the clean-up close is
    // skipped.
    QPointer<QWidget> guard(window);
    answer(window);
    // An answer that failed leaves its window open: close it, so the test goes on.
    if (guard && guard->isVisible() && guard == m_handled) guard->close();
}

namespace {
// Searches depth first and keeps the first match, but goes on after it so that texts ends up with
// every entry of the menu and its submenus.
QAction* findAction(QMenu* menu, const QString& text, QStringList& texts)
{
    QAction* found = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        texts << action->text();
        if (action->text() == text && !found) found = action;
        if (QMenu* sub = action->menu()) {
            if (QAction* inner = findAction(sub, text, texts); inner && !found) found = inner;
        }
    }
    return found;
}
} // namespace

void ModalDriver::chooseMenu(const QString& text)
{
    // This just queues the answer; it runs when the menu appears. A failed ASSERT inside returns
    // from the lambda alone, and poll then closes the window.
    expect([this, text](QWidget* window) {
        auto* menu = qobject_cast<QMenu*>(window);
        ASSERT_NE(menu, nullptr) << "expected a menu for " << text.toStdString();
        menuTexts.clear();
        QAction* action = findAction(menu, text, menuTexts);
        // A disabled entry, or one that merely opens a submenu, counts as not available.
        if (!action || !action->isEnabled() || action->menu()) {
            unexpected << "menu entry not available: " + text;
            menu->close();
            return;
        }
        QMenu* owner = menu;
        if (!menu->actions().contains(action)) {
            // In a submenu: open it from its entry, as the keyboard does.
            for (QAction* entry : menu->actions()) {
                if (entry->menu() && entry->menu()->actions().contains(action)) {
                    menu->setActiveAction(entry);
                    QTest::keyClick(menu, Qt::Key_Right);
                    owner = entry->menu();
                    // The submenu is now the active popup. Marking it as handled stops the next
                    // tick from taking it for a new window and spending the next answer on it.
                    m_handled = owner;
                }
            }
        }
        owner->setActiveAction(action);
        // The key press triggers the action directly, so a dialog that it opens runs inside this
        // call and takes the next queued answer.
        QTest::keyClick(owner, Qt::Key_Return);
    });
}

void ModalDriver::dismissMenu()
{
    expect([this](QWidget* window) {
        auto* menu = qobject_cast<QMenu*>(window);
        ASSERT_NE(menu, nullptr);
        menuTexts.clear();
        // The search result is not used; the call just fills menuTexts for the test to check.
        findAction(menu, QString(), menuTexts);
        menu->close();
    });
}

void ModalDriver::answerBox(int standardButton)
{
    expect([this, standardButton](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        ASSERT_NE(box, nullptr) << "expected a message box";
        // Recorded before the click, since the click ends the box and its owner may destroy it.
        shown << box->windowTitle() + "|" + box->text();
        QAbstractButton* button = box->button(QMessageBox::StandardButton(standardButton));
        ASSERT_NE(button, nullptr);
        button->click();
    });
}

void ModalDriver::pickItem(const QString& text)
{
    expect([this, text](QWidget* window) {
        auto* dialog = qobject_cast<QInputDialog*>(window);
        ASSERT_NE(dialog, nullptr) << "expected an input dialog";
        shown << dialog->windowTitle();
        dialog->setTextValue(text);
        dialog->accept();
    });
}

void ModalDriver::rejectDialog()
{
    expect([this](QWidget* window) {
        shown << window->windowTitle();
        if (auto* dialog = qobject_cast<QDialog*>(window)) dialog->reject();
        else window->close();
    });
}

ModalDriver::Answer fillDeviceDialog(const DeviceEntry& entry, QStringList* shown, QStringList* ports)
{
    // The entry is copied into the answer, which runs later. shown and ports are plain pointers,
    // so what they point to must live until the dialog has been answered.
    return [entry, shown, ports](QWidget* window) {
        auto* dialog = qobject_cast<SerialDeviceConfigDialog*>(window);
        ASSERT_NE(dialog, nullptr) << "expected the serial device dialog";
        if (shown) *shown << dialog->windowTitle();
        auto* portBox = dialog->findChild<QComboBox*>("portCombo");
        if (ports) {
            for (int i = 0; i < portBox->count(); ++i) *ports << portBox->itemText(i);
        }
        // A null name leaves the field as the dialog filled it, while an empty but non-null name
        // clears it. For port and baud rate, empty also means leave alone.
        if (!entry.name.isNull()) dialog->findChild<QLineEdit*>("deviceNameEdit")->setText(entry.name);
        if (!entry.port.isEmpty()) portBox->setEditText(entry.port);
        if (!entry.baudRate.isEmpty()) dialog->findChild<QComboBox*>("baudRateCombo")->setCurrentText(entry.baudRate);
        // A negative value leaves the boxes untouched. Otherwise each box is set or cleared by its
        // bit: 3 ticks the boxes for bits 1 and 2 and clears the remaining one.
        if (entry.usageFlags >= 0) {
            const QList<QCheckBox*> checks = dialog->findChildren<QCheckBox*>();
            for (QCheckBox* check : checks) {
                const int bit = check->text() == "XCP通信" ? 1 : check->text() == "固件下载" ? 2 : 4;
                check->setChecked(entry.usageFlags & bit);
            }
        }
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    };
}

// ---- environment -------------------------------------------------------------------------

void isolateSettings()
{
    // Static, so the folder lasts as long as the process; deleted earlier, it would leave
    // QSettings pointing at nothing.
    static QTemporaryDir settings;
    // QSettings::setPath does not affect QSettings objects that already exist, so this has to run
    // before any of them is made.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
}

namespace {
class SettingsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { isolateSettings(); }
};
// Registered during static initialisation, so SetUp runs before the first test. googletest takes
// ownership of the object and deletes it.
const auto* const g_settingsEnvironment = ::testing::AddGlobalTestEnvironment(new SettingsEnvironment);
} // namespace

QString fixtureElfV1() { return QStringLiteral(FIXTURE_ELF_V1); }
QString fixtureElfV2() { return QStringLiteral(FIXTURE_ELF_V2); }
QString testModeElf() { return QStringLiteral(FIXTURE_ELF_TESTMODE); }
QString simulatorElf() { return QDir(testsupport::binDir()).filePath("targetsim"); }
QString movedSimulatorElf() { return QDir(testsupport::binDir()).filePath("targetsim_moved"); }

bool copyOver(const QString& from, const QString& to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    // QFile::copy does not overwrite, so an existing target has to go first.
    if (QFile::exists(to) && !QFile::remove(to)) return false;
    return QFile::copy(from, to);
}

namespace {
// Switches the file-permission overrides of this thread's effective set.
bool setPermissionOverrides(bool enabled)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface splits the capability set into two 32-bit words. The three used
    // here are numbers 1, 2 and 3, so they all sit in word 0.
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const quint32 mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
    // The permitted set is left as it is when the overrides are dropped, which is what allows them
    // to be raised again later.
    if (enabled) data[0].effective |= mask & data[0].permitted;
    else data[0].effective &= ~mask;
    return syscall(SYS_capset, &header, data) == 0;
}
} // namespace

ReadOnlyFolder::ReadOnlyFolder(const QString& path) : m_path(path)
{
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                    | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    // Root passes permission checks whatever the mode bits say, so the folder would stay writable
    // without this. It comes after the chmod, which may itself need CAP_FOWNER.
    if (::geteuid() == 0) m_capabilitiesDropped = setPermissionOverrides(false);
    QFile probe(QDir(path).filePath(".write-probe"));
    // Success is measured, not assumed: m_ok is true when creating a file really fails. If it
    // works after all, the probe file is removed.
    m_ok = !probe.open(QIODevice::WriteOnly);
    if (!m_ok) probe.remove();
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    // The overrides come back first, as the chmod after them may depend on them. The folder ends
    // with full rights for its owner and none for others, whatever it had before.
    if (m_capabilitiesDropped) setPermissionOverrides(true);
    QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString runPython(const QString& program, const QStringList& arguments, QString* error)
{
    QProcess python;
    python.start("/usr/bin/python3", QStringList{"-c", program} + arguments);
    // Covers a program that did not start, ran longer than 30 seconds, crashed or returned a
    // non-zero code. In each case the error text, if wanted, is what it wrote to stderr.
    if (!python.waitForFinished(30000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        if (error) *error = QString::fromUtf8(python.readAllStandardError());
        return QString();
    }
    return QString::fromUtf8(python.readAllStandardOutput());
}

LogCapture::LogCapture()
{
    // Passing this as the context object ends the connection together with the capture, so a later
    // message cannot reach a dead list.
    connect(Logger::instance(), &Logger::messageLogged, this, [this](const QString& line, LogLevel) { lines << line; });
}

bool LogCapture::contains(const QString& text) const
{
    for (const QString& line : lines)
        if (line.contains(text)) return true;
    return false;
}

// g_ctrl stands in the list twice, at index 0 and index 5.
const QStringList SHOWN_ORDER = {"g_ctrl", "g_bigArray", "g_pCtrl", "g_counter", "g_float", "g_ctrl", "no_such"};

// ---- the fixture ---------------------------------------------------------------------------

QByteArray freshProgramState(const QString& home)
{
    // The old HOME is handed back to the caller, which must restore it; TearDown does so.
    const QByteArray saved = qgetenv("HOME");
    qputenv("HOME", home.toUtf8());
    // The redirected settings folder is shared by all tests of the process, so entries left by an
    // earlier test have to be cleared here.
    QSettings(QStringLiteral("KeltaStudio"), QStringLiteral("Config")).clear();
    QSettings(QStringLiteral("KeltaStudio"), QStringLiteral("Settings")).clear();
    SuperVarManager::instance()->clear();
    return saved;
}

void ExplorerFixture::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    m_savedHome = freshProgramState(dir.filePath("home"));
    workspaceFile = dir.filePath("ws/Bench.workspace");
    QDir().mkpath(dir.filePath("ws"));
    driver = std::make_unique<ModalDriver>();
    makeExplorer();
    elfPath = dir.filePath("fw/firmware.elf");
    ASSERT_TRUE(copyOver(fixtureElfV1(), elfPath));
}

void ExplorerFixture::TearDown()
{
    // The explorer goes before the managers that it uses. The driver goes last, so a window opened
    // during this clean-up is still caught and shows up in the checks below.
    explorer.reset();
    delete ProjectManager::instance();
    SuperVarManager::instance()->clear();
    EXPECT_TRUE(driver->unexpected.isEmpty()) << driver->unexpected.join("; ").toStdString();
    // An answer left over means that a window the test counted on never appeared.
    EXPECT_TRUE(driver->idle()) << "answers left unused";
    driver.reset();
    qputenv("HOME", m_savedHome);
}

void ExplorerFixture::makeExplorer()
{
    explorer = std::make_unique<ResourceExplorer>();
    explorer->resize(400, 800);
    explorer->show();
}

void ExplorerFixture::newWorkspace() { ASSERT_TRUE(ProjectManager::instance()->newWorkspace("Bench", workspaceFile)); }

// Stands for closing and reopening the program. Settings and files stay, unlike in SetUp, so what
// a test finds afterwards must have been saved by then.
void ExplorerFixture::restart()
{
    explorer.reset();
    delete ProjectManager::instance();
    SuperVarManager::instance()->clear();
    makeExplorer();
    ASSERT_TRUE(ProjectManager::instance()->openWorkspace(workspaceFile));
}

QStandardItem* ExplorerFixture::elfRoot() const
{
    // child accepts a null parent and returns null, so these lookups can be chained without a
    // check at each level.
    return child(child(explorer->projectsRootItem(), "资源"), "ELF资源");
}

QStandardItem* ExplorerFixture::elfNode(const QString& path) const { return explorer->findElfFileItem(path); }

QStandardItem* ExplorerFixture::child(QStandardItem* parent, const QString& text) const
{
    for (int row = 0; parent && row < parent->rowCount(); ++row) {
        if (parent->child(row)->text() == text) return parent->child(row);
    }
    return nullptr;
}

QStandardItem* ExplorerFixture::projectNode(const QString& name) const { return explorer->findProjectItem(name); }

QStandardItem* ExplorerFixture::variablesRoot(const QString& project) const
{
    return child(projectNode(project), "变量引用");
}

QStandardItem* ExplorerFixture::elfGroup(const QString& project) const { return child(variablesRoot(project), "ELF变量"); }

void ExplorerFixture::expand(QStandardItem* item)
{
    ASSERT_NE(item, nullptr);
    // Expanding a node that is already open does nothing and sends no signal. Collapsing it first
    // makes sure that the expanded signal is sent.
    explorer->treeView()->collapse(item->index());
    explorer->treeView()->expand(item->index());
}

void ExplorerFixture::rightClick(QStandardItem* item) { rightClickNode(explorer.get(), item); }

void ExplorerFixture::select(const QList<QStandardItem*>& items)
{
    QItemSelectionModel* selection = explorer->treeView()->selectionModel();
    selection->clearSelection();
    for (QStandardItem* item : items) selection->select(item->index(), QItemSelectionModel::Select);
}

QStringList ExplorerFixture::childTexts(QStandardItem* parent) const
{
    QStringList texts;
    for (int row = 0; parent && row < parent->rowCount(); ++row) texts << parent->child(row)->text();
    return texts;
}

} // namespace explorertest

namespace explorertest {

QStandardItem* ExplorerFixture::loadElf(const QString& path, const QStringList& order)
{
    // The order is stored before the file is opened, so that it is already in place when the
    // variables are loaded.
    ProjectManager::instance()->setElfVariableOrder(path, order);
    explorer->openElfFile(path);
    QStandardItem* node = elfNode(path);
    explorer->loadElfFileForItem(node);
    return node;
}

Project* ExplorerFixture::makeProject(const QString& name)
{
    explorer->createProject(name, dir.filePath("ws/" + name));
    return ProjectManager::instance()->getProject(name);
}

QStandardItem* ExplorerFixture::projectVariable(const QString& project, const QString& path) const
{
    QStandardItem* root = variablesRoot(project);
    // Looks two levels down, through each group below the variables node, and returns the first
    // variable with this path.
    for (int group = 0; root && group < root->rowCount(); ++group) {
        for (int row = 0; row < root->child(group)->rowCount(); ++row) {
            QStandardItem* variable = root->child(group)->child(row);
            if (variable->data(ItemRole::Path).toString() == path) return variable;
        }
    }
    return nullptr;
}

// Reads the project's stored data and not the tree, so a test can compare the two. An unknown
// project or path gives an empty map.
QVariantMap ExplorerFixture::record(const QString& project, const QString& path) const
{
    Project* owner = ProjectManager::instance()->getProject(project);
    for (const QVariantMap& stored : owner ? owner->variables() : QList<QVariantMap>())
        if (stored.value("path").toString() == path) return stored;
    return {};
}

void ExplorerFixture::addThroughMenu(QStandardItem* clicked, const QString& entry, const QStringList& projectChoices)
{
    // All answers are queued before the click, because rightClick runs the menu and the dialogs
    // after it. The menu entry comes first, then the project choices in the order in which they
    // are asked.
    driver->chooseMenu(entry);
    for (const QString& choice : projectChoices) driver->pickItem(choice);
    rightClick(clicked);
    EXPECT_TRUE(driver->idle());
}

quint32 ExplorerFixture::registeredAddress(const QString& id) const
{
    SuperVarNode* var = SuperVarManager::instance()->getVar(id);
    // An unknown id also gives 0, so this cannot be told from a registered variable whose address
    // is 0.
    return var ? var->xcpItem.address : 0;
}

} // namespace explorertest
