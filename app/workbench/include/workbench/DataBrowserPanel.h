#pragma once

#include "analysiscontract/AnalysisContract.h"

#include <QString>
#include <QWidget>

class IAnalysisService;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// The list of data sets the analysis workbench has opened. It only shows and
// asks: the workbench opens, displays and closes data sets when the panel's
// signals ask it to, and tells the panel which entries to list and which one
// is current. Each entry keeps its handle id (Qt::UserRole) and file path
// (Qt::UserRole + 1). GUI thread only.
class DataBrowserPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int HANDLE_ROLE = Qt::UserRole;
    static constexpr int PATH_ROLE = Qt::UserRole + 1;

    // The service is not owned and may be null (entries then show the file name only).
    DataBrowserPanel(IAnalysisService* service, QWidget* parent = nullptr);

    void addDataset(const TDataHandle& handle, const QString& filePath);
    void removeDataset(const TDataHandle& handle);
    void setCurrentDataset(const TDataHandle& handle);
    QListWidgetItem* findItem(const TDataHandle& handle) const;
    QString formatItemText(const TDataHandle& handle, const QString& filePath) const;

    QString currentDatasetId() const { return m_currentId; }
    QListWidget* listWidget() const { return m_list; }
    QPushButton* openButton() const { return m_openButton; }
    QPushButton* closeButton() const { return m_closeButton; }
    QPushButton* refreshButton() const { return m_refreshButton; }

signals:
    void openFileRequested();
    void currentDatasetChanged(const TDataHandle& handle);
    void closeRequested(const TDataHandle& handle);

private slots:
    void onOpenClicked();
    void onCloseClicked();
    void onItemDoubleClicked(QListWidgetItem* item);
    void onItemSelectionChanged();

private:
    void setupUI();
    void refreshTexts();

    IAnalysisService* m_service = nullptr;
    QListWidget* m_list = nullptr;
    QPushButton* m_openButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QString m_currentId;
};
