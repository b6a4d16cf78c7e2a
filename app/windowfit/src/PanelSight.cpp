#include "windowfit/PanelSight.h"

#include <QDockWidget>
#include <QEvent>
#include <QWidget>

namespace WindowFit {

PanelSight::PanelSight(QWidget* panel, std::function<void()> cameIntoSight)
    : QObject(panel), m_panel(panel), m_cameIntoSight(std::move(cameIntoSight))
{
    panel->installEventFilter(this);
}

bool PanelSight::outOfSight()
{
    const QWidget* window = m_panel->window();
    if (window == m_panel || !window->isVisible()) return false;
    if (m_panel->isVisible() && !m_panel->visibleRegion().isEmpty()) return false;
    if (m_waiting) return true; // its call back is set already
    // A dock tab brought to the front is not shown anew, only moved back
    // onto the window: its dock reports that. The dock may have been built
    // around the panel after the panel, so it is looked up now.
    for (QWidget* w = m_panel->parentWidget(); w; w = w->parentWidget())
        if (auto* dock = qobject_cast<QDockWidget*>(w))
            connect(dock, &QDockWidget::visibilityChanged, this, &PanelSight::onDockVisibilityChanged,
                    Qt::UniqueConnection);
    m_waiting = true;
    return true;
}

bool PanelSight::eventFilter(QObject* watched, QEvent* event)
{
    // Shown again, or given room again after being squeezed to nothing.
    if (watched == m_panel && (event->type() == QEvent::Show || event->type() == QEvent::Resize)) catchUp();
    return QObject::eventFilter(watched, event);
}

void PanelSight::onDockVisibilityChanged(bool visible)
{
    if (visible) catchUp();
}

void PanelSight::catchUp()
{
    if (!m_waiting) return;
    m_waiting = false;
    m_cameIntoSight();
}

} // namespace WindowFit
