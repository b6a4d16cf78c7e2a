#pragma once

#include "analysiscontract/AnalysisContract.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <QWidget>

class QLabel;
class QTableWidget;

// The adaptation plug-in's current output values: one table row per output
// field (field, current value, unit). Intermediate quantities are greyed and
// hidden unless asked for. Until a schema with fields is known a hint on how
// to start a computation stands in for the table. GUI thread only.
class KeAdaptValuePanel : public QWidget {
    Q_OBJECT
public:
    enum Column { COLUMN_FIELD = 0, COLUMN_VALUE = 1, COLUMN_UNIT = 2, COLUMN_COUNT = 3 };
    static constexpr const char* EMPTY_VALUE = "--";

    // What a table row stands for.
    struct TRowMeta {
        QString key; // the output definition's name
        bool intermediate = false;
    };

    explicit KeAdaptValuePanel(QWidget* parent = nullptr);

    // Rebuilds the table; an empty list brings the hint back.
    void setSchema(const QList<TChannelDefinition>& fields);

    // The value column's text for a value: "--" for a non-finite number, six
    // significant digits from 1 on (and for 0), nine below 1, the text of
    // anything that is not a number.
    static QString formatValue(const QVariant& value);

    QTableWidget* table() const { return m_table; }
    QLabel* hintLabel() const { return m_hint; }
    const QList<TRowMeta>& rows() const { return m_rows; }
    bool showsIntermediate() const { return m_showIntermediate; }

public slots:
    // Fills the value column (a field absent from the map shows "--") and,
    // where the map holds key + "_unit", the unit column.
    void updateValues(const QVariantMap& values);
    void setShowIntermediate(bool show);

private:
    void appendRow(const TChannelDefinition& field);

    QList<TRowMeta> m_rows;
    QTableWidget* m_table = nullptr;
    QLabel* m_hint = nullptr;
    bool m_showIntermediate = false;
};
