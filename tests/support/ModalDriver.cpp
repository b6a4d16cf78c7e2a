/*
 * Answers the popups and modal windows that a test's actions open, from a timer, because the code
 * that opens them blocks in an event loop of its own. A test queues its answers before the action;
 * poll gives each new window the answer at the front of the queue, and closes and records a window
 * for which none is left. What the boxes and menus said is collected in shown, informative and
 * menuEntries, and mismatches in unexpected, for the test to check afterwards.
 */
#include "ModalDriver.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

namespace testsupport {

ModalDriver::ModalDriver()
{
    connect(&m_timer, &QTimer::timeout, this, &ModalDriver::poll);
    // Timer events are also delivered inside the event loop of an open dialog or menu, which is
    // how poll runs while the test is blocked.
    m_timer.start(5);
}

ModalDriver::~ModalDriver() { m_timer.stop(); }

// Gives for example "QMessageBox Title|text"; other windows have no part after the bar.
QString ModalDriver::windowDescription(QWidget* window)
{
    QString text = QString::fromLatin1(window->metaObject()->className()) + QLatin1Char(' ') + window->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(window)) text += QLatin1Char('|') + box->text();
    return text;
}

void ModalDriver::poll()
{
    // A popup comes first because a menu opened over a dialog is the one taking input.
    QWidget* window = QApplication::activePopupWidget();
    if (!window) window = QApplication::activeModalWidget();
    if (!window || !window->isVisible() || window == m_handled || m_ignored.contains(window)) return;
    // Later polls pass over this window while it stays the active one, so it does not use up a
    // second answer.
    m_handled = window;
    if (m_answers.empty()) {
        unexpected << windowDescription(window);
        window->close();
        return;
    }
    Answer answer = std::move(m_answers.front());
    m_answers.pop_front();
    // The answer may close or even delete the window. The check after it also leaves the window
    // alone when the answer has pointed m_handled elsewhere, as chooseMenu does for a submenu.
    QPointer<QWidget> guard(window);
    answer(window);
    // An answer that did not close its window: close it, so that the test goes on.
    if (guard && guard->isVisible() && guard == m_handled) guard->close();
}

void ModalDriver::answerBox(int standardButton)
{
    expect([this, standardButton](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (!box) {
            unexpected << QStringLiteral("not a message box: ") + windowDescription(window);
            return;
        }
        shown << box->windowTitle() + QLatin1Char('|') + box->text();
        informative << box->informativeText();
        if (QAbstractButton* button = box->button(QMessageBox::StandardButton(standardButton))) button->click();
        else unexpected << QStringLiteral("box without the button: ") + windowDescription(window);
    });
}

// For a box that opens while poll is still inside an answer: the main timer does not fire again
// until poll returns, so this box gets its own timer and no place in the queue. Ticks that find no
// visible message box on top just wait for the next.
void ModalDriver::answerNestedBox(int standardButton)
{
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this, timer, standardButton] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        // Stopped before the click, which may run further events, and deleted later because the
        // timer is still emitting its signal.
        timer->stop();
        timer->deleteLater();
        shown << box->windowTitle() + QLatin1Char('|') + box->text();
        informative << box->informativeText();
        if (QAbstractButton* button = box->button(QMessageBox::StandardButton(standardButton))) button->click();
        else {
            unexpected << QStringLiteral("box without the button: ") + windowDescription(box);
            box->close();
        }
    });
    timer->start(5);
}

void ModalDriver::enterText(const QString& text, bool accept)
{
    onDialog<QInputDialog>([text, accept](QInputDialog* dialog) {
        dialog->setTextValue(text);
        if (accept) dialog->accept();
        else dialog->reject();
    });
}

namespace {

// Searches depth first and takes the first match, but keeps going so that entries lists the whole
// menu. Marks such as " [disabled]" go only into the list; matching uses the plain text. An entry
// that opens a submenu never matches, and a null text only lists.
QAction* findEntry(QMenu* menu, const QString& text, QStringList& entries, QMenu** owner)
{
    QAction* found = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        QString entry = action->text();
        if (!action->isEnabled()) entry += QStringLiteral(" [disabled]");
        if (action->isChecked()) entry += QStringLiteral(" [checked]");
        entries << entry;
        if (!found && !text.isNull() && action->text() == text && !action->menu()) {
            found = action;
            *owner = menu;
        }
        if (QMenu* sub = action->menu()) {
            QMenu* subOwner = nullptr;
            QAction* inner = findEntry(sub, text, entries, &subOwner);
            if (inner && !found) {
                found = inner;
                *owner = subOwner;
            }
        }
    }
    return found;
}

} // namespace

// A null text records the entries and closes the menu without choosing.
void ModalDriver::chooseMenu(const QString& text)
{
    expect([this, text](QWidget* window) {
        auto* menu = qobject_cast<QMenu*>(window);
        if (!menu) {
            unexpected << QStringLiteral("not a menu: ") + windowDescription(window);
            return;
        }
        menuEntries.clear();
        QMenu* owner = nullptr;
        QAction* action = findEntry(menu, text, menuEntries, &owner);
        if (text.isNull()) {
            menu->close();
            return;
        }
        if (!action || !action->isEnabled()) {
            unexpected << QStringLiteral("menu entry not available: ") + text;
            menu->close();
            return;
        }
        if (owner != menu) {
            // In a submenu: open it from its entry, as the keyboard does.
            for (QAction* entry : menu->actions()) {
                if (entry->menu() == owner) {
                    menu->setActiveAction(entry);
                    QTest::keyClick(menu, Qt::Key_Right);
                    // The submenu is now the active popup; without this, poll would take it for a
                    // new window.
                    m_handled = owner;
                }
            }
        }
        owner->setActiveAction(action);
        QTest::keyClick(owner, Qt::Key_Return);
    });
}

} // namespace testsupport
