#pragma once

class QApplication;
class QCoreApplication;

// What the workbench program prepares before its window exists, in order.
class ApplicationSetup {
public:
    // High-DPI scaling and pixmaps; before the application object exists.
    static void setAttributes();
    // Font (with the installed stand-ins for the designed fonts), the data
    // bus's meta types, the "Fusion" style, the current theme's style sheet,
    // the organisation and application names and the window icon.
    static void prepare(QApplication& app);
    // Qt's own texts (standard buttons, file and message dialogs) in the
    // Chinese of the rest of the user interface, from Qt's translations
    // installed with the system, and the file dialog's sizes and dates in the
    // Chinese locale. False, with a log line, when the translations are
    // missing: those texts then stay English.
    static bool installQtTranslations(QCoreApplication& app);
};
