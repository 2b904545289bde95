// The station's labels as both faces fill them: a port's own field, or a
// queue for whichever port asks first; what the rules refuse, and a label
// that another board of the station holds, waiting or in a job.
#include "station/boardlabels.h"

#include "config/configmodel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Builds the labels through the real configuration reader. If the settings are refused, the test
// is marked as failed but goes on with default settings, because a function that returns a value
// cannot use ASSERT.
BoardLabels labelsOf(const char* pattern)
{
    QString error;
    const std::optional<UnitSettings> settings = ReadUnitSettings(
        ConfigModel(IniFile(QByteArray("[Unit]\r\nLabelPattern=") + pattern + "\r\n")), &error);
    EXPECT_TRUE(settings) << error.toStdString();
    return BoardLabels(settings.value_or(UnitSettings()));
}

TEST(BoardLabels, EachPortTakesItsOwnLabelElseTheOldestOfTheQueue)
{
    BoardLabels labels(UnitSettings{});
    QSignalSpy taken(&labels, &BoardLabels::taken);
    // offer() returns the reason for a refusal, so an empty string means accepted. Without a port
    // number the label joins the shared queue.
    EXPECT_EQ(labels.offer(QStringLiteral("A1")), QString());
    EXPECT_EQ(labels.offer(QStringLiteral("A2")), QString());
    EXPECT_EQ(labels.offer(QStringLiteral("B1"), 1), QString());
    EXPECT_EQ(labels.waiting(1), QStringLiteral("B1"));
    EXPECT_EQ(labels.take(1), std::optional<QString>(QStringLiteral("B1")));
    // Port 1 has used up its own B1 and now draws from the queue, oldest first: it gets A1, which
    // leaves A2 for port 0.
    EXPECT_EQ(labels.take(1), std::optional<QString>(QStringLiteral("A1")));
    EXPECT_EQ(labels.take(0), std::optional<QString>(QStringLiteral("A2")));
    EXPECT_EQ(labels.take(0), std::nullopt);
    // Four calls to take() but three signals: the one that found nothing sent none. ASSERT guards
    // the indexing below.
    ASSERT_EQ(taken.size(), 3);
    EXPECT_EQ(taken[0][0].toInt(), 1);
    EXPECT_EQ(taken[0][1].toString(), QStringLiteral("B1"));
    // A port's later scan replaces the one it had not taken yet.
    labels.offer(QStringLiteral("C1"), 2);
    labels.offer(QStringLiteral("C2"), 2);
    EXPECT_EQ(labels.take(2), std::optional<QString>(QStringLiteral("C2")));
}

TEST(BoardLabels, ALabelAnotherBoardHoldsIsRefusedUntilItsJobHasEnded)
{
    BoardLabels labels(UnitSettings{});
    ASSERT_EQ(labels.offer(QStringLiteral("L1"), 0), QString());
    EXPECT_TRUE(labels.offer(QStringLiteral("L1"), 1).contains(QLatin1String("belongs to another board")));
    EXPECT_TRUE(labels.offer(QStringLiteral("L1")).contains(QLatin1String("belongs to another board")));
    // Taking the label does not free it; it stays held until release() is called with it.
    ASSERT_TRUE(labels.take(0));
    EXPECT_FALSE(labels.offer(QStringLiteral("L1")).isEmpty()) << "its board's job runs";
    labels.release(QStringLiteral("L1"));
    EXPECT_EQ(labels.offer(QStringLiteral("L1")), QString()) << "back for rework";
}

TEST(BoardLabels, WhatTheRulesRefuseIsNeverTaken)
{
    BoardLabels labels = labelsOf("^L[0-9]{3}$");
    for (const QString& label :
         {QStringLiteral("X001"), QStringLiteral("L00\t1"), QString(129, QLatin1Char('L')), QString()}) {
        EXPECT_FALSE(labels.offer(label).isEmpty()) << label.toStdString();
    }
    // None of the refused labels may have slipped into the queue.
    EXPECT_EQ(labels.take(0), std::nullopt);
    EXPECT_EQ(labels.offer(QStringLiteral("L001")), QString());
}

TEST(BoardLabels, TheEndOfTheInputIsSaidOnce)
{
    BoardLabels labels(UnitSettings{});
    QSignalSpy changed(&labels, &BoardLabels::changed);
    labels.offer(QStringLiteral("L1"));
    labels.end();
    labels.end();
    EXPECT_TRUE(labels.hasEnded());
    // One signal for the offer and one for the first end(); the second end() changes nothing.
    EXPECT_EQ(changed.size(), 2);
    // The end stops no label that is already waiting.
    EXPECT_EQ(labels.take(0), std::optional<QString>(QStringLiteral("L1"))) << "what came before the end";
}

} // namespace
