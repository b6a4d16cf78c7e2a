#pragma once

#include <QColor>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>

// The three looks of the workbench; stored as a plain integer.
enum class ThemeType : int { Light = 0, Dark = 1, EyeCare = 2 };

// The look of the whole workbench: the current theme, its fifteen named
// colours and the one application style sheet built from them. The choice is
// kept in the settings store and restored at the next start. Callers put the
// sheet on the application themselves (QApplication::setStyleSheet).
class ThemeManager : public QObject {
    Q_OBJECT
public:
    static ThemeManager* instance();

    // Reads the stored theme; an unknown stored value gives Light.
    explicit ThemeManager(QObject* parent = nullptr);

    ThemeType currentTheme() const { return m_currentTheme; }
    // Switches and stores the theme; the same theme again does nothing.
    void setTheme(ThemeType theme);

    // "#RRGGBB" of the current theme, "#000000" for an unknown key.
    QString getColor(const QString& key) const;
    // `ink` as it reads on the theme's window and panel colours: unchanged
    // where it reads well, else lightened (dark themes) or darkened just as
    // far as it must (Contrast::readableOn). For text a dialog colours itself.
    QColor readableInk(const QColor& ink) const;
    // The same for a contrast of at least `least`: small text in a strong
    // colour (a refusal in red) takes more than body text needs, so that the
    // thin strokes still read where their edges blend into the ground.
    QColor readableInk(const QColor& ink, double least) const;
    // The complete application style sheet of the current theme, built anew.
    QString getStyleSheet() const;

    // The fifteen colour keys, in sorted order.
    static QStringList colorKeys();

    // The settings name the theme is stored under.
    static const char* const SETTINGS_NAME;

signals:
    void themeChanged(ThemeType theme);

private:
    void loadThemeColors();

    ThemeType m_currentTheme = ThemeType::Light;
    QMap<QString, QString> m_colors;

    static ThemeManager* s_instance;
};

Q_DECLARE_METATYPE(ThemeType)
