// The profile store keeps values across runs in the user's configuration
// directory (the test process's sandbox). Writing a value that the store
// already holds leaves the file alone: the window saves every selection at
// each job start, and each rewrite syncs the file to the disk.

#include "platform/profilestore.h"

#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

const QString Section = QStringLiteral("StoreTest");

QString storeFile()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope,
                     QLatin1String(ProfileStore::OrganizationName),
                     QLatin1String(ProfileStore::ApplicationName))
        .fileName();
}

// A rewrite replaces the file with a new one, so its inode tells whether the
// store was written.
ino_t storeInode()
{
    struct stat info = {};
    return ::stat(QFile::encodeName(storeFile()).constData(), &info) == 0 ? info.st_ino : 0;
}

TEST(ProfileStore, RewritesTheFileOnlyForAChangedValue)
{
    struct Case
    {
        const char* what;
        std::function<void()> before;
        std::function<void()> write;
        bool rewritten;
    };
    const QString intKey = QStringLiteral("Number");
    const QString textKey = QStringLiteral("Name");
    const Case cases[] = {
        {"the same number", [&] { ProfileStore::writeInt(Section, intKey, 19); },
         [&] { ProfileStore::writeInt(Section, intKey, 19); }, false},
        {"another number", [&] { ProfileStore::writeInt(Section, intKey, 19); },
         [&] { ProfileStore::writeInt(Section, intKey, 20); }, true},
        {"a number over a text", [&] { ProfileStore::writeText(Section, intKey, QStringLiteral("x")); },
         [&] { ProfileStore::writeInt(Section, intKey, 0); }, true},
        {"a new number", [&] { ProfileStore::remove(Section, intKey); },
         [&] { ProfileStore::writeInt(Section, intKey, 0); }, true},
        {"the same text", [&] { ProfileStore::writeText(Section, textKey, QStringLiteral("COM9")); },
         [&] { ProfileStore::writeText(Section, textKey, QStringLiteral("COM9")); }, false},
        {"another text", [&] { ProfileStore::writeText(Section, textKey, QStringLiteral("COM9")); },
         [&] { ProfileStore::writeText(Section, textKey, QStringLiteral("COM10")); }, true},
        {"an empty text over none", [&] { ProfileStore::remove(Section, textKey); },
         [&] { ProfileStore::writeText(Section, textKey, QString()); }, true},
    };
    for (const Case& c : cases) {
        c.before();
        const ino_t before = storeInode();
        ASSERT_NE(before, ino_t(0)) << c.what;
        c.write();
        EXPECT_EQ(storeInode() != before, c.rewritten) << c.what;
    }
    EXPECT_EQ(ProfileStore::readInt(Section, intKey), 0);
    EXPECT_EQ(ProfileStore::readText(Section, textKey), QString());
    EXPECT_TRUE(ProfileStore::keys(Section).contains(textKey));
}

} // namespace
