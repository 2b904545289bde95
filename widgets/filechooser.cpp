#include "widgets/filechooser.h"

#include <QFileDialog>

namespace {

QString choose(QWidget* parent, QFileDialog::AcceptMode mode)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // Only the filters' names are shown, as the operator knows them.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(
        {QStringLiteral("*.bin;*.dat (*.bin *.dat)"), QStringLiteral("(All File) *.*  (*)")});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return QFileInfo(dialog.selectedFiles().first()).absoluteFilePath();
}

} // namespace

QString QtFileChooser::chooseFileToOpen(QWidget* parent)
{
    return choose(parent, QFileDialog::AcceptOpen);
}

QString QtFileChooser::chooseFileToSave(QWidget* parent)
{
    return choose(parent, QFileDialog::AcceptSave);
}
