#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

// The workbench's texts are designed for the Windows fonts "Segoe UI",
// "Microsoft YaHei" and "Consolas". Here they are mapped onto installed
// fonts: a Latin sans font with a CJK font behind it, so that every Chinese
// text renders, and a monospace font.
class FontSetup {
public:
    // Makes the Windows family names that style sheets and widgets ask for
    // resolve to the installed fonts. Needs the application object.
    static void installSubstitutions();

    // The application font: the sans family (CJK behind it) at `pointSize`.
    static QFont applicationFont(int pointSize = 9);
    // The monospace font of the log views, with the CJK family behind it.
    static QFont monospaceFont(int pointSize = 9);

    // The installed families chosen, first match of each preference list.
    static QString sansFamily();
    static QString cjkFamily();
    static QString monospaceFamily();
};
