#include "watch/NumericDelegate.h"

#include <QDoubleValidator>
#include <QLineEdit>
#include <QLocale>

#include <cmath>

NumericDelegate::NumericDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QWidget* NumericDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    auto* validator = new QDoubleValidator(-1.7976931348623157e308, 1.7976931348623157e308, 10, editor);
    validator->setNotation(QDoubleValidator::ScientificNotation);
    validator->setLocale(QLocale::c());
    editor->setValidator(validator);
    editor->setStyleSheet("QLineEdit { background: white; color: black; padding: 0px; }");
    return editor;
}

void NumericDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* edit = qobject_cast<QLineEdit*>(editor);
    if (!edit) return;
    edit->setText(index.data(Qt::EditRole).toString());
    edit->selectAll();
}

bool NumericDelegate::parseNumber(const QString& text, double* value)
{
    bool ok = false;
    const double parsed = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(parsed)) return false;
    *value = parsed;
    return true;
}

void NumericDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* edit = qobject_cast<QLineEdit*>(editor);
    if (!edit) return;
    const QString text = edit->text().trimmed();
    if (text.isEmpty()) {
        model->setData(index, QString(), Qt::EditRole);
        return;
    }
    // An editor closed without typing enters nothing: a value already
    // written is not made a new value by looking at it.
    if (!edit->isModified()) return;
    double value = 0.0;
    if (!parseNumber(text, &value)) return; // the cell keeps its old text
    model->setData(index, text, Qt::EditRole);
    const QString varName = index.sibling(index.row(), 0).data(Qt::UserRole).toString();
    emit editingFinished(varName, value);
}

void NumericDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const
{
    editor->setGeometry(option.rect);
}
