#pragma once

// The firmware dialogs' tests: answers for the prompter (every box and file
// dialog recorded), the simulated target started in its bootloader over a
// pseudo-terminal, and helpers that press the dialogs' own buttons.
#include "TargetSimProcess.h"
#include "TestSupport.h"
#include "firmwareui/FirmwarePrompter.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <deque>

namespace fwui {

// Records every box ("title|text") and file dialog (title) and answers them
// from queues: questions Yes unless told otherwise, file dialogs with the
// next queued path (cancel when none).
class Prompts {
public:
    Prompts()
    {
        FirmwarePrompter::setHandlers(
            [this](const FirmwarePrompter::Box& box) {
                boxes << box.title + QLatin1Char('|') + box.text;
                if (box.kind != FirmwarePrompter::BoxKind::Question) return QMessageBox::Ok;
                if (answers.empty()) return QMessageBox::Yes;
                const QMessageBox::StandardButton answer = answers.front();
                answers.pop_front();
                return answer;
            },
            [this](const FirmwarePrompter::FileRequest& request) {
                fileDialogs << request.title;
                if (files.empty()) return QString();
                const QString path = files.front();
                files.pop_front();
                return path;
            });
    }
    ~Prompts() { FirmwarePrompter::setHandlers({}, {}); }

    QStringList boxes;
    QStringList fileDialogs;
    std::deque<QMessageBox::StandardButton> answers;
    std::deque<QString> files;
};

// A test's own settings folder (XDG_CONFIG_HOME and the user scope).
class SettingsHome {
public:
    SettingsHome()
    {
        m_saved = qgetenv("XDG_CONFIG_HOME");
        QDir().mkpath(path());
        qputenv("XDG_CONFIG_HOME", path().toUtf8());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path());
        QCoreApplication::setOrganizationName(QStringLiteral("KeltaTest"));
        QCoreApplication::setApplicationName(QStringLiteral("firmwareui"));
    }
    ~SettingsHome() { qputenv("XDG_CONFIG_HOME", m_saved); }
    QString path() const { return m_dir.filePath(QStringLiteral("xdg-config")); }
    QString file() const { return path() + QStringLiteral("/KeltaTest/firmwareui.conf"); }

private:
    QTemporaryDir m_dir;
    QByteArray m_saved;
};

// An environment variable set for one test and restored afterwards.
class EnvironmentVariable {
public:
    explicit EnvironmentVariable(const char* name)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_saved(qgetenv(name))
    {
    }
    ~EnvironmentVariable()
    {
        if (m_had) qputenv(m_name, m_saved);
        else qunsetenv(m_name);
    }
    void set(const QString& value) { qputenv(m_name, value.toLocal8Bit()); }
    void unset() { qunsetenv(m_name); }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_saved;
};

// The simulator started in its bootloader, keeping each downloaded image.
class BootSim {
public:
    bool start(const QStringList& extra = {})
    {
        return sim.start(QStringList{"--boot", "--boot-image", imagePath(), "--boot-keys", keysPath()} + extra);
    }
    QString imagePath() const { return m_dir.filePath(QStringLiteral("received.bin")); }
    static QString keysPath() { return QStringLiteral(KELTA_BOOT_KEYS); }
    QByteArray storedImage() const
    {
        QFile file(imagePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QList<int> acceptedCounters()
    {
        const QString reply = sim.command(QStringLiteral("boot blocks"));
        QList<int> counters;
        const int at = reply.indexOf(QStringLiteral(" c="));
        if (at < 0) return counters;
        for (const QString& part : reply.mid(at + 3).split(QLatin1Char(','), Qt::SkipEmptyParts)) counters << part.toInt();
        return counters;
    }
    TargetSimProcess sim;

private:
    QTemporaryDir m_dir;
};

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The button with this text among the widget's children.
template <typename Button = QPushButton>
Button* buttonNamed(QWidget* parent, const QString& text)
{
    for (Button* button : parent->findChildren<Button*>())
        if (button->text() == text) return button;
    return nullptr;
}

inline QLineEdit* editWithPlaceholder(QWidget* parent, const QString& placeholder)
{
    for (QLineEdit* edit : parent->findChildren<QLineEdit*>())
        if (edit->placeholderText() == placeholder) return edit;
    return nullptr;
}

inline QString firmwareDir() { return QStringLiteral(FW_TEST_FIRMWARE_DIR); }

} // namespace fwui
