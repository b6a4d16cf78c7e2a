#pragma once

#include "data/SaveFileFormat.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Names what the waveform view is about to save. The waveform form also asks
// for the file format and the time window; the annotation-segment form only
// for the name. The caller reads the choices after an accepted exec().
//
// A name is accepted only when it can be a file name in the project's data
// folder (see DataNameRules); dataName() then returns it trimmed.
class SaveDataDialog : public QDialog {
    Q_OBJECT
public:
    SaveDataDialog(double startTime, double endTime, bool isAnnotationSegment, QWidget* parent = nullptr);

    QString dataName() const;
    double startTime() const;
    double endTime() const;
    SaveFileFormat saveFormat() const { return m_saveFormat; }
    bool isSaveVisibleRangeOnly() const;
    bool isAnnotationSegment() const { return m_isAnnotationSegment; }

    // The name a save under `name` would take (the project's first free
    // "<name>_1", ... when it is in use). Set, a name in use is told and the
    // other name offered before the dialog accepts.
    // The proposed name becomes a free one at once.
    void setFreeName(std::function<QString(const QString&)> freeName);
    // What holds a name in use, in the words of the question ("工程的数据文件夹中
    // 已有文件 ..."); empty: another data set of the project.
    void setNameHolder(std::function<QString(const QString&)> holder) { m_nameHolder = std::move(holder); }

    // The plot's visible range, offered by the check box.
    void setVisibleTimeRange(double start, double end);
    void updateTimeRangeByCheckbox();

    // The widgets, for those who drive the dialog.
    QLineEdit* nameEdit() const { return m_nameEdit; }
    QComboBox* formatCombo() const { return m_formatCombo; }
    QCheckBox* visibleRangeCheck() const { return m_visibleRangeCheck; }
    QDoubleSpinBox* startSpin() const { return m_startSpin; }
    QDoubleSpinBox* endSpin() const { return m_endSpin; }
    QPushButton* okButton() const { return m_okButton; }

private slots:
    void onOkButtonClicked();
    void onCancelButtonClicked();

private:
    void setupUI();

    QLabel* m_nameLabel = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    QLabel* m_formatLabel = nullptr;
    QComboBox* m_formatCombo = nullptr;
    QGroupBox* m_timeGroup = nullptr;
    QDoubleSpinBox* m_startSpin = nullptr;
    QDoubleSpinBox* m_endSpin = nullptr;
    QCheckBox* m_visibleRangeCheck = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;

    double m_fullStartTime;
    double m_fullEndTime;
    double m_visibleStartTime;
    double m_visibleEndTime;
    bool m_isAnnotationSegment;
    SaveFileFormat m_saveFormat = XCPDATA;
    QString m_acceptedName;
    std::function<QString(const QString&)> m_freeName;
    std::function<QString(const QString&)> m_nameHolder;
};
