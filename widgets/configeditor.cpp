#include "widgets/configeditor.h"

#include "base/boxservice.h"
#include "config/workingfiles.h"
#include "platform/fileerror.h"
#include "platform/plainfile.h"
#include "updater/handoffsettings.h"
#include "updater/updaterhandoff.h"

#include <QFile>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>

namespace {

const QString InformationCaption = QStringLiteral("Information");

// How far the unlock sequence has come: kept for the whole run, whatever
// happens to the editor meanwhile.
int s_unlockProgress = 0;

} // namespace

ConfigEditor::ConfigEditor(const Context& context, QObject* parent) : QObject(parent), m_context(context)
{
    m_context.editor->setReadOnly(true);
    m_context.editor->installEventFilter(this);
}

void ConfigEditor::ResetUnlockProgress()
{
    s_unlockProgress = 0;
}

void ConfigEditor::setText(const QByteArray& text)
{
    m_configText = EditableConfigText(text);
    m_context.editor->setPlainText(m_configText.text());
}

QByteArray ConfigEditor::text() const
{
    return m_configText.bytesFor(m_context.editor->toPlainText());
}

void ConfigEditor::LockEditor()
{
    m_context.editor->setPlainText(m_strEditorSnapshot);
    m_context.editor->setReadOnly(true);
    m_bEditorLocked = true;
}

bool ConfigEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_context.editor) {
        if (event->type() == QEvent::KeyPress && onKeyPress(static_cast<QKeyEvent*>(event)))
            return true;
        // A menu of the editor itself (its context menu) is no leaving.
        if (event->type() == QEvent::FocusOut &&
            static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
            OnKillfocusEditor();
    }
    return QObject::eventFilter(watched, event);
}

// The keys typed into the editor; true when one is consumed.
bool ConfigEditor::onKeyPress(const QKeyEvent* event)
{
    const int key = event->key();
    if (m_bEditorLocked) {
        if (key == UnlockFirstLetter && s_unlockProgress == 0) {
            s_unlockProgress = 1;
        } else if (key == UnlockSecondLetter && s_unlockProgress == 1) {
            s_unlockProgress = 2;
        } else if ((key == Qt::Key_Return || key == Qt::Key_Enter) && s_unlockProgress == 2) {
            s_unlockProgress = 0;
            m_bEditorLocked = false;
            m_context.editor->setReadOnly(false);
            m_strEditorSnapshot = m_context.editor->toPlainText();
            return true;
        }
        // The editor takes Enter for itself, also while read-only; it never
        // presses the window's default button.
        return key == Qt::Key_Return || key == Qt::Key_Enter;
    }
    if (key == Qt::Key_R && (event->modifiers() & Qt::ControlModifier)) {
        restoreHandoff();
        return true;
    }
    return false;
}

void ConfigEditor::OnKillfocusEditor()
{
    // A pending restore suppresses every question, so that a save cannot
    // race it; the boxes asked here take the focus too; and a window that
    // is going away asks nothing.
    if (m_bEditorLocked || m_bRestorePending || m_handingOff || m_asking || !m_context.window->isVisible())
        return;
    m_asking = true;
    const QString current = m_context.editor->toPlainText();
    if (current != m_strEditorSnapshot) {
        const BoxService::Answer answer = m_context.boxes.showBox(
            m_context.window, InformationCaption, QStringLiteral("Are you sure to save your changes?"),
            BoxService::Icon::Information, BoxService::Buttons::YesNoCancel, BoxService::Answer::Cancel);
        if (answer == BoxService::Answer::Yes)
            saveHandoff();
        else if (answer == BoxService::Answer::No)
            LockEditor();
        else
            m_context.editor->setFocus();
    } else {
        const BoxService::Answer answer = m_context.boxes.showBox(
            m_context.window, InformationCaption,
            QStringLiteral("Are you sure to withdraw from the editbox?"), BoxService::Icon::Information,
            BoxService::Buttons::OkCancel, BoxService::Answer::Cancel);
        if (answer == BoxService::Answer::Ok)
            LockEditor();
        else
            m_context.editor->setFocus();
    }
    m_asking = false;
}

// Why a hand-off cannot be carried out now; empty when it can.
QString ConfigEditor::handoffRefusal() const
{
    if (m_context.isJobRunning())
        return QStringLiteral("A job is running. Finish or cancel it before the configuration is changed; "
                              "the program restarts for the change.");
    if (!MayWrite(m_context.moduleDir))
        return QStringLiteral("The configuration cannot be changed: the folder %1 is not writable.")
            .arg(m_context.moduleDir);
    if (!MayWrite(m_context.modulePath))
        return QStringLiteral("The configuration cannot be changed: the program file %1 is not writable.")
            .arg(m_context.modulePath);
    return QString();
}

void ConfigEditor::restoreHandoff()
{
    const QString refusal = handoffRefusal();
    if (!refusal.isEmpty()) {
        showError(refusal);
        return;
    }
    m_bRestorePending = true;
    if (!writeUpdaterAndStart(true)) {
        m_bRestorePending = false;
        return;
    }
    m_handingOff = true;
    m_context.closeForHandoff();
}

void ConfigEditor::saveHandoff()
{
    const QString refusal = handoffRefusal();
    if (!refusal.isEmpty()) {
        showError(refusal);
        return;
    }
    const QByteArray bytes = text();
    const QString textPath = WorkingFiles::handoffTextPath(m_context.moduleDir);
    PlainFile file;
    if (!file.open(textPath, PlainFile::Mode::CreateOrTruncate) ||
        !file.write(bytes.constData(), bytes.size()) || !file.close()) {
        showError(file.errorText());
        return;
    }
    if (!writeUpdaterAndStart(false)) {
        RemoveFile(textPath);
        return;
    }
    m_handingOff = true;
    m_context.closeForHandoff();
}

// Writes the updater, tells the operator, and starts it. On failure the
// error has been shown and the program stays open.
bool ConfigEditor::writeUpdaterAndStart(bool restore)
{
    // Held from its writing to its start: while the box below waits for the
    // operator, nothing can put another program in its place.
    HeldProgram updater;
    QString error;
    if (!WriteUpdater(m_context.tempDir, &updater, &error)) {
        showError(error);
        return false;
    }
    showInformation(restore ? QStringLiteral("To restore the configuration.\nThe program to be restarted!")
                            : QStringLiteral("The program to be restarted!"));
    if (!StartUpdater(updater, m_context.modulePath, restore ? UpdaterMode::Restore : UpdaterMode::Save)) {
        showError(QStringLiteral("The updater %1 could not be started; the configuration was not changed.")
                      .arg(FileError::displayName(updater.path())));
        return false;
    }
    return true;
}

void ConfigEditor::showError(const QString& text)
{
    m_context.boxes.showBox(m_context.window, QStringLiteral("Error"), text, BoxService::Icon::Warning);
}

void ConfigEditor::showInformation(const QString& text)
{
    m_context.boxes.showBox(m_context.window, InformationCaption, text, BoxService::Icon::Information);
}
