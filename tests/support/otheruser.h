#pragma once

// What another local user can do to us, for the tests of a shared machine.
// Only the superuser can become another user (CI runs the tests as root);
// elsewhere these return nothing and the test skips that part, saying so.
// The action runs in a child process as the unprivileged user nobody
// (65534) between fork and exit, so it makes plain system calls only.

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

inline constexpr uid_t OtherUserId = 65534;
inline constexpr gid_t OtherGroupId = 65534;

inline bool BecomeOtherUser()
{
    return ::setgroups(0, nullptr) == 0 && ::setgid(OtherGroupId) == 0 && ::setuid(OtherUserId) == 0;
}

// Runs action as the other user; its result, or nothing when this process
// cannot become another user.
inline std::optional<bool> AsOtherUser(const std::function<bool()>& action)
{
    if (::geteuid() != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(BecomeOtherUser() && action() ? 0 : 1);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A process of the other user that keeps running after its action (to
// hold a lock, say) until this object goes.
class OtherUserProcess
{
public:
    OtherUserProcess() = default;
    ~OtherUserProcess() { stop(); }
    OtherUserProcess(const OtherUserProcess&) = delete;
    OtherUserProcess& operator=(const OtherUserProcess&) = delete;

    // Nothing when this process cannot become another user; false when the
    // action failed.
    std::optional<bool> start(const std::function<bool()>& action)
    {
        if (::geteuid() != 0)
            return std::nullopt;
        int ready[2];
        if (::pipe(ready) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            const char done = BecomeOtherUser() && action() ? 'y' : 'n';
            [[maybe_unused]] const ssize_t written = ::write(ready[1], &done, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char done = 'n';
        const bool answered = m_pid > 0 && ::read(ready[0], &done, 1) == 1;
        ::close(ready[0]);
        return answered && done == 'y';
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

// Lets other users pass through every folder from the test's sandbox down
// to path (the sandbox is this user's alone), so that another user can
// reach a folder inside it.
inline void LetOtherUsersReach(const QString& path)
{
    const QString sandbox = QFile::decodeName(qgetenv("QUORVELL_TEST_SANDBOX"));
    ASSERT_TRUE(path.startsWith(sandbox)) << path.toStdString();
    for (QString dir = path; dir.size() >= sandbox.size(); dir = QFileInfo(dir).path()) {
        const QByteArray native = QFile::encodeName(dir);
        struct stat info = {};
        ASSERT_EQ(::stat(native.constData(), &info), 0);
        ASSERT_EQ(::chmod(native.constData(), (info.st_mode & 07777) | 0011), 0);
    }
}
