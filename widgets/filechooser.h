#pragma once

#include <QString>

class QWidget;

// The file dialogs of the "..." button: an Open dialog for the image to
// download and a Save As dialog for a dump's output file. Both offer the
// filters "*.bin;*.dat" and "(All File) *.* ", have no default extension
// and no initial name; Save As asks before overwriting, Open accepts only
// existing files. Tests supply their own chooser, so no dialog waits for a
// person.
class FileChooser
{
public:
    virtual ~FileChooser() = default;
    // The full path chosen, or an empty text when the operator cancelled.
    virtual QString chooseFileToOpen(QWidget* parent) = 0;
    virtual QString chooseFileToSave(QWidget* parent) = 0;
};

class QtFileChooser : public FileChooser
{
public:
    QString chooseFileToOpen(QWidget* parent) override;
    QString chooseFileToSave(QWidget* parent) override;
};
