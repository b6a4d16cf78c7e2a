#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QToolButton;

// The watch window's one line of notices. It keeps its height whether it
// shows a notice or not, so nothing beside or above it moves when one comes
// or goes. A notice longer than the line is cut with "…"; its whole text is
// in the tool tip and behind "详情".
class MessageLine : public QFrame {
public:
    explicit MessageLine(QWidget* parent = nullptr);

    void showMessage(const QString& text);
    void clearMessage();
    QString message() const { return m_text; }
    bool hasMessage() const { return m_shown; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOut();

    QLabel* m_label = nullptr;
    QToolButton* m_details = nullptr;
    QString m_text;
    bool m_shown = false;
};
