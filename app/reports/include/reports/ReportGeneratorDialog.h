#pragma once

#include "reports/ReportGenerator.h"

#include <QDialog>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextBrowser;
class QTextEdit;
class QTimer;

// Where the engineer completes a report before it is written: title, format,
// template, the acceptance template's metadata and a conclusion, with a live
// preview rendered by ReportGenerator. Writes no file: a confirmed, checked
// report leaves by generateRequested, then the dialog closes as accepted.
// GUI thread only.
class ReportGeneratorDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int PREVIEW_DELAY_MS = 300;

    explicit ReportGeneratorDialog(const ReportContext& context, QWidget* parent = nullptr);
    ~ReportGeneratorDialog() override;

    // The report as entered now: the typed texts untrimmed, the checked
    // format and template, the current time.
    ReportContext currentContext() const;

    void refreshPreview();
    void schedulePreviewRefresh();

    // The widgets, for those who drive the dialog.
    QLineEdit* titleEdit() const { return m_titleEdit; }
    QButtonGroup* formatGroup() const { return m_formatGroup; }
    QButtonGroup* templateGroup() const { return m_templateGroup; }
    QLineEdit* engineerEdit() const { return m_engineerEdit; }
    QLineEdit* projectNumberEdit() const { return m_projectNumberEdit; }
    QLineEdit* verdictEdit() const { return m_verdictEdit; }
    QTextEdit* conclusionEdit() const { return m_conclusionEdit; }
    QLabel* datasetLabel() const { return m_datasetLabel; }
    QLabel* snapshotLabel() const { return m_snapshotLabel; }
    QTextBrowser* preview() const { return m_preview; }
    QTimer* previewTimer() const { return m_previewTimer; }
    QPushButton* generateButton() const { return m_generateButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

signals:
    void generateRequested(const ReportContext& context);

private slots:
    void onFormatChanged();
    void onTemplateChanged();
    void onFieldChanged();
    void onGenerateClicked();
    void onPreviewRefresh();

private:
    void setupUI();
    QWidget* createBasicGroup();
    QWidget* createMetadataGroup();
    QWidget* createConclusionGroup();
    QWidget* createSourceGroup();
    void setupConnections();
    void applyEnteredTexts(ReportContext& context) const;

    ReportContext m_context;
    QString m_snapshotDataUri;
    QTimer* m_previewTimer = nullptr;

    QLineEdit* m_titleEdit = nullptr;
    QButtonGroup* m_formatGroup = nullptr;
    QButtonGroup* m_templateGroup = nullptr;
    QLineEdit* m_engineerEdit = nullptr;
    QLineEdit* m_projectNumberEdit = nullptr;
    QLineEdit* m_verdictEdit = nullptr;
    QTextEdit* m_conclusionEdit = nullptr;
    QLabel* m_datasetLabel = nullptr;
    QLabel* m_snapshotLabel = nullptr;
    QTextBrowser* m_preview = nullptr;
    QPushButton* m_generateButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};
