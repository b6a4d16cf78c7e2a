// Formula variables on live DAQ data: each DAQ cycle of the data bus is one
// sample of every formula variable of the derived-variable manager, computed
// from the cycle's values (and the latest value of a variable the cycle does
// not carry) with the variable's parameters. A formula named like a variable
// on the bus is not computed: its samples would go into that variable's curve.
#pragma once

#include "data/DataPacket.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>

class FormulaEngine;

class LiveFormulaEvaluator : public QObject {
    Q_OBJECT
public:
    explicit LiveFormulaEvaluator(QObject* parent = nullptr);
    ~LiveFormulaEvaluator() override;

    // Further names under which a bus variable is known to formulas (the
    // names the waveform view shows it by), variable name to shown name.
    void setShownNames(const QMap<QString, QString>& variableToShown) { m_shownNames = variableToShown; }
    // Forgets the latest values (a new acquisition starts from its own).
    void reset() { m_latest.clear(); }

signals:
    // One computed sample of a formula variable, at the cycle's time (ms).
    void sampleComputed(const QString& projectName, const QString& name, double timeMs, double value);

private slots:
    void onBatchDataReceived(const DataPacket& packet);

private:
    FormulaEngine* m_engine = nullptr;
    QMap<QString, QString> m_shownNames;
    QHash<QString, QMap<QString, double>> m_latest; // project -> name -> value
};
