/*
 * Picks installed font families for Latin, CJK and fixed-width text and makes other family names
 * resolve to them. Each lookup takes the first installed entry of a preference list, and the
 * substitutions and font builders pair the results so that mixed text finds its glyphs. The
 * lookups query the font database, so the application object must exist first.
 */
#include "theme/FontSetup.h"

#include <QFontDatabase>

namespace {

// The order of preferred decides, not that of the database. With none installed, fallback is
// returned without a check.
QString firstInstalled(const QStringList& preferred, const QString& fallback)
{
    const QStringList families = QFontDatabase().families();
    for (const QString& family : preferred)
        if (families.contains(family, Qt::CaseInsensitive)) return family;
    return fallback;
}

} // namespace

QString FontSetup::sansFamily()
{
    return firstInstalled({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                           QStringLiteral("Noto Sans")},
                          QStringLiteral("Sans Serif"));
}

QString FontSetup::cjkFamily()
{
    return firstInstalled({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                           QStringLiteral("WenQuanYi Zen Hei")},
                          QStringLiteral("WenQuanYi Micro Hei"));
}

QString FontSetup::monospaceFamily()
{
    return firstInstalled({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                           QStringLiteral("Noto Sans Mono")},
                          QStringLiteral("Monospace"));
}

void FontSetup::installSubstitutions()
{
    const QString sans = sansFamily();
    const QString cjk = cjkFamily();
    QFont::insertSubstitutions(QStringLiteral("Segoe UI"), {sans, cjk});
    // The order in the list is the order of trial: these names give the CJK family first, Segoe UI
    // the Latin one.
    QFont::insertSubstitutions(QStringLiteral("Microsoft YaHei"), {cjk, sans});
    QFont::insertSubstitutions(QStringLiteral("微软雅黑"), {cjk, sans});
    QFont::insertSubstitutions(QStringLiteral("Consolas"), {monospaceFamily(), cjk});
    // Glyphs the Latin fonts lack fall back to the CJK font.
    QFont::insertSubstitution(sans, cjk);
    QFont::insertSubstitution(monospaceFamily(), cjk);
}

QFont FontSetup::applicationFont(int pointSize)
{
    QFont font(sansFamily(), pointSize);
    font.setFamilies({sansFamily(), cjkFamily()});
    return font;
}

QFont FontSetup::monospaceFont(int pointSize)
{
    QFont font(monospaceFamily(), pointSize);
    font.setFamilies({monospaceFamily(), cjkFamily()});
    // Should neither family be found, the hint steers font matching towards a fixed-width font.
    font.setStyleHint(QFont::Monospace);
    return font;
}
