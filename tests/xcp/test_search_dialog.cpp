// The global variable search dialog, offscreen: debounced typing, lazy
// expansion of members and array elements, the selected list and the result.
#include "xcpsearch/GlobalVariableSearchDialog.h"
#include "ParsedElf.h"
#include "Readability.h"
#include "TestSupport.h"
#include "theme/ThemeManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

class SearchDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(elf.ok());
        index.buildGlobalVariableIndex(elf.path(), elf.info());
        dialog = std::make_unique<GlobalVariableSearchDialog>(elf.path(), &index);
        edit = dialog->findChild<QLineEdit*>();
        const QList<QTreeWidget*> trees = dialog->findChildren<QTreeWidget*>();
        ASSERT_EQ(trees.size(), 2);
        results = trees[0]->columnCount() == 3 ? trees[0] : trees[1];
        selected = trees[0]->columnCount() == 4 ? trees[0] : trees[1];
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            if (label->text().startsWith("找到") || label->text().startsWith("未找到")) status = label;
        }
        ASSERT_NE(status, nullptr);
    }

    QPushButton* button(const char* text) const
    {
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
            if (b->text() == QString::fromUtf8(text)) return b;
        }
        return nullptr;
    }
    QTreeWidgetItem* resultRow(const QString& name) const
    {
        const QList<QTreeWidgetItem*> rows = results->findItems(name, Qt::MatchExactly | Qt::MatchRecursive, 0);
        return rows.isEmpty() ? nullptr : rows.first();
    }
    QStringList selectedNames() const
    {
        QStringList names;
        for (int i = 0; i < selected->topLevelItemCount(); ++i) names << selected->topLevelItem(i)->text(0);
        return names;
    }
    void typeAndWait(const QString& text)
    {
        QTest::keyClicks(edit, text);
        ASSERT_TRUE(testsupport::waitFor([&] { return results->topLevelItemCount() != total; }, 5000));
    }

    ParsedElf elf{FIXTURE_ELF_V1};
    GlobalVariableManager index;
    std::unique_ptr<GlobalVariableSearchDialog> dialog;
    QLineEdit* edit = nullptr;
    QTreeWidget* results = nullptr;
    QTreeWidget* selected = nullptr;
    QLabel* status = nullptr;
    int total = 0;
};

TEST_F(SearchDialogTest, TypingSearchesOnceAfterThePauseAndClearListsEverything)
{
    total = index.getTotalVariableCount(elf.path());
    EXPECT_EQ(results->topLevelItemCount(), total) << "all variables at first";
    EXPECT_EQ(dialog->windowTitle(), "查找全局变量 - vars_v1.elf");
    EXPECT_FALSE(button("清除")->isEnabled());

    QSignalSpy searches(&index, &GlobalVariableManager::searchCompleted);
    QElapsedTimer typed;
    typed.start();
    QTest::keyClicks(edit, "m14");
    EXPECT_EQ(searches.count(), 0) << "no search while typing";
    ASSERT_TRUE(testsupport::waitFor([&] { return searches.count() == 1; }));
    EXPECT_GE(typed.elapsed(), 250);
    EXPECT_EQ(searches.at(0).at(0).toString(), "m14");
    EXPECT_EQ(results->topLevelItemCount(), 15); // m140..m149, then m014, m104, m114, m124, m134
    EXPECT_TRUE(button("清除")->isEnabled());
    EXPECT_TRUE(status->text().startsWith("找到 15 个变量 (搜索耗时: "));
    EXPECT_EQ(status->styleSheet(), "color: #4CAF50; font-size: 11px;");
    // One search for the three keys: the next search is the one for a fourth.
    QTest::keyClicks(edit, "5");
    ASSERT_TRUE(testsupport::waitFor([&] { return searches.count() == 2; }));
    EXPECT_EQ(searches.at(1).at(0).toString(), "m145") << "a second search for the first three keys";

    edit->setText("qqqq");
    ASSERT_TRUE(testsupport::waitFor([&] { return results->topLevelItemCount() == 0; }));
    EXPECT_EQ(status->text(), "未找到匹配的变量");
    EXPECT_EQ(status->styleSheet(), "color: #f44336; font-size: 11px;");

    QTest::mouseClick(button("清除"), Qt::LeftButton);
    EXPECT_EQ(results->topLevelItemCount(), total) << "listed at once";
    EXPECT_FALSE(button("清除")->isEnabled());

    edit->setText("qqqq");
    ASSERT_TRUE(testsupport::waitFor([&] { return results->topLevelItemCount() == 0; }));
    edit->setText("   ");
    EXPECT_TRUE(testsupport::waitFor([&] { return results->topLevelItemCount() == total; }))
        << "blanks list everything";
}

TEST_F(SearchDialogTest, ExpandingShowsMembersAndElementsWithTheirPathTexts)
{
    edit->setText("g_");
    ASSERT_TRUE(testsupport::waitFor([&] { return resultRow("g_pCtrl") && !resultRow("m000"); }));

    QTreeWidgetItem* array = resultRow("g_bigArray");
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    EXPECT_EQ(resultRow("g_counter")->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);
    array->setExpanded(true);
    ASSERT_EQ(array->childCount(), 200);
    for (int i : {0, 1, 127, 128, 150, 199}) {
        QTreeWidgetItem* element = resultRow(QString("g_bigArray[%1]").arg(i));
        ASSERT_NE(element, nullptr) << i;
        EXPECT_EQ(element->parent(), array);
        EXPECT_EQ(element->text(2), QString("0x%1").arg(elf.global("g_bigArray")->addr + 2 * i, 0, 16));
    }
    array->setExpanded(false);
    array->setExpanded(true);
    EXPECT_EQ(array->childCount(), 200) << "members are added once";

    QTreeWidgetItem* ctrl = resultRow("g_ctrl");
    ctrl->setExpanded(true);
    QTreeWidgetItem* pGains = resultRow("g_ctrl.pGains");
    ASSERT_NE(pGains, nullptr);
    pGains->setExpanded(true);
    EXPECT_NE(resultRow("g_ctrl.pGains->kp"), nullptr);
    QTreeWidgetItem* gains = resultRow("g_ctrl.gains");
    gains->setExpanded(true);
    EXPECT_NE(resultRow("g_ctrl.gains.limits"), nullptr);
}

TEST_F(SearchDialogTest, CheckedRowsAreMirroredAndDeliveredOnConfirmation)
{
    edit->setText("g_");
    ASSERT_TRUE(testsupport::waitFor([&] { return resultRow("g_ctrl") && !resultRow("m000"); }));
    QTreeWidgetItem* ctrl = resultRow("g_ctrl");
    ctrl->setExpanded(true);
    QTreeWidgetItem* counter = resultRow("g_counter");

    ctrl->setCheckState(0, Qt::Checked);
    counter->setCheckState(0, Qt::Checked);
    QStringList members = {"g_ctrl.a", "g_ctrl.big", "g_ctrl.gains", "g_ctrl.pGains"};
    QStringList names = selectedNames();
    ASSERT_EQ(names.size(), 6);
    EXPECT_EQ(names.indexOf("g_ctrl"), 4) << "members before their structure";
    EXPECT_EQ(names.last(), "g_counter");
    names = names.mid(0, 4);
    names.sort();
    EXPECT_EQ(names, members);

    // "✕" drops the variable from the list and unchecks its row; its members
    // stay listed, and so stay checked.
    QTreeWidgetItem* ctrlSelected = selected->findItems("g_ctrl", Qt::MatchExactly).first();
    QMetaObject::invokeMethod(dialog.get(), "onSelectedItemClicked", Q_ARG(QTreeWidgetItem*, ctrlSelected),
                              Q_ARG(int, 3));
    EXPECT_EQ(ctrl->checkState(0), Qt::Unchecked);
    EXPECT_EQ(ctrl->child(0)->checkState(0), Qt::Checked);
    names = selectedNames();
    EXPECT_EQ(names.size(), 5);
    EXPECT_FALSE(names.contains("g_ctrl"));
    EXPECT_TRUE(names.contains("g_ctrl.gains")) << "members stay listed";

    // Double-clicking a selected row brings its result row into view.
    QTreeWidgetItem* counterSelected = selected->findItems("g_counter", Qt::MatchExactly).first();
    QMetaObject::invokeMethod(dialog.get(), "onSelectedItemDoubleClicked", Q_ARG(QTreeWidgetItem*, counterSelected),
                              Q_ARG(int, 0));
    EXPECT_EQ(results->currentItem(), counter);

    resultRow("g_ctrl.big")->setCheckState(0, Qt::Unchecked);
    const QStringList listed = selectedNames();
    ASSERT_EQ(listed.size(), 4);
    QSignalSpy delivered(dialog.get(), &GlobalVariableSearchDialog::variablesSelected);
    QTest::mouseClick(button("确定"), Qt::LeftButton);
    ASSERT_EQ(delivered.count(), 1);
    const auto picked = delivered.at(0).at(0).value<QList<GlobalVariableInfo>>();
    names.clear();
    for (const GlobalVariableInfo& info : picked) names << info.name;
    EXPECT_EQ(names, listed) << "exactly the listed variables, in the list's order";
    const int gains = names.indexOf("g_ctrl.gains");
    ASSERT_GE(gains, 0);
    EXPECT_EQ(picked[gains].node, resultRow("g_ctrl.gains")->data(0, Qt::UserRole).value<GlobalVariableInfo>().node);
    EXPECT_EQ(picked[gains].dwarfIndex, -1);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

// Picks survive later searches: a variable listed again shows checked, and
// confirming delivers every listed variable, also those the last search
// does not show.
TEST_F(SearchDialogTest, SearchingAgainKeepsThePicksAndClearEmptiesTheSelection)
{
    edit->setText("g_counter");
    ASSERT_TRUE(testsupport::waitFor([&] { return results->topLevelItemCount() == 1; }));
    resultRow("g_counter")->setCheckState(0, Qt::Checked);
    edit->setText("g_do");
    ASSERT_TRUE(testsupport::waitFor([&] { return resultRow("g_double") && !resultRow("g_counter"); }));
    resultRow("g_double")->setCheckState(0, Qt::Checked);
    EXPECT_EQ(selectedNames(), QStringList({"g_counter", "g_double"})) << "a variable no longer listed stays selected";

    QSignalSpy searches(&index, &GlobalVariableManager::searchCompleted);
    edit->setText("g_double");
    ASSERT_TRUE(testsupport::waitFor([&] { return searches.count() == 1; }));
    ASSERT_EQ(results->topLevelItemCount(), 1);
    EXPECT_EQ(resultRow("g_double")->checkState(0), Qt::Checked) << "listed again, still picked";
    EXPECT_EQ(selectedNames(), QStringList({"g_counter", "g_double"}));
    resultRow("g_double")->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(selectedNames(), QStringList({"g_counter"})) << "unchecking it unpicks it";

    resultRow("g_double")->setCheckState(0, Qt::Checked);
    QTest::mouseClick(button("清空"), Qt::LeftButton);
    EXPECT_TRUE(selectedNames().isEmpty());
    EXPECT_EQ(resultRow("g_double")->checkState(0), Qt::Unchecked);

    QSignalSpy delivered(dialog.get(), &GlobalVariableSearchDialog::variablesSelected);
    QTest::mouseClick(button("取消"), Qt::LeftButton);
    EXPECT_EQ(delivered.count(), 0);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

// A parent's tick follows its members: ticked (and listed) when all are,
// partly ticked (not listed) when some are, clear when none is; one level up
// too.
TEST_F(SearchDialogTest, AParentsTickFollowsItsMembers)
{
    edit->setText("g_");
    ASSERT_TRUE(testsupport::waitFor([&] { return resultRow("g_ctrl") && !resultRow("m000"); }));
    QTreeWidgetItem* ctrl = resultRow("g_ctrl");
    ctrl->setExpanded(true);
    QTreeWidgetItem* gains = resultRow("g_ctrl.gains");
    gains->setExpanded(true);
    ASSERT_EQ(ctrl->childCount(), 4);
    ASSERT_GE(gains->childCount(), 2);
    const auto tick = [](QTreeWidgetItem* parent, int from, int to, Qt::CheckState state) {
        for (int i = from; i < to; ++i) parent->child(i)->setCheckState(0, state);
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        Qt::CheckState ctrl, gains;
        bool ctrlListed;
    };
    const Step steps[] = {
        {"one member of gains", [&] { tick(gains, 0, 1, Qt::Checked); }, Qt::PartiallyChecked, Qt::PartiallyChecked, false},
        {"all members of gains", [&] { tick(gains, 1, gains->childCount(), Qt::Checked); }, Qt::PartiallyChecked,
         Qt::Checked, false},
        {"every member of g_ctrl", [&] { tick(ctrl, 0, 4, Qt::Checked); }, Qt::Checked, Qt::Checked, true},
        {"one member of g_ctrl cleared", [&] { resultRow("g_ctrl.a")->setCheckState(0, Qt::Unchecked); }, Qt::PartiallyChecked, Qt::Checked,
         false},
        {"all members cleared", [&] { tick(ctrl, 0, 4, Qt::Unchecked); }, Qt::Unchecked, Qt::Unchecked, false},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(ctrl->checkState(0), step.ctrl) << step.what;
        EXPECT_EQ(gains->checkState(0), step.gains) << step.what;
        EXPECT_EQ(selectedNames().contains("g_ctrl"), step.ctrlListed) << step.what;
    }
    EXPECT_TRUE(selectedNames().isEmpty());
}

// A selected row still shows its tick under the program's style sheet: the
// tick's pixels stand out from the box they are drawn in.
TEST_F(SearchDialogTest, ASelectedRowShowsItsTick)
{
    qApp->setStyleSheet(ThemeManager::instance()->getStyleSheet());
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    edit->setText("g_counter");
    ASSERT_TRUE(testsupport::waitFor([&] { return resultRow("g_counter") && results->topLevelItemCount() < 5; }));
    QTreeWidgetItem* row = resultRow("g_counter");
    results->setCurrentItem(row);
    row->setSelected(true);
    const QRect rect = results->visualItemRect(row);
    const QRect indicator(rect.left(), rect.top(), rect.height() + 8, rect.height());
    const auto grab = [&](Qt::CheckState state) {
        row->setCheckState(0, state);
        return results->viewport()->grab(indicator).toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage clear = grab(Qt::Unchecked);
    const QImage ticked = grab(Qt::Checked);
    qApp->setStyleSheet(QString());
    double contrast = 1.0;
    for (int y = 0; y < clear.height(); ++y)
        for (int x = 0; x < clear.width(); ++x) {
            const double a = testsupport::relativeLuminance(clear.pixel(x, y));
            const double b = testsupport::relativeLuminance(ticked.pixel(x, y));
            contrast = std::max(contrast, (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
        }
    EXPECT_GE(contrast, 3.0) << "the tick is hardly seen on its box";
}

} // namespace
