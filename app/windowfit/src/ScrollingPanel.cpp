#include "windowfit/ScrollingPanel.h"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>

namespace WindowFit {

namespace {

// A frameless area that lets its widget fill its room and scrolls it when the
// room is smaller. At the least it keeps a few lines of the widget between
// its scroll bars: less than the area's own hint, which is for a view of rows.
QScrollArea* panelScrollArea(QWidget* widget, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(widget);
    scroll->setMinimumHeight(SCROLLING_PANEL_MIN_HEIGHT);
    return scroll;
}

} // namespace

QWidget* scrollingContent(QWidget* panel)
{
    auto* frame = new QVBoxLayout(panel);
    frame->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget();
    frame->addWidget(panelScrollArea(content, panel));
    return content;
}

QWidget* scrollingHolder(QWidget* panel, QWidget* parent) { return panelScrollArea(panel, parent); }

} // namespace WindowFit
