#include "watch/NumericDelegate.h"

#include "watch/WriteCodec.h"

#include <QLineEdit>

NumericDelegate::NumericDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QWidget* NumericDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    // No validator: one would keep the editor open on a text it does not
    // take (a decimal comma) without a word, or let "nan" through to be
    // dropped. Every text is committed and checked, and a refusal is said.
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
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
    WriteValue parsed;
    if (!writecodec::parseValue(text, &parsed, nullptr)) return false;
    *value = parsed.real;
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
    const QString varName = index.sibling(index.row(), 0).data(Qt::UserRole).toString();
    WriteValue value;
    QString reason;
    if (!writecodec::parseValue(text, &value, &reason)) {
        emit inputRefused(varName, text, reason); // the cell keeps its old text
        return;
    }
    model->setData(index, text, Qt::EditRole);
    emit editingFinished(varName, value.real);
}

void NumericDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const
{
    editor->setGeometry(option.rect);
}
