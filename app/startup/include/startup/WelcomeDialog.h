#pragma once

#include <QDialog>
#include <QStringList>

class QListWidget;
class QListWidgetItem;
class QPushButton;

// The start-up choice when no workspace could be opened: a new workspace, an
// existing one, one of the recent workspaces, or leaving the program. The
// choice is the result of exec(); the dialog opens nothing itself.
class WelcomeDialog : public QDialog {
    Q_OBJECT
public:
    // Results of exec(); a recent workspace gives RESULT_RECENT_BASE plus its
    // position in the list given to setRecentWorkspaces. Any other way out
    // (close button, Escape) gives 0.
    enum Result { RESULT_NEW_WORKSPACE = 100, RESULT_OPEN_WORKSPACE = 101, RESULT_EXIT = 102,
                  RESULT_RECENT_BASE = 1001 };

    explicit WelcomeDialog(QWidget* parent = nullptr);
    ~WelcomeDialog() override;

    // The workspace file paths, newest first; files that no longer exist are
    // not listed but keep their position.
    void setRecentWorkspaces(const QStringList& paths);

    QListWidget* recentList() const { return m_recentList; }
    QPushButton* newButton() const { return m_newButton; }
    QPushButton* openButton() const { return m_openButton; }
    QPushButton* exitButton() const { return m_exitButton; }

private slots:
    void onNewWorkspaceClicked();
    void onOpenWorkspaceClicked();
    void onExitClicked();
    void onRecentItemDoubleClicked(QListWidgetItem* item);

private:
    void setupUI();
    void updateRecentList();

    QListWidget* m_recentList = nullptr;
    QPushButton* m_newButton = nullptr;
    QPushButton* m_openButton = nullptr;
    QPushButton* m_exitButton = nullptr;
    QStringList m_recentWorkspaces;
};
