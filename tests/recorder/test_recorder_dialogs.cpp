// The recorder variable dialogs offscreen, driven through their buttons.
#include "recorder/PoweronVariablesDialog.h"
#include "recorder/RecorderVariablesDialog.h"

#include "ModalDriver.h"
#include "TempProject.h"
#include "acquisition/AcquisitionConfig.h"
#include "acquisition/TriggerConfig.h"
#include "project/Project.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Builds one variable record in the map form both dialogs take. The address is text made from the
// name's hash, a decimal remainder appended to "0x2000" (remainder 7 gives "0x20007"), so records
// with the same name share an address and tests must not rely on its value.
QVariantMap record(const QString& name, const QString& type, const QString& group = "电机",
                   const QString& physical = QString(), int sourceType = 0)
{
    return {{"name", name}, {"type", type}, {"address", "0x2000" + QString::number(qHash(name) % 1000)},
            {"group", group}, {"physicalName", physical}, {"sourceType", sourceType}, {"fileName", "fw.elf"}};
}

// Matches the whole label, so ">" never finds the ">>" button. A label that is absent gives null,
// which the callers hand straight to the click, so the texts here must follow the dialogs' own.
QPushButton* button(QDialog* dialog, const QString& text)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Walks exactly two levels: groups at the top, variables below them. The group rows themselves
// stay unselected.
void selectAllVariables(QTreeWidget* tree)
{
    for (int g = 0; g < tree->topLevelItemCount(); ++g)
        for (int c = 0; c < tree->topLevelItem(g)->childCount(); ++c) tree->topLevelItem(g)->child(c)->setSelected(true);
}

// Keeps row order, so comparing the result also checks the order in which variables were selected.
QStringList listTexts(QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
}

// The dialogs are locals of each test body, so they are destroyed before the driver and the
// project held here.
class RecorderDialogsTest : public ::testing::Test {
protected:
    testsupport::TempProject temp;
    testsupport::ModalDriver driver;
};

// Accepting a seeded dialog unchanged gives back the configuration it was
// seeded with: the buffer duration and the trigger mode included.
TEST_F(RecorderDialogsTest, SeededDialogAcceptedUnchangedReturnsItsConfiguration)
{
    ASSERT_TRUE(temp.ok());
    struct Seed {
        int buffer;
        int mode;
    };
    // Both trigger modes and three buffer lengths are tried. Pre-trigger plus post-trigger is 100
    // + 150 = 250, which fits even the 300 buffer; a longer sum would be refused and the dialog
    // would not close.
    for (const Seed seed : {Seed{500, 1}, Seed{1000, 0}, Seed{300, 1}}) {
        SCOPED_TRACE(seed.buffer);
        RecorderConfig config;
        config.sampleInterval = 200;
        config.bufferDuration = seed.buffer;
        config.preTriggerDuration = 100;
        config.postTriggerDuration = 150;
        config.triggerMode = seed.mode;
        config.triggerCount = 3;
        for (const char* name : {"g_speed", "g_iq"}) {
            RecorderVariable v;
            v.name = name;
            config.addVariable(v);
        }
        // g_id is available but not configured, so the checks below also show that accepting adds
        // nothing to the selection.
        const QList<QVariantMap> records = {record("g_speed", "uint16_t"), record("g_iq", "float", "电流"),
                                            record("g_id", "float", "电流")};
        RecorderVariablesDialog dialog("Motor", &config, records);
        EXPECT_EQ(dialog.windowTitle(), "Recorder变量配置");
        EXPECT_EQ(listTexts(dialog.selectedList()), (QStringList{"g_speed", "g_iq"}));
        dialog.show();
        QTest::mouseClick(button(&dialog, "确定"), Qt::LeftButton);
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        const RecorderVariablesConfig result = dialog.getConfig();
        EXPECT_EQ(result.sampleInterval, 200);
        EXPECT_EQ(result.bufferDuration, seed.buffer);
        EXPECT_EQ(result.preTriggerDuration, 100);
        EXPECT_EQ(result.postTriggerDuration, 150);
        EXPECT_EQ(result.triggerMode, seed.mode);
        EXPECT_EQ(result.triggerCount, 3);
        EXPECT_EQ(result.variableNames, (QStringList{"g_speed", "g_iq"}));
        ASSERT_EQ(result.variables.size(), 2);
        EXPECT_EQ(result.variables[1].name, "g_iq");
        // The seed set only the variable's name; "float" is what the matching record says.
        EXPECT_EQ(result.variables[1].type, "float");
        EXPECT_TRUE(driver.unexpected.isEmpty());
    }
}

// The trigger condition is one of the project's conditions or groups,
// offered in the box and by "选择..."; the choice comes back by its id.
TEST_F(RecorderDialogsTest, TriggerChoiceListsTheProjectsConditionsAndGroups)
{
    ASSERT_TRUE(temp.ok());
    TriggerConfigData overcurrent;
    overcurrent.id = "c-oc";
    overcurrent.name = "过流";
    overcurrent.variableName = "g_iq";
    TriggerGroupData group{"g-all", "保护组", "OR", {"c-oc"}};
    temp.project()->setTriggerConfigs(QJsonArray{overcurrent.toJson()});
    temp.project()->setTriggerGroups(QJsonArray{group.toJson()});
    RecorderConfig config;
    config.triggerMode = 1;
    config.triggerConfigId = "c-oc";
    RecorderVariable speed;
    speed.name = "g_speed";
    config.addVariable(speed);
    // Only the project's name is passed in, so the conditions and groups have to be stored in the
    // project before the dialog is built.
    RecorderVariablesDialog dialog(temp.project()->name(), &config, {record("g_speed", "float")});
    QComboBox* choices = dialog.triggerConditionCombo();
    QStringList texts;
    for (int i = 0; i < choices->count(); ++i) texts << choices->itemText(i);
    EXPECT_EQ(texts, (QStringList{"无", "过流", "条件组: 保护组"}));
    EXPECT_EQ(choices->currentText(), "过流") << "the stored choice is shown";

    QStringList offered;
    // Registered before the click, because the input dialog is modal and has to be answered while
    // the click is still being handled.
    driver.onDialog<QInputDialog>([&](QInputDialog* input) {
        offered = input->comboBoxItems();
        input->setTextValue("条件组: 保护组");
        input->accept();
    });
    dialog.show();
    QTest::mouseClick(button(&dialog, "选择..."), Qt::LeftButton);
    ASSERT_TRUE(driver.idle());
    // The box's first entry, "无", is not among the choices offered here.
    EXPECT_EQ(offered, (QStringList{"过流", "条件组: 保护组"}));
    EXPECT_EQ(choices->currentText(), "条件组: 保护组");
    QTest::mouseClick(button(&dialog, "确定"), Qt::LeftButton);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    // The seed held "c-oc", so getting "g-all" shows that the choice made through the button
    // replaced the stored one.
    EXPECT_EQ(dialog.getConfig().triggerCondition, "g-all");
    EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join("; ").toStdString();
}

TEST_F(RecorderDialogsTest, RecorderSelectionSkipsDuplicatesAndRefusesBadSettings)
{
    ASSERT_TRUE(temp.ok());
    // Four records in three groups: A and B share the default group, the second A repeats a name
    // in another group, and g_iq carries a physical name, which the list shows as "Iq [g_iq]".
    const QList<QVariantMap> records = {record("A", "int"), record("B", "int"), record("A", "int", "其他"),
                                        record("g_iq", "float", "硬件", "Iq", 1)};
    RecorderVariablesDialog dialog("Motor", nullptr, records);
    dialog.show();
    EXPECT_EQ(dialog.availableTree()->topLevelItemCount(), 3);
    EXPECT_EQ(dialog.statusLabel()->text(), "可用变量: 4 个");
    // The second round expects the same 3 selected and 1 skipped: ">>" counts from the available
    // variables afresh. If it added to the existing selection, all 4 would be skipped as
    // duplicates.
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(button(&dialog, ">>"), Qt::LeftButton);
        EXPECT_EQ(listTexts(dialog.selectedList()), (QStringList{"A", "B", "Iq [g_iq]"}));
        EXPECT_EQ(dialog.statusLabel()->text(), "已选择 3 个变量，跳过 1 个重复变量");
        EXPECT_EQ(dialog.statusLabel()->styleSheet(), "color: orange;");
    }
    // Pre-trigger + post-trigger longer than the buffer: refused, the dialog stays open.
    dialog.findChildren<QSpinBox*>()[1]->setValue(60);
    // The spin boxes are reached by their position among the dialog's children, so adding or
    // reordering one in the dialog changes which setting this writes. 60 + 50 = 110 has to exceed
    // the buffer the dialog starts with when it gets no configuration.
    dialog.findChildren<QSpinBox*>()[2]->setValue(50);
    driver.answerBox(QMessageBox::Ok);
    QTest::mouseClick(button(&dialog, "确定"), Qt::LeftButton);
    EXPECT_TRUE(driver.idle());
    EXPECT_EQ(driver.shown, QStringList{"配置无效|预触发时长 + 后触发时长不能超过缓冲时长。"});
    EXPECT_TRUE(dialog.isVisible());
    // The durations are still too long here, so the second message also shows that an empty
    // selection is reported ahead of them.
    QTest::mouseClick(button(&dialog, "<<"), Qt::LeftButton);
    driver.answerBox(QMessageBox::Ok);
    QTest::mouseClick(button(&dialog, "确定"), Qt::LeftButton);
    // value(1) gives an empty string if no second box was shown, so the check fails instead of
    // indexing past the end.
    EXPECT_EQ(driver.shown.value(1), "配置无效|请至少选择一个变量进行录制。");
    EXPECT_TRUE(driver.unexpected.isEmpty());
}

TEST_F(RecorderDialogsTest, InferVarSizeFromTypeText)
{
    const QList<QPair<const char*, int>> cases = {
        {"uint8_t", 1}, {"unsigned char", 1}, {"int16_t", 2}, {"unsigned short", 2}, {"int32_t", 4},
        {"float", 4},   {"unsigned long", 4}, {"long long", 4}, {"int64_t", 8},      {"uint64_t", 8},
        {"double", 8},  {"long double", 4},   {"bool", 4},      {"UINT8", 4},
    };
    // The type text is added to the message because the loop goes on after a mismatch, and each
    // failing row needs naming.
    for (const auto& c : cases) EXPECT_EQ(PoweronVariablesDialog::inferVarSize(c.first), c.second) << c.first;
}

TEST_F(RecorderDialogsTest, PoweronSelectionStopsAtTenVariables)
{
    struct Case {
        const char* what;
        int available;
        bool addAll;
        int listed;
        const char* label;
    };
    // Both buttons stop at ten, but the status differs: ">" with 12 selected reports the limit,
    // while ">>" with 15 available reports the count taken.
    const QList<Case> cases = {
        {"12 selected with >", 12, false, 10, "已达到最大变量数 (10个)"},
        {"15 with >>", 15, true, 10, "已选择 10 个变量"},
        {"3 with >", 3, false, 3, "已选择 3 个变量"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QList<QVariantMap> records;
        // Two digits with a leading zero (v00, v01, ... v14) make text order equal numeric order,
        // so the first pick is v00 even if the names are sorted.
        for (int i = 0; i < c.available; ++i) records << record(QString("v%1").arg(i, 2, 10, QChar('0')), "uint16_t");
        PoweronVariablesDialog dialog("Motor", records);
        dialog.show();
        if (c.addAll) {
            QTest::mouseClick(button(&dialog, ">>"), Qt::LeftButton);
        } else {
            selectAllVariables(dialog.availableTree());
            QTest::mouseClick(button(&dialog, ">"), Qt::LeftButton);
        }
        EXPECT_EQ(dialog.selectedList()->count(), c.listed);
        EXPECT_EQ(dialog.statusLabel()->text(), QString::fromUtf8(c.label));
        const QList<PoweronVarInfo> picked = dialog.getSelectedVariables();
        // Ends the test on a wrong count before picked[0] is read.
        ASSERT_EQ(picked.size(), c.listed);
        EXPECT_EQ(picked[0].name, "v00");
        EXPECT_EQ(picked[0].size, 2);
        // The address is taken from the picked variable since record() derives it from a hash; the
        // 2B follows from uint16_t.
        EXPECT_EQ(dialog.selectedList()->item(0)->text(), QString("v00  @%1  2B").arg(picked[0].address));
    }
}

} // namespace
