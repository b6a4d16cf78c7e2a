#pragma once

#include <QStyledItemDelegate>

// The editor of the watch tree's write column: a line edit for decimal and
// scientific numbers that reports each number entered, and says why a text
// that is no number is not taken (a decimal comma, "nan", "inf").
class NumericDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit NumericDelegate(QObject* parent = nullptr);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Reads a typed number (C number syntax, no hexadecimal); false for anything else.
    static bool parseNumber(const QString& text, double* value);

signals:
    void editingFinished(const QString& varName, double newValue) const;
    // A text that is no value to write; the cell keeps its old text.
    void inputRefused(const QString& varName, const QString& text, const QString& reason) const;
};
