// A board's identity as the configuration's [Unit] section pins it: the
// serial's template, the ranges, where the values go and how they are
// written, the label's rules, and the pinned image's digest.

#include "image/unitidentity.h"

#include "support/testfiles.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

ConfigModel configOf(const QByteArray& unit, const QByteArray& config = QByteArray())
{
    return ConfigModel(IniFile("[Config]\r\n" + config + "\r\n[Unit]\r\n" + unit + "\r\n"));
}

// The settings of a [Unit] text that must be accepted.
UnitSettings settingsOf(const QByteArray& unit)
{
    QString error;
    const std::optional<UnitSettings> settings = ReadUnitSettings(configOf(unit), &error);
    EXPECT_TRUE(settings) << error.toStdString();
    return settings.value_or(UnitSettings());
}

TEST(SerialTemplate, FormatsEveryFieldOnTheDayOfTheBoard)
{
    struct Case
    {
        const char* text;
        std::uint64_t counter;
        const char* serial;
    };
    const QDate day(2027, 1, 7); // ISO week 1 of 2027
    const Case cases[] = {
        {"QV{counter:6}", 42, "QV000042"},
        {"{counter:4:hex}-X", 0xBEEF, "BEEF-X"},
        {"QV{year:2}{week}{counter:5}", 7, "QV270100007"},
        {"{year:4}/{counter:3}", 999, "2027/999"},
        // Luhn over 7992739871 gives 3.
        {"{counter:10}{check}", 7992739871ull, "79927398713"},
        // Letters do not count; the check covers the digits before it only.
        {"A{counter:3}{check}Z", 123, "A1230Z"},
    };
    for (const Case& c : cases) {
        QString error;
        const std::optional<SerialTemplate> serial = SerialTemplate::parse(QLatin1String(c.text), &error);
        ASSERT_TRUE(serial) << c.text << ": " << error.toStdString();
        EXPECT_EQ(serial->format(c.counter, day), QLatin1String(c.serial)) << c.text;
        EXPECT_EQ(serial->length(), int(std::strlen(c.serial))) << c.text;
    }
}

TEST(SerialTemplate, ATemplateThatCannotBeFormattedIsRefused)
{
    for (const char* text : {"QV", "{counter:6}{counter:2}", "{counter}", "{counter:0}", "{counter:6:oct}",
                             "{year:3}{counter:2}", "{counter:4", "{counter:4}}", "{serial:4}",
                             "{counter:4}\x01", "{counter:21}"}) {
        QString error;
        EXPECT_FALSE(SerialTemplate::parse(QString::fromLatin1(text), &error)) << text;
        EXPECT_FALSE(error.isEmpty()) << text;
    }
}

TEST(UnitSettings, NothingPinnedGivesNoIdentities)
{
    const UnitSettings settings = settingsOf("");
    EXPECT_FALSE(settings.givesIdentities());
    EXPECT_FALSE(settings.asksForLabels());
}

TEST(UnitSettings, ASerialAndAMacWithTheirPlacesAndEncodings)
{
    const UnitSettings settings =
        settingsOf("SerialTemplate=SN{counter:8}\r\nSerialFirst=100\r\nSerialLast=200\r\n"
                   "SerialAddress=0x00130010\r\nMacFirst=02:00:5e:10:00:00\r\n"
                   "MacLast=02:00:5E:10:00:FF\r\nMacAddress=0x00130000\r\nMacEncoding=le\r\n"
                   "LowWarning=10\r\nLabelPattern=^QV[0-9]{4}$\r\nStartOnScan=1");
    ASSERT_TRUE(settings.serial);
    EXPECT_EQ(settings.serialFirst, 100u);
    EXPECT_EQ(settings.serialLast, 200u);
    EXPECT_EQ(settings.serialPlacement.width, 10);
    EXPECT_EQ(EncodeSerial(settings, 123, settings.serial->format(123, QDate(2027, 1, 1))),
              QByteArray("SN00000123"));
    ASSERT_TRUE(settings.mac);
    EXPECT_EQ(settings.macFirst, 0x02005E100000ull);
    EXPECT_EQ(EncodeMac(settings, 0x02005E100001ull), QByteArray("\x01\x00\x10\x5E\x00\x02", 6));
    EXPECT_EQ(settings.lowWarning, 10);
    EXPECT_TRUE(settings.startOnScan);
    EXPECT_EQ(CheckIdentityPlacement(settings, 0x00130000, 0x8000), QString());
}

TEST(UnitSettings, NumbersAreWrittenInTheirWidthAndOrder)
{
    const UnitSettings big =
        settingsOf("SerialTemplate={counter:6}\r\nSerialAddress=0x10\r\nSerialEncoding=be\r\n"
                   "SerialWidth=3\r\nMacFirst=00:00:00:00:00:01\r\nMacLast=00:00:00:00:00:09\r\n"
                   "MacAddress=0x20\r\nMacEncoding=ascii");
    EXPECT_EQ(EncodeSerial(big, 0x012345, QString()), QByteArray("\x01\x23\x45", 3));
    EXPECT_EQ(EncodeMac(big, 0x0A0B0C0D0E0Full), QByteArray("0A:0B:0C:0D:0E:0F"));
    EXPECT_EQ(big.macPlacement.width, 17);
}

TEST(UnitSettings, EveryWrongSettingIsRefusedNamingIt)
{
    struct Case
    {
        const char* unit;
        const char* named;
    };
    const Case cases[] = {
        {"SerialTemplate=SN{counter:4}\r\nSerialFirst=9\r\nSerialLast=3\r\nSerialAddress=0x0",
         "range is empty"},
        {"SerialTemplate=SN{counter:4}\r\nSerialLast=10000\r\nSerialAddress=0x0", "SerialLast"},
        {"SerialTemplate=SN{counter:4}\r\nSerialFirst=one\r\nSerialAddress=0x0", "SerialFirst"},
        {"SerialTemplate=SN{counter:4}", "SerialAddress"},
        {"SerialTemplate=SN{counter:4}\r\nSerialAddress=1234", "SerialAddress"},
        {"SerialTemplate=SN{counter:4}\r\nSerialAddress=0x0\r\nSerialEncoding=utf16", "SerialEncoding"},
        {"SerialTemplate=SN{counter:4}\r\nSerialAddress=0x0\r\nSerialEncoding=be\r\nSerialWidth=9",
         "SerialWidth"},
        {"SerialTemplate=SN{counter:6}\r\nSerialAddress=0x0\r\nSerialEncoding=le\r\nSerialWidth=1",
         "SerialWidth"},
        {"SerialTemplate=SN{count:4}\r\nSerialAddress=0x0", "SerialTemplate"},
        {"MacFirst=02:00:00:00:00:09\r\nMacLast=02:00:00:00:00:01\r\nMacAddress=0x0", "range is empty"},
        {"MacFirst=02:00:00:00:00\r\nMacLast=02:00:00:00:00:01\r\nMacAddress=0x0", "MacFirst"},
        {"MacFirst=02:00:00:00:00:01\r\nMacAddress=0x0", "MacLast"},
        {"LabelPattern=([A-Z", "LabelPattern"},
        {"LowWarning=-3", "LowWarning"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(ReadUnitSettings(configOf(c.unit), &error)) << c.unit;
        EXPECT_TRUE(error.contains(QLatin1String(c.named))) << c.unit << ": " << error.toStdString();
    }
}

TEST(UnitSettings, IdentitiesMustLieInsideTheSectionAndApart)
{
    const UnitSettings settings = settingsOf(
        "SerialTemplate=SN{counter:6}\r\nSerialAddress=0x00130000\r\nMacFirst=02:00:00:00:00:01\r\n"
        "MacLast=02:00:00:00:00:09\r\nMacAddress=0x00130004");
    EXPECT_TRUE(CheckIdentityPlacement(settings, 0x00130000, 0x8000).contains(QLatin1String("overlap")));
    EXPECT_TRUE(
        CheckIdentityPlacement(settings, 0x00010000, 0x1000).contains(QLatin1String("SerialAddress")));
    // The serial's last byte is the section's last: it fits; one more does not.
    UnitSettings edge = settingsOf("SerialTemplate=SN{counter:6}\r\nSerialAddress=0x00137FF8");
    EXPECT_EQ(CheckIdentityPlacement(edge, 0x00130000, 0x8000), QString());
    edge = settingsOf("SerialTemplate=SN{counter:6}\r\nSerialAddress=0x00137FF9");
    EXPECT_FALSE(CheckIdentityPlacement(edge, 0x00130000, 0x8000).isEmpty());
}

TEST(UnitSettings, ALabelMustBeTextOfItsPattern)
{
    const UnitSettings settings = settingsOf("LabelPattern=^QV[0-9]{4}$");
    EXPECT_EQ(CheckLabel(settings, QStringLiteral("QV1234")), QString());
    EXPECT_TRUE(CheckLabel(settings, QStringLiteral("QV12345")).contains(QLatin1String("does not match")));
    EXPECT_TRUE(
        CheckLabel(settings, QStringLiteral("QV12\x1b[2J")).contains(QLatin1String("control character")));
    EXPECT_TRUE(CheckLabel(settings, QString(200, QLatin1Char('Q'))).contains(QLatin1String("at most 128")));
    EXPECT_FALSE(CheckLabel(settings, QString()).isEmpty());
}

TEST(PinnedImageDigest, SixtyFourHexadecimalDigitsOrNone)
{
    QString error;
    EXPECT_EQ(PinnedImageDigest(configOf(""), &error), QString());
    const QByteArray digest = QByteArray(64, 'A');
    EXPECT_EQ(PinnedImageDigest(configOf("", "ImageSHA256=" + digest), &error),
              QString(64, QLatin1Char('a')));
    EXPECT_FALSE(PinnedImageDigest(configOf("", "ImageSHA256=" + digest.left(63)), &error));
    EXPECT_TRUE(error.contains(QLatin1String("64 hexadecimal digits")));
    EXPECT_FALSE(PinnedImageDigest(configOf("", "ImageSHA256=" + QByteArray(64, 'g')), &error));
}

TEST(MacText, ReadsAndWritesTheSixBytes)
{
    EXPECT_EQ(MacText(0x02005E10AB01ull), QStringLiteral("02:00:5E:10:AB:01"));
    EXPECT_EQ(ParseMac(QStringLiteral("02:00:5e:10:ab:01")), std::optional<std::uint64_t>(0x02005E10AB01ull));
    for (const char* wrong : {"02:00:5E:10:AB", "02:00:5E:10:AB:01:02", "02-00-5E-10-AB-01",
                              "2:00:5E:10:AB:01", "02:00:5E:10:AB:G1"})
        EXPECT_FALSE(ParseMac(QLatin1String(wrong))) << wrong;
}

} // namespace

namespace {

TEST(ApprovedImage, OnlyTheFileOfThePinnedDigestIsTaken)
{
    QTemporaryDir dir;
    const QString approved = dir.filePath(QStringLiteral("approved.bin"));
    const QString other = dir.filePath(QStringLiteral("other.bin"));
    writeTestFile(approved, patternBytes(70000, 1));
    writeTestFile(other, patternBytes(70000, 2));
    QString error;
    const std::optional<QString> digest = FileSha256(approved, &error);
    ASSERT_TRUE(digest) << error.toStdString();
    EXPECT_EQ(*digest,
              QString::fromLatin1(
                  QCryptographicHash::hash(patternBytes(70000, 1), QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(CheckApprovedImage(approved, *digest), QString());
    EXPECT_EQ(CheckApprovedImage(other, QString()), QString()) << "nothing pinned";
    const QString refusal = CheckApprovedImage(other, *digest);
    EXPECT_TRUE(refusal.contains(*digest)) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(*FileSha256(other, &error))) << refusal.toStdString();
    EXPECT_FALSE(CheckApprovedImage(dir.filePath(QStringLiteral("missing.bin")), *digest).isEmpty());
}

} // namespace
