#include "windowfit/WindowFit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace WindowFit {

namespace {

// Fits its window after each show, when the window system has placed it.
class ShowFitter : public QObject {
public:
    explicit ShowFitter(QWidget* window) : QObject(window), m_window(window) { window->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Show)
            QTimer::singleShot(0, m_window, [window = m_window] {
                if (window) fitToScreen(window);
            });
        return false;
    }

private:
    QPointer<QWidget> m_window;
};

} // namespace

QRect availableArea(const QWidget* window)
{
    QScreen* screen = window ? QGuiApplication::screenAt(window->frameGeometry().center()) : nullptr;
    if (!screen && window) screen = window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QRect fitted(const QRect& frame, const QRect& area)
{
    if (!area.isValid()) return frame;
    QRect result(frame.topLeft(), QSize(std::min(frame.width(), area.width()), std::min(frame.height(), area.height())));
    if (result.right() > area.right()) result.moveRight(area.right());
    if (result.bottom() > area.bottom()) result.moveBottom(area.bottom());
    if (result.left() < area.left()) result.moveLeft(area.left());
    if (result.top() < area.top()) result.moveTop(area.top());
    return result;
}

void fitToScreen(QWidget* window)
{
    if (!window) return;
    const QRect area = availableArea(window);
    // A window not yet shown has no frame; Qt's frame geometry of it is a
    // pixel short, which would grow the window past the screen's edge.
    const QRect frame = window->isVisible() ? window->frameGeometry() : window->geometry();
    const QRect target = fitted(frame, area);
    if (target == frame) return;
    // The frame (title bar, borders) is part of what must fit; the client
    // area is what resize() sets.
    const QSize decoration = (frame.size() - window->size()).expandedTo(QSize(0, 0));
    const QSize room = target.size() - decoration;
    // A minimum size set for larger screens gives way to this one's area; the
    // least its layout needs (less would cut its contents) stays.
    const QSize needed = window->layout() ? window->layout()->totalMinimumSize() : QSize(0, 0);
    const QSize least = window->minimumSize().boundedTo(room).expandedTo(needed);
    if (least.width() < window->minimumWidth() || least.height() < window->minimumHeight())
        window->setMinimumSize(least.boundedTo(window->minimumSize()));
    window->resize(room);
    window->move(target.topLeft());
}

void fitWhenShown(QWidget* window)
{
    if (window) new ShowFitter(window);
}

} // namespace WindowFit
