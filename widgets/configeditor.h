#pragma once

#include "config/editabletext.h"

#include <QObject>
#include <QString>

#include <functional>

class BoxService;
class QKeyEvent;
class QPlainTextEdit;
class QWidget;

// The configuration editor of the main window (control 1013). It shows the
// configuration text read-only until the operator types the unlock
// sequence into it: the two letter keys of the build, in order, then Enter
// (other keys in between do no harm, and the progress survives focus
// changes and later locks, for the whole run). Unlocked, the text can be
// changed; leaving the editor asks whether to save the change (or, without
// one, whether to lock the editor again), and Ctrl+R restores the built-in
// configuration. A save or a restore is handed to the updater, which
// changes the executable while the program is closed and starts it again.
//
// A hand-off that cannot work keeps the program open: while a job runs it
// is refused, and the hand-off files, the executable and its directory
// must be writable first.
class ConfigEditor : public QObject
{
    Q_OBJECT

public:
    struct Context
    {
        QPlainTextEdit* editor;
        QWidget* window;
        BoxService& boxes;
        std::function<bool()> isJobRunning;
        // Ends the window through its OK path once the updater runs.
        std::function<void()> closeForHandoff;
        QString modulePath;
        QString moduleDir;
        QString tempDir;
    };

    explicit ConfigEditor(const Context& context, QObject* parent = nullptr);

    // Shows text (the configuration block's bytes) in the locked editor.
    void setText(const QByteArray& text);
    // The bytes for the editor's text: the lines not edited as they were,
    // line ends included (see EditableConfigText).
    QByteArray text() const;

    bool isLocked() const { return m_bEditorLocked; }
    void LockEditor();

    // The unlock sequence's progress lives as long as the program; a test
    // that plays several runs starts each afresh.
    static void ResetUnlockProgress();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool onKeyPress(const QKeyEvent* event);
    void OnKillfocusEditor();
    void restoreHandoff();
    void saveHandoff();
    QString handoffRefusal() const;
    bool writeUpdaterAndStart(bool restore);
    void showError(const QString& text);
    void showInformation(const QString& text);

    Context m_context;
    bool m_bEditorLocked = true;
    bool m_bRestorePending = false;
    bool m_handingOff = false;
    bool m_asking = false;
    QString m_strEditorSnapshot;
    EditableConfigText m_configText;
};
