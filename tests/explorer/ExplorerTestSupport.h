#pragma once

#include "TreeClick.h"

#include "data/DataPacket.h"
#include "explorer/ResourceExplorer.h"

#include <QObject>
#include <QPointer>
#include <QStandardItem>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <ostream>

#include <gtest/gtest.h>

class Project;
class QMenu;

// Readable texts in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace explorertest {

// Answers the menus, message boxes and dialogs that the explorer runs
// modally, one queued answer per window, in order. A window that appears
// with no answer queued is closed and recorded as unexpected.
class ModalDriver : public QObject {
public:
    using Answer = std::function<void(QWidget*)>;

    ModalDriver();
    ~ModalDriver() override;

    void expect(Answer answer) { m_answers.push_back(std::move(answer)); }
    // Menu: triggers the entry with this text (submenus are searched too);
    // the texts of all entries of the menu are kept in `menuTexts`.
    void chooseMenu(const QString& text);
    // Menu: closes it without a choice.
    void dismissMenu();
    // Message box: records title and text, presses the button.
    void answerBox(int standardButton);
    // Input dialog: picks this item and accepts.
    void pickItem(const QString& text);
    // Any dialog: closes it with reject.
    void rejectDialog();

    // Progress dialogs are left to run; this sees each one once when set.
    std::function<void(QWidget* progress)> onProgress;

    bool idle() const { return m_answers.empty(); }
    QStringList shown;       // "title|text" of every box, the window title of every dialog
    QStringList menuTexts;   // the entries of the last menu answered
    QStringList unexpected;  // windows that came with no answer queued

private:
    void poll();

    std::deque<Answer> m_answers;
    QTimer m_timer;
    QPointer<QWidget> m_handled;
};

// What a test enters in the serial device dialog; empty texts and a
// negative usage leave those fields as the dialog shows them.
struct DeviceEntry {
    QString name;
    QString port; // typed into the port box
    QString baudRate;
    int usageFlags = -1;
};
// Answers a SerialDeviceConfigDialog: fills it in and presses OK. The window
// title and the port box's entries as shown are kept in `shown` and `ports`.
ModalDriver::Answer fillDeviceDialog(const DeviceEntry& entry, QStringList* shown = nullptr,
                                     QStringList* ports = nullptr);

// A fresh program state for one test: HOME in the test's folder, empty
// settings and an empty variable registry. Returns the HOME to put back.
QByteArray freshProgramState(const QString& home);

// Right-clicks a node of an explorer's tree: the explorer's menu for it opens.
using testsupport::rightClickNode;

// A data-bus subscriber that keeps every packet it receives.
class PacketCounter : public QObject {
    Q_OBJECT
public:
    QList<DataPacket> packets;
public slots:
    void onBatchDataReceived(const DataPacket& packet) { packets.append(packet); }
};

// The settings of every test program go to a folder of their own.
void isolateSettings();

// Paths of the fixture ELF images the build made.
QString fixtureElfV1();
QString fixtureElfV2();
QString testModeElf();
QString simulatorElf();
QString movedSimulatorElf();

// Copies a file over another (replacing it), true on success.
bool copyOver(const QString& from, const QString& to);

// A folder nobody may write into while this lives: its mode is 0555 and,
// for a test that runs as root, this thread drops the capabilities that
// would let it write there all the same. `ok()` tells whether writing into
// it really fails now.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& path);
    ~ReadOnlyFolder();
    bool ok() const { return m_ok; }

private:
    QString m_path;
    bool m_capabilitiesDropped = false;
    bool m_ok = false;
};

// Runs /usr/bin/python3 with a program and arguments; its standard output,
// or an empty text (with the failure in `error`) when it did not end well.
QString runPython(const QString& program, const QStringList& arguments, QString* error = nullptr);

// Every line the program logs while it lives.
class LogCapture : public QObject {
public:
    LogCapture();
    bool contains(const QString& text) const;
    QStringList lines;
};

// The globals an ELF file node shows in the tests: each once, unknown names skipped.
extern const QStringList SHOWN_ORDER;

// A temporary workspace with the explorer on top of the real project
// manager. Each test gets a fresh manager, registry and explorer, and a copy
// of the first fixture build as "fw/firmware.elf".
class ExplorerFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates and opens a workspace "Bench" in the temporary folder.
    void newWorkspace();
    // Opens the workspace file again in a new program state: the explorer,
    // the project manager and the registry are made anew (a restart).
    void restart();
    void makeExplorer();

    QStandardItem* elfRoot() const;
    QStandardItem* elfNode(const QString& path) const;
    QStandardItem* child(QStandardItem* parent, const QString& text) const;
    QStandardItem* projectNode(const QString& name) const;
    QStandardItem* variablesRoot(const QString& project) const;
    QStandardItem* elfGroup(const QString& project) const;
    // Expands a node through the view, as a click on its arrow does.
    void expand(QStandardItem* item);
    // Right-clicks a node: the explorer's menu for it opens (answered by the driver).
    void rightClick(QStandardItem* item);
    void select(const QList<QStandardItem*>& items);
    QStringList childTexts(QStandardItem* parent) const;

    // Opens and loads an ELF file that shows the given globals.
    QStandardItem* loadElf(const QString& path, const QStringList& order = SHOWN_ORDER);
    Project* makeProject(const QString& name);
    // The project variable of a project with this path, or null.
    QStandardItem* projectVariable(const QString& project, const QString& path) const;
    // The project's stored record of a path; empty when there is none.
    QVariantMap record(const QString& project, const QString& path) const;
    // Right-clicks a node and chooses a menu entry, answering the project choices.
    void addThroughMenu(QStandardItem* clicked, const QString& entry, const QStringList& projectChoices = {});
    quint32 registeredAddress(const QString& id) const;

    QTemporaryDir dir;
    QString elfPath;
    QString workspaceFile;
    std::unique_ptr<ResourceExplorer> explorer;
    std::unique_ptr<ModalDriver> driver;

private:
    QByteArray m_savedHome;
};

} // namespace explorertest
