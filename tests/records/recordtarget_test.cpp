// What a job record path names: the back end, or a refusal before any job
// that says what is wrong and never shows a password.
#include "records/recordtarget.h"

#include <QDir>
#include <QTemporaryDir>

#include "tests/records/qtprinting.h"

#include <gtest/gtest.h>

namespace {

TEST(RecordTarget, ThePathOrURLChoosesTheBackEnd)
{
    QTemporaryDir dir;
    struct Case
    {
        QString text;
        RecordBackend backend;
    };
    const Case cases[] = {
        {dir.filePath(QStringLiteral("units.jsonl")), RecordBackend::JsonLines},
        {dir.filePath(QStringLiteral("units.log")), RecordBackend::JsonLines},
        {dir.filePath(QStringLiteral("no-such-folder/units.jsonl")), RecordBackend::JsonLines},
        {dir.filePath(QStringLiteral("units.db")), RecordBackend::Sqlite},
        {dir.filePath(QStringLiteral("Units.SQLite")), RecordBackend::Sqlite},
        {QStringLiteral("postgresql://line@db.example:5433/records?sslmode=require"),
         RecordBackend::Postgres},
        {QStringLiteral("postgres:///records?service=line3"), RecordBackend::Postgres},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QString error;
        const std::optional<RecordTarget> target = ParseRecordTarget(c.text, &error);
        ASSERT_TRUE(target) << error.toStdString();
        EXPECT_EQ(target->backend, c.backend);
        EXPECT_EQ(target->text, c.text);
    }
}

TEST(RecordTarget, AServerURLGivesLibpqItsParts)
{
    QString error;
    const std::optional<RecordTarget> target = ParseRecordTarget(
        QStringLiteral("postgresql://line@db.example:5433/records?sslmode=require"), &error);
    ASSERT_TRUE(target) << error.toStdString();
    EXPECT_EQ(target->server.host, QStringLiteral("db.example"));
    EXPECT_EQ(target->server.port, 5433);
    EXPECT_EQ(target->server.database, QStringLiteral("records"));
    EXPECT_EQ(target->server.user, QStringLiteral("line"));
    EXPECT_EQ(target->server.options, QStringList{QStringLiteral("sslmode=require")});
}

TEST(RecordTarget, WhatCannotBeUsedIsRefusedWithoutShowingAPassword)
{
    QTemporaryDir dir;
    struct Case
    {
        QString text;
        QString says;
    };
    const Case cases[] = {
        {QStringLiteral("postgresql://line:s3cret-word@db.example/records"),
         QStringLiteral("carries a password")},
        {QStringLiteral("postgresql://line@db.example/records?password=s3cret-word"),
         QStringLiteral("carries a password")},
        {QStringLiteral("mysql://line@db.example/records"),
         QStringLiteral("mysql:// names no kind of record")},
        {QStringLiteral("file:///var/records.db"), QStringLiteral("file:// names no kind of record")},
        {dir.filePath(QStringLiteral("no-such-folder/units.db")), QStringLiteral("does not exist")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QString error;
        EXPECT_FALSE(ParseRecordTarget(c.text, &error));
        EXPECT_TRUE(error.contains(c.says)) << error.toStdString();
        EXPECT_FALSE(error.contains(QLatin1String("s3cret"))) << error.toStdString();
    }
    QString error;
    ParseRecordTarget(cases[0].text, &error);
    EXPECT_TRUE(error.contains(QLatin1String("PGPASSWORD"))) << "it says where the password belongs";
    EXPECT_TRUE(error.contains(QLatin1String("pgpass")));
    EXPECT_TRUE(error.contains(QLatin1String("postgresql://line@db.example/records"))) << error.toStdString();
}

} // namespace
