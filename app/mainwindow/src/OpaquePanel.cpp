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

// Remembers whether the widget marks itself opaque (at each paint and before
// its first polish) and marks it so again once a polish is done.
class OpaqueFlagKeeper : public QObject {
public:
    explicit OpaqueFlagKeeper(QWidget* widget)
        : QObject(widget), m_wanted(widget->testAttribute(Qt::WA_OpaquePaintEvent))
    {
        setObjectName(QStringLiteral("opaqueFlagKeeper"));
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::Paint:
        case QEvent::Polish:
            m_wanted = widget->testAttribute(Qt::WA_OpaquePaintEvent);
            break;
        case QEvent::Show:
        case QEvent::StyleChange:
            if (m_wanted) widget->setAttribute(Qt::WA_OpaquePaintEvent);
            break;
        default:
            break;
        }
        return false;
    }

private:
    bool m_wanted;
};

} // namespace

void keepOpaqueFlag(QWidget* widget)
{
    if (widget) widget->installEventFilter(new OpaqueFlagKeeper(widget));
}

void makePanelOpaque(QWidget* panel)
{
    if (!panel) return;
    panel->installEventFilter(new OpaqueBackgroundPainter(panel));
    panel->setAttribute(Qt::WA_OpaquePaintEvent);
}
