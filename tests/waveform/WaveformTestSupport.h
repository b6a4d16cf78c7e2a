/*
 * Builds a shown waveform view and drives it with synthetic mouse events sent straight to the
 * plot's event target; no button state is kept between calls, so a drag is press, then moveTo with
 * the held button passed in, then release.
 */
#pragma once

#include "plot/TKelPlotView.h"
#include "waveform/WaveformWidget.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace waveformtest {

// A shown view of a fixed size whose plot has been laid out, so that pixel
// conversions and mouse handling work.
inline std::unique_ptr<WaveformWidget> makeView(int width = 900, int height = 600)
{
    auto view = std::make_unique<WaveformWidget>(false);
    view->resize(width, height);
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // Renders the widget at once into a discarded pixmap, so the layout does not wait for a later
    // paint event.
    view->grab();
    return view;
}

inline void sendMouse(QWidget* widget, QEvent::Type type, const QPointF& pos, Qt::MouseButton button,
                      Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, widget->mapToGlobal(pos.toPoint()), button, buttons, Qt::NoModifier);
    // Delivered synchronously: the handlers have run on return, so the event can live on the
    // stack.
    QCoreApplication::sendEvent(widget, &event);
}

inline QWidget* target(WaveformWidget& view) { return view.getPlotView()->eventTargetWidget(); }

inline void press(WaveformWidget& v, const QPointF& p, Qt::MouseButton b = Qt::LeftButton)
{
    sendMouse(target(v), QEvent::MouseButtonPress, p, b, b);
}
inline void moveTo(WaveformWidget& v, const QPointF& p, Qt::MouseButtons held = Qt::NoButton)
{
    // No button causes a move; without `held` it is a plain hover.
    sendMouse(target(v), QEvent::MouseMove, p, Qt::NoButton, held);
}
inline void release(WaveformWidget& v, const QPointF& p, Qt::MouseButton b = Qt::LeftButton)
{
    // The button state is the one after the event, so the released button is no longer in it.
    sendMouse(target(v), QEvent::MouseButtonRelease, p, b, Qt::NoButton);
}

// The pixel of a plot coordinate.
inline QPointF pixelOf(WaveformWidget& v, double x, double y)
{
    return {v.getPlotView()->xToPixel(x), v.getPlotView()->yToPixel(y, 0)};
}

} // namespace waveformtest
