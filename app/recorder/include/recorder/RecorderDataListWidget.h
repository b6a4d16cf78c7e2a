/*
 * Shows temporary recordings in a table, with buttons and a context menu to act on them. The
 * recordings themselves belong to RecorderTempDataManager, and the widget ties rows to them by id,
 * not by position. User actions enter through the click slots, while the onTempData slots let the
 * table follow changes in the manager. There is no manager until setDataManager gives one.
 */
#pragma once

#include "recorder/RecorderTempDataManager.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QMenu;
class QPushButton;
class QTableWidget;



// A self-contained list of one manager's temporary recordings: it saves,
// deletes, clears and previews them itself, with its own save dialog and
// confirmations, and reports each done step by the recording's id.
class RecorderDataListWidget : public QWidget {
    Q_OBJECT
public:
    explicit RecorderDataListWidget(QWidget* parent = nullptr);

    void setDataManager(RecorderTempDataManager* manager);
    void refreshList();
    void addRecordingData(const TempDataItem& item);
    QString getSelectedDataId() const;
    // Returns a pointer, not a copy. The manager keeps its items by value in a map, so a pointer
    // into it dangles once that recording is deleted; hold the id instead.
    const TempDataItem* getSelectedItem() const;
    int findRowByDataId(const QString& id) const;

    QTableWidget* table() const { return m_table; }
    QLabel* footerLabel() const { return m_footer; }
    QPushButton* saveButton() const { return m_saveButton; }
    QPushButton* deleteButton() const { return m_deleteButton; }
    QPushButton* clearButton() const { return m_clearButton; }
    QPushButton* previewButton() const { return m_previewButton; }
    QMenu* contextMenu() const { return m_menu; }

signals:
    void saveDataRequested(const QString& id);
    void deleteDataRequested(const QString& id);
    void previewDataRequested(const QString& id);
    void selectionChanged(const QString& id);

private slots:
    void onSaveSelectedClicked();
    void onDeleteSelectedClicked();
    void onClearAllClicked();
    void onRefreshClicked();
    void onPreviewClicked();
    void onTableSelectionChanged();
    void onTableDoubleClicked(int row, int column);
    void onContextMenuRequested(const QPoint& point);
    // Qt lets a slot take fewer arguments than its signal, so the id or item the manager sends is
    // dropped here.
    void onTempDataCreated();
    void onTempDataSaved();
    void onTempDataDeleted();
    void onTempDataListChanged();

private:
    void setupUI();
    void setupConnections();
    void populateTable();
    void updateButtonStates();

    // Not owned: it turns null by itself when the manager is destroyed, so test it before each
    // use.
    QPointer<RecorderTempDataManager> m_dataManager;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QPushButton* m_clearButton = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_previewButton = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_footer = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_saveAction = nullptr;
};
