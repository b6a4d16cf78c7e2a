#pragma once

#include "foundation/Logger.h"
#include "plot/TKelWavePlot.h"

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QStringList>
#include <QWheelEvent>

#include <functional>
#include <memory>

namespace plottest {

// Lines that reach the program's log while the collector lives.
class LogLines {
public:
    LogLines()
    {
        m_connection = QObject::connect(Logger::instance(), &Logger::messageLogged,
                                        [this](const QString& line, LogLevel level) {
                                            if (level >= WARNING)
                                                warnings.append(line);
                                            all.append(line);
                                        });
    }
    ~LogLines() { QObject::disconnect(m_connection); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    int countWarnings(const QString& fragment) const
    {
        int n = 0;
        for (const QString& line : warnings)
            n += line.contains(fragment) ? 1 : 0;
        return n;
    }
    QStringList warnings;
    QStringList all;

private:
    QMetaObject::Connection m_connection;
};

// Qt's own warnings (for example about invalid path coordinates) while it lives.
class QtWarnings {
public:
    QtWarnings();
    ~QtWarnings();
    QtWarnings(const QtWarnings&) = delete;
    QtWarnings& operator=(const QtWarnings&) = delete;
    QStringList lines() const;
};

// A plot of the given size whose layout is done, so that pixel conversions
// and hit tests work before anything is shown.
inline std::unique_ptr<TKelWavePlot> makePlot(int width = 800, int height = 600)
{
    auto plot = std::make_unique<TKelWavePlot>();
    plot->resize(width, height);
    plot->layoutPlot(QSize(width, height));
    return plot;
}

// Whether a pixel is close to a colour (solid fills).
inline bool near(QRgb pixel, const QColor& color, int tolerance = 60)
{
    return std::abs(qRed(pixel) - color.red()) + std::abs(qGreen(pixel) - color.green()) +
               std::abs(qBlue(pixel) - color.blue()) <=
           tolerance;
}

// Whether a pixel shows ink of `color` over `background` with at least the
// given coverage: antialiased lines blend their colour into the background.
inline bool inked(QRgb pixel, const QColor& color, double minCoverage = 0.3, const QColor& background = Qt::white)
{
    const int dr = color.red() - background.red(), dg = color.green() - background.green(),
              db = color.blue() - background.blue();
    const double full = std::abs(dr) + std::abs(dg) + std::abs(db);
    if (full == 0)
        return false;
    const double coverage = (std::abs(qRed(pixel) - background.red()) + std::abs(qGreen(pixel) - background.green()) +
                             std::abs(qBlue(pixel) - background.blue())) /
                            full;
    if (coverage < minCoverage)
        return false;
    // The pixel must lie on the blend between the two colours, not elsewhere.
    const double a = std::min(coverage, 1.0);
    return std::abs(qRed(pixel) - (background.red() + a * dr)) + std::abs(qGreen(pixel) - (background.green() + a * dg)) +
               std::abs(qBlue(pixel) - (background.blue() + a * db)) <
           90;
}

// Rows of column x (from y0 to y1 inclusive) that show ink of the colour.
inline QList<int> rowsWith(const QImage& image, int x, const QColor& color, int y0 = 0, int y1 = -1,
                           double minCoverage = 0.3)
{
    QList<int> rows;
    if (y1 < 0)
        y1 = image.height() - 1;
    for (int y = std::max(y0, 0); y <= std::min(y1, image.height() - 1); ++y) {
        if (inked(image.pixel(x, y), color, minCoverage))
            rows.append(y);
    }
    return rows;
}

// Whether any pixel of the area shows ink of the colour.
inline bool anyInked(const QImage& image, const QRect& area, const QColor& color, double minCoverage = 0.3)
{
    for (int y = std::max(area.top(), 0); y <= std::min(area.bottom(), image.height() - 1); ++y)
        for (int x = std::max(area.left(), 0); x <= std::min(area.right(), image.width() - 1); ++x)
            if (inked(image.pixel(x, y), color, minCoverage))
                return true;
    return false;
}

inline void sendMouse(QWidget* widget, QEvent::Type type, const QPoint& pos, Qt::MouseButton button,
                      Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(pos), widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

inline void press(QWidget* w, const QPoint& pos, Qt::MouseButton b = Qt::LeftButton)
{
    sendMouse(w, QEvent::MouseButtonPress, pos, b, b);
}
inline void moveTo(QWidget* w, const QPoint& pos, Qt::MouseButtons held = Qt::LeftButton)
{
    sendMouse(w, QEvent::MouseMove, pos, Qt::NoButton, held);
}
inline void release(QWidget* w, const QPoint& pos, Qt::MouseButton b = Qt::LeftButton)
{
    sendMouse(w, QEvent::MouseButtonRelease, pos, b, Qt::NoButton);
}

// Sends a wheel event; answers whether the widget accepted it.
inline bool wheel(QWidget* widget, const QPoint& pos, int deltaY)
{
    QWheelEvent event(QPointF(pos), QPointF(widget->mapToGlobal(pos)), QPoint(), QPoint(0, deltaY), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

} // namespace plottest
