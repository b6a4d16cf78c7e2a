// The configuration summary panel: what each call shows and hides.
#include "configdialogs/ConfigDetailWidget.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

QString textOf(ConfigDetailWidget& w, const char* name) { return w.findChild<QLabel*>(name)->text(); }
// Asks isHidden() and not isVisible(): the widget under test is never shown, so isVisible() would
// be false for every label, while isHidden() reports what the widget itself has hidden.
bool shown(ConfigDetailWidget& w, const char* name) { return !w.findChild<QLabel*>(name)->isHidden(); }

// The order is shared with the expected lists below: the name comes first, and entries 1 to 7 line
// up with Row::values.
const char* const kValues[] = {"nameLabel",        "countLabel",      "refreshLabel",   "syncLabel",
                               "bufferLabel",      "triggerModeLabel", "preTriggerLabel", "postTriggerLabel"};

TEST(ConfigSummary, NewWidgetShowsTheWatchDefaults)
{
    ConfigDetailWidget w;
    EXPECT_EQ(textOf(w, "titleLabel"), "Watch配置详情");
    // In the order of kValues; a field without a meaning for Watch reads "--" but its label is not
    // hidden in a new widget.
    const QStringList expected{"默认Watch配置", "0", "100 ms", "--", "--", "--", "--", "--"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(textOf(w, kValues[i]), expected[i]) << kValues[i];
        EXPECT_TRUE(shown(w, kValues[i])) << kValues[i];
    }
    auto* tree = w.findChild<QTreeWidget*>("variableTree");
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "(无变量)");
    // The placeholder row is disabled, so it cannot be selected like a variable.
    EXPECT_FALSE(tree->topLevelItem(0)->flags() & Qt::ItemIsEnabled);
}

// Each show call: the values it sets, and which mode rows it shows.
TEST(ConfigSummary, ShowCallsFillAndHideByMode)
{
    struct Row {
        const char* label;
        std::function<void(ConfigDetailWidget&)> call;
        QString title;
        QStringList values; // count, refresh, sync, buffer, trigger, pre, post
        // Whether the label for synchronisation is shown, which only Scope does.
        bool sync;
        // Whether the buffer, trigger, pre and post labels are shown; they go together as one
        // group.
        bool recorder;
    };
    const QList<Row> table{
        {"watch", [](ConfigDetailWidget& w) { w.showWatchConfig({"a", "b"}, 250); }, "Watch配置详情",
         {"2", "250 ms", "--", "--", "--", "--", "--"}, false, false},
        {"scope", [](ConfigDetailWidget& w) { w.showScopeConfig({"a", "b", "c"}, 20, false); }, "Scope配置详情",
         {"3", "20 ms", "否", "--", "--", "--", "--"}, true, false},
        {"recorder", [](ConfigDetailWidget& w) { w.showRecorderConfig({"x"}, 300, "表达式触发", 10, 90); },
         "Recorder配置详情", {"1", "--", "--", "300 ms", "表达式触发", "10 ms", "90 ms"}, false, true},
    };
    for (const Row& row : table) {
        ConfigDetailWidget w;
        // Wipes the defaults of a new widget first, so the title and values found afterwards are
        // those the call has set.
        w.clear();
        row.call(w);
        EXPECT_EQ(textOf(w, "titleLabel"), row.title) << row.label;
        // Shifted by one because kValues starts with the name, which the show calls do not take.
        for (int i = 0; i < 7; ++i) EXPECT_EQ(textOf(w, kValues[i + 1]), row.values[i]) << row.label << kValues[i + 1];
        EXPECT_EQ(shown(w, "syncLabel"), row.sync) << row.label;
        for (const char* name : {"bufferLabel", "triggerModeLabel", "preTriggerLabel", "postTriggerLabel"})
            EXPECT_EQ(shown(w, name), row.recorder) << row.label << name;
        EXPECT_TRUE(shown(w, "nameLabel") && shown(w, "countLabel") && shown(w, "refreshLabel"));
        // The count label and the tree are filled from the same list, so values[0] also gives the
        // number of rows: 2, 3 and 1.
        EXPECT_EQ(w.findChild<QTreeWidget*>("variableTree")->topLevelItemCount(), row.values[0].toInt());
    }
}

// Uses one widget throughout, so each step starts from what the one before it left.
TEST(ConfigSummary, NamesOtherModesAndClearing)
{
    ConfigDetailWidget w;
    w.setConfigName("");
    EXPECT_EQ(textOf(w, "nameLabel"), "--");
    w.setConfigName("Scope A");
    EXPECT_EQ(textOf(w, "nameLabel"), "Scope A");
    w.showScopeConfig({"a"}, 10, true);
    // Setting the mode alone redraws nothing: the Scope title and its sync row stay until the next
    // show call.
    w.setMode(AcquisitionMode::PoweronRecorder);
    EXPECT_EQ(textOf(w, "titleLabel"), "Scope配置详情");
    EXPECT_TRUE(shown(w, "syncLabel"));
    // With the Power-on mode set, the general title and name appear in place of the Watch ones a
    // new widget starts with.
    w.showDefaultConfig();
    EXPECT_EQ(textOf(w, "titleLabel"), "配置详情");
    EXPECT_EQ(textOf(w, "nameLabel"), "默认配置");
    EXPECT_EQ(textOf(w, "countLabel"), "0");
    // Clearing keeps the title but resets the name, and empties the tree fully, without the
    // "(无变量)" row of a new widget.
    w.clear();
    EXPECT_EQ(textOf(w, "titleLabel"), "配置详情");
    EXPECT_EQ(textOf(w, "nameLabel"), "--");
    EXPECT_EQ(w.findChild<QTreeWidget*>("variableTree")->topLevelItemCount(), 0);
}

TEST(ConfigSummary, ButtonsEmitTheirRequestOnce)
{
    ConfigDetailWidget w;
    QSignalSpy edit(&w, &ConfigDetailWidget::editConfigRequested);
    QSignalSpy activate(&w, &ConfigDetailWidget::activateConfigRequested);
    // Clicks every button the widget has, so a count of one also rules out a second button or a
    // doubled connection sending the same request.
    for (QPushButton* b : w.findChildren<QPushButton*>()) b->click();
    EXPECT_EQ(edit.count(), 1);
    EXPECT_EQ(activate.count(), 1);
}

} // namespace
