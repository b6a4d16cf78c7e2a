#include "FileDialogLook.h"

#include "windowfit/WindowFit.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QTreeView>

namespace FileDialogLook {

namespace {

// The columns of Qt's file system model.
enum Column { NameColumn = 0, SizeColumn = 1, TypeColumn = 2, DateColumn = 3 };

constexpr int kColumnPadding = 24;
// Qt's first size shows the name column and little of the others.
constexpr int kMinimumWidth = 820;
constexpr int kMinimumHeight = 520;

// Qt's model formats sizes and dates by the system locale ("3 bytes",
// "14 Dec 2026"); this one by the default locale the program set.
class LocaleColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        const QVariant value = QIdentityProxyModel::data(index, role);
        if (role != Qt::DisplayRole || (index.column() != SizeColumn && index.column() != DateColumn)) return value;
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        const QModelIndex source = mapToSource(index);
        if (!files || value.toString().isEmpty()) return value;
        if (index.column() == SizeColumn) return QLocale().formattedDataSize(files->size(source));
        return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
    }
};

int textWidth(const QWidget* view, const QString& text)
{
    return view->fontMetrics().horizontalAdvance(text) + kColumnPadding;
}

// The detail view's size and date columns as wide as their longest texts.
void widenColumns(QFileDialog* dialog)
{
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!view || !view->header()) return;
    const QLocale locale;
    const QString size = locale.formattedDataSize(qint64(1023) * 1024 * 1024 * 1024 + 1000 * 1024 * 1024);
    const QString date = locale.toString(QDateTime(QDate(2026, 12, 28), QTime(23, 59, 59)), QLocale::ShortFormat);
    QHeaderView* header = view->header();
    header->resizeSection(SizeColumn, std::max(header->sectionSize(SizeColumn), textWidth(view, size)));
    header->resizeSection(DateColumn, std::max(header->sectionSize(DateColumn), textWidth(view, date)));
}

class Watcher : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QFileDialog*>(watched); dialog && !dialog->proxyModel()) {
                dialog->setProxyModel(new LocaleColumns(dialog));
                widenColumns(dialog);
                dialog->resize(dialog->size().expandedTo(QSize(kMinimumWidth, kMinimumHeight)));
                WindowFit::fitToScreen(dialog);
            }
        return false;
    }
};

} // namespace

void install(QObject* owner)
{
    if (qApp) qApp->installEventFilter(new Watcher(owner));
}

} // namespace FileDialogLook
