#pragma once

#include "TestSupport.h"
#include "foundation/ConfigManager.h"
#include "foundation/Logger.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace shelltest {

// Every test program keeps its settings and home folder in a temporary
// folder, so no test touches the user's real settings or files.
class IsolatedSettings : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_dir = new QTemporaryDir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir->filePath(QStringLiteral("config")));
        QDir().mkpath(m_dir->filePath(QStringLiteral("home")));
        qputenv("HOME", m_dir->filePath(QStringLiteral("home")).toUtf8());
    }
    void TearDown() override { delete m_dir; }

private:
    QTemporaryDir* m_dir = nullptr;
};

// Empties the settings store of the workbench between tests.
inline void clearSettings()
{
    QSettings(QStringLiteral("KeltaStudio"), QStringLiteral("Config")).clear();
    ConfigManager::instance()->load();
}

// Keeps every line the program logs while it lives.
class LogCapture : public QObject {
public:
    LogCapture()
    {
        connect(Logger::instance(), &Logger::messageLogged, this,
                [this](const QString& line, LogLevel) { lines << line; });
    }
    int indexOf(const QString& text, int from = 0) const
    {
        for (int i = from; i < lines.size(); ++i)
            if (lines.at(i).contains(text)) return i;
        return -1;
    }
    bool contains(const QString& text) const { return indexOf(text) >= 0; }
    QStringList lines;
};

// The polls of onNextModal still waiting for their dialog.
inline QList<QPointer<QTimer>>& pendingModalPolls()
{
    static QList<QPointer<QTimer>> polls;
    return polls;
}

// Stops every poll still waiting, so that none answers a later test's dialog.
inline void cancelModalWatches()
{
    for (const QPointer<QTimer>& poll : pendingModalPolls())
        if (poll) poll->deleteLater();
    pendingModalPolls().clear();
}

// Runs `action` on the next modal dialog of type T that opens (within
// `timeoutMs`), from the dialog's own event loop. The flag tells whether it ran.
template <typename T>
std::shared_ptr<bool> onNextModal(std::function<void(T*)> action, int timeoutMs = 10000)
{
    auto ran = std::make_shared<bool>(false);
    auto* poll = new QTimer;
    pendingModalPolls() << poll;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, action, ran, clock, timeoutMs]() {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        const bool found = dialog && dialog->isVisible();
        if (found || clock->elapsed() > timeoutMs) {
            poll->stop();
            poll->deleteLater();
        }
        if (found) {
            *ran = true;
            action(dialog);
        }
    });
    poll->start();
    return ran;
}

// Answers the next message box with `button` and reports its title and text.
struct BoxSeen {
    bool seen = false;
    QString title;
    QString text;
};
inline std::shared_ptr<BoxSeen> answerNextBox(QMessageBox::StandardButton button = QMessageBox::Ok)
{
    auto seen = std::make_shared<BoxSeen>();
    onNextModal<QMessageBox>([seen, button](QMessageBox* box) {
        seen->seen = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        if (QAbstractButton* b = box->button(button))
            b->click();
        else
            box->reject();
    });
    return seen;
}

} // namespace shelltest
