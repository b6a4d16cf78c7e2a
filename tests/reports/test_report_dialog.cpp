// The report dialog offscreen: what it preselects, the checks of the
// confirm button (boxes answered by the modal driver), the preview against
// the context it emits, and the preview's debounce timer.
#include "ModalDriver.h"
#include "reports/ReportGeneratorDialog.h"
#include "theme/ThemeManager.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QMap>
#include <QTextLayout>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Builds a data set with one channel. After name and unit the figures stand in the order minimum,
// maximum, mean, RMS, standard deviation, peak to peak and point count, so only the mean differs
// between the data sets made here.
DatasetStats dataset(const QString& name, double mean)
{
    return DatasetStats{name, name + ".csv", QStringLiteral("external"),
                        {{"iq", "A", -1, 1, mean, 0.5, 0.25, 2, 100}}};
}

// Gives the dialog a context in HTML format; tests that need Markdown click its button afterwards.
// Means are multiples of 0.125, so run1 has 0.125 and run2 has 0.25. Without a snapshot the image
// stays null, which the dialog must report as no picture.
ReportContext context(int datasets, ReportTemplate t, bool snapshot)
{
    ReportContext c;
    c.projectName = QStringLiteral("P1");
    c.title = QStringLiteral("电流环");
    c.reportTemplate = t;
    c.format = Html;
    c.generatedAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5));
    for (int i = 0; i < datasets; ++i) c.datasets << dataset(QStringLiteral("run%1").arg(i + 1), 0.125 * (i + 1));
    if (snapshot) {
        QImage image(8, 5, QImage::Format_RGB32);
        image.fill(Qt::blue);
        c.snapshot = image;
    }
    return c;
}

// The generation time is the current time at each render: compared apart.
QString withoutTimes(QString text)
{
    // The clock part is optional in the pattern, so a bare date such as 2026-01-02 and a full
    // 2026-01-02 03:04:05 both become one <time> mark.
    return text.replace(QRegularExpression(QStringLiteral("\\d{4}-\\d\\d-\\d\\d( \\d\\d:\\d\\d:\\d\\d)?")),
                        QStringLiteral("<time>"));
}

// The constructor of a namespace-scope object runs before any test does. QSignalSpy stores signal
// arguments as QVariant and needs the type registered to record a ReportContext.
struct MetaTypes {
    MetaTypes() { qRegisterMetaType<ReportContext>(); }
} const kMetaTypes;

TEST(ReportDialog, PreselectsByDataSetCountAndPreviewsWhatItEmits)
{
    // asked is the template the context requests, checked the button that must end up selected,
    // and shownTemplate the name the preview must carry.
    struct Case {
        int datasets;
        ReportTemplate asked;
        int checked;
        const char* shownTemplate;
    };
    // The number of data sets wins over the requested template: one gives verification although
    // comparison was asked for, and two or three give comparison even when acceptance was asked
    // for.
    for (const Case k : {Case{1, AlgorithmComparison, AlgorithmVerification, "算法验证报告"},
                         Case{2, AlgorithmVerification, AlgorithmComparison, "算法对比报告"},
                         Case{3, CustomerAcceptance, AlgorithmComparison, "算法对比报告"}}) {
        ReportGeneratorDialog dialog(context(k.datasets, k.asked, true));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("生成对比报告"));
        EXPECT_EQ(dialog.templateGroup()->checkedId(), k.checked);
        EXPECT_EQ(dialog.formatGroup()->checkedId(), int(Html));
        // The preview shows the template whose button is checked, as the report will.
        EXPECT_TRUE(dialog.preview()->toPlainText().contains(QString::fromUtf8(k.shownTemplate)))
            << k.datasets << qPrintable(dialog.preview()->toPlainText().left(300));
        EXPECT_EQ(dialog.datasetLabel()->text(), QStringLiteral("数据集: %1 个").arg(k.datasets));

        // The spy has to exist before the click, because the signal is emitted while click() runs.
        QSignalSpy emitted(&dialog, &ReportGeneratorDialog::generateRequested);
        dialog.generateButton()->click();
        // Fatal on purpose: the lines below take the first emission, and an empty spy has none.
        ASSERT_EQ(emitted.count(), 1);
        EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
        const ReportContext sent = emitted.first().first().value<ReportContext>();
        EXPECT_EQ(int(sent.reportTemplate), k.checked);
        EXPECT_FALSE(sent.snapshotDataUri.isEmpty()); // encoded once by the dialog
        EXPECT_TRUE(ReportGenerator::generateHtml(sent).contains(QString::fromUtf8(k.shownTemplate)));
    }

    // Markdown: the preview is the report's text, word for word.
    ReportGeneratorDialog dialog(context(2, AlgorithmComparison, true));
    dialog.formatGroup()->button(Markdown)->click(); // renders at once
    dialog.conclusionEdit()->setPlainText(QStringLiteral("稳态误差 < 1%"));
    // Renders the conclusion just entered without waiting for the debounce timer, so the preview
    // and the emitted context describe the same input.
    dialog.refreshPreview();
    QSignalSpy emitted(&dialog, &ReportGeneratorDialog::generateRequested);
    dialog.generateButton()->click();
    ASSERT_EQ(emitted.count(), 1);
    const ReportContext sent = emitted.first().first().value<ReportContext>();
    EXPECT_EQ(sent.format, Markdown);
    EXPECT_EQ(withoutTimes(dialog.preview()->toPlainText()), withoutTimes(ReportGenerator::generateMarkdown(sent)));
    EXPECT_TRUE(dialog.preview()->toPlainText().contains(QStringLiteral("## 结论\n\n稳态误差 < 1%")));
}

TEST(ReportDialog, SeedsItsFieldsFromTheContext)
{
    ReportContext c = context(1, AlgorithmVerification, false);
    // An empty title is replaced by the default one, which must show up both in the title field
    // and as the heading of the preview.
    c.title.clear();
    c.format = ReportFormat(5); // any nonzero format is Markdown
    c.engineer = QStringLiteral("张工");
    ReportGeneratorDialog dialog(c);
    EXPECT_EQ(dialog.titleEdit()->text(), QStringLiteral("对比报告"));
    EXPECT_EQ(dialog.formatGroup()->checkedId(), int(Markdown));
    EXPECT_EQ(dialog.engineerEdit()->text(), QStringLiteral("张工"));
    EXPECT_EQ(dialog.snapshotLabel()->text(), QStringLiteral("波形截图: 无"));
    // Red for no picture, green for one, each as it reads in the theme.
    const auto ink = [](const QColor& colour) {
        // The expected colour comes from the same ThemeManager call instead of a fixed hex value,
        // so the check holds whichever theme is active.
        return QStringLiteral("color: %1;").arg(ThemeManager::instance()->readableInk(colour).name());
    };
    EXPECT_EQ(dialog.snapshotLabel()->styleSheet(), ink(Qt::red));
    const QString preview = dialog.preview()->toPlainText();
    EXPECT_TRUE(preview.startsWith(QStringLiteral("# 对比报告\n\n"))) << qPrintable(preview);
    EXPECT_FALSE(preview.contains(QStringLiteral("波形截图")));

    ReportGeneratorDialog withPicture(context(1, AlgorithmVerification, true));
    EXPECT_EQ(withPicture.snapshotLabel()->text(), QStringLiteral("波形截图: 已采集"));
    EXPECT_EQ(withPicture.snapshotLabel()->styleSheet(), ink(Qt::darkGreen));
}

TEST(ReportDialog, ConfirmChecksTheTitleAndTheAcceptanceFields)
{
    struct Case {
        const char* title;
        int templateId;
        const char* engineer;
        const char* number;
        const char* refusal; // empty: accepted
    };
    // The first two rows show that a blank title is refused under different templates, the next
    // two that acceptance needs both the engineer and the number, where spaces alone do not count.
    // The last row leaves both empty and passes, as verification does not ask for them.
    const Case cases[] = {
        {"   ", AlgorithmVerification, "", "", "请输入报告标题"},
        {"", AlgorithmComparison, "", "", "请输入报告标题"},
        {"验收", CustomerAcceptance, "张工", "  ", "验收报告必须填写工程师和工程编号"},
        {"验收", CustomerAcceptance, "", "P-7", "验收报告必须填写工程师和工程编号"},
        {" 验收 ", CustomerAcceptance, " 张工 ", "P-7", ""}, // no verdict needed; texts kept as typed
        {"验证", AlgorithmVerification, "", "", ""},
    };
    for (const Case& k : cases) {
        // A new driver for each case, so the boxes recorded in shown and unexpected belong to this
        // case alone.
        testsupport::ModalDriver driver;
        ReportGeneratorDialog dialog(context(1, AlgorithmVerification, false));
        dialog.titleEdit()->setText(QString::fromUtf8(k.title));
        // With one data set the dialog starts on verification, so the template under test has to
        // be chosen by its button.
        dialog.templateGroup()->button(k.templateId)->click();
        dialog.engineerEdit()->setText(QString::fromUtf8(k.engineer));
        dialog.projectNumberEdit()->setText(QString::fromUtf8(k.number));
        QSignalSpy emitted(&dialog, &ReportGeneratorDialog::generateRequested);
        const bool refused = *k.refusal != '\0';
        // The answer is queued before the click: a modal box runs its own event loop inside
        // click(), which would not return until the box is closed.
        if (refused) driver.answerBox(QMessageBox::Ok);
        dialog.generateButton()->click();
        EXPECT_TRUE(driver.idle()) << k.title;
        EXPECT_TRUE(driver.unexpected.isEmpty()) << qPrintable(driver.unexpected.join("; "));
        if (refused) {
            // The driver records a box as its title and text joined by a bar, so a single entry
            // also shows that no second box followed.
            EXPECT_EQ(driver.shown, QStringList{QStringLiteral("提示|") + QString::fromUtf8(k.refusal)});
            EXPECT_EQ(emitted.count(), 0);
            EXPECT_NE(dialog.result(), int(QDialog::Accepted));
            EXPECT_EQ(dialog.titleEdit()->text(), QString::fromUtf8(k.title)); // fields kept
            continue;
        }
        ASSERT_EQ(emitted.count(), 1) << k.title;
        const ReportContext sent = emitted.first().first().value<ReportContext>();
        EXPECT_EQ(sent.title, QString::fromUtf8(k.title));
        EXPECT_EQ(sent.engineer, QString::fromUtf8(k.engineer));
        EXPECT_EQ(int(sent.reportTemplate), k.templateId);
        EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
    }
}

TEST(ReportDialog, TypingRendersOnceWhenTheTimerFires)
{
    ReportGeneratorDialog dialog(context(1, AlgorithmVerification, false));
    dialog.formatGroup()->button(Markdown)->click();
    QTimer* timer = dialog.previewTimer();
    EXPECT_TRUE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), ReportGeneratorDialog::PREVIEW_DELAY_MS);
    EXPECT_FALSE(timer->isActive());

    // Counts changes of the preview's text as a sign of rendering. One render may change the text
    // more than once, so the checks below compare with a lower bound and not with an exact count.
    QSignalSpy renders(dialog.preview(), &QTextEdit::textChanged);
    QTest::keyClicks(dialog.titleEdit(), QStringLiteral("XYZ"));
    // A second field changes while the timer is already running; both edits must wait for the same
    // timeout.
    dialog.verdictEdit()->setText(QStringLiteral("达标"));
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(renders.count(), 0);
    EXPECT_FALSE(dialog.preview()->toPlainText().contains(QStringLiteral("XYZ")));

    // Emits the timeout by hand, so the test need not wait for the delay. This does not by itself
    // end the countdown, which is why the timer is stopped before the template button is tried.
    QMetaObject::invokeMethod(timer, "timeout");
    const int rendered = renders.count();
    EXPECT_GE(rendered, 1);
    EXPECT_TRUE(dialog.preview()->toPlainText().startsWith(QStringLiteral("# 电流环XYZ\n")));

    // A template button renders at once, without the timer.
    timer->stop();
    dialog.templateGroup()->button(CustomerAcceptance)->click();
    EXPECT_GT(renders.count(), rendered);
    EXPECT_TRUE(dialog.preview()->toPlainText().contains(QStringLiteral("## 4. 达标判定\n\n达标")));
    // The timer was stopped before the click, so finding it inactive shows that the button did not
    // start it again.
    EXPECT_FALSE(timer->isActive());
}

// The preview's table cells never split a figure: in a narrow preview every
// number stays on one line (the table widens, the preview scrolls), also one
// written with a point and an exponent, where the layout would otherwise
// break after "3.", and a long whole part written in full.
TEST(ReportDialog, NarrowPreviewKeepsEveryNumberOnOneLine)
{
    // Three data sets give the comparison table twelve columns: channel, unit, mean and RMS for
    // each set, and mean and RMS of two differences. That is far too wide for the small window
    // below.
    ReportContext c = context(3, AlgorithmComparison, false);
    for (DatasetStats& d : c.datasets)
        d.channels = {{"iq_measured_current", "A", -123456.7, 98765.43, 1234.567, 87654.32, 2345.678, 222222.1, 1234567},
                      {"abs_time", "ns", 1.6e18, 1.7e18, 1.68608e18, 1.68608e18, 1e3, 1e17, 563},
                      {"offset", "V", -1e-6, 1e-6, -3.5e-07, 3.5e-07, 1e-7, 2e-6, 563}};
    ReportGeneratorDialog dialog(c);
    dialog.resize(600, 400);
    dialog.show();
    // The viewport has its real width only once the window is shown, and the line counts depend on
    // that width.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.refreshPreview();
    QTextDocument* document = dialog.preview()->document();
    // Takes blocks that consist of one number of at least five characters. Channel names, units
    // and short figures such as 0 are passed over, since they say little about splitting.
    const QRegularExpression number(QStringLiteral("^-?[0-9][0-9.e+-]{4,}$"));
    // Lines of each number's block once the document is laid out at the
    // preview's width.
    const auto numberLines = [&] {
        // Maps each number to the largest line count seen. The three data sets hold equal figures,
        // so one text occurs in several cells, and a split in one of them must not be hidden by
        // the others.
        QMap<QString, int> lines;
        document->setTextWidth(dialog.preview()->viewport()->width());
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            const QString text = block.text().trimmed();
            if (!number.match(text).hasMatch()) continue;
            // Asking for the rectangle makes the layout process this block; before that
            // lineCount() may not reflect the width just set.
            document->documentLayout()->blockBoundingRect(block);
            lines[text] = std::max(lines.value(text), block.layout()->lineCount());
        }
        return lines;
    };
    const QMap<QString, int> kept = numberLines();
    // Makes sure the interesting figures were found at all, as the loop over the map below would
    // pass on an empty one.
    for (const char* shown : {"1234.57", "-3.5e-07", "1686080000000000000", "87654.3"})
        EXPECT_TRUE(kept.contains(QString::fromLatin1(shown))) << shown;
    for (auto it = kept.begin(); it != kept.end(); ++it) EXPECT_EQ(it.value(), 1) << qPrintable(it.key());

    // The preview is narrow enough to split them: with the blocks free to
    // break anywhere, numbers do split.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat free = block.blockFormat();
        // This block property forbids line breaks whatever the document's wrap mode is, so it must
        // be cleared before the wrap mode can have any effect.
        free.setNonBreakableLines(false);
        QTextCursor(block).setBlockFormat(free);
    }
    // Kept so that the preview's own wrap mode can be put back before the Markdown part is
    // measured.
    const QTextOption own = document->defaultTextOption();
    QTextOption anywhere = own;
    anywhere.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document->setDefaultTextOption(anywhere);
    const QMap<QString, int> broken = numberLines();
    // The counter-check: if nothing split even now, the single-line result above would prove
    // nothing about the preview.
    EXPECT_TRUE(std::any_of(broken.begin(), broken.end(), [](int count) { return count > 1; }))
        << "the preview is narrow enough to split a number";
    document->setDefaultTextOption(own);

    // Markdown: each table row stays one line, so none of its figures splits.
    dialog.formatGroup()->button(Markdown)->click(); // renders at once
    // Fetched again after the render instead of relying on the earlier pointer still being the
    // preview's document.
    document = dialog.preview()->document();
    document->setTextWidth(dialog.preview()->viewport()->width());
    int rows = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // The Markdown preview shows the source text, where a table row is a block that begins
        // with a bar.
        if (!block.text().startsWith(QLatin1Char('|'))) continue;
        document->documentLayout()->blockBoundingRect(block);
        ++rows;
        EXPECT_EQ(block.layout()->lineCount(), 1) << qPrintable(block.text());
    }
    // Five rows are the header, the separator and one for each of the three channels; the bound
    // also keeps the loop from passing without having seen a table.
    EXPECT_GE(rows, 5);
}

} // namespace
