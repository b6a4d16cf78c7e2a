// The help renderer and the serial terminal.
//
// Rendering: a 1 MB help page and adversarial lines of 10^4 to 10^6
// characters (an unclosed "**", runs of "_", "[" without "]("): milliseconds
// per 100,000 characters against the goal of 50, and the growth from 10^5 to
// 10^6 characters (linear work grows tenfold). Beside each, the lazy pattern
// the pass stands for, run by the regular-expression engine, as reference
// (at 10^4 characters only: it grows with the square of the length).
//
// Terminal: lines of 16 to 80 bytes, and short lines of 8 to 11 bytes as a
// chatty console prints them ("line 1234"), written into a pseudo-terminal as
// fast as it takes them, with the display already holding 10,000 lines so
// every line trims one: the bytes and lines per second the terminal takes,
// against a bare port reader as reference, and for the longer lines against
// the 92,160 bytes per second of a line at 921600 baud (the goal: taking that
// with room to spare).
#include "BenchStats.h"
#include "helpbrowser/MarkdownRenderer.h"
#include "output/SerialTerminalWidget.h"
#include "serialport/SerialPortManager.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QPlainTextEdit>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int ROUNDS = 5;

double msOf(const std::function<void()>& step)
{
    QElapsedTimer clock;
    clock.start();
    step();
    return clock.nsecsElapsed() / 1e6;
}

QString adversarial(const QString& unit, int length)
{
    QString text;
    text.reserve(length + unit.size());
    while (text.size() < length) text += unit;
    text.truncate(length);
    return text;
}

QString helpPage(int bytes)
{
    const QString block = QStringLiteral(
        "## 采集\n\n这是**重点**内容，参见 [工作流程](workflow.md) 与 `code` 以及 _强调_。\n\n"
        "| 列 | 值 |\n|---|---|\n| a | 1 |\n\n- 项一\n- 项二\n\n1. 第一\n2. 第二\n\n> 提示\n\n"
        "```cpp\nint x = a < b;\n```\n\n---\n\n");
    QString page;
    while (page.toUtf8().size() < bytes) page += block;
    return page;
}

void renderFigures()
{
    std::vector<double> pageMs;
    const QString page = helpPage(1 << 20);
    for (int r = 0; r < ROUNDS; ++r) pageMs.push_back(msOf([&] { MarkdownRenderer::render(page); }));
    std::printf("render 1 MB page: %.1f ms (%.1f ms per 100k chars, goal 50: ratio %.2f)\n", median(pageMs),
                median(pageMs) * 1e5 / page.size(), median(pageMs) * 1e5 / page.size() / 50.0);

    struct Case {
        const char* name;
        QString unit;
        QRegularExpression pattern;
    };
    const Case cases[] = {
        {"unclosed **", QStringLiteral(" **a"),
         QRegularExpression(QStringLiteral("(?<!\\w)\\*\\*(?!\\s)(.+?)(?<!\\s)\\*\\*(?!\\w)|(?<!\\w)__(?!\\s)(.+?)(?<!\\s)__(?!\\w)"))},
        {"_ runs", QStringLiteral(" _a"),
         QRegularExpression(QStringLiteral("(?<!\\w)\\*(?!\\s)(.+?)(?<!\\s)\\*(?!\\w)|(?<!\\w)_(?!\\s)(.+?)(?<!\\s)_(?!\\w)"))},
        {"[ without ](", QStringLiteral("[a "), QRegularExpression(QStringLiteral("\\[(.+?)\\]\\((.+?)\\)"))},
    };
    for (const Case& c : cases) {
        double perLength[3] = {};
        int index = 0;
        for (int length : {10000, 100000, 1000000}) {
            const QString line = adversarial(c.unit, length);
            std::vector<double> ours, reference;
            for (int r = 0; r < ROUNDS; ++r) {
                ours.push_back(msOf([&] { MarkdownRenderer::render(line); }));
                if (length == 10000) reference.push_back(msOf([&] { QString(line).replace(c.pattern, "x"); }));
            }
            perLength[index++] = median(ours);
            std::printf("render %-14s %8d chars: %8.2f ms (%.2f ms per 100k, goal 50: ratio %.3f)", c.name, length,
                        median(ours), median(ours) * 1e5 / length, median(ours) * 1e5 / length / 50.0);
            if (length == 10000)
                std::printf("; lazy pattern alone %.2f ms (ours/reference %.3f)", median(reference),
                            median(ours) / median(reference));
            std::printf("\n");
        }
        std::printf("render %-14s time 10^6 / 10^5 chars: x%.1f (linear work: x10; above it, caches)\n", c.name,
                    perLength[2] / perLength[1]);
    }
}

// A pseudo-terminal whose master side this process writes.
struct Pty {
    int master = -1;
    int keeper = -1;
    QString device;
    bool open()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) || unlockpt(master)) return false;
        device = QString::fromLatin1(ptsname(master));
        keeper = ::open(ptsname(master), O_RDWR | O_NOCTTY);
        termios raw{};
        tcgetattr(keeper, &raw);
        cfmakeraw(&raw);
        tcsetattr(keeper, TCSANOW, &raw);
        return keeper >= 0;
    }
    ~Pty()
    {
        if (keeper >= 0) close(keeper);
        if (master >= 0) close(master);
    }
};

QByteArray consoleLines(int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        const int length = 16 + (i * 37) % 65; // 16..80 bytes with the line feed
        QByteArray line = "t=" + QByteArray::number(i) + " ";
        line += QByteArray(length - 1 - line.size() > 0 ? length - 1 - line.size() : 0, 'v');
        bytes += line + '\n';
    }
    return bytes;
}

QByteArray shortLines(int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i) bytes += "t=" + QByteArray::number(i) + " \n";
    return bytes;
}

// Bytes per second a consumer takes from the pty; `done` tells when all arrived.
double ingestRate(Pty& pty, const QByteArray& bytes, const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    std::thread writer([&] {
        qint64 at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::write(pty.master, bytes.constData() + at, size_t(bytes.size() - at));
            if (n > 0) at += n;
        }
    });
    const bool arrived = QTest::qWaitFor(done, 60000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    writer.join();
    return arrived ? bytes.size() / seconds : 0.0;
}

// Bytes per second the terminal and a bare port reader take of `bytes`
// (`lines` lines, the last one "t=<lines - 1> "), as medians of the rounds.
struct IngestFigures {
    double terminal = 0.0;
    double bare = 0.0;
};

IngestFigures ingestFigures(const QByteArray& bytes, int lines)
{
    std::vector<double> terminalRates, bareRates;
    for (int r = 0; r < ROUNDS; ++r) {
        {
            Pty pty;
            if (!pty.open()) return {};
            SerialTerminalWidget::setExtraPorts({pty.device});
            SerialTerminalWidget terminal;
            terminal.show();
            terminal.portBox()->setCurrentIndex(terminal.portBox()->findData(pty.device));
            terminal.baudBox()->setCurrentText(QStringLiteral("921600"));
            terminal.connectButton()->click();
            if (!terminal.isConnected()) {
                std::printf("terminal: cannot open %s\n", qPrintable(pty.device));
                return {};
            }
            // Fill the display first, so every measured line trims one.
            QByteArray fill = consoleLines(SerialTerminalWidget::MAX_DISPLAY_LINES);
            ingestRate(pty, fill, [&] { return terminal.displayedLines() >= SerialTerminalWidget::MAX_DISPLAY_LINES; });
            const QString last = QStringLiteral("t=%1 ").arg(lines - 1);
            terminalRates.push_back(ingestRate(pty, bytes, [&] {
                return terminal.display()->document()->lastBlock().text().contains(last);
            }));
        }
        {
            Pty pty;
            if (!pty.open()) return {};
            SerialPortManager port;
            qint64 received = 0;
            QObject::connect(&port, &SerialPortManager::dataReceived, [&](const QByteArray& d) { received += d.size(); });
            port.openPort(pty.device, 921600);
            bareRates.push_back(ingestRate(pty, bytes, [&] { return received >= bytes.size(); }));
        }
    }
    return {median(terminalRates), median(bareRates)};
}

void terminalFigures()
{
    const int lines = 20000;
    const QByteArray bytes = consoleLines(lines);
    const IngestFigures figures = ingestFigures(bytes, lines);
    if (figures.terminal <= 0.0) return;
    const double linesPerByte = double(lines) / bytes.size();
    std::printf("terminal ingest with trim: %.0f bytes/s (%.0f lines/s); bare port reader %.0f bytes/s "
                "(terminal/bare %.3f)\n",
                figures.terminal, figures.terminal * linesPerByte, figures.bare, figures.terminal / figures.bare);
    const double lineRate = 921600.0 / 10.0;
    std::printf("terminal at 921600 baud (%.0f bytes/s): load ratio %.3f (goal below 1)\n", lineRate,
                lineRate / figures.terminal);

    const int shortCount = 40000;
    const QByteArray chatty = shortLines(shortCount);
    const IngestFigures shortFigures = ingestFigures(chatty, shortCount);
    if (shortFigures.terminal <= 0.0) return;
    const double shortPerByte = double(shortCount) / chatty.size();
    std::printf("terminal ingest of short lines with trim: %.0f lines/s; bare port reader %.0f lines/s "
                "(terminal/bare %.3f)\n",
                shortFigures.terminal * shortPerByte, shortFigures.bare * shortPerByte,
                shortFigures.terminal / shortFigures.bare);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString only = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    if (only.isEmpty() || only == QLatin1String("render")) renderFigures();
    if (only.isEmpty() || only == QLatin1String("terminal")) terminalFigures();
    return 0;
}
