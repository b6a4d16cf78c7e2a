/*
 * Checks the theme colours, the style sheet filled with them, the stored choice of theme and the
 * fonts, first as plain values and text and then as pixels of widgets drawn with the sheet. The
 * stored choice links the steps: changing a theme stores it, and a ThemeManager made later starts
 * from it, so the settings are cleared before each theme test. The tests on real widgets put the
 * sheet on the whole application, grab images, compare colours or grey levels, and take the sheet
 * off again at the end.
 */
#include "ShellTestSupport.h"
#include "theme/FontSetup.h"
#include "theme/ThemeManager.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRawFont>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The unnamed namespace keeps this name apart from the same one in other test files.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new shelltest::IsolatedSettings);

// Holds the theme as a number in spite of its last part: 0 is light, 1 dark and 2 eye care. An
// absent key means light.
const QString kThemeKey = QStringLiteral("Editor/CurrentTheme/CursorPosition");

void storeTheme(const QVariant& value)
{
    {
        // The inner block ends the life of this QSettings, which writes its change out, before
        // load() reads the settings again.
        QSettings settings(QStringLiteral("KeltaStudio"), QStringLiteral("Config"));
        settings.setValue(kThemeKey, value);
    }
    ConfigManager::instance()->load();
}

QVariant storedTheme()
{
    // The theme is held in ConfigManager first, so it has to be saved before a separate QSettings
    // can see it. The result is an invalid QVariant when nothing is stored.
    ConfigManager::instance()->save();
    return QSettings(QStringLiteral("KeltaStudio"), QStringLiteral("Config")).value(kThemeKey);
}

class ThemeTest : public ::testing::Test {
protected:
    void SetUp() override { shelltest::clearSettings(); }
};

// The colours are written in upper case because the comparison with getColor() is case-sensitive.
struct ColorRow {
    const char* key;
    const char* light;
    const char* dark;
    const char* eyeCare;
};

TEST_F(ThemeTest, EveryColourKeyHasItsValueInEachTheme)
{
    const ColorRow rows[] = {
        {"bg_main", "#E5E7EB", "#1F2937", "#E8F5E9"},      {"bg_panel", "#F3F4F6", "#111827", "#F1F8E9"},
        {"bg_secondary", "#D1D5DB", "#374151", "#C8E6C9"}, {"border", "#9CA3AF", "#6B7280", "#4A9B5C"},
        {"text_primary", "#1F2937", "#F9FAFB", "#000000"}, {"text_secondary", "#4B5563", "#9CA3AF", "#333333"},
        {"text_tertiary", "#9CA3AF", "#6B7280", "#666666"}, {"primary", "#3B82F6", "#60A5FA", "#2E7D4A"},
        {"primary_hover", "#2563EB", "#3B82F6", "#1B5E20"}, {"success", "#10B981", "#34D399", "#4CAF50"},
        {"warning", "#F59E0B", "#FBBF24", "#F59E0B"},      {"error", "#EF4444", "#F87171", "#EF4444"},
        {"info", "#3B82F6", "#60A5FA", "#2E7D4A"},         {"selection", "#DBEAFE", "#1E40AF", "#A5D6A7"},
        {"hover", "#F3F4F6", "#374151", "#C8E6C9"},
    };
    ThemeManager theme;
    // The table has 15 rows too, so a key added without a change here is noticed.
    EXPECT_EQ(ThemeManager::colorKeys().size(), 15);
    for (ThemeType type : {ThemeType::Light, ThemeType::Dark, ThemeType::EyeCare}) {
        // Light is the starting theme, so the first round also checks the colours a manager has
        // without any change.
        theme.setTheme(type);
        for (const ColorRow& row : rows) {
            const char* expected = type == ThemeType::Light ? row.light : type == ThemeType::Dark ? row.dark : row.eyeCare;
            EXPECT_EQ(theme.getColor(QLatin1String(row.key)), QLatin1String(expected))
                << row.key << " in theme " << static_cast<int>(type);
        }
    }
}

TEST_F(ThemeTest, UnknownKeysGiveBlack)
{
    ThemeManager theme;
    // Keys are matched exactly: a capital letter, an empty key or a hyphen in place of the
    // underscore finds nothing.
    for (const QString& key : {QStringLiteral("Primary"), QString(), QStringLiteral("bg-main")})
        EXPECT_EQ(theme.getColor(key), QStringLiteral("#000000")) << key.toStdString();
}

TEST_F(ThemeTest, StoredValueChoosesTheThemeAtTheNextStart)
{
    struct Row {
        QVariant stored;
        ThemeType expected;
    };
    // An invalid QVariant stands for no stored value. The numbers 3 and -1 lie just outside the
    // range 0 to 2 and fall back to light.
    const Row rows[] = {{QVariant(), ThemeType::Light}, {0, ThemeType::Light},  {1, ThemeType::Dark},
                        {2, ThemeType::EyeCare},        {3, ThemeType::Light},  {-1, ThemeType::Light}};
    for (const Row& row : rows) {
        shelltest::clearSettings();
        // For the row without a value the key has to stay absent, as it is at a first start.
        if (row.stored.isValid()) storeTheme(row.stored);
        ThemeManager theme;
        EXPECT_EQ(theme.currentTheme(), row.expected) << row.stored.toInt();
        // An unknown stored value stays as it is until the next change.
        EXPECT_EQ(storedTheme(), row.stored);
    }
    // The last row left -1 in the settings, so this checks that the fallback also yields light's
    // colours, not just its number.
    ThemeManager theme;
    EXPECT_EQ(theme.getColor(QStringLiteral("bg_main")), QStringLiteral("#E5E7EB"));
}

TEST_F(ThemeTest, ChangeIsStoredAndAnnouncedWithTheNewColours)
{
    ThemeManager theme;
    QString colourSeenInSlot;
    // Reads the colour from inside the signal, which proves that the new colours are in place
    // before the signal goes out; light's #E5E7EB here would mean that listeners restyle with the
    // old ones.
    QObject::connect(&theme, &ThemeManager::themeChanged, [&] { colourSeenInSlot = theme.getColor("bg_main"); });
    QSignalSpy spy(&theme, &ThemeManager::themeChanged);

    theme.setTheme(ThemeType::Light); // already current: nothing
    EXPECT_EQ(spy.count(), 0);
    // The key is still absent, so a call that changes nothing also writes nothing.
    EXPECT_FALSE(storedTheme().isValid());

    theme.setTheme(ThemeType::Dark);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<ThemeType>(), ThemeType::Dark);
    EXPECT_EQ(colourSeenInSlot, QStringLiteral("#1F2937"));
    EXPECT_EQ(storedTheme().toInt(), 1);

    // A second manager reads the choice back, as a restarted program would.
    ThemeManager nextStart;
    EXPECT_EQ(nextStart.currentTheme(), ThemeType::Dark);
}

// Leaves its theme stored as a side effect, so after this call a fresh ThemeManager() starts with
// the theme of the sheet. Tests below rely on that to look up the expected colours.
QString sheetOf(ThemeType type)
{
    ThemeManager theme;
    theme.setTheme(type);
    return theme.getStyleSheet();
}

// The sheet with every "#RRGGBB" colour masked.
QString withoutColours(QString sheet)
{
    // "#1F2937" and "#E8F5E9" both become "#", so sheets that differ just in colours turn equal.
    return sheet.replace(QRegularExpression(QStringLiteral("#[0-9A-Fa-f]{6}")), QStringLiteral("#"));
}

TEST_F(ThemeTest, SheetHasNinetyNineRulesWithNothingBetweenThem)
{
    for (ThemeType type : {ThemeType::Light, ThemeType::Dark, ThemeType::EyeCare}) {
        const QString sheet = sheetOf(type);
        EXPECT_EQ(sheet.count(QLatin1Char('{')), 99);
        EXPECT_EQ(sheet.count(QLatin1Char('}')), 99);
        // No blank or line break may stand between the first rule's closing brace and the next
        // selector.
        EXPECT_TRUE(sheet.startsWith(QStringLiteral("* { margin: 0px; padding: 0px; }QPushButton { border-radius: "
                                                     "4px; padding: 2px 10px; min-height: 24px; max-height: 26px; }")));
        // A placeholder left in, such as "{bg_main}", has no blanks inside its braces, which tells
        // it from a rule's body.
        EXPECT_FALSE(sheet.contains(QRegularExpression(QStringLiteral("\\{[a-z_]+\\}")))) << "unfilled colour key";
        // Only the dock title rule spans lines.
        const int firstBreak = sheet.indexOf(QLatin1Char('\n'));
        const int lastBreak = sheet.lastIndexOf(QLatin1Char('\n'));
        // The + 1 takes in the last line break, so the piece begins and ends with one.
        const QString dockTitle = sheet.mid(firstBreak, lastBreak - firstBreak + 1);
        EXPECT_TRUE(dockTitle.startsWith(QStringLiteral("\n    QDockWidget::title {\n        background-color: ")));
        EXPECT_TRUE(dockTitle.endsWith(QStringLiteral("        font-size: 14px;\n    }\n")));
        EXPECT_TRUE(dockTitle.contains(
            QStringLiteral("        font-family: \"Microsoft YaHei\", \"微软雅黑\", sans-serif;\n")));
        // Exactly 29 characters are compared: the next selector must follow the dock rule's line
        // break directly.
        EXPECT_EQ(sheet.mid(lastBreak + 1, 29), QStringLiteral("QDockWidget::close-button, QD"));
        // The disabled buttons' looks come last, so that they win.
        EXPECT_TRUE(sheet.endsWith(QStringLiteral("QToolButton:disabled { color: %1; }")
                                       .arg(ThemeManager().getColor(QStringLiteral("text_tertiary")))));
    }
}

TEST_F(ThemeTest, ThemesDifferOnlyInColours)
{
    const QString light = sheetOf(ThemeType::Light);
    const QString dark = sheetOf(ThemeType::Dark);
    const QString eyeCare = sheetOf(ThemeType::EyeCare);
    EXPECT_EQ(withoutColours(light), withoutColours(dark));
    EXPECT_EQ(withoutColours(light), withoutColours(eyeCare));

    // The splitter handle and the check-box border are chosen per theme.
    EXPECT_TRUE(light.contains(QStringLiteral("QSplitter::handle { background-color: #9CA3AF; border: 2px solid "
                                              "#6B7280; border-radius: 2px; }")));
    for (const QString& other : {dark, eyeCare}) {
        EXPECT_TRUE(other.contains(QStringLiteral("QSplitter::handle { background-color: #6B7280; border: 2px "
                                                  "solid #9CA3AF; border-radius: 2px; }")));
        EXPECT_TRUE(other.contains(QStringLiteral("QSplitter::handle:hover { background-color: #9CA3AF; "
                                                  "border-color: #D1D5DB; }")));
    }
    // The fill %2 is each theme's bg_panel, while the border %1 is plain black or white.
    const QString indicator = QStringLiteral("QCheckBox::indicator { width: 16px; height: 16px; border: 2px solid %1; "
                                             "border-radius: 3px; background-color: %2; }");
    EXPECT_TRUE(light.contains(indicator.arg("#000000", "#F3F4F6")));
    EXPECT_TRUE(dark.contains(indicator.arg("#FFFFFF", "#111827")));
    // A white border would vanish on the eye-care theme's light panels.
    EXPECT_TRUE(eyeCare.contains(indicator.arg("#000000", "#F1F8E9")));
}

TEST_F(ThemeTest, StatusLabelRulesTakeTheirThemeColour)
{
    // Pairs a value of the label's status property with the colour key of its fill.
    const char* const fills[][2] = {{"disconnected", "error"}, {"connected", "success"}, {"stopped", "warning"},
                                    {"running", "info"},       {"project", "primary"}};
    for (ThemeType type : {ThemeType::Light, ThemeType::Dark, ThemeType::EyeCare}) {
        ThemeManager theme;
        theme.setTheme(type);
        const QString sheet = theme.getStyleSheet();
        for (const auto& fill : fills) {
            // The text takes bg_panel, so it turns dark on the dark theme's bright fills:
            // "connected" there is #111827 on #34D399.
            const QString rule = QStringLiteral("QLabel[status=\"%1\"] { padding: 2px 10px; background-color: %2; "
                                                "color: %3; border-radius: 10px; font-weight: 500; }")
                                     .arg(QLatin1String(fill[0]), theme.getColor(QLatin1String(fill[1])),
                                          theme.getColor(QStringLiteral("bg_panel")));
            EXPECT_TRUE(sheet.contains(rule)) << rule.toStdString();
        }
    }
}

// Collects Qt's warnings while it lives.
class WarningCapture {
public:
    // A message handler is a plain function without an object, so the lines go to a static list,
    // emptied here for each new capture. Two captures alive at once would share that list, so keep
    // to one at a time.
    WarningCapture() { s_lines.clear(); m_previous = qInstallMessageHandler(&WarningCapture::handle); }
    ~WarningCapture() { qInstallMessageHandler(m_previous); }
    static QStringList s_lines;

private:
    // Warnings and worse are kept and not passed on to the previous handler; debug and info
    // messages are dropped.
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        // The offscreen platform's own notice is no style sheet matter.
        if (type != QtDebugMsg && type != QtInfoMsg && !message.contains(QLatin1String("propagateSizeHints")))
            s_lines << message;
    }
    QtMessageHandler m_previous = nullptr;
};
QStringList WarningCapture::s_lines;

TEST_F(ThemeTest, EachSheetParsesWithoutAQtWarningOnRealWidgets)
{
    for (ThemeType type : {ThemeType::Light, ThemeType::Dark, ThemeType::EyeCare}) {
        const QString sheet = sheetOf(type);
        // Installed before the sheet is set, since Qt may report a bad sheet as soon as it is
        // applied, not only when widgets are polished.
        WarningCapture capture;
        qApp->setStyleSheet(sheet);

        // One widget of every kind the sheet styles, shown so that each is polished.
        QMainWindow window;
        window.menuBar()->addMenu(QStringLiteral("文件"))->addAction(QStringLiteral("退出"));
        window.addToolBar(QStringLiteral("工具"))->addAction(QStringLiteral("开始"));
        // Parents own what is made here, so the window takes these widgets down with it at the end
        // of the round.
        auto* dock = new QDockWidget(QStringLiteral("监视窗口"), &window);
        dock->setWidget(new QTreeWidget(dock));
        window.addDockWidget(Qt::RightDockWidgetArea, dock);
        auto* splitter = new QSplitter(&window);
        auto* tabs = new QTabWidget(splitter);
        tabs->addTab(new QTextEdit(tabs), QStringLiteral("输出"));
        auto* table = new QTableWidget(3, 2, splitter);
        table->horizontalHeader()->setVisible(true);
        auto* group = new QGroupBox(QStringLiteral("参数"), splitter);
        auto* groupLayout = new QVBoxLayout(group);
        groupLayout->addWidget(new QCheckBox(QStringLiteral("启用"), group));
        groupLayout->addWidget(new QComboBox(group));
        groupLayout->addWidget(new QLineEdit(group));
        groupLayout->addWidget(new QPushButton(QStringLiteral("确定"), group));
        groupLayout->addWidget(new QScrollBar(Qt::Vertical, group));
        auto* label = new QLabel(QStringLiteral(" XCP未连接 "), group);
        // Set before the label is shown: the sheet picks its rule by this property when the label
        // is polished, and a later change would not restyle it by itself.
        label->setProperty("status", QStringLiteral("disconnected"));
        groupLayout->addWidget(label);
        window.setCentralWidget(splitter);
        window.statusBar()->showMessage(QStringLiteral("就绪"));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Drawing the whole window brings out warnings that come only while painting.
        window.grab();

        EXPECT_TRUE(capture.s_lines.isEmpty()) << capture.s_lines.join('\n').toStdString();
        // The label takes its fill from the sheet.
        const QImage image = label->grab().toImage();
        // Column 8 lies inside the label's 10px left padding, and half the height is clear of the
        // rounded corners, so the pixel is pure fill. name() writes small letters, hence
        // toUpper().
        EXPECT_EQ(image.pixelColor(8, image.height() / 2).name(QColor::HexRgb).toUpper(),
                  ThemeManager().getColor(QStringLiteral("error")))
            << "theme " << static_cast<int>(type);
    }
    // The application's sheet outlives the test and would style the widgets of later ones.
    qApp->setStyleSheet(QString());
}

TEST(FontSetupTest, ChosenFamiliesAreInstalledAndCoverChineseTexts)
{
    // Has to run before the substitutes are asked for below.
    FontSetup::installSubstitutions();
    const QStringList families = QFontDatabase().families();
    for (const QString& family : {FontSetup::sansFamily(), FontSetup::cjkFamily(), FontSetup::monospaceFamily()})
        EXPECT_TRUE(families.contains(family)) << family.toStdString();

    const QFont font = FontSetup::applicationFont(9);
    EXPECT_EQ(font.pointSize(), 9);
    // Order matters: the sans family is tried first, and the CJK family fills in the characters it
    // lacks.
    EXPECT_EQ(font.families(), (QStringList{FontSetup::sansFamily(), FontSetup::cjkFamily()}));
    // The designed Windows fonts resolve to installed families.
    EXPECT_TRUE(QFont::substitutes(QStringLiteral("Segoe UI")).contains(FontSetup::cjkFamily(), Qt::CaseInsensitive));
    EXPECT_TRUE(QFont::substitutes(QStringLiteral("Microsoft YaHei")).contains(FontSetup::cjkFamily(), Qt::CaseInsensitive));

    // QRawFont is one physical font without the fallback that QFont brings, so supportsCharacter()
    // answers for this family alone.
    const QRawFont cjk = QRawFont::fromFont(QFont(FontSetup::cjkFamily()));
    ASSERT_TRUE(cjk.isValid());
    for (const QString& text : {QStringLiteral("资源管理器"), QStringLiteral("欢迎使用 KeltaStudio"),
                                QStringLiteral("工作区创建成功"), QStringLiteral("分析尺参数")})
        for (const QChar ch : text) {
            // Blanks are left out, but the Latin letters of "KeltaStudio" must be covered too.
            if (!ch.isSpace()) EXPECT_TRUE(cjk.supportsCharacter(ch)) << QString(ch).toStdString();
        }
}

} // namespace

namespace {

// The indicator's rectangle in a check box's own pixels.
QRect indicatorRect(QCheckBox* box)
{
    // QCheckBox's own way to fill the option is protected, so it is built by hand: initFrom()
    // gives the size and state common to widgets, and the text and tick are added.
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    option.state |= box->isChecked() ? QStyle::State_On : QStyle::State_Off;
    return box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
}

// Measures lightness alone, from 0 to 255, so two hues of equal grey count as the same. Eye care's
// black box edge on its panel colour #F1F8E9 has the greys 0 and 243, hence a contrast of 243.
int contrast(QRgb a, QRgb b) { return std::abs(qGray(a) - qGray(b)); }

} // namespace

// The indicator's rectangle of a tree item's check box, in the viewport's pixels.
QRect indicatorRect(QTreeWidget* tree, QTreeWidgetItem* item)
{
    // Differs from the check box version in that the rectangle is the row's and the features must
    // announce a check indicator, or the style has no box to place. Only column 0 is looked at.
    // The result fits an image grabbed from viewport(), not one of the whole tree with its header.
    QStyleOptionViewItem option;
    option.initFrom(tree->viewport());
    option.rect = tree->visualItemRect(item);
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.text = item->text(0);
    option.checkState = item->checkState(0);
    option.state |= item->checkState(0) == Qt::Checked         ? QStyle::State_On
                    : item->checkState(0) == Qt::PartiallyChecked ? QStyle::State_NoChange
                                                                   : QStyle::State_Off;
    return tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
}

// Checked and unchecked boxes are told apart at a glance in every theme, the
// check boxes of dialogs as those in the rows of a list: the empty box's
// outline stands out from the panel behind it, and the checked box shows a
// mark inside its fill rather than a plain coloured square.
TEST_F(ThemeTest, CheckBoxesAreReadableInEveryTheme)
{
    for (ThemeType type : {ThemeType::Light, ThemeType::Dark, ThemeType::EyeCare}) {
        SCOPED_TRACE(int(type));
        qApp->setStyleSheet(sheetOf(type));
        QWidget panel;
        auto* layout = new QVBoxLayout(&panel);
        auto* checked = new QCheckBox(QStringLiteral("XCP通信"), &panel);
        checked->setChecked(true);
        auto* unchecked = new QCheckBox(QStringLiteral("固件下载"), &panel);
        auto* tree = new QTreeWidget(&panel);
        tree->setHeaderLabels({QStringLiteral("选择")});
        tree->setRootIsDecorated(false);
        // Later code refers to the rows by number: 0 is checked, 1 unchecked and 2 partly checked.
        QTreeWidgetItem* rows[3];
        for (QTreeWidgetItem*& row : rows) {
            row = new QTreeWidgetItem(tree, {QStringLiteral("g_testS16")});
            row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        }
        rows[0]->setCheckState(0, Qt::Checked);
        rows[1]->setCheckState(0, Qt::Unchecked);
        rows[2]->setCheckState(0, Qt::PartiallyChecked);
        layout->addWidget(checked);
        layout->addWidget(unchecked);
        layout->addWidget(tree);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

        // Where each kind draws its boxes: the pixels and the two boxes' rectangles.
        struct Boxes {
            const char* what;
            QImage full, empty;
            QRect fullBox, emptyBox;
        };
        // One image shows all three rows, so for the list it serves as both full and empty; only
        // the rectangles differ.
        const QImage list = tree->viewport()->grab().toImage();
        const Boxes kinds[] = {
            {"check box", checked->grab().toImage(), unchecked->grab().toImage(), indicatorRect(checked),
             indicatorRect(unchecked)},
            {"list row", list, list, indicatorRect(tree, rows[0]), indicatorRect(tree, rows[1])},
        };
        for (const Boxes& kind : kinds) {
            SCOPED_TRACE(kind.what);
            const QImage& empty = kind.empty;
            const QRect& emptyBox = kind.emptyBox;
            // pixel() needs coordinates inside the image, so a rectangle that reaches beyond it
            // ends the test here.
            ASSERT_TRUE(empty.rect().contains(emptyBox));
            // Taken at the image's right edge, level with the box's middle and away from the box
            // itself, as the colour of the panel.
            const QRgb behind = empty.pixel(empty.width() - 1, emptyBox.center().y());
            int outline = 0; // the strongest edge across the box's left side
            // Four columns are tried and the strongest counts, so the check does not hang on the
            // exact column of the 2px border.
            for (int x = emptyBox.left(); x <= emptyBox.left() + 3; ++x)
                outline = std::max(outline, contrast(empty.pixel(x, emptyBox.center().y()), behind));
            EXPECT_GE(outline, 80) << "the empty box's outline is lost on its panel";

            const QImage& full = kind.full;
            const QRect& fullBox = kind.fullBox;
            ASSERT_TRUE(full.rect().contains(fullBox));
            // Three pixels in from the corner is past the 2px border. The empty box is read at the
            // same offset below, so fill is compared with fill.
            const QRgb fill = full.pixel(fullBox.left() + 3, fullBox.top() + 3);
            int mark = 0;
            // Leaves out 3 pixels on each side so that the border is not taken for a mark. The
            // comparison adds 1 for each pixel at least 60 grey levels away from the fill.
            for (int y = fullBox.top() + 3; y <= fullBox.bottom() - 3; ++y)
                for (int x = fullBox.left() + 3; x <= fullBox.right() - 3; ++x)
                    mark += contrast(full.pixel(x, y), fill) >= 60;
            EXPECT_GE(mark, 6) << "the checked box is a plain square";
            EXPECT_GE(contrast(fill, empty.pixel(emptyBox.left() + 3, emptyBox.top() + 3)), 40)
                << "checked and unchecked boxes share their fill";
        }
        // A parent with some of its children ticked shows it in the middle of its box.
        const QRect partBox = indicatorRect(tree, rows[2]);
        const QRect emptyBox = indicatorRect(tree, rows[1]);
        EXPECT_GE(contrast(list.pixel(partBox.center()), list.pixel(emptyBox.center())), 40)
            << "a partly checked box looks empty";
    }
    qApp->setStyleSheet(QString());
}

namespace {

// The colour of a button's text: of the pixels that differ most from the
// button's fill beside its text, the most common one.
QRgb textColourOf(const QImage& image, QRgb fill)
{
    // Finds the greatest distance and counts in one pass: a pixel farther from the fill than those
    // before restarts the count. With greys 200, 100, 100 on a fill of 240, best goes from 40 to
    // 140 and only the last two pixels stay counted.
    QMap<QRgb, int> counts;
    int best = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            const int far = contrast(pixel, fill);
            if (far > best) {
                best = far;
                counts.clear();
            }
            // While best is still 0, the test for far > 0 keeps the fill itself from being
            // counted.
            if (far == best && far > 0) ++counts[pixel];
        }
    // An image of one grey leaves counts empty and gives back the fill, whose contrast of 0 with
    // itself fails the caller's checks.
    QRgb colour = fill;
    int most = 0;
    // On a tie the smaller QRgb value stays, as QMap is walked in key order and only a higher
    // count replaces the choice.
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        if (it.value() > most) most = it.value(), colour = it.key();
    return colour;
}

} // namespace

// A disabled push or tool button is greyed out in every theme: its text (and
// a push button's fill) is drawn in other colours than an enabled one's, so
// that it never looks clickable.
TEST_F(ThemeTest, DisabledButtonsAreGreyedInEveryTheme)
{
    for (ThemeType type : {ThemeType::Light, ThemeType::Dark, ThemeType::EyeCare}) {
        SCOPED_TRACE(int(type));
        qApp->setStyleSheet(sheetOf(type));
        QWidget panel;
        auto* layout = new QVBoxLayout(&panel);
        QList<QAbstractButton*> buttons;
        // Enabled ones come first, because the disabled twin of buttons[kind] is looked up at kind
        // + 2.
        for (bool enabled : {true, false}) {
            auto* push = new QPushButton(QStringLiteral("帮助 WWW"), &panel);
            auto* tool = new QToolButton(&panel);
            tool->setText(QStringLiteral("公式 WWW"));
            // The casts give the braced list one element type, which the loop needs.
            for (QAbstractButton* button : {static_cast<QAbstractButton*>(push), static_cast<QAbstractButton*>(tool)}) {
                button->setEnabled(enabled);
                layout->addWidget(button);
                buttons << button;
            }
        }
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

        // buttons: enabled push, enabled tool, disabled push, disabled tool.
        for (int kind = 0; kind < 2; ++kind) {
            SCOPED_TRACE(kind == 0 ? "push button" : "tool button");
            // Grabbed with the panel behind them: a tool button draws no fill of its own.
            const QImage enabled = panel.grab(buttons[kind]->geometry()).toImage();
            const QImage disabled = panel.grab(buttons[kind + 2]->geometry()).toImage();
            // Column 4 lies in the push button's 10px left padding, before its text.
            const QRgb enabledFill = enabled.pixel(4, enabled.height() / 2);
            const QRgb disabledFill = disabled.pixel(4, disabled.height() / 2);
            const QRgb enabledText = textColourOf(enabled, enabledFill);
            const QRgb disabledText = textColourOf(disabled, disabledFill);
            EXPECT_GE(contrast(enabledText, enabledFill), 60) << "the enabled button's text is not read";
            // In the light theme a disabled tool button's #9CA3AF has grey 162, so the enabled
            // text has to be at 122 or below, or at 202 or above.
            EXPECT_GE(contrast(enabledText, disabledText), 40)
                << std::hex << "enabled text " << enabledText << ", disabled text " << disabledText;
            // Greyed, not gone: the disabled text still stands out from its fill.
            EXPECT_GE(contrast(disabledText, disabledFill), 20);
            // A tool button shows the panel in both states, so its two fills can't be expected to
            // differ.
            if (kind == 0) EXPECT_NE(enabledFill, disabledFill) << "a disabled push button keeps its colour";
        }
    }
    // Widgets of later tests would otherwise be drawn with the eye-care sheet, the last one set.
    qApp->setStyleSheet(QString());
}
