#include "windowfit/ScrollingPanel.h"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>

namespace WindowFit {

QWidget* scrollingContent(QWidget* panel)
{
    auto* frame = new QVBoxLayout(panel);
    frame->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(panel);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    frame->addWidget(scroll);
    return content;
}

} // namespace WindowFit
