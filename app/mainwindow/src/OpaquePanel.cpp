#include "OpaquePanel.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

namespace {

// Paints the panel's background before the panel's own paint event: the
// palette's window colour, then whatever the style sheet draws for it.
class OpaqueBackgroundPainter : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint) return false;
        auto* panel = static_cast<QWidget*>(watched);
        QPainter painter(panel);
        painter.setClipRegion(static_cast<QPaintEvent*>(event)->region());
        painter.fillRect(panel->rect(), panel->palette().window());
        QStyleOption option;
        option.initFrom(panel);
        panel->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, panel);
        return false;
    }
};

} // namespace

void makePanelOpaque(QWidget* panel)
{
    if (!panel) return;
    panel->installEventFilter(new OpaqueBackgroundPainter(panel));
    panel->setAttribute(Qt::WA_OpaquePaintEvent);
}
