// A label held by WindowFit::steadyLabel: laid out and painted exactly as the
// same label without a holder, in every theme, through a table of new texts
// (as wide, wider, narrower), hides, shows and window sizes, with size limits
// of its own or none; a new text as wide as the last reaches no layout of
// the window, while the label without a holder shows that it would.
#include "theme/ThemeManager.h"
#include "windowfit/SteadyLabel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Counts the layout passes the window is asked for.
class LayoutRequests : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest) ++count;
        return false;
    }
    int count = 0;
};

// A window with a row: a name, the label, a button; a line below it.
struct Row {
    explicit Row(bool steady, const std::function<void(QLabel*)>& limits)
    {
        window.installEventFilter(&requests);
        auto* column = new QVBoxLayout(&window);
        auto* row = new QHBoxLayout();
        row->addWidget(new QLabel(QStringLiteral("名称:"), &window));
        label = new QLabel(QStringLiteral("0.0000"), &window);
        limits(label);
        row->addWidget(steady ? WindowFit::steadyLabel(label) : label, 1);
        button = new QPushButton(QStringLiteral("刷新"), &window);
        row->addWidget(button);
        column->addLayout(row);
        column->addWidget(new QLabel(QStringLiteral("有效点数"), &window));
        window.resize(320, 80);
        window.show();
    }
    QRect labelPlace() const { return QRect(label->mapTo(&window, QPoint(0, 0)), label->size()); }
    QRect buttonPlace() const { return button->geometry(); }

    QWidget window;
    QLabel* label = nullptr;
    QPushButton* button = nullptr;
    LayoutRequests requests;
};

// Every posted layout request and the passes it leads to, done now.
void settle()
{
    for (int i = 0; i < 10; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void checkAgainstPlainLabel()
{
    const std::pair<const char*, std::function<void(QLabel*)>> limits[] = {
        {"none", [](QLabel*) {}},
        {"fixed width", [](QLabel* l) { l->setFixedWidth(120); }},
        {"fixed height", [](QLabel* l) { l->setFixedHeight(20); }},
    };
    for (const auto& [name, limit] : limits) {
        SCOPED_TRACE(name);
        Row plain(false, limit), steady(true, limit);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain.window));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&steady.window));
        settle();
        const auto same = [&](const char* step) {
            settle();
            EXPECT_EQ(steady.labelPlace(), plain.labelPlace()) << step;
            EXPECT_EQ(steady.buttonPlace(), plain.buttonPlace()) << step;
            EXPECT_EQ(steady.label->isVisible(), plain.label->isVisible()) << step;
            EXPECT_EQ(steady.window.grab().toImage(), plain.window.grab().toImage()) << step;
            if (steady.label->isVisible() && steady.label->maximumWidth() >= steady.label->sizeHint().width())
                EXPECT_GE(steady.label->width(), steady.label->sizeHint().width()) << step << ": the text is cut";
        };
        same("shown");

        // A text as wide as the last: the plain label asks for a layout of
        // the window, the held one does not.
        const int plainBefore = plain.requests.count, steadyBefore = steady.requests.count;
        for (QLabel* label : {plain.label, steady.label}) label->setText(QStringLiteral("1.1111"));
        ASSERT_EQ(steady.label->sizeHint(), plain.label->sizeHint());
        same("as wide");
        EXPECT_GT(plain.requests.count, plainBefore);
        EXPECT_EQ(steady.requests.count, steadyBefore);

        const std::pair<const char*, std::function<void(QLabel*)>> steps[] = {
            {"wider", [](QLabel* l) { l->setText(QStringLiteral("-123456.7890 V/ms")); }},
            {"wider still", [](QLabel* l) { l->setText(QStringLiteral("-123456789012.7890 V/ms")); }},
            {"narrower", [](QLabel* l) { l->setText(QStringLiteral("--")); }},
            {"hidden", [](QLabel* l) { l->hide(); }},
            {"text while hidden", [](QLabel* l) { l->setText(QStringLiteral("[X1=1234.5, X2=67890.1]")); }},
            {"shown again", [](QLabel* l) { l->show(); }},
            {"larger font", [](QLabel* l) { l->setFont(QFont(l->font().family(), 14)); }},
            {"fixed by the caller later", [](QLabel* l) { l->setFixedWidth(200); }},
        };
        for (const auto& [step, change] : steps) {
            change(plain.label);
            change(steady.label);
            same(step);
        }
        for (QWidget* window : {&plain.window, &steady.window}) window->resize(500, 120);
        same("window resized");
    }
}

TEST(SteadyLabel, IsLaidOutAndPaintedAsThePlainLabelAndAsksNoLayoutForATextAsWide)
{
    ThemeManager* themes = ThemeManager::instance();
    for (ThemeType theme : {ThemeType::Dark, ThemeType::EyeCare, ThemeType::Light}) {
        themes->setTheme(theme);
        qApp->setStyleSheet(themes->getStyleSheet());
        SCOPED_TRACE(int(theme));
        checkAgainstPlainLabel();
    }
    qApp->setStyleSheet(QString());
}

} // namespace
