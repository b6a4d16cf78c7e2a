// What the watch dock writes to the target and shows of it, in the real main
// window against the simulated target over a pseudo-terminal, the target's
// memory read back with peek around every write: a bit field written as its
// own bits only and refused outside its width; a fixed-point variable whose
// Q is narrower than its word, its values typed and shown in the form the
// value column shows (physical, per unit, the signed raw integer); 8-byte
// integers and a double read and written whole with every digit, values a
// variable cannot hold refused as typed; a failed batch undone and shown as
// the target holds it, the target's refusal named; typed texts that are no
// number refused with the reason; a notice that never moves the rows under
// the pointer and goes once it no longer holds.
#include "Readability.h"
#include "ValuesOnTarget.h"
#include "watch/IqFormatDialog.h"
#include "watch/SyncWriteQueue.h"

#include "watch/WriteVariableGroupDialog.h"

#include <QComboBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QSignalSpy>
#include <QToolButton>

using valuestest::ValuesOnTarget;

namespace {

class TargetWrites : public ValuesOnTarget {
protected:
    // The window on the simulator with `paths` in the watch list, connected,
    // the firmware's loop held so that only the writes change memory.
    void watchOnTarget(const QStringList& shown, const QStringList& paths)
    {
        ASSERT_NO_FATAL_FAILURE(prepare(shown, paths));
        ASSERT_NO_FATAL_FAILURE(addToWatch(paths));
        ASSERT_EQ(watch()->variableCount(), paths.size());
        connectThroughToolBar();
        ASSERT_EQ(sim.command("freeze on"), "OK");
        processed = std::make_unique<QSignalSpy>(watch()->syncWriteQueue(), &SyncWriteQueue::queueProcessed);
    }
    // "同步写入" clicked; true once the run has ended.
    bool syncWrite()
    {
        const int before = processed->count();
        watchButton("同步写入")->click();
        return testsupport::waitFor([&] { return processed->count() > before; }, 20000);
    }
    quint32 addressOf(const QString& path) const
    {
        const SuperVarNode* var = SuperVarManager::instance()->getVar(path);
        return var ? var->xcpItem.address : 0;
    }
    // The form the value column shows fixed-point values in, chosen in its box.
    void showForm(const QString& form)
    {
        QComboBox* box = watch()->findChild<QComboBox*>("iqDisplayModeCombo");
        ASSERT_NE(box, nullptr);
        ASSERT_GE(box->findText(form), 0) << form.toStdString();
        box->setCurrentIndex(box->findText(form));
    }
    // The summary line of a written variable, as the log holds it.
    QString writtenLine(const QString& id, const QString& value) const
    {
        return QString("已写入: %1 @ 0x%2 = %3").arg(id).arg(addressOf(id), 8, 16, QChar('0')).arg(value);
    }
    // Where a row's write cell is on screen, in the window's coordinates.
    QPoint writeCellOnScreen(const QString& id) const
    {
        QTreeWidget* tree = watch()->variableTree();
        QRect cell = tree->visualItemRect(watch()->findRow(id));
        cell.setLeft(tree->header()->sectionViewportPosition(3));
        cell.setWidth(tree->header()->sectionSize(3));
        return tree->viewport()->mapTo(window.get(), cell.center());
    }
    // A double click at that place of the window, the text typed into the
    // editor it opens and closed with Enter, as the user does.
    void typeAt(const QPoint& inWindow, const QString& text)
    {
        QWidget* viewport = watch()->variableTree()->viewport();
        const QPoint pos = viewport->mapFrom(window.get(), inWindow);
        ASSERT_TRUE(viewport->rect().contains(pos)) << "no row in view where " << text.toStdString() << " is typed";
        // Press, release, the second press that makes it a double click, release.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, pos);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, pos);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, pos);
        QLineEdit* editor = nullptr;
        ASSERT_TRUE(testsupport::waitFor([&] {
            for (QLineEdit* candidate : viewport->findChildren<QLineEdit*>())
                if (candidate->isVisible()) editor = candidate;
            return editor != nullptr;
        })) << "no editor opened where " << text.toStdString() << " is typed";
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        const QPointer<QLineEdit> shown = editor;
        ASSERT_TRUE(testsupport::waitFor([&] { return !shown || !shown->isVisible(); }));
    }

    // Answers the input dialogs that open from inside a dialog the driver is
    // answering (its own timer does not fire then), in turn, with `texts`.
    std::unique_ptr<QTimer> answerInputs(const QStringList& texts)
    {
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(10);
        auto left = std::make_shared<QStringList>(texts);
        QObject::connect(timer.get(), &QTimer::timeout, [left] {
            auto* input = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (!input || !input->isVisible() || left->isEmpty()) return;
            input->setTextValue(left->takeFirst());
            input->accept();
        });
        timer->start();
        return timer;
    }
    // A click on a row of the group list, as the user selects it.
    void clickGroupRow(QTreeWidgetItem* row)
    {
        QTreeWidget* groups = watch()->groupTree();
        groups->scrollToItem(row);
        QTest::mouseClick(groups->viewport(), Qt::LeftButton, {}, groups->visualItemRect(row).center());
        ASSERT_EQ(groups->currentItem(), row);
    }
    // The window's pending layout and paint requests carried out, as before
    // the next frame: where a row is drawn is where it is then.
    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QApplication::processEvents();
        }
    }

    std::unique_ptr<QSignalSpy> processed;
};

// Two fields of one word: each write changes its own bits only, 刷新 shows
// each field's value (not the word), and a value wider than the field is
// refused when typed and never sent.
TEST_F(TargetWrites, ABitFieldIsReadAndWrittenAsItsOwnBits)
{
    const QString count = "g_motor.faults.faultCount";
    const QString voltage = "g_motor.faults.overVoltage";
    ASSERT_NO_FATAL_FAILURE(watchOnTarget({"g_motor"}, {count, voltage}));
    const quint32 word = addressOf(count);
    ASSERT_NE(word, 0u);
    ASSERT_EQ(addressOf(voltage), word) << "both fields live in one word";
    // overVoltage 1, faultCount 0x5A, lastCode 0x1234.
    ASSERT_EQ(sim.command(QString("poke 0x%1 025a3412").arg(word, 0, 16)), "OK");
    ASSERT_TRUE(refreshShows({{count, "90"}, {voltage, "1"}})) << shownValue(count).toStdString();

    ASSERT_NO_FATAL_FAILURE(typeWriteValue(count, "7"));
    ASSERT_TRUE(syncWrite());
    EXPECT_EQ(processed->last().at(0).toInt(), 1);
    EXPECT_EQ(peekAt(word, 4), "02073412") << "only faultCount's byte changed";

    ASSERT_NO_FATAL_FAILURE(typeWriteValue(voltage, "0"));
    ASSERT_TRUE(syncWrite());
    EXPECT_EQ(peekAt(word, 4), "00073412") << "only overVoltage's bit changed";
    ASSERT_TRUE(refreshShows({{count, "7"}, {voltage, "0"}})) << shownValue(count).toStdString();

    // 300 does not fit eight bits: refused when typed, with the reason.
    ASSERT_NO_FATAL_FAILURE(typeInto(count, "300"));
    EXPECT_FALSE(watch()->writeValueCache().contains(count));
    EXPECT_TRUE(watch()->warningText().contains("超出")) << watch()->warningText().toStdString();
    EXPECT_TRUE(watch()->warningText().contains("8 位")) << watch()->warningText().toStdString();
    ASSERT_NO_FATAL_FAILURE(typeInto(voltage, "2"));
    EXPECT_FALSE(watch()->writeValueCache().contains(voltage));
    // Nothing left to write: the refusals are named instead.
    watchButton("同步写入")->click();
    EXPECT_TRUE(watch()->warningText().startsWith("没有写入任何变量")) << watch()->warningText().toStdString();
    EXPECT_TRUE(watch()->warningText().contains(count + "（值 300 超出")) << watch()->warningText().toStdString();
    EXPECT_EQ(processed->count(), 2);
    EXPECT_EQ(peekAt(word, 4), "00073412");
}

// Signed Q24 in four bytes with the base 10 holds about ±1280: the dialog
// gives the range without rounding its top up, a value beyond it is refused
// naming both ends as they are, and a value is read in the form the value
// column shows: per unit, physical, or the raw integer, which that column
// shows signed, with every digit the target holds. The summary says what was
// written in that form.
TEST_F(TargetWrites, AFixedPointValueIsTakenInTheFormTheColumnShows)
{
    const QString id = "g_testIq24";
    ASSERT_NO_FATAL_FAILURE(watchOnTarget({id}, {id}));
    QString range;
    ASSERT_NO_FATAL_FAILURE(configureIq(id, 24, 10.0, &range));
    EXPECT_EQ(range, "有效范围: -1280.000 ~ 1279.9999");

    const struct {
        const char* form;
        const char* held;  // what the target holds first
        const char* shown; // as the column shows it
        const char* typed;
        const char* bytes; // what the write leaves
        const char* read;  // as the column shows it after 刷新
        const char* said;  // what the summary says was written
    } cases[] = {
        {"浮点值", "00008001", "1.50000", "1.25", "00004001", "1.25000", "1.25（浮点值，原始值 20971520）"},
        {"原始值", "00000080", "-2147483648", "100", "64000000", "100", "100（原始值）"},
        {"原始值", "000080fe", "-25165824", "-2147483648", "00000080", "-2147483648", "-2147483648（原始值）"},
        {"物理值", "00008001", "15.000", "1", "9a991900", "1.000000238418579",
         "1.000000238418579（物理值，原始值 1677722，输入 1）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("%1 %2").arg(c.form, c.typed).toStdString());
        ASSERT_NO_FATAL_FAILURE(showForm(c.form));
        ASSERT_EQ(sim.command(QString("poke 0x%1 %2").arg(addressOf(id), 8, 16, QChar('0')).arg(c.held)), "OK");
        EXPECT_TRUE(refreshShows({{id, c.shown}})) << shownValue(id).toStdString();
        ASSERT_NO_FATAL_FAILURE(typeWriteValue(id, c.typed));
        ASSERT_TRUE(watch()->writeValueCache().contains(id)) << watch()->warningText().toStdString();
        ASSERT_TRUE(syncWrite());
        EXPECT_EQ(processed->last().at(1).toInt(), 0);
        EXPECT_EQ(peek(id, 4), c.bytes);
        EXPECT_TRUE(log.contains(writtenLine(id, c.said))) << log.lines.filter("SyncWriteQueue").join("\n").toStdString();
        EXPECT_TRUE(refreshShows({{id, c.read}})) << shownValue(id).toStdString();
    }

    // Just beyond the top: refused, and the refusal names the top as it is.
    ASSERT_NO_FATAL_FAILURE(typeInto(id, "1280"));
    EXPECT_FALSE(watch()->writeValueCache().contains(id));
    EXPECT_TRUE(watch()->warningText().contains("物理值 1280 超出IQ范围 (-1280 ~ 1279.9999994039536)"))
        << watch()->warningText().toStdString();
}

// 8-byte variables are shown and written whole, 64-bit integers with every
// digit (2^53 + 1 and the extremes are no doubles).
TEST_F(TargetWrites, EightByteVariablesAreShownAndWrittenExactly)
{
    const QStringList wide{"g_testU64", "g_testS64", "g_testDouble"};
    ASSERT_NO_FATAL_FAILURE(watchOnTarget(wide + QStringList{"g_testFloat"}, wide + QStringList{"g_testFloat"}));
    ASSERT_TRUE(refreshShows({{"g_testU64", "81985529216486895"}, {"g_testS64", "-5"}, {"g_testDouble", "3.25"}}))
        << shownValue("g_testU64").toStdString() << " " << shownValue("g_testDouble").toStdString();

    const struct {
        const char* id;
        const char* typed;
        const char* bytes;
        const char* shown; // after 刷新, when not as typed
    } writes[] = {
        {"g_testU64", "9007199254740993", "0100000000002000", nullptr},
        {"g_testS64", "-9223372036854775808", "0000000000000080", nullptr},
        {"g_testDouble", "0.1", "9a9999999999b93f", nullptr},
        {"g_testU64", "18446744073709551615", "ffffffffffffffff", nullptr},
        {"g_testS64", "9223372036854775807", "ffffffffffffff7f", nullptr},
        // A whole number with a point is the integer it names, not a double.
        {"g_testU64", "9007199254740993.0", "0100000000002000", "9007199254740993"},
        {"g_testS64", "-9223372036854775807.0", "0100000000000080", "-9223372036854775807"},
        {"g_testU64", "1.8446744073709551615e19", "ffffffffffffffff", "18446744073709551615"},
    };
    // The target's 8-byte globals: a write changes its own bytes only.
    QMap<QString, QString> held;
    for (const QString& id : wide) held[id] = peek(id, 8);
    for (const auto& w : writes) {
        SCOPED_TRACE(w.typed);
        ASSERT_NO_FATAL_FAILURE(typeWriteValue(w.id, w.typed));
        ASSERT_TRUE(syncWrite());
        EXPECT_EQ(processed->last().at(1).toInt(), 0) << watch()->warningText().toStdString();
        held[w.id] = w.bytes;
        for (const QString& id : wide) EXPECT_EQ(peek(id, 8), held[id]) << id.toStdString();
        const QString shown = QString::fromUtf8(w.shown ? w.shown : w.typed);
        EXPECT_TRUE(log.contains(writtenLine(w.id, shown))) << log.lines.filter("SyncWriteQueue").join("\n").toStdString();
        ASSERT_TRUE(refreshShows({{w.id, shown}})) << shownValue(w.id).toStdString();
    }

    // A value the variable cannot hold is refused, named as it was typed; a
    // float takes the shortest text of its largest value, and the summary
    // says what a float holds where that is another number than the typed one.
    const struct {
        const char* id;
        const char* typed;
        const char* bytes; // what the write leaves, or null when refused
        const char* said;  // a part of the refusal, or what the summary says was written
    } edges[] = {
        {"g_testU64", "18446744073709551616", nullptr, "值 18446744073709551616 超出"},
        {"g_testFloat", "1e-50", nullptr, "太小"},
        {"g_testFloat", "3.4028235e38", "ffff7f7f", "3.4028235e+38"},
        {"g_testFloat", "16777217", "0000804b", "16777216（输入 16777217）"},
    };
    for (const auto& e : edges) {
        SCOPED_TRACE(e.typed);
        const int size = QString(e.id) == "g_testFloat" ? 4 : 8;
        const QString before = peek(e.id, size);
        if (!e.bytes) {
            ASSERT_NO_FATAL_FAILURE(typeInto(e.id, e.typed));
            EXPECT_FALSE(watch()->writeValueCache().contains(e.id));
            EXPECT_TRUE(watch()->warningText().contains(QString::fromUtf8(e.said))) << watch()->warningText().toStdString();
            EXPECT_EQ(peek(e.id, size), before);
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(typeWriteValue(e.id, e.typed));
        ASSERT_TRUE(syncWrite());
        EXPECT_EQ(processed->last().at(1).toInt(), 0) << watch()->warningText().toStdString();
        EXPECT_EQ(peek(e.id, size), e.bytes);
        EXPECT_TRUE(log.contains(writtenLine(e.id, QString::fromUtf8(e.said))))
            << log.lines.filter("SyncWriteQueue").join("\n").toStdString();
    }
}

// A batch whose second write the target refuses: the first is put back, the
// value column shows the value put back, and the summary names it with that
// value. Texts that are no number are refused with the reason.
TEST_F(TargetWrites, AFailedBatchShowsAndSaysWhatTheTargetHolds)
{
    // s_adcIndex is in the ELF file but not in the target's served memory:
    // the target refuses to write it.
    ASSERT_NO_FATAL_FAILURE(watchOnTarget({"g_motor", "s_adcIndex"}, {"g_motor.mode", "s_adcIndex"}));
    ASSERT_TRUE(refreshShows({{"g_motor.mode", "1"}}));

    for (const char* text : {"nan", "inf", "1,5"}) {
        ASSERT_NO_FATAL_FAILURE(typeInto("g_motor.mode", text));
        EXPECT_TRUE(watch()->isWarningShown()) << text;
        EXPECT_TRUE(watch()->warningText().contains("写入值未接受")) << watch()->warningText().toStdString();
        EXPECT_TRUE(watch()->writeValueCache().isEmpty()) << text;
    }
    EXPECT_TRUE(watch()->warningText().contains("逗号")) << watch()->warningText().toStdString();

    ASSERT_NO_FATAL_FAILURE(typeWriteValue("g_motor.mode", "2"));
    ASSERT_NO_FATAL_FAILURE(typeWriteValue("s_adcIndex", "5"));
    EXPECT_EQ(peekAt(addressOf("g_motor.mode"), 4), "01000000");
    driver.answerBox(QMessageBox::Ok);
    ASSERT_TRUE(syncWrite());
    ASSERT_TRUE(driver.idle());
    EXPECT_EQ(processed->last().at(1).toInt(), 1);
    EXPECT_EQ(peekAt(addressOf("g_motor.mode"), 4), "01000000") << "put back";
    const QString summary = driver.shown.last();
    EXPECT_TRUE(summary.startsWith("同步写入失败|")) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QString("已恢复原值: g_motor.mode @ 0x%1 = 1（撤销写入的 2）")
                                     .arg(addressOf("g_motor.mode"), 8, 16, QChar('0'))))
        << summary.toStdString();
    // The target refused the write, and the summary says so with its reason.
    EXPECT_TRUE(summary.contains(QString("失败: s_adcIndex @ 0x%1 = 5（目标拒绝写入：目标拒绝访问该内存（错误码 0x24 ACCESS_DENIED））")
                                     .arg(addressOf("s_adcIndex"), 8, 16, QChar('0'))))
        << summary.toStdString();
    EXPECT_EQ(shownValue("g_motor.mode"), "1") << "the value the target holds, without 刷新";
}

// A notice comes and goes above the rows without moving them: a value
// typed where a row was seen lands in that row. A refusal goes once the
// row's cell takes a value, and with the list on a project switch.
TEST_F(TargetWrites, ANoticeNeverMovesTheRowsAndGoesWhenItNoLongerHolds)
{
    const QStringList rows{"g_testFloat", "g_testS16"};
    ASSERT_NO_FATAL_FAILURE(watchOnTarget(rows, rows));
    settle();
    QMap<QString, QPoint> seen;
    for (const QString& id : rows) seen[id] = writeCellOnScreen(id);
    // Measured once the window has laid itself out again: a notice that
    // moved the rows is seen whenever it does, not only when an event loop
    // happened to run before the measure.
    const auto stayed = [&](const char* when) {
        settle();
        for (const QString& id : rows) EXPECT_EQ(writeCellOnScreen(id), seen[id]) << id.toStdString() << " " << when;
    };
    ASSERT_FALSE(watch()->isWarningShown()) << watch()->warningText().toStdString();

    ASSERT_NO_FATAL_FAILURE(typeAt(seen["g_testFloat"], "abc"));
    ASSERT_TRUE(watch()->isWarningShown());
    ASSERT_TRUE(watch()->warningText().contains("写入值未接受: g_testFloat")) << watch()->warningText().toStdString();
    stayed("after the notice came");
    QFrame* notice = watch()->findChild<QFrame*>("warningLabel");
    ASSERT_NE(notice, nullptr);
    // On a ground of its own, whatever the theme's, on which it reads.
    EXPECT_EQ(testsupport::dominantColour(testsupport::drawnArea(notice, notice->rect())), QColor("#FFF3CD"));
    EXPECT_GE(testsupport::drawnContrast(notice), 4.5) << "the notice reads";
    ASSERT_NO_FATAL_FAILURE(typeAt(seen["g_testS16"], "7"));
    EXPECT_EQ(watch()->findRow("g_testS16")->text(3), "7") << "typed where g_testS16 was seen";
    EXPECT_EQ(watch()->findRow("g_testFloat")->text(3), "");
    EXPECT_TRUE(watch()->isWarningShown()) << "g_testFloat has still taken no value";

    ASSERT_NO_FATAL_FAILURE(typeAt(seen["g_testFloat"], "5"));
    EXPECT_EQ(watch()->findRow("g_testFloat")->text(3), "5");
    EXPECT_FALSE(watch()->isWarningShown()) << "still shown: " << watch()->warningText().toStdString();
    stayed("after the notice went");

    ASSERT_NO_FATAL_FAILURE(typeAt(seen["g_testFloat"], "1,5"));
    ASSERT_TRUE(watch()->isWarningShown());
    explorer()->createProject("Other", path("ws/Other"));
    window->projectComboBox()->setCurrentText("Other");
    ASSERT_TRUE(testsupport::waitFor([] { return ProjectManager::instance()->currentProjectName() == "Other"; }));
    EXPECT_FALSE(watch()->isWarningShown()) << "still shown in another project: " << watch()->warningText().toStdString();
}

// 批量变量写入 takes each value as the write column does: every digit as
// typed (0.1234567 into a double, 0.0000001 into a float, 2^53 + 1 into a
// uint64), a fixed-point value in the form the value column shows (100
// typed while it shows 原始值 is the raw 100, and listed so); the run says
// what it wrote as a run of the write column says it.
TEST_F(TargetWrites, AGroupWritesItsValuesAsTypedInTheFormShown)
{
    const QStringList ids{"g_testDouble", "g_testFloat", "g_testU64", "g_testIq24"};
    ASSERT_NO_FATAL_FAILURE(watchOnTarget(ids, ids));
    ASSERT_NO_FATAL_FAILURE(configureIq("g_testIq24", 24, 10.0));
    ASSERT_NO_FATAL_FAILURE(showForm("原始值"));
    const struct {
        const char* id;
        const char* typed;
        QString bytes; // what the write leaves
        const char* listed;
        const char* said; // what the summary says was written
    } values[] = {
        {"g_testDouble", "0.1234567", "72daf8b8db9abf3f", "0.1234567", "0.1234567"},
        {"g_testFloat", "0.0000001", valuestest::floatBytes(1e-7f), "0.0000001", "1e-07"},
        {"g_testU64", "9007199254740993", "0100000000002000", "9007199254740993", "9007199254740993"},
        {"g_testIq24", "100", "64000000", "100（原始值）", "100（原始值）"},
    };
    QStringList answers;
    for (const auto& v : values) answers << v.id << v.typed;
    QToolButton* toggle = watch()->findChild<QToolButton*>("groupToggleButton");
    ASSERT_NE(toggle, nullptr);
    toggle->click();
    driver.onDialog<WriteVariableGroupDialog>([&](WriteVariableGroupDialog* dialog) {
        dialog->nameEdit()->setText("Cal");
        // Each 添加变量 asks for the variable, then for its value.
        const std::unique_ptr<QTimer> inputs = answerInputs(answers);
        for (int i = 0; i < int(std::size(values)); ++i) dialog->addButton()->click();
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == "确定") button->click();
    });
    watchButton("创建组")->click();
    ASSERT_TRUE(driver.idle());
    ASSERT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join(", ").toStdString();
    QTreeWidget* groups = watch()->groupTree();
    ASSERT_EQ(groups->topLevelItemCount(), 1);
    QTreeWidgetItem* group = groups->topLevelItem(0);
    ASSERT_EQ(group->childCount(), int(std::size(values)));
    for (int i = 0; i < group->childCount(); ++i)
        EXPECT_EQ(group->child(i)->text(0), QString("%1: %2").arg(values[i].id, QString::fromUtf8(values[i].listed)));

    ASSERT_NO_FATAL_FAILURE(clickGroupRow(group));
    const int before = processed->count();
    watchButton("同步写入组")->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return processed->count() > before; }, 20000));
    EXPECT_EQ(processed->last().at(1).toInt(), 0) << watch()->warningText().toStdString();
    for (const auto& v : values) {
        SCOPED_TRACE(v.id);
        EXPECT_EQ(peek(v.id, v.bytes.size() / 2), v.bytes);
        EXPECT_TRUE(log.contains(writtenLine(v.id, QString::fromUtf8(v.said))))
            << log.lines.filter("SyncWriteQueue").join("\n").toStdString();
    }
}

// A value typed while the value column shows 原始值 is shown in the form the
// column shows after a switch, and what is written is what was typed: raw 5
// of Q24 is shown as its physical value and written as raw 5.
TEST_F(TargetWrites, APendingValueIsShownInTheFormTheColumnShowsNow)
{
    const QString id = "g_testIq24";
    ASSERT_NO_FATAL_FAILURE(watchOnTarget({id}, {id}));
    ASSERT_NO_FATAL_FAILURE(configureIq(id, 24, 10.0));
    ASSERT_NO_FATAL_FAILURE(showForm("原始值"));
    ASSERT_NO_FATAL_FAILURE(typeWriteValue(id, "5"));
    ASSERT_NO_FATAL_FAILURE(showForm("物理值"));
    EXPECT_EQ(watch()->findRow(id)->text(3), "2.9802322387695312e-06") << "raw 5 read as a physical value";
    ASSERT_NO_FATAL_FAILURE(showForm("浮点值"));
    EXPECT_EQ(watch()->findRow(id)->text(3), "2.980232238769531e-07");
    ASSERT_TRUE(syncWrite());
    EXPECT_EQ(processed->last().at(1).toInt(), 0) << watch()->warningText().toStdString();
    EXPECT_EQ(peek(id, 4), "05000000");
    ASSERT_NO_FATAL_FAILURE(showForm("原始值"));
    EXPECT_TRUE(refreshShows({{id, "5"}})) << shownValue(id).toStdString();
}

// 刷新 whose read gets no answer leaves the value read before, greyed, its
// tip saying so; the next answered read shows the target's value again.
TEST_F(TargetWrites, AValueNotReadThisTimeIsMarkedSo)
{
    const QString id = "g_testS32";
    ASSERT_NO_FATAL_FAILURE(watchOnTarget({id}, {id}));
    ASSERT_TRUE(refreshShows({{id, "-123456"}})) << shownValue(id).toStdString();
    ASSERT_FALSE(watch()->isValueStale(id));
    ASSERT_EQ(sim.command(QString("poke 0x%1 63000000").arg(addressOf(id), 8, 16, QChar('0'))), "OK");
    ASSERT_EQ(sim.command("drop 1"), "OK");
    watchButton("刷新")->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return watch()->isValueStale(id); }, 15000)) << "the unanswered read is not marked";
    const QTreeWidgetItem* row = watch()->findRow(id);
    EXPECT_EQ(row->text(1), "-123456") << "the value read before";
    EXPECT_TRUE(row->toolTip(1).contains("没有应答")) << row->toolTip(1).toStdString();
    EXPECT_NE(row->foreground(1).color(), watch()->palette().text().color());
    ASSERT_TRUE(refreshShows({{id, "99"}})) << shownValue(id).toStdString();
    EXPECT_FALSE(watch()->isValueStale(id));
    EXPECT_TRUE(row->toolTip(1).isEmpty()) << row->toolTip(1).toStdString();
}

// A batch whose second write and the undoing of the first get no answer:
// the summary says what is known (the target confirmed the first value,
// what it holds now is not known), never that it keeps the new value.
TEST_F(TargetWrites, ABatchCutOffSaysWhatIsKnown)
{
    const QStringList ids{"g_testS32", "g_testU16"};
    ASSERT_NO_FATAL_FAILURE(watchOnTarget(ids, ids));
    ASSERT_NO_FATAL_FAILURE(typeWriteValue("g_testS32", "42"));
    ASSERT_NO_FATAL_FAILURE(typeWriteValue("g_testU16", "7"));
    // The first DOWNLOAD is answered; the next two are lost on the line.
    ASSERT_EQ(sim.command("err F0 none 2 skip 1"), "OK");
    driver.answerBox(QMessageBox::Ok);
    ASSERT_TRUE(syncWrite());
    ASSERT_TRUE(testsupport::waitFor([&] { return driver.idle(); }));
    EXPECT_EQ(processed->last().at(1).toInt(), 1);
    const QString summary = driver.shown.value(driver.shown.size() - 1);
    EXPECT_FALSE(summary.contains("目标上保持新值")) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QString("未能恢复原值: g_testS32 @ 0x%1（恢复没有应答，目标上现在的值未知（目标曾确认写入 42））")
                                     .arg(addressOf("g_testS32"), 8, 16, QChar('0'))))
        << summary.toStdString();
    // The row is read again and shows what the target holds; the value is
    // still to be written.
    const QString held = peek("g_testS32", 4);
    EXPECT_TRUE(testsupport::waitFor([&] {
        return shownValue("g_testS32") == (held == "2a000000" ? "42" : "-123456") && !watch()->isValueStale("g_testS32");
    })) << shownValue("g_testS32").toStdString() << " " << held.toStdString();
    EXPECT_TRUE(watch()->findRow("g_testS32")->font(3).bold()) << "the value is still to be written";
}

} // namespace
