// Writes firmware into the target's flash over SWD by running OpenOCD with a
// command line built from a FlashConfig, following its output for stages and
// errors, and turning its exit into a FlashResult.
#pragma once

#include "fwtools/LineSplitter.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

class DebuggerFlashManager : public QObject {
    Q_OBJECT
public:
    enum DebuggerType { CmsisDap = 0, StLink = 1, JLink = 2 };
    enum FlashTarget { Application = 0, Bootloader = 1 };

    struct FlashConfig {
        DebuggerType debuggerType = CmsisDap;
        FlashTarget flashTarget = Application;
        QString firmwarePath;
        quint32 baseAddress = 0;  // 0: the target's default
        bool eraseStateSector = false;
        QString openocdPath;      // empty: search
    };

    struct FlashResult {
        bool success = false;
        bool cancelled = false;
        int exitCode = -1;
        QString message;
    };

    explicit DebuggerFlashManager(QObject* parent = nullptr);
    ~DebuggerFlashManager() override;

    void startFlash(const FlashConfig& config);
    void cancelFlash();
    bool isFlashing() const { return m_inProgress; }

    static QString resolveOpenOcdPath(const QString& configured);
    static QString interfaceConfigName(DebuggerType type);
    static quint32 defaultBaseAddress(FlashTarget target);
    static quint32 targetRegionSize(FlashTarget target);
    // Why a firmware path cannot be handed to OpenOCD's command language, or
    // empty when it can.
    static QString unsafePathReason(const QString& path);
    QStringList buildArguments(const FlashConfig& config, const QString& scriptsFolder) const;
    void parseOutputLine(const QString& line);
    QString translateError(const QString& errorLine) const;

signals:
    void flashLog(const QString& line);
    void flashStageChanged(const QString& text);
    void flashFinished(const DebuggerFlashManager::FlashResult& result);

private slots:
    void onReadyReadStandardOutput();
    void onReadyReadStandardError();
    void onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onProcessError(QProcess::ProcessError error);

private:
    void finish(bool success, bool cancelled, int exitCode, const QString& message);
    void readLines(fwtools::LineSplitter& splitter, const QByteArray& chunk);
    FlashResult outcome(int exitCode, QProcess::ExitStatus exitStatus) const;

    QProcess* m_process = nullptr;
    FlashConfig m_config;
    bool m_inProgress = false;
    bool m_cancelRequested = false;
    bool m_finishedSeen = false;
    bool m_verifiedSeen = false;
    QString m_lastErrorLine;
    fwtools::LineSplitter m_stdoutLines;
    fwtools::LineSplitter m_stderrLines;
};

Q_DECLARE_METATYPE(DebuggerFlashManager::FlashResult)
