#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace WindowFit {

// Lets a panel that follows live values every tick leave its updates for
// later while nobody can see it, and catch up when it comes into sight. Out
// of sight is: the panel's window is on screen and the panel is not, being
// hidden (a closed dock) or having nothing on screen (a dock tab behind
// another, which the main window keeps shown but moves off the window; a dock
// squeezed to nothing). A
// panel that is a window of its own, or whose window is not shown (built but
// not yet opened), is never out of sight: it shows what it is given at once.
// Owned by the panel (its Qt child). GUI thread only.
class PanelSight : public QObject {
    Q_OBJECT
public:
    // `cameIntoSight` runs once, each time the panel appears after a call of
    // outOfSight() that returned true.
    PanelSight(QWidget* panel, std::function<void()> cameIntoSight);

    // True when the panel is out of sight now; it is then watched until it
    // appears.
    bool outOfSight();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onDockVisibilityChanged(bool visible);
    void catchUp();

    QWidget* m_panel;
    std::function<void()> m_cameIntoSight;
    bool m_waiting = false;
};

} // namespace WindowFit
