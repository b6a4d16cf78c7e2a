// The data browser's entries: their texts from the service, one entry per
// handle, the current entry after removals, and the signals of its buttons
// and double click.
#include "WorkbenchTestSupport.h"
#include "workbench/DataBrowserPanel.h"

#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace workbenchtest;

namespace {

// Checks the panel from outside, through the strings in its list and the signals it sends. One
// test pairs the panel with a live service and follows an entry's text from insertion through
// closing to refresh. The other runs without a service and drives adding, clicking and removing,
// with lambdas collecting the ids of each signal so that an unwanted emission shows up as an extra
// element. Its steps build on each other: the entry picked by the clicks is the one later closed
// and removed.
QStringList texts(const DataBrowserPanel& panel)
{
    QStringList list;
    for (int row = 0; row < panel.listWidget()->count(); ++row) list << panel.listWidget()->item(row)->text();
    return list;
}

} // namespace

TEST(DataBrowserPanel, EntryTextsComeFromTheService)
{
    LocalAnalysisService service;
    DataBrowserPanel panel(&service);
    // The expected tag is [xcpdata] although the path ends in .csv, so the format is taken from
    // the service and only the file name from the path.
    const TDataHandle one = insert(service, {ramp("x", 0, 1, 3, [](int i) { return i; })}, "/d/a.csv");
    TAnalysisDataset bare;
    bare.channels << TChannel();
    const TDataHandle none = service.insertDataset(bare); // no format, 0 channels reported

    struct Case {
        const char* what;
        TDataHandle handle;
        QString path;
        QString text;
    };
    // Each bracket appears only when there is something to put in it: no format and no channels
    // leave the bare name, and so does an unknown handle.
    const Case cases[] = {
        {"format and channel count", one, "/d/a.csv", "a.csv [xcpdata] [1ch]"},
        {"empty format and no channels", none, "/x/y/b.mf4", "b.mf4"},
        {"a handle the service does not hold", TDataHandle{"gone"}, "/x/c.csv", "c.csv"},
    };
    for (const Case& c : cases) EXPECT_EQ(panel.formatItemText(c.handle, c.path), c.text) << c.what;
    DataBrowserPanel without(nullptr);
    EXPECT_EQ(without.formatItemText(one, "/d/a.csv"), "a.csv");

    // "刷新" asks again: a data set closed meanwhile shows its file name only.
    panel.addDataset(one, "/d/a.csv");
    // Closing in the service leaves the entry's text as it was, because the text is stored when
    // the entry is added and asked for again only on refresh.
    service.closeData(one);
    EXPECT_EQ(texts(panel), QStringList{"a.csv [xcpdata] [1ch]"});
    QTest::mouseClick(panel.refreshButton(), Qt::LeftButton);
    EXPECT_EQ(texts(panel), QStringList{"a.csv"});
}

TEST(DataBrowserPanel, EntriesAreAddedOnceAndRemovedWithoutDisplayingAnything)
{
    DataBrowserPanel panel(nullptr);
    panel.show();
    // The clicks below are aimed with item rectangles, which need a window that is shown and laid
    // out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QStringList displayed, closing;
    QObject::connect(&panel, &DataBrowserPanel::currentDatasetChanged, [&](const TDataHandle& h) { displayed << h.id; });
    QObject::connect(&panel, &DataBrowserPanel::closeRequested, [&](const TDataHandle& h) { closing << h.id; });

    // An empty handle adds no entry, which the three rows expected below confirm.
    panel.addDataset(TDataHandle{}, "/x.csv");
    // The second "h2" neither adds a row nor becomes current: "h3", the last new entry, stays
    // current.
    for (const char* id : {"h1", "h2", "h3", "h2"}) panel.addDataset(TDataHandle{id}, QStringLiteral("/%1.csv").arg(id));
    EXPECT_EQ(texts(panel), (QStringList{"h1.csv", "h2.csv", "h3.csv"}));
    EXPECT_EQ(panel.currentDatasetId(), "h3");
    EXPECT_EQ(panel.findItem(TDataHandle{"h2"})->toolTip(), "/h2.csv");
    EXPECT_EQ(panel.findItem(TDataHandle{"h2"})->data(DataBrowserPanel::PATH_ROLE).toString(), "/h2.csv");

    // A double click asks for display; "关闭" asks for closing but removes nothing.
    QListWidget* list = panel.listWidget();
    // Item rectangles are in viewport coordinates, so the clicks go to the viewport and not to the
    // list itself.
    const QPoint at = list->visualItemRect(list->item(1)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(displayed.isEmpty()) << "a single click only selects";
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(displayed, QStringList{"h2"});
    QTest::mouseClick(panel.closeButton(), Qt::LeftButton);
    EXPECT_EQ(closing, QStringList{"h2"});
    EXPECT_EQ(texts(panel).size(), 3);

    // Removing the current entry selects the first row and displays nothing.
    panel.removeDataset(TDataHandle{"h2"});
    EXPECT_EQ(texts(panel), (QStringList{"h1.csv", "h3.csv"}));
    EXPECT_EQ(list->currentRow(), 0);
    // The selected row and the current data set are separate: row 0 is highlighted, yet no id is
    // current until something makes it so.
    EXPECT_TRUE(panel.currentDatasetId().isEmpty());
    EXPECT_EQ(displayed, QStringList{"h2"});
    panel.removeDataset(TDataHandle{"unknown"});
    EXPECT_EQ(texts(panel).size(), 2);
    panel.removeDataset(TDataHandle{"h1"});
    panel.removeDataset(TDataHandle{"h3"});
    // With the last entry gone there is nothing to close, so the button is disabled.
    EXPECT_FALSE(panel.closeButton()->isEnabled());
}
