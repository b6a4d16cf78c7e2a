// What the watch dock writes to the target and shows of it, in the real main
// window against the simulated target over a pseudo-terminal, the target's
// memory read back with peek around every write: a bit field written as its
// own bits only and refused outside its width; a fixed-point variable whose
// Q is narrower than its word; 8-byte integers and a double read and written
// whole with every digit; a failed batch undone and shown as the target holds
// it; typed texts that are no number refused with the reason.
#include "ValuesOnTarget.h"
#include "watch/IqFormatDialog.h"
#include "watch/SyncWriteQueue.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>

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

// Signed Q24 in four bytes holds about ±128: the dialog says so, the value
// 1.5 is shown, and 1.25 is taken and written as its raw integer.
TEST_F(TargetWrites, AFixedPointVariableTakesTheRangeOfItsWidth)
{
    ASSERT_NO_FATAL_FAILURE(watchOnTarget({"g_testIq24"}, {"g_testIq24"}));
    QString range;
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
        dialog->findChild<QSpinBox*>()->setValue(24);
        range = dialog->rangeText();
        dialog->accept();
    });
    dialogAnswer.start();
    driver.chooseMenu("配置IQ格式");
    ASSERT_NO_FATAL_FAILURE(openRowMenu("g_testIq24"));
    EXPECT_FALSE(dialogAnswer.isActive()) << "no IQ dialog";
    EXPECT_EQ(range, "有效范围: -128.000 ~ 128.0000");
    QComboBox* mode = watch()->findChild<QComboBox*>();
    ASSERT_NE(mode, nullptr);
    mode->setCurrentIndex(mode->findText("浮点值"));
    ASSERT_TRUE(refreshShows({{"g_testIq24", "1.50000"}})) << shownValue("g_testIq24").toStdString();

    EXPECT_EQ(peek("g_testIq24", 4), "00008001"); // 1.5 × 2^24
    ASSERT_NO_FATAL_FAILURE(typeWriteValue("g_testIq24", "1.25"));
    ASSERT_TRUE(watch()->writeValueCache().contains("g_testIq24")) << watch()->warningText().toStdString();
    ASSERT_TRUE(syncWrite());
    EXPECT_EQ(processed->last().at(1).toInt(), 0);
    EXPECT_EQ(peek("g_testIq24", 4), "00004001"); // 1.25 × 2^24
    ASSERT_TRUE(refreshShows({{"g_testIq24", "1.25000"}}));
}

// 8-byte variables are shown and written whole, 64-bit integers with every
// digit (2^53 + 1 and the extremes are no doubles).
TEST_F(TargetWrites, EightByteVariablesAreShownAndWrittenExactly)
{
    const QStringList wide{"g_testU64", "g_testS64", "g_testDouble"};
    ASSERT_NO_FATAL_FAILURE(watchOnTarget(wide, wide));
    ASSERT_TRUE(refreshShows({{"g_testU64", "81985529216486895"}, {"g_testS64", "-5"}, {"g_testDouble", "3.25"}}))
        << shownValue("g_testU64").toStdString() << " " << shownValue("g_testDouble").toStdString();

    const struct {
        const char* id;
        const char* typed;
        const char* bytes;
    } writes[] = {
        {"g_testU64", "9007199254740993", "0100000000002000"},
        {"g_testS64", "-9223372036854775808", "0000000000000080"},
        {"g_testDouble", "0.1", "9a9999999999b93f"},
        {"g_testU64", "18446744073709551615", "ffffffffffffffff"},
        {"g_testS64", "9223372036854775807", "ffffffffffffff7f"},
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
        ASSERT_TRUE(refreshShows({{w.id, w.typed}})) << shownValue(w.id).toStdString();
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
    EXPECT_EQ(shownValue("g_motor.mode"), "1") << "the value the target holds, without 刷新";
}

} // namespace
