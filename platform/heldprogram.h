#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// A program file that this process has written out and starts a while
// later (the updater of a configuration hand-off, started once the
// operator has read a box). It is held open from the moment it was
// written, and what starts is the held file itself, whatever happens to
// its name meanwhile: Linux starts it through its open descriptor, as
// fexecve does; Windows holds it without letting anyone else write,
// rename or delete it until it has started.
class HeldProgram
{
public:
    HeldProgram() = default;
    ~HeldProgram() { release(); }
    HeldProgram(const HeldProgram&) = delete;
    HeldProgram& operator=(const HeldProgram&) = delete;

    // Holds the file at path: a regular file of this user with a single
    // name, never a link. False with *error (the file error text that names
    // it) otherwise.
    bool hold(const QString& path, QString* error);
    bool isHeld() const { return m_handle != -1; }
    QString path() const { return m_path; }

    // Starts the held program with arguments, without waiting for it and
    // through no shell. False when it could not be started.
    bool startDetached(const QStringList& arguments) const;

    void release();

private:
    // The file descriptor on Linux, the file handle on Windows; -1 when
    // nothing is held.
    std::intptr_t m_handle = -1;
    QString m_path;
};
