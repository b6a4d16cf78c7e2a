#pragma once

// Answers the modal windows a test makes the program open (message boxes,
// dialogs, input dialogs, menus), one queued answer per window, from the
// window's own event loop. A window that opens with no answer queued is
// recorded in `unexpected` and closed.

#include <QObject>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>



namespace testsupport {

class ModalDriver : public QObject {
public:
    using Answer = std::function<void(QWidget*)>;

    ModalDriver();
    ~ModalDriver() override;

    void expect(Answer answer) { m_answers.push_back(std::move(answer)); }
    // Message box: records "title|text" in `shown` (and its informative text
    // in `informative`), then presses the standard button.
    void answerBox(int standardButton);
    // Message box that an answer itself opens before it returns (a click in
    // a dialog whose handler shows a box and keeps the dialog open): the
    // driver's own timer does not fire while an answer runs, so a timer of
    // its own answers it, recording it in `shown` like answerBox. Call it
    // inside the answer, right before the click.
    void answerNestedBox(int standardButton);
    // Input dialog: enters the text and accepts; an empty text with accept = false cancels.
    void enterText(const QString& text, bool accept = true);
    // Menu: records its entries (as "text", "text [disabled]", "text [checked]"
    // in `menuEntries`, submenus included) and triggers the entry with this
    // text; a null text closes the menu without a choice.
    void chooseMenu(const QString& text);
    // Any dialog of type T: runs `action` on it.
    template <typename T>
    void onDialog(std::function<void(T*)> action)
    {
        expect([this, action](QWidget* window) {
            if (auto* dialog = qobject_cast<T*>(window)) {
                shown << window->windowTitle();
                action(dialog);
            } else {
                unexpected << QStringLiteral("wrong window: ") + windowDescription(window);
            }
        });
    }

    // A window the test runs itself: never answered, never closed.
    void ignore(QWidget* window) { m_ignored << window; }

    bool idle() const { return m_answers.empty(); }
    QStringList shown;       // "title|text" of every box, the title of every other dialog
    QStringList informative; // the informative text of every box
    QStringList menuEntries; // the entries of the last menu
    QStringList unexpected;  // windows no answer was queued for, and wrong windows

    static QString windowDescription(QWidget* window);

private:
    void poll();

    std::deque<Answer> m_answers;
    QTimer m_timer;
    QPointer<QWidget> m_handled;
    QList<QPointer<QWidget>> m_ignored;
};

} // namespace testsupport
