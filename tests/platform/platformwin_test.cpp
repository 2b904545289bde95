// The Windows sources of the platform services, with Windows' own means:
// UTF-16 paths, devices and links among the files, the registry as the
// profile store and as the list of serial ports, the system's error texts.
#include "platform/cncomm.h"
#include "platform/deviceaccess.h"
#include "platform/directorytree.h"
#include "platform/fileerror.h"
#include "platform/filekind.h"
#include "platform/heldprogram.h"
#include "platform/plainfile.h"
#include "platform/portdirectory.h"
#include "platform/processidentity.h"
#include "platform/profilestore.h"
#include "platform/replacementfile.h"
#include "platform/tempdir.h"

#include "support/testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// Win32 calls take backslashes and UTF-16, while Qt paths use forward slashes, so "C:/a/b" is
// handed over as "C:\a\b". The string is returned by value: a c_str() taken from the call is good
// until the end of that full expression, which is why callers use it directly inside the call and
// keep no pointer.
std::wstring native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// Wine, which stands in for Windows in the tests, where it differs.
bool runsUnderWine()
{
    // ntdll.dll is loaded in every Windows process, so its handle can be asked for without loading
    // anything. Wine's own copy exports this extra function, and its mere presence is the answer;
    // it is not called.
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// A symbolic link, where this system lets the user make one that then
// stands as a reparse point (Windows asks for a privilege or developer mode;
// Wine makes links that it cannot examine); false otherwise.
bool makeLink(const QString& link, const QString& target, bool directory)
{
    // Windows keeps file links and directory links apart, so the kind of the target has to be
    // stated when the link is made.
    DWORD flags = directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    // Without this flag the call demands the privilege even in developer mode. A system that does
    // not know the flag refuses the call, which ends in false like any other refusal.
    flags |= SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (!::CreateSymbolicLinkW(native(link).c_str(), native(target).c_str(), flags))
        return false;
    // The attributes are those of the link itself, not of its target, so the reparse bit shows
    // whether a link really stands there. When this check fails, something may still be left at
    // the link's path; the callers place it inside a QTemporaryDir.
    const DWORD attributes = ::GetFileAttributesW(native(link).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// One file goes through its whole life under non-ASCII names: created, written, dated, read back,
// renamed and removed. A conversion to a code page at any of these steps would lose letters and
// miss the file.
TEST(PlainFileWindows, NamesWithLettersBeyondAnyCodePageWorkThroughout)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QString::fromUtf8("Prüfstand Ωμέγα 日本"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QString::fromUtf8("/Bootloader – ünïcode.bin");

    PlainFile out;
    ASSERT_TRUE(out.open(path, PlainFile::Mode::CreateNew)) << out.errorText().toStdString();
    ASSERT_TRUE(out.write("flash", 5));
    // Windows counts file times in steps of 100 ns. Both fractions are whole multiples of that
    // (250000000 ns is 2500000 steps), so they can come back exactly; an odd value such as
    // 123456789 ns could not.
    const FileTimes times{{1700000000, 500000000}, {1600000000, 250000000}};
    ASSERT_TRUE(out.setTimes(times)) << out.errorText().toStdString();
    ASSERT_TRUE(out.syncAndClose());

    PlainFile in;
    ASSERT_TRUE(in.open(path, PlainFile::Mode::ReadRegularFile)) << in.errorText().toStdString();
    EXPECT_EQ(in.size(), 5);
    char bytes[5] = {};
    ASSERT_TRUE(in.readExactly(bytes, 5));
    EXPECT_EQ(QByteArray(bytes, 5), QByteArray("flash"));
    FileTimes read;
    ASSERT_TRUE(in.times(&read));
    // The modification time is the one compared, because reading the file may itself move the
    // access time.
    EXPECT_EQ(read.modification.seconds, times.modification.seconds);
    EXPECT_EQ(read.modification.nanoseconds, times.modification.nanoseconds);
    // On Windows an open handle can block a rename unless it shares deletion, so the reader is
    // closed before the file is moved.
    in.close();

    const QString renamed = folder + QString::fromUtf8("/Ersatz ß.bin");
    QString error;
    ASSERT_TRUE(RenameFile(path, renamed, &error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo::exists(renamed));
    ASSERT_TRUE(RemoveFile(renamed, &error)) << error.toStdString();
    // The first removal has succeeded, so the second one meets a missing file and has to report
    // that, naming the path that was asked for.
    EXPECT_FALSE(RemoveFile(renamed, &error));
    EXPECT_EQ(error, QStringLiteral("%1 was not found.").arg(shownPath(renamed)));
}

TEST(PlainFileWindows, OnlyFilesOnADiskAreReadAsImages)
{
    QTemporaryDir dir;
    PlainFile file;
    // NUL is a reserved name that means the device in whatever folder the program runs, so no file
    // has to be prepared for this case.
    EXPECT_FALSE(file.open(QStringLiteral("NUL"), PlainFile::Mode::ReadRegularFile));
    EXPECT_EQ(file.errorText(), QStringLiteral("NUL is not a regular file: it is a character device."));
    EXPECT_FALSE(file.open(dir.path(), PlainFile::Mode::ReadRegularFile));
    EXPECT_EQ(file.errorText(),
              QStringLiteral("%1 is not a regular file: it is a directory.").arg(shownPath(dir.path())));

    const QString image = dir.filePath(QStringLiteral("image.bin"));
    writeTestFile(image, "bytes");
    // The same object was refused twice before; a failed open must leave it fit for the next one.
    EXPECT_TRUE(file.open(image, PlainFile::Mode::ReadRegularFile)) << file.errorText().toStdString();
}

TEST(PlainFileWindows, LinksAreNeitherReadAsImagesNorWrittenThrough)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target.bin"));
    writeTestFile(target, "keep");
    const QString link = dir.filePath(QStringLiteral("link.bin"));
    // The skip returns from the test at this point, so nothing below runs where no usable link can
    // be made.
    if (!makeLink(link, target, false))
        GTEST_SKIP() << "this system does not let the user make a symbolic link";

    PlainFile file;
    EXPECT_FALSE(file.open(link, PlainFile::Mode::ReadRegularFile));
    EXPECT_EQ(file.errorText(), FileError::notRegularFile(FileKind::Link, link));
    // This mode empties an existing file. Had the link been followed, the target would be left
    // with no bytes, which the last check of the test would show even though nothing is written
    // here.
    EXPECT_FALSE(file.open(link, PlainFile::Mode::CreateOrTruncate));
    ReplacementFile replacement;
    EXPECT_FALSE(replacement.open(link));
    EXPECT_EQ(replacement.errorText(), FileError::notRegularFile(FileKind::Link, link));
    EXPECT_EQ(readTestFile(target), QByteArray("keep"));
}

// Devices are told by their names and never opened; a file that this user
// may not write, or that another program holds, stays as it was.
TEST(ReplacementFileWindows, DevicesAndFilesThatCannotBeReplacedAreRefusedNamingThem)
{
    QTemporaryDir dir;
    const QString readOnly = dir.filePath(QStringLiteral("read-only.bin"));
    writeTestFile(readOnly, "keep");
    // This call sets the whole attribute set rather than adding one bit, so the file is now
    // read-only and nothing else.
    ASSERT_TRUE(::SetFileAttributesW(native(readOnly).c_str(), FILE_ATTRIBUTE_READONLY));
    struct Case
    {
        QString target;
        QString error;
    };
    // Three targets are judged by the form of their names: a reserved name, a device path and a
    // pipe path. The port and the pipe need not exist for the expected answer. The fourth is an
    // ordinary file that is refused for its read-only attribute and so gets the access text
    // instead.
    const Case cases[] = {
        {QStringLiteral("NUL"), QStringLiteral("NUL is not a regular file: it is a character device.")},
        {QStringLiteral("\\\\.\\COM250"),
         QStringLiteral("\\\\.\\COM250 is not a regular file: it is a character device.")},
        {QStringLiteral("\\\\.\\pipe\\quorvell-none"),
         QStringLiteral("\\\\.\\pipe\\quorvell-none is not a regular file: it is a named pipe (FIFO).")},
        {readOnly, QStringLiteral("Access to %1 was denied.").arg(shownPath(readOnly))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        // A new object for each case keeps an error text from an earlier case from passing for
        // this one.
        ReplacementFile file;
        EXPECT_FALSE(file.open(c.target));
        EXPECT_EQ(file.errorText(), c.error);
    }
    ::SetFileAttributesW(native(readOnly).c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(readTestFile(readOnly), QByteArray("keep"));
    // A refused open must not leave a temporary file beside the target.
    EXPECT_TRUE(partFiles(dir.path()).isEmpty());
}

TEST(ReplacementFileWindows, AFileHeldByAnotherProgramStaysAndTheTemporaryFileGoes)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QString::fromUtf8("Dump ü Ω.bin"));
    writeTestFile(target, "old contents");
    ReplacementFile file;
    ASSERT_TRUE(file.open(target)) << file.errorText().toStdString();
    // The new bytes do not reach the target before commit(): after the failed commit below it
    // still has its old contents.
    ASSERT_TRUE(file.write("new", 3));
    {
        // Another program reads the file and lets nobody rename or delete it.
        const HANDLE holder = ::CreateFileW(native(target).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // The holder shares reading but not deletion. Putting another file in the target's place
        // needs that sharing, so the commit has to fail for as long as this handle is open.
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        // The result is kept until the holder is closed, so the checks that follow see the file
        // with nobody holding it.
        const bool committed = file.commit();
        ::CloseHandle(holder);
        EXPECT_FALSE(committed);
    }
    // A failed commit ends the whole attempt: the object is closed and the written bytes are
    // dropped. That is why the second round opens the target again and writes "new" once more
    // instead of just repeating commit().
    EXPECT_FALSE(file.isOpen());
    EXPECT_TRUE(file.errorText().contains(shownPath(target))) << file.errorText().toStdString();
    EXPECT_EQ(readTestFile(target), QByteArray("old contents"));
    EXPECT_TRUE(partFiles(dir.path()).isEmpty());

    // Free again, the file is replaced and keeps its hidden mark.
    ASSERT_TRUE(::SetFileAttributesW(native(target).c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(file.open(target)) << file.errorText().toStdString();
    ASSERT_TRUE(file.write("new", 3));
    ASSERT_TRUE(file.commit()) << file.errorText().toStdString();
    EXPECT_EQ(readTestFile(target), QByteArray("new"));
    // A newly made file is not hidden by itself, so the mark has to be carried over from the old
    // file to the one that replaces it.
    EXPECT_NE(::GetFileAttributesW(native(target).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_TRUE(partFiles(dir.path()).isEmpty());
}

TEST(DirectoryTreeWindows, RemovesTheTreeAndOnlyTheLinksThatLeadOutOfIt)
{
    QTemporaryDir dir;
    const QString outside = dir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    writeTestFile(outside + QStringLiteral("/precious.txt"), "keep");
    const QString tree = dir.filePath(QStringLiteral("tree"));
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/sub/deeper")));
    writeTestFile(tree + QStringLiteral("/a.txt"), "a");
    writeTestFile(tree + QStringLiteral("/sub/deeper/b.txt"), "b");
    // The link is optional here. Where none can be made the test still covers plain removal, and
    // the message of the check on the outside file tells which of the two was run.
    const bool linked = makeLink(tree + QStringLiteral("/sub/out"), outside, true);

    // The tree is named with a trailing slash, which must work as well as the bare path.
    EXPECT_TRUE(DeleteDirectoryTree(tree + QLatin1Char('/')));
    EXPECT_FALSE(QFileInfo::exists(tree));
    // The link inside the tree has to be removed as a link. Descending into it would have deleted
    // this file, which lies outside the tree.
    EXPECT_EQ(readTestFile(outside + QStringLiteral("/precious.txt")), QByteArray("keep"))
        << (linked ? "through a link" : "without a link");
    // A tree that is no longer there counts as a failure, not as a success with nothing to do.
    EXPECT_FALSE(DeleteDirectoryTree(tree));
}

TEST(FileErrorWindows, SystemCodesGiveTheFileTextsOrTheSystemsOwnWords)
{
    const QString path = QStringLiteral("C:/line/image.bin");
    // The path goes in with forward slashes and must appear in the text with backslashes, as
    // Windows users write it.
    EXPECT_EQ(FileError::fromSystemError(ERROR_FILE_NOT_FOUND, path),
              QStringLiteral("C:\\line\\image.bin was not found."));
    EXPECT_EQ(FileError::fromSystemError(ERROR_ACCESS_DENIED, path),
              QStringLiteral("Access to C:\\line\\image.bin was denied."));
    EXPECT_EQ(FileError::fromSystemError(ERROR_SHARING_VIOLATION, path),
              QStringLiteral("A sharing violation occurred while accessing C:\\line\\image.bin."));
    EXPECT_EQ(FileError::fromSystemError(ERROR_DISK_FULL, path),
              QStringLiteral("Disk full while accessing C:\\line\\image.bin."));
    // A code without a text of ours is told in the system's words.
    const QString system = FileError::systemMessage(ERROR_INVALID_FUNCTION);
    EXPECT_FALSE(system.isEmpty());
    // The sentence built below puts its own full stop after the system's words; one left on them
    // would give two.
    EXPECT_FALSE(system.endsWith(QLatin1Char('.')));
    EXPECT_EQ(
        FileError::fromSystemError(ERROR_INVALID_FUNCTION, path),
        QStringLiteral("An unexpected error occurred while accessing C:\\line\\image.bin: %1.").arg(system));
}

TEST(FilesWindows, AppendsWholePiecesAndTellsWritableFromReadOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromUtf8("records ü.jsonl"));
    QString error;
    // The first append makes the file and the second adds to its end, so the check on both lines
    // also shows that an existing record is not truncated.
    ASSERT_TRUE(AppendToFile(path, "one\n", &error)) << error.toStdString();
    ASSERT_TRUE(AppendToFile(path, "two\n", &error)) << error.toStdString();
    EXPECT_EQ(readTestFile(path), QByteArray("one\ntwo\n"));
    // A record is a file on a disk: a device is refused by its name, never
    // opened, and so is a folder.
    EXPECT_FALSE(AppendToFile(QStringLiteral("NUL"), "three\n", &error));
    EXPECT_EQ(error, FileError::notRegularFile(FileKind::CharacterDevice, QStringLiteral("NUL")));
    EXPECT_FALSE(AppendToFile(dir.path(), "three\n", &error));
    EXPECT_EQ(error, FileError::notRegularFile(FileKind::Directory, dir.path()));
    // An append makes a missing file but not a missing folder, and the error still names the full
    // path of the file.
    EXPECT_FALSE(AppendToFile(dir.filePath(QStringLiteral("missing/x.jsonl")), "x", &error));
    EXPECT_TRUE(error.contains(shownPath(dir.filePath(QStringLiteral("missing/x.jsonl")))));

    // The question is answered for folders as well as for files. A path that does not exist, as in
    // the last line of this test, gives false.
    EXPECT_TRUE(MayWrite(dir.path()));
    EXPECT_TRUE(MayWrite(path));
    ASSERT_TRUE(::SetFileAttributesW(native(path).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(MayWrite(path));
    ::SetFileAttributesW(native(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_FALSE(MayWrite(dir.filePath(QStringLiteral("missing"))));
}

TEST(FilesWindows, AnAppendIsNeitherWrittenThroughALinkNorKeptWaitingByALock)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.jsonl"));
    writeTestFile(path, "earlier\n");
    // Another program keeps the whole file locked.
    const HANDLE holder =
        ::CreateFileW(native(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    // The holder shares both reading and writing, so the append can open the file and is stopped
    // by the lock, not by a sharing violation.
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // The zeroed structure sets the start of the locked range to offset 0. With MAXDWORD for both
    // halves of the length, the range reaches far past the 8 bytes in the file, so the place where
    // an append would write is locked too.
    OVERLAPPED whole = {};
    ASSERT_TRUE(::LockFileEx(holder, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole));
    QString error;
    // Windows ties such a lock to the handle, so a second handle in this same process is kept out
    // just as another program would be. The call runs on the test's own thread: an append that
    // waited without limit would hang the test here.
    EXPECT_FALSE(AppendToFile(path, "line\n", &error));
    EXPECT_EQ(error, AppendLockedText(path));
    ::UnlockFileEx(holder, 0, MAXDWORD, MAXDWORD, &whole);
    ::CloseHandle(holder);
    // The contents are read after the unlocking, because an exclusive lock on Windows also stops
    // reads through other handles.
    EXPECT_EQ(readTestFile(path), QByteArray("earlier\n"));

    const QString link = dir.filePath(QStringLiteral("link.jsonl"));
    // The link part comes last, since a skip returns from the test and would otherwise leave the
    // lock unchecked.
    if (!makeLink(link, path, false))
        GTEST_SKIP() << "this system does not let the user make a symbolic link";
    EXPECT_FALSE(AppendToFile(link, "line\n", &error));
    EXPECT_EQ(error, FileError::notRegularFile(FileKind::Link, link));
    EXPECT_EQ(readTestFile(path), QByteArray("earlier\n"));
}

TEST(TempDirWindows, IsTheUsersOwnTemporaryFolder)
{
    QString error;
    const QString dir = PrivateTempDir(&error);
    ASSERT_FALSE(dir.isEmpty()) << error.toStdString();
    // Callers join names straight onto the result, as in dir + "run/deeper" in the next test, so
    // the closing slash is part of the contract.
    EXPECT_TRUE(dir.endsWith(QLatin1Char('/')));
    // Both sides are made canonical because one folder can be spelled in several ways, for
    // instance with a closing slash or with short 8.3 names.
    EXPECT_EQ(QDir(dir).canonicalPath(), QDir(QDir::tempPath()).canonicalPath());
}

// Held for the rest of the run: nobody can put another folder in its place.
TEST(TempDirWindows, IsHeldSoThatItCannotBeRenamedOrRemoved)
{
    const QString dir = PrivateTempDir();
    ASSERT_FALSE(dir.isEmpty());
    // What is inside it is made and removed as ever.
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("run/deeper")));
    // Holding the folder must not get in the way of work inside it: entries can still be made and
    // deleted there.
    EXPECT_TRUE(DeleteDirectoryTree(dir + QStringLiteral("run")));

    const QString folder = QDir::tempPath();
    // The path from QDir::tempPath() has no closing slash, so the suffix names a sibling of the
    // folder, not an entry inside it.
    const std::wstring moved = native(folder + QStringLiteral("-moved"));
    // The move is tried on each system, and the question about Wine is asked only after it
    // succeeded. Under Wine the folder is moved back before the skip; on Windows itself a
    // successful move goes on to the checks below, which then fail.
    if (::MoveFileW(native(folder).c_str(), moved.c_str()) && runsUnderWine()) {
        ::MoveFileW(moved.c_str(), native(folder).c_str());
        GTEST_SKIP() << "Wine does not keep a folder's sharing: it renames a folder that a handle holds";
    }
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("-moved")));
}

// A written program held until it starts: it cannot be written, renamed
// or deleted meanwhile, and it is the held file that starts.
TEST(HeldProgramWindows, NobodyCanReplaceTheFileWhileItIsHeld)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("program.exe"));
    // A copy of the running test program serves as a real executable that can be started and, if
    // the hold failed, replaced without harm to the original.
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), path));
    HeldProgram held;
    QString error;
    ASSERT_TRUE(held.hold(path, &error)) << error.toStdString();
    // This open offers to share reading and writing, so a refusal comes from what the held handle
    // does not share, not from a narrow request here.
    EXPECT_EQ(::CreateFileW(native(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_FALSE(::DeleteFileW(native(path).c_str()));
    EXPECT_FALSE(::MoveFileW(native(path).c_str(), native(path + QStringLiteral(".old")).c_str()));
    // The file is started while it is still held, so there is no gap in which it could be
    // exchanged. The argument makes the copy list its tests and exit instead of running them all
    // again.
    EXPECT_TRUE(held.startDetached({QStringLiteral("--gtest_list_tests")}));
    held.release();
    EXPECT_FALSE(held.isHeld());
}

// The registry itself, outside the test's sandbox: a section of its own
// that the test removes again.
TEST(ProfileStoreWindows, ValuesAreThirtyTwoBitIntegersUnderTheApplicationsRegistryKey)
{
    // While this variable is set the store works in the sandbox. It is saved and cleared so that
    // the calls below reach the registry, and put back afterwards for the rest of the process.
    const QByteArray sandbox = qgetenv("QUORVELL_PROFILE_DIR");
    qunsetenv("QUORVELL_PROFILE_DIR");
    const QString section = QStringLiteral("RegistryTest");
    ProfileStore::writeInt(section, QStringLiteral("ChipType"), 7);
    DWORD value = 0;
    DWORD size = sizeof value;
    // The type filter makes the call fail for anything but a DWORD, so success proves the type as
    // well as the presence. The result is only stored here: an assertion that failed now would
    // return before the key is deleted and the variable restored.
    const LSTATUS found = ::RegGetValueW(
        HKEY_CURRENT_USER, L"Software\\Local AppWizard-Generated Applications\\Quorvell\\RegistryTest",
        L"ChipType", RRF_RT_REG_DWORD, nullptr, &value, &size);
    // The fallback 0 differs from the written 7, so a 7 can only come from the store. The next
    // call asks for a value that was not written and must hand back its own fallback, 3.
    const int readBack = ProfileStore::readInt(section, QStringLiteral("ChipType"), 0);
    const int missing = ProfileStore::readInt(section, QStringLiteral("XTAL"), 3);
    ProfileStore::remove(section, QStringLiteral("ChipType"));
    ::RegDeleteKeyW(HKEY_CURRENT_USER,
                    L"Software\\Local AppWizard-Generated Applications\\Quorvell\\RegistryTest");
    qputenv("QUORVELL_PROFILE_DIR", sandbox);

    // The clean-up is complete by now, so an assertion may end the test.
    ASSERT_EQ(found, ERROR_SUCCESS);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(readBack, 7);
    EXPECT_EQ(missing, 3);
}

// A port in the system's device map, put there for one test.
class DeviceMapEntry
{
public:
    // Only the pointer to the name is kept, and the destructor uses it again, so the text must
    // outlive the object. The string literal passed below does.
    DeviceMapEntry(const wchar_t* name, const wchar_t* port) : m_name(name)
    {
        HKEY key = nullptr;
        // The value is set only if the key could be opened or created, so both steps must succeed
        // for made() to be true. The length is in bytes and includes the closing zero: L"COM57" is
        // (5 + 1) * 2 = 12 bytes.
        m_made =
            ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS &&
            ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(port),
                             DWORD((wcslen(port) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
        if (key)
            ::RegCloseKey(key);
    }
    // The value is removed but the key stays, since it may also list the machine's real ports. As
    // a destructor this runs on each way out of the test, a skip included.
    ~DeviceMapEntry()
    {
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_SET_VALUE, &key) ==
            ERROR_SUCCESS) {
            ::RegDeleteValueW(key, m_name);
            ::RegCloseKey(key);
        }
    }
    bool made() const { return m_made; }

private:
    const wchar_t* m_name;
    bool m_made = false;
};

TEST(PortDirectoryWindows, ComNumbersAreTheSystemsDevicesAndTheDeviceMapListsThem)
{
    EXPECT_EQ(PortDirectory::devicePath(9), QStringLiteral("\\\\.\\COM9"));
    // Port numbers start at 1, so 0 has no device and gives an empty path.
    EXPECT_EQ(PortDirectory::devicePath(0), QString());
    EXPECT_TRUE(PortDirectory::isDevicePath(QStringLiteral("\\\\.\\COM12")));
    EXPECT_FALSE(PortDirectory::isDevicePath(QStringLiteral("COM12")));
    EXPECT_EQ(PortDirectory::numberForDevice(QStringLiteral("\\\\.\\COM12")), 12u);
    // Forward slashes and small letters are accepted for the same device, so "//./com13" still
    // yields 13.
    EXPECT_EQ(PortDirectory::numberForDevice(QStringLiteral("//./com13")), 13u);

    // The entry has to be a named object: a temporary would take its value out of the device map
    // before the ports are listed.
    const DeviceMapEntry entry(L"\\Device\\QuorvellTest57", L"COM57");
    if (!entry.made())
        GTEST_SKIP() << "the device map cannot be written here";
    EXPECT_TRUE(PortDirectory::canListPorts());
    const QMap<unsigned, QString> ports = PortDirectory::knownPorts();
    // The value L"COM57" becomes the key 57 with the full device path. A port missing from the map
    // would give an empty string here and fail the comparison.
    EXPECT_EQ(ports.value(57), QStringLiteral("\\\\.\\COM57"));
}

TEST(ProcessIdentityWindows, NamesRunningProcessesOnly)
{
    const QString self = ProcessIdentity::current();
    EXPECT_TRUE(ProcessIdentity::isRunning(self)) << self.toStdString();
    // The part before the colon is kept from the live process and the rest is exchanged. The first
    // part alone must not be enough to be taken for the same process.
    EXPECT_FALSE(ProcessIdentity::isRunning(self.section(QLatin1Char(':'), 0, 0) + QStringLiteral(":1")));
    EXPECT_FALSE(ProcessIdentity::isRunning(QStringLiteral("0:0")));
}

TEST(SerialPortWindows, APortThatDoesNotExistIsNamedWithTheReason)
{
    cnComm comm;
    EXPECT_FALSE(comm.open(250, "115200,n,8,1"));
    EXPECT_FALSE(comm.isOpen());
    EXPECT_EQ(
        comm.lastError(),
        QStringLiteral("COM250 (\\\\.\\COM250) cannot be opened: the device does not exist; is the adapter "
                       "plugged in?"));
    // After a failed open the object can still be called: writing reports failure and reading
    // returns 0 bytes.
    EXPECT_FALSE(comm.write("x", 1));
    char byte = 0;
    EXPECT_EQ(comm.read(&byte, 1, 10), 0);
    // The parity letter q is not a valid one. The expected text speaks of the settings whether or
    // not this machine has a COM3, so they must be judged before the port's absence is reported.
    EXPECT_FALSE(comm.open(3, "115200,q,8,1"));
    EXPECT_EQ(comm.lastError(), QStringLiteral("The line settings \"115200,q,8,1\" are not valid."));
}

// Windows opens a serial port for one program at a time and answers any
// other with "access denied": the port is busy, not forbidden.
TEST(SerialPortWindows, APortThatRefusesAccessIsNamedBusy)
{
    using DeviceAccess::OpenFailure;
    // No port is opened in this test: the path is just an argument, and the failure kinds are
    // passed in directly, so the result does not depend on the machine.
    const QString device = QStringLiteral("\\\\.\\COM3");
    EXPECT_EQ(DeviceAccess::describeOpenFailure(device, OpenFailure::Denied, QString()),
              QStringLiteral("it is in use by another program."));
    EXPECT_EQ(DeviceAccess::describeOpenFailure(device, OpenFailure::Busy, QString()),
              QStringLiteral("it is in use by another program."));
    // For other failures the system's words are passed on with a full stop added, which fits
    // messages that come without one.
    EXPECT_EQ(DeviceAccess::describeOpenFailure(device, OpenFailure::Other,
                                                QStringLiteral("The device is not ready")),
              QStringLiteral("The device is not ready."));
}

} // namespace
