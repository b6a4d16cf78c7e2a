#pragma once

// The real main window against the simulated target with the project
// "Motor": the simulator's ELF file opened from the tool bar, variables put
// into the project, configurations made and activated from the tree, the
// recorder started from its window, a restart on the same workspace, and
// what the waveform view holds of a live run.
#include "MainWindowTargetSupport.h"
#include "acquisition/AcquisitionConfigInstance.h"
#include "configdialogs/ConfigDetailDialog.h"
#include "mainwindow/ModeSwitchWidget.h"
#include "panels/MultiVarParamWindow.h"
#include "recorder/RecorderManager.h"
#include "recorder/RecorderTempDataManager.h"
#include "recorder/RecorderWindow.h"
#include "watch/IqFormatDialog.h"
#include "watch/WatchWindow.h"
#include "waveform/WaveformWidget.h"
#include "xcp/VariablePathParser.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>

#include <cstring>

namespace valuestest {

using targettest::WindowOnTarget;

// The little-endian bytes of a float, as peek shows them.
inline QString floatBytes(float value)
{
    quint32 bits = 0;
    std::memcpy(&bits, &value, 4);
    return QString("%1%2%3%4")
        .arg(bits & 0xff, 2, 16, QChar('0'))
        .arg((bits >> 8) & 0xff, 2, 16, QChar('0'))
        .arg((bits >> 16) & 0xff, 2, 16, QChar('0'))
        .arg(bits >> 24, 2, 16, QChar('0'));
}

class ValuesOnTarget : public WindowOnTarget {
protected:
    Project* project() const { return ProjectManager::instance()->getProject("Motor"); }
    AcquisitionConfigManager* configs() const { return AcquisitionProjectBinding::acquisitionConfigManager(project()); }
    QString workspaceFile() const { return path("ws/ws.workspace"); }
    QStandardItem* elfNode() const { return explorer()->findElfFileItem(elfPath); }
    WaveformWidget* view() const { return window->waveformWidget(); }

    // A workspace with the project "Motor", the simulator's ELF file opened
    // from the tool bar listing `shown`, the variables `measured` put into
    // the project, and the simulator as the serial device.
    void prepare(const QStringList& shown, const QStringList& measured)
    {
        openWindow();
        ProjectManager* projects = ProjectManager::instance();
        ASSERT_TRUE(projects->newWorkspace("ws", workspaceFile()));
        explorer()->createProject("Motor", path("ws/Motor"));
        ASSERT_TRUE(testsupport::waitFor([&] { return projects->currentProjectName() == "Motor"; }));
        projects->setElfVariableOrder(elfPath, shown);
        driver.onDialog<QFileDialog>([this](QFileDialog* dialog) {
            dialog->selectFile(elfPath);
            static_cast<QDialog*>(dialog)->accept();
        });
        toolBar("打开ELF");
        ASSERT_NE(elfNode(), nullptr);
        for (const QString& name : measured) {
            QStandardItem* item = nullptr;
            ASSERT_NO_FATAL_FAILURE(item = elfTreeItem(name));
            ASSERT_TRUE(explorer()->addVariableToProject(item)) << name.toStdString();
        }
        addSimulatorDevice();
    }

    // The ELF tree's node of a variable path; the nodes above a member are
    // expanded as a click on their arrows does.
    QStandardItem* elfTreeItem(const QString& variablePath)
    {
        QStandardItem* item = targettest::elfVariable(elfNode(), VariablePathParser::rootName(variablePath));
        while (item && item->data(ItemRole::Path).toString() != variablePath) {
            explorer()->treeView()->expand(item->index());
            QStandardItem* next = nullptr;
            for (int row = 0; row < item->rowCount() && !next; ++row) {
                const QString childPath = item->child(row)->data(ItemRole::Path).toString();
                if (!childPath.isEmpty() && variablePath.startsWith(childPath) &&
                    (variablePath.size() == childPath.size() ||
                     QString(".[-").contains(variablePath.at(childPath.size()))))
                    next = item->child(row);
            }
            item = next;
        }
        EXPECT_NE(item, nullptr) << variablePath.toStdString();
        return item;
    }

    // Runs the entry of a node's context menu; a question it asks gets `answer`.
    void treeMenu(QStandardItem* node, const QString& entry, int answer = QMessageBox::NoButton)
    {
        driver.chooseMenu(entry);
        if (answer != QMessageBox::NoButton) driver.answerBox(answer);
        testsupport::rightClickNode(explorer(), node);
        ASSERT_TRUE(driver.idle()) << entry.toStdString();
    }
    QStandardItem* projectChild(const QString& text) const
    {
        return targettest::childNamed(explorer()->findProjectItem("Motor"), text);
    }

    // A new configuration under that node through "新建配置", the editor
    // accepted as it opens; then its variables, as the editor would have set them.
    AcquisitionConfigInstance* newConfiguration(const QString& typeNode)
    {
        QStandardItem* node = projectChild(typeNode);
        EXPECT_NE(node, nullptr);
        if (!node) return nullptr;
        const int before = node->rowCount();
        driver.chooseMenu(QStringLiteral("新建配置"));
        driver.onDialog<ConfigDetailDialog>([](ConfigDetailDialog* dialog) { static_cast<QDialog*>(dialog)->accept(); });
        testsupport::rightClickNode(explorer(), node);
        EXPECT_TRUE(driver.idle());
        if (node->rowCount() != before + 1) return nullptr;
        const QString id = node->child(before)->data(ItemRole::Id).toString();
        for (AcquisitionMode mode : {AcquisitionMode::Scope, AcquisitionMode::Recorder, AcquisitionMode::PoweronRecorder})
            if (AcquisitionConfigInstance* instance = configs()->getConfigInstance(mode, id)) return instance;
        return nullptr;
    }
    // A question the activation asks (unsaved data) gets `answer`.
    void activate(const QString& typeNode, const QString& id, int answer = QMessageBox::NoButton)
    {
        QStandardItem* node = projectChild(typeNode);
        for (int row = 0; node && row < node->rowCount(); ++row)
            if (node->child(row)->data(ItemRole::Id).toString() == id)
                return treeMenu(node->child(row), QStringLiteral("激活配置"), answer);
        ADD_FAILURE() << "no configuration node " << id.toStdString();
    }
    // A Recorder configuration of these variables, made and activated from the tree.
    RecorderConfigInstance* activeRecorderConfiguration(const QStringList& paths)
    {
        auto* config = qobject_cast<RecorderConfigInstance*>(newConfiguration("Recorder配置"));
        if (!config) return nullptr;
        config->sampleInterval = 100;
        config->bufferDuration = 100;
        config->preTriggerDuration = 50;
        config->postTriggerDuration = 50;
        config->variables = variablesOf<RecorderVariable>(paths);
        activate("Recorder配置", config->id);
        return config;
    }
    // The recorder started from its window's button; true once the target records.
    bool startRecorder()
    {
        window->recorderWindow()->startButton()->click();
        return testsupport::waitFor(
            [&] { return window->recorderManager()->state() == RecorderManagerState::WaitingTrigger; }, 10000);
    }

    template <typename Variable>
    static QList<Variable> variablesOf(const QStringList& paths)
    {
        QList<Variable> list;
        for (const QString& path : paths) {
            Variable v;
            v.path = v.name = v.symbolName = path;
            list.append(v);
        }
        return list;
    }

    // The window closes; a new one opens on the same workspace and restores it.
    void restart()
    {
        ASSERT_TRUE(window->close());
        window.reset();
        delete ProjectManager::instance();
        SuperVarManager::instance()->clear();
        XcpModeManager::instance()->reset();
        log.clear();
        openWindow(workspaceFile());
        window->loadWorkStateAsync();
        ASSERT_TRUE(testsupport::waitFor([&] { return log.contains("✓ 视图及项目数据加载完成"); }, 20000));
        // The project is current once the selector has chosen it; until then
        // a project switch would still empty the view.
        ASSERT_TRUE(testsupport::waitFor([] { return ProjectManager::instance()->currentProjectName() == "Motor"; }));
    }

    // ---- the watch dock --------------------------------------------------------
    WatchWindow* watch() const { return window->watchWindow(); }
    // A button of the watch dock by its text.
    QPushButton* watchButton(const QString& text) const
    {
        for (QPushButton* button : watch()->findChildren<QPushButton*>())
            if (button->text() == text) return button;
        return nullptr;
    }
    // The project's variables put into the watch list through their tree
    // node's "添加到Watch"; the dock shown.
    void addToWatch(const QStringList& paths)
    {
        QStandardItem* root = projectChild("变量引用");
        for (const QString& name : paths) {
            QStandardItem* node = nullptr;
            for (int g = 0; root && g < root->rowCount() && !node; ++g)
                for (int r = 0; r < root->child(g)->rowCount(); ++r)
                    if (root->child(g)->child(r)->data(ItemRole::Path).toString() == name)
                        node = root->child(g)->child(r);
            ASSERT_NE(node, nullptr) << name.toStdString();
            treeMenu(node, QStringLiteral("添加到Watch"));
        }
        window->dock(MainWindow::DockId::Watch)->show();
    }
    // The row's context menu, as a right click on it opens the menu; its
    // entry and what that opens are answered as queued before.
    void openRowMenu(const QString& id)
    {
        QTreeWidget* tree = watch()->variableTree();
        QTreeWidgetItem* row = watch()->findRow(id);
        ASSERT_NE(row, nullptr);
        tree->scrollToItem(row);
        const QPoint pos = tree->visualItemRect(row).center();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, pos);
        ASSERT_TRUE(row->isSelected());
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, tree->viewport()->mapToGlobal(pos));
        QApplication::sendEvent(tree->viewport(), &event);
        ASSERT_TRUE(driver.idle());
    }
    // "配置IQ格式" from the row's menu: the conversion switched on with that
    // Q and base; the dialog's range text in `range`.
    void configureIq(const QString& id, int q, double base, QString* range = nullptr)
    {
        bool answered = false;
        // The dialog opens from inside the menu's entry, while the driver is
        // still answering the menu: it is answered by a timer of its own.
        QTimer dialogAnswer;
        dialogAnswer.setInterval(20);
        QObject::connect(&dialogAnswer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<IqFormatDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            dialogAnswer.stop();
            for (QCheckBox* box : dialog->findChildren<QCheckBox*>())
                if (box->text() == "启用IQ格式转换") box->setChecked(true);
            dialog->findChild<QSpinBox*>()->setValue(q);
            dialog->findChild<QDoubleSpinBox*>()->setValue(base);
            if (range) *range = dialog->rangeText();
            answered = true;
            dialog->accept();
        });
        dialogAnswer.start();
        driver.chooseMenu("配置IQ格式");
        ASSERT_NO_FATAL_FAILURE(openRowMenu(id));
        ASSERT_TRUE(answered) << "no IQ dialog for " << id.toStdString();
    }
    // Text typed into a row's write cell and closed with Enter. Returns once
    // the editor has handed its text over.
    void typeInto(const QString& id, const QString& text)
    {
        QTreeWidget* tree = watch()->variableTree();
        QTreeWidgetItem* row = watch()->findRow(id);
        ASSERT_NE(row, nullptr) << id.toStdString();
        tree->scrollToItem(row);
        tree->editItem(row, 3);
        QLineEdit* editor = nullptr;
        for (QLineEdit* candidate : tree->viewport()->findChildren<QLineEdit*>())
            if (candidate->isVisible()) editor = candidate;
        ASSERT_NE(editor, nullptr) << "no editor for " << id.toStdString();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        // The editor hands its text over from the event loop; the view may
        // delete it once it has.
        const QPointer<QLineEdit> shown = editor;
        ASSERT_TRUE(testsupport::waitFor([&] { return !shown || !shown->isVisible(); }))
            << "the editor of " << id.toStdString() << " stays open on " << text.toStdString();
    }
    // A value typed and taken: the cell shows it.
    void typeWriteValue(const QString& id, const QString& text)
    {
        ASSERT_NO_FATAL_FAILURE(typeInto(id, text));
        ASSERT_TRUE(testsupport::waitFor([&] { return watch()->findRow(id)->text(3) == text; }));
    }
    // The value column of a row.
    QString shownValue(const QString& id) const
    {
        const QTreeWidgetItem* row = watch()->findRow(id);
        return row ? row->text(1) : QStringLiteral("<no row>");
    }
    // "刷新" clicked; true once every row of `expected` shows its value.
    bool refreshShows(const QMap<QString, QString>& expected)
    {
        watchButton("刷新")->click();
        return testsupport::waitFor([&] {
            for (auto it = expected.cbegin(); it != expected.cend(); ++it)
                if (shownValue(it.key()) != it.value()) return false;
            return true;
        }, 10000);
    }

    // The simulator's bytes at an address, as lower-case hexadecimal text.
    QString peekAt(quint32 address, int size)
    {
        const QString reply = sim.command(QString("peek 0x%1 %2").arg(address, 8, 16, QChar('0')).arg(size));
        return reply.startsWith("OK ") ? reply.mid(3).remove(' ').toLower() : reply;
    }

    // The curves the view draws, each in a colour of its own, the colour its
    // row of the variable table shows.
    void expectDistinctColours(const char* where)
    {
        SCOPED_TRACE(where);
        const QMap<QString, TPlotChannelStyle> styles = view()->getChannelStyles();
        ASSERT_GE(styles.size(), 2);
        QMap<QString, QString> drawnBy; // colour -> curve
        for (auto it = styles.cbegin(); it != styles.cend(); ++it) {
            const QString colour = it->color.name();
            EXPECT_FALSE(drawnBy.contains(colour))
                << it.key().toStdString() << " and " << drawnBy.value(colour).toStdString() << " both in "
                << colour.toStdString();
            drawnBy.insert(colour, it.key());
            EXPECT_EQ(window->multiVarParamWindow()->getVariableColor(it.key()), it->color) << it.key().toStdString();
        }
    }
    // A Scope configuration of these variables, made and activated from the
    // tree: the variable table lists them, in colours of its choice.
    void activeScopeConfiguration(const QStringList& paths, int answer = QMessageBox::NoButton)
    {
        auto* scope = qobject_cast<ScopeConfigInstance*>(newConfiguration("Scope配置"));
        ASSERT_NE(scope, nullptr);
        scope->variables = variablesOf<ScopeVariable>(paths);
        for (ScopeVariable& v : scope->variables) v.isVisible = true;
        activate("Scope配置", scope->id, answer);
        const QStringList listed = window->multiVarParamWindow()->getAllVariableNames();
        for (const QString& path : paths) ASSERT_TRUE(listed.contains(path)) << path.toStdString();
    }

    bool daqRunning() const { return ProjectManager::instance()->xcpMasterWrapper()->isDaqRunning(); }
    int samples(const QString& channel) const
    {
        const ChannelSamples* s = view()->channelSamples(channel);
        return s ? s->size() : 0;
    }
    void stopDaq()
    {
        toolBar("停止DAQ");
        ASSERT_TRUE(testsupport::waitFor([&] { return !daqRunning(); }, 10000));
        // The library has let go of the run before the next one starts.
        ASSERT_TRUE(testsupport::waitFor([&] { return !project()->isVarListHeldByLibrary(); }, 10000));
    }
};

} // namespace valuestest
