#include "OpaquePanel.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

namespace {

// Paints the panel's background before the panel's own paint event: the
// palette's window colour, then whatever the style sheet draws for it. The
// style sheet's polish takes the opaque flag away from a widget whose rule
// has a box (the application's "*" rule gives every widget one), so the flag
// is set again once the panel is polished: on its show and after every
// change of style sheet or theme.
class OpaqueBackgroundPainter : public QObject {
public:
    explicit OpaqueBackgroundPainter(QWidget* panel) : QObject(panel)
    {
        setObjectName(QStringLiteral("opaqueBackground"));
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* panel = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::Paint:
            paintBackground(panel, static_cast<QPaintEvent*>(event)->region());
            break;
        case QEvent::Show:
        case QEvent::StyleChange:
            panel->setAttribute(Qt::WA_OpaquePaintEvent);
            break;
        default:
            break;
        }
        return false;
    }

private:
    static void paintBackground(QWidget* panel, const QRegion& region)
    {
        QPainter painter(panel);
        painter.setClipRegion(region);
        painter.fillRect(panel->rect(), panel->palette().window());
        QStyleOption option;
        option.initFrom(panel);
        panel->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, panel);
    }
};

} // namespace

void makePanelOpaque(QWidget* panel)
{
    if (!panel) return;
    panel->installEventFilter(new OpaqueBackgroundPainter(panel));
    panel->setAttribute(Qt::WA_OpaquePaintEvent);
}
