/*
 * Holds the current theme and a map from colour key to "#RRGGBB", filled from one table with a
 * column per theme. The constructor restores the stored theme and setTheme changes it; both then
 * refill the map. Colour lookups, readable inks and the style sheet all read that map, so it must
 * match the current theme before anyone is told of a change.
 */
#include "theme/ThemeManager.h"

#include "foundation/ConfigManager.h"
#include "theme/Contrast.h"

// The images the style sheet refers to; a static library's resources are
// registered by hand.
static void initThemeResources() { Q_INIT_RESOURCE(theme); }

ThemeManager* ThemeManager::s_instance = nullptr;
const char* const ThemeManager::SETTINGS_NAME = "CurrentTheme";

namespace {

// A new colour needs a value in all three columns; the key list and the map both follow from the
// table.
struct ThemeColor {
    const char* key;
    const char* light;
    const char* dark;
    const char* eyeCare;
};

// One row per colour key: its value in the Light, Dark and EyeCare themes.
const ThemeColor kThemeColors[] = {
    {"bg_main", "#E5E7EB", "#1F2937", "#E8F5E9"},
    {"bg_panel", "#F3F4F6", "#111827", "#F1F8E9"},
    {"bg_secondary", "#D1D5DB", "#374151", "#C8E6C9"},
    {"border", "#9CA3AF", "#6B7280", "#4A9B5C"},
    {"text_primary", "#1F2937", "#F9FAFB", "#000000"},
    {"text_secondary", "#4B5563", "#9CA3AF", "#333333"},
    {"text_tertiary", "#9CA3AF", "#6B7280", "#666666"},
    {"primary", "#3B82F6", "#60A5FA", "#2E7D4A"},
    {"primary_hover", "#2563EB", "#3B82F6", "#1B5E20"},
    {"success", "#10B981", "#34D399", "#4CAF50"},
    {"warning", "#F59E0B", "#FBBF24", "#F59E0B"},
    {"error", "#EF4444", "#F87171", "#EF4444"},
    {"info", "#3B82F6", "#60A5FA", "#2E7D4A"},
    {"selection", "#DBEAFE", "#1E40AF", "#A5D6A7"},
    {"hover", "#F3F4F6", "#374151", "#C8E6C9"},
};

} // namespace

ThemeManager* ThemeManager::instance()
{
    if (!s_instance) s_instance = new ThemeManager(nullptr);
    return s_instance;
}

ThemeManager::ThemeManager(QObject* parent) : QObject(parent)
{
    // Lets themeChanged carry its argument through queued connections.
    qRegisterMetaType<ThemeType>("ThemeType");
    initThemeResources();
    const int stored = ConfigManager::instance()->loadEditorCursorPosition(QString::fromLatin1(SETTINGS_NAME));
    // The unsigned comparison rejects negative values too: -1 becomes 4294967295, far above 2, and
    // the member's default Light stays.
    if (static_cast<unsigned>(stored) <= static_cast<unsigned>(ThemeType::EyeCare))
        m_currentTheme = static_cast<ThemeType>(stored);
    loadThemeColors();
}

// The theme must be one of the three enumerators: for another value no case matches, the map stays
// empty and getColor answers black for every key.
void ThemeManager::loadThemeColors()
{
    m_colors.clear();
    for (const ThemeColor& color : kThemeColors) {
        switch (m_currentTheme) {
        case ThemeType::Light: m_colors.insert(QLatin1String(color.key), QLatin1String(color.light)); break;
        case ThemeType::Dark: m_colors.insert(QLatin1String(color.key), QLatin1String(color.dark)); break;
        case ThemeType::EyeCare: m_colors.insert(QLatin1String(color.key), QLatin1String(color.eyeCare)); break;
        }
    }
}

void ThemeManager::setTheme(ThemeType theme)
{
    if (theme == m_currentTheme) return;
    m_currentTheme = theme;
    // Reloaded and stored before the signal, so that a directly connected slot calling getColor or
    // getStyleSheet gets the new colours.
    loadThemeColors();
    ConfigManager::instance()->saveEditorCursorPosition(QString::fromLatin1(SETTINGS_NAME), static_cast<int>(theme));
    emit themeChanged(theme);
}

QString ThemeManager::getColor(const QString& key) const
{
    return m_colors.value(key, QStringLiteral("#000000"));
}

QColor ThemeManager::readableInk(const QColor& ink) const
{
    // A little above body text, so that the colour still reads once drawn in 8-bit channels.
    constexpr double kLeast = Contrast::BODY_TEXT + 0.1;
    return readableInk(ink, kLeast);
}

QColor ThemeManager::readableInk(const QColor& ink, double least) const
{
    // Both backgrounds count, and the one with the weaker contrast decides how far the ink moves.
    return Contrast::readableOn(ink, {QColor(getColor(QStringLiteral("bg_main"))),
                                      QColor(getColor(QStringLiteral("bg_panel")))}, least);
}

QStringList ThemeManager::colorKeys()
{
    QStringList keys;
    for (const ThemeColor& color : kThemeColors) keys << QLatin1String(color.key);
    keys.sort();
    return keys;
}
