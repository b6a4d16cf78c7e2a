// The application style sheet: one rule per row, colours named by their key
// in braces ("{border}") and filled from the current theme.
#include "theme/ThemeManager.h"

#include <QRegularExpression>

namespace {

struct Rule {
    const char* selector;
    const char* declarations; // "a: b; c: d", each followed by "; " in the sheet
};

// Rules 1 to 28.
const Rule kRulesBeforeDockTitle[] = {
    {"*", "margin: 0px; padding: 0px"},
    {"QPushButton", "border-radius: 4px; padding: 2px 10px; min-height: 24px; max-height: 26px"},
    {"QTableWidget::item", "padding: 2px 4px; height: 22px"},
    {"QHeaderView::section", "padding: 2px 4px; min-height: 24px"},
    {"QHBoxLayout, QVBoxLayout, QFormLayout", "spacing: 4px; margin: 4px"},
    {"QGroupBox", "margin-top: 10px; padding-top: 6px; border: 1px solid {border}"},
    {"QGroupBox::title",
     "subcontrol-origin: margin; subcontrol-position: top left; padding: 0 4px; margin-left: 6px"},
    {"QWidget", "background-color: {bg_main}; color: {text_primary}"},
    {"QMainWindow", "background-color: {bg_main}"},
    {"QMenuBar", "background-color: {bg_panel}; border-bottom: 1px solid {border}"},
    {"QMenuBar::item", "background-color: transparent; padding: 6px 12px; border-radius: 4px"},
    {"QMenuBar::item:selected", "background-color: {hover}"},
    {"QMenu", "background-color: {bg_panel}; border: 1px solid {border}; border-radius: 6px; padding: 4px"},
    {"QMenu::item",
     "color: {text_primary}; background-color: transparent; padding: 8px 28px 8px 12px; border-radius: 4px"},
    {"QMenu::item:disabled", "color: {text_tertiary}; background-color: transparent"},
    {"QMenu::item:selected", "background-color: {primary}; color: {bg_panel}"},
    {"QMenu::item:hover", "background-color: {primary}; color: {bg_panel}"},
    {"QMenu::item:enabled:selected", "background-color: {primary}; color: {bg_panel}"},
    {"QMenu::item:enabled:hover", "background-color: {primary}; color: {bg_panel}"},
    {"QMenu::separator", "height: 1px; background-color: {border}; margin: 4px 8px"},
    {"QMenu::indicator", "width: 18px; height: 18px"},
    {"QMenu QLabel", "color: {text_primary}"},
    {"QToolBar",
     "background-color: {bg_panel}; border: none; border-bottom: 1px solid {border}; spacing: 4px; padding: 4px"},
    {"QToolButton", "padding: 6px; border-radius: 6px; background-color: transparent"},
    {"QToolButton:hover", "background-color: {primary_hover}"},
    {"QToolButton:selected", "background-color: {primary_hover}"},
    {"QToolButton:pressed", "background-color: {selection}"},
    {"QDockWidget", "border: 2px solid {border}; border-radius: 0px; margin: 1px"},
};

// Rule 29, the only one over several lines.
const char kDockTitleRule[] = "\n"
                              "    QDockWidget::title {\n"
                              "        background-color: {bg_secondary};\n"
                              "        color: {text_primary};\n"
                              "        padding: 2px 80px 2px 10px;\n"
                              "        font-weight: 600;\n"
                              "        border-bottom: 1px solid {border};\n"
                              "        min-height: 32px;\n"
                              "        line-height: 28px;\n"
                              "        font-family: \"Microsoft YaHei\", \"微软雅黑\", sans-serif;\n"
                              "        font-size: 14px;\n"
                              "    }\n";

// Rules 30 to 33.
const Rule kDockButtonRules[] = {
    {"QDockWidget::close-button, QDockWidget::float-button",
     "padding: 2px 6px; border-radius: 0px; background-color: transparent; icon-size: 14px; min-width: 24px; "
     "min-height: 24px; margin-top: 2px"},
    {"QDockWidget::close-button", "color: {text_primary}"},
    {"QDockWidget::close-button:hover", "background-color: #e81123; color: white"},
    {"QDockWidget::float-button:hover", "background-color: #0078d4; color: white"},
};

// Rules 34 and 35, whole, for the light theme and for the other two.
const char kSplitterLight[] = "QSplitter::handle { background-color: #9CA3AF; border: 2px solid #6B7280; "
                              "border-radius: 2px; }"
                              "QSplitter::handle:hover { background-color: #6B7280; border-color: #4B5563; }";
const char kSplitterDark[] = "QSplitter::handle { background-color: #6B7280; border: 2px solid #9CA3AF; "
                             "border-radius: 2px; }"
                             "QSplitter::handle:hover { background-color: #9CA3AF; border-color: #D1D5DB; }";

// Rules 36 to 80.
const Rule kRulesAfterSplitter[] = {
    {"QSplitter::handle:horizontal", "width: 8px; min-width: 8px"},
    {"QSplitter::handle:vertical", "height: 8px; min-height: 8px"},
    {"QTreeView", "background-color: {bg_panel}; border: none; outline: none"},
    {"QTreeWidget", "background-color: {bg_panel}; border: 1px solid {border}; outline: none"},
    {"QTreeWidget::item",
     "border-bottom: 1px solid {border}; border-right: 1px solid {border}; padding: 4px 8px; margin: 0px"},
    {"QTreeWidget::item:hover", "background-color: {primary_hover}"},
    {"QTreeWidget::item:selected", "background-color: {primary}; color: {bg_panel}"},
    {"QHeaderView::section",
     "background-color: {bg_secondary}; color: {text_primary}; padding: 6px 8px; border: 1px solid {border}; "
     "font-weight: 600"},
    {"QHeaderView::section:hover", "background-color: {hover}"},
    {"QTreeView::item", "height: 14px; padding: 2px 4px; border-radius: 2px"},
    {"QTreeView::branch", "height: 14px"},
    {"QTreeView::item:selected", "background-color: {primary}; color: {bg_panel}"},
    {"QTreeView::item:hover", "background-color: {primary_hover}"},
    {"QTreeView::item:hover:selected", "background-color: {primary}; color: {bg_panel}"},
    {"QHeaderView::section",
     "background-color: {bg_secondary}; color: {text_secondary}; padding: 8px; border: none; border-right: 1px "
     "solid {border}; font-weight: 600"},
    {"QTableWidget",
     "background-color: {bg_panel}; color: {text_primary}; gridline-color: {border}; border: 1px solid {border}"},
    {"QTableWidget::item", "background-color: {bg_panel}; color: {text_primary}; padding: 4px"},
    {"QTableWidget::item:selected", "background-color: {selection}; color: {primary}"},
    {"QPushButton",
     "background-color: {primary}; color: white; border: none; border-radius: 6px; padding: 8px 16px; "
     "font-weight: 500"},
    {"QPushButton:hover", "background-color: {primary_hover}"},
    {"QPushButton:pressed", "background-color: {primary}"},
    {"QComboBox",
     "background-color: {bg_panel}; border: 1px solid {border}; border-radius: 6px; padding: 6px 12px; "
     "min-height: 20px"},
    {"QComboBox:hover", "border-color: {primary}"},
    {"QComboBox::drop-down", "border: none"},
    {"QComboBox::down-arrow", "width: 12px; height: 12px"},
    {"QComboBox QAbstractItemView",
     "background-color: {bg_panel}; border: 1px solid {border}; border-radius: 6px; padding: 4px"},
    {"QComboBox QAbstractItemView::item", "padding: 6px 12px; border-radius: 4px"},
    {"QComboBox QAbstractItemView::item:selected", "background-color: {primary}; color: {bg_panel}"},
    {"QLineEdit", "background-color: {bg_panel}; border: 1px solid {border}; border-radius: 6px; padding: 6px 10px"},
    {"QLineEdit:focus", "border-color: {primary}"},
    {"QTextEdit", "background-color: {bg_panel}; border: 1px solid {border}; border-radius: 6px"},
    {"QStatusBar", "background-color: {bg_panel}; border-top: 1px solid {border}"},
    {"QTabWidget::pane", "border: 1px solid {border}"},
    {"QTabBar::tab",
     "background-color: {bg_secondary}; color: {text_secondary}; padding: 8px 16px; border-top-left-radius: 6px; "
     "border-top-right-radius: 6px; margin-right: 2px"},
    {"QTabBar::tab:selected", "background-color: {bg_panel}; color: {text_primary}"},
    {"QTabBar::tab:hover:!selected", "background-color: {hover}"},
    {"QScrollBar:vertical", "background-color: {bg_secondary}; width: 12px; border-radius: 6px"},
    {"QScrollBar::handle:vertical",
     "background-color: {text_tertiary}; min-height: 30px; border-radius: 6px; margin: 2px"},
    {"QScrollBar::handle:vertical:hover", "background-color: {text_secondary}"},
    {"QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical", "height: 0px"},
    {"QScrollBar:horizontal", "background-color: {bg_secondary}; height: 12px; border-radius: 6px"},
    {"QScrollBar::handle:horizontal",
     "background-color: {text_tertiary}; min-width: 30px; border-radius: 6px; margin: 2px"},
    {"QScrollBar::handle:horizontal:hover", "background-color: {text_secondary}"},
    {"QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal", "width: 0px"},
    {"QCheckBox", "spacing: 8px"},
};

// Rule 81 carries the theme's indicator border colour in {indicator_border}.
const Rule kCheckIndicatorRule = {"QCheckBox::indicator",
                                  "width: 16px; height: 16px; border: 2px solid {indicator_border}; "
                                  "border-radius: 3px; background-color: {bg_panel}"};

// Rules 82 to 85.
const Rule kRulesAfterIndicator[] = {
    // The filled box carries a white check mark, so that checked never looks
    // like a mere coloured square.
    {"QCheckBox::indicator:checked",
     "background-color: {primary}; border-color: {primary}; image: url(:/theme/check-mark.png)"},
    {"QCheckBox::indicator:hover", "border-color: {primary}"},
    {"QGroupBox",
     "border: 1px solid {border}; border-radius: 6px; margin-top: 12px; padding-top: 12px; font-weight: 600"},
    {"QGroupBox::title", "subcontrol-origin: margin; left: 12px; padding: 0 6px"},
};

// Radio buttons drawn like the check boxes: the empty circle's outline in the
// theme's indicator colour on the panel colour, the chosen one with a dot in
// its accent ring. Left to the style, the empty circle takes the window's own
// dark colour in the dark theme and cannot be seen.
const Rule kRadioIndicatorRules[] = {
    {"QRadioButton::indicator",
     "width: 14px; height: 14px; border: 2px solid {indicator_border}; border-radius: 9px; "
     "background-color: {bg_panel}"},
    {"QRadioButton::indicator:checked",
     "border-color: {primary}; background-color: qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, "
     "stop: 0 {primary}, stop: 0.5 {primary}, stop: 0.6 {bg_panel}, stop: 1 {bg_panel})"},
    {"QRadioButton::indicator:hover", "border-color: {primary}"},
};

// The check boxes of lists, trees and tables drawn like the others: left to
// the style, an empty box is outlined in a shade of the dark theme's own
// panels and can hardly be told from them. A partly checked box (a parent
// with some of its children ticked) shows a bar in its accent outline.
const Rule kItemIndicatorRules[] = {
    {"QAbstractItemView::indicator",
     "width: 12px; height: 12px; border: 2px solid {indicator_border}; border-radius: 3px; "
     "background-color: {bg_panel}"},
    {"QAbstractItemView::indicator:checked",
     "background-color: {primary}; border-color: {primary}; image: url(:/theme/check-mark.png)"},
    {"QAbstractItemView::indicator:indeterminate",
     "border-color: {primary}; background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, "
     "stop: 0 {bg_panel}, stop: 0.3 {bg_panel}, stop: 0.31 {primary}, stop: 0.69 {primary}, "
     "stop: 0.7 {bg_panel}, stop: 1 {bg_panel})"},
};

// Rules 86 to 90: the status labels of the status bar, one fill each.
const char* const kStatusFills[][2] = {
    {"disconnected", "error"}, {"connected", "success"}, {"stopped", "warning"},
    {"running", "info"},       {"project", "primary"},
};

// Alternating rows of lists, trees and tables take a colour of the theme:
// left to the style they would be near-white under the dark theme's white
// text, and every second row could not be read.
const Rule kAlternateRowRule = {"QAbstractItemView", "alternate-background-color: {bg_main}"};

// After every other rule, so that they win: a disabled push button is greyed
// out rather than keeping its coloured fill, and a disabled tool button's
// text is greyed too. Without them the sheet's one text colour for every
// widget makes disabled buttons look as clickable as enabled ones.
const Rule kDisabledButtonRules[] = {
    {"QPushButton:disabled", "background-color: {bg_secondary}; color: {text_tertiary}"},
    {"QToolButton:disabled", "color: {text_tertiary}"},
};

QString ruleText(const Rule& rule)
{
    QString text = QLatin1String(rule.selector) + QLatin1String(" { ");
    for (const QString& declaration : QString::fromUtf8(rule.declarations).split(QLatin1String("; ")))
        text += declaration + QLatin1String("; ");
    return text + QLatin1Char('}');
}

template <size_t N>
QString rulesText(const Rule (&rules)[N])
{
    QString text;
    for (const Rule& rule : rules) text += ruleText(rule);
    return text;
}

} // namespace

QString ThemeManager::getStyleSheet() const
{
    const bool light = m_currentTheme == ThemeType::Light;
    QString sheet = rulesText(kRulesBeforeDockTitle);
    sheet += QString::fromUtf8(kDockTitleRule);
    sheet += rulesText(kDockButtonRules);
    sheet += QLatin1String(light ? kSplitterLight : kSplitterDark);
    sheet += rulesText(kRulesAfterSplitter);
    // The box's border contrasts with the panels: black on the light and the
    // eye-care panels, white on the dark ones.
    const bool darkPanels = m_currentTheme == ThemeType::Dark;
    const QLatin1String indicatorBorder(darkPanels ? "#FFFFFF" : "#000000");
    sheet += ruleText(kCheckIndicatorRule).replace(QLatin1String("{indicator_border}"), indicatorBorder);
    sheet += rulesText(kRulesAfterIndicator);
    sheet += rulesText(kRadioIndicatorRules).replace(QLatin1String("{indicator_border}"), indicatorBorder);
    sheet += rulesText(kItemIndicatorRules).replace(QLatin1String("{indicator_border}"), indicatorBorder);
    for (const auto& fill : kStatusFills) {
        const QString declarations = QStringLiteral("padding: 2px 10px; background-color: {%1}; color: {bg_panel}; "
                                                    "border-radius: 10px; font-weight: 500")
                                         .arg(QLatin1String(fill[1]));
        const QByteArray selector = QStringLiteral("QLabel[status=\"%1\"]").arg(QLatin1String(fill[0])).toLatin1();
        const QByteArray utf8 = declarations.toUtf8();
        sheet += ruleText(Rule{selector.constData(), utf8.constData()});
    }
    sheet += ruleText(kAlternateRowRule);
    sheet += rulesText(kDisabledButtonRules);

    // Fill every "{key}" with the current theme's colour.
    static const QRegularExpression placeholder(QStringLiteral("\\{([a-z_]+)\\}"));
    QString filled;
    filled.reserve(sheet.size());
    int last = 0;
    auto matches = placeholder.globalMatch(sheet);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        filled += sheet.midRef(last, match.capturedStart() - last);
        filled += getColor(match.captured(1));
        last = match.capturedEnd();
    }
    filled += sheet.midRef(last);
    return filled;
}
