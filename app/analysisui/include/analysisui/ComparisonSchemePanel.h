#pragma once

#include "acquisition/DataAnalysisConfig.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QComboBox;
class QGroupBox;
class QListWidget;
class QPushButton;

// The dock panel of comparison schemes: the data sets compared now (pushed
// in by the main window) and the schemes of the current project, with the
// buttons that ask the main window to load, save or delete a scheme.
class ComparisonSchemePanel : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* PLACEHOLDER_TEXT = "无对比源";
    static constexpr const char* DEFAULT_SCHEME_NAME = "v1.0 vs v1.1 对比";

    explicit ComparisonSchemePanel(QWidget* parent = nullptr);

    // One numbered row per handle, by its name (or the handle's first 8
    // characters when no name is given); the grey placeholder row when none.
    void setComparisonSources(const QList<QString>& handles, const QStringList& names);
    // Lists the comparison schemes among the configurations, in their order.
    void refreshComparisonConfigs(const QList<DataAnalysisConfig>& configs);
    int comparisonSourceCount() const;
    int comparisonConfigCount() const;
    void clear();

    QListWidget* sourceList() const { return m_sourceList; }
    QComboBox* schemeComboBox() const { return m_schemeCombo; }
    QPushButton* loadButton() const { return m_loadButton; }
    QPushButton* saveButton() const { return m_saveButton; }
    QPushButton* deleteButton() const { return m_deleteButton; }

signals:
    void loadComparisonConfigRequested(const QString& configId);
    void saveComparisonAsConfigRequested(const QString& name);
    void deleteComparisonConfigRequested(const QString& configId);

private slots:
    void onLoadComparisonClicked();
    void onSaveComparisonAsClicked();
    void onDeleteComparisonClicked();

private:
    void setupUI();

    QGroupBox* m_schemeGroup = nullptr;
    QComboBox* m_schemeCombo = nullptr;
    QPushButton* m_loadButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QListWidget* m_sourceList = nullptr;
};
