/*
 * Checks how a gang's port list is read in two steps: SplitGangPorts cuts a text into names, and
 * CheckGangPorts judges the names and returns a message, empty when they pass. The split keeps an
 * empty entry between commas, so that the check can point to it by number. The source passed with
 * the names decides whether a message speaks of the configuration's entries or of the --port
 * option.
 */
#include "station/gangports.h"

#include <gtest/gtest.h>

#include <vector>

TEST(GangPorts, TheValueSplitsAtCommasWithBlanksTrimmed)
{
    EXPECT_EQ(SplitGangPorts(QStringLiteral(" COM3, COM4 ,COM5")), (QStringList{"COM3", "COM4", "COM5"}));
    EXPECT_EQ(SplitGangPorts(QStringLiteral("COM3,,COM4")), (QStringList{"COM3", "", "COM4"}));
    // A blank text gives no entries rather than one empty entry, so the check can say that no
    // ports are listed.
    EXPECT_TRUE(SplitGangPorts(QStringLiteral("  ")).isEmpty());
}

// Each fault names the entry at fault, in the words of the place the list
// came from; a list that passes gives no text.
TEST(GangPorts, EachFaultNamesItsEntry)
{
    struct Case
    {
        QStringList names;
        GangPortsSource source;
        const char* message; // empty: accepted
    };
    // One name over the limit of 64; its first 64 names are the longest list that passes.
    QStringList sixtyFive;
    for (int n = 1; n <= 65; ++n)
        sixtyFive << QStringLiteral("COM%1").arg(n);
    // Ports are compared by number, not by spelling: com03 is COM3 again. COM0 and COM1025 are
    // refused as names outside the accepted range.
    std::vector<Case> cases = {
        {{"COM3", "com4"}, GangPortsSource::Configuration, ""},
        {sixtyFive.mid(0, 64), GangPortsSource::CommandLine, ""},
        {{},
         GangPortsSource::Configuration,
         "The configuration's GangPorts lists no ports; give COM names separated by commas, such as "
         "COM3,COM4,COM5."},
        {{"COM3", "", "COM4"},
         GangPortsSource::Configuration,
         "Entry 2 of the configuration's GangPorts is empty; give COM names separated by commas, such as "
         "COM3,COM4,COM5."},
        {{"COM3", "LPT1"},
         GangPortsSource::Configuration,
         "Entry 2 of the configuration's GangPorts, \"LPT1\", is not a port; give COM names such as COM3."},
        {{"COM0"},
         GangPortsSource::Configuration,
         "Entry 1 of the configuration's GangPorts, \"COM0\", is not a port; give COM names such as COM3."},
        {{"COM3", "COM 4"},
         GangPortsSource::CommandLine,
         "--port takes a COM name such as COM3 or a device path, not \"COM 4\"."},
        {{"COM1025"},
         GangPortsSource::CommandLine,
         "--port takes a COM name such as COM3 or a device path, not \"COM1025\"."},
        {{"COM3", "COM4", "com03"},
         GangPortsSource::Configuration,
         "Entry 3 of the configuration's GangPorts, \"com03\", names the port of entry 1 again; give each "
         "port once."},
        {sixtyFive, GangPortsSource::Configuration,
         "The configuration's GangPorts lists 65 ports; a gang drives at most 64."},
        {sixtyFive, GangPortsSource::CommandLine,
         "--port is given 65 times; a gang drives at most 64 ports."},
    };
#ifndef Q_OS_WIN
    // Device paths are ports where the system has them.
    cases.push_back({{"COM3", "/dev/serial/by-id/usb-line-1"}, GangPortsSource::Configuration, ""});
    // The two spellings differ only by a doubled slash, which does not make another path.
    cases.push_back({{"/dev/ttyUSB0", "/dev//ttyUSB0"},
                     GangPortsSource::CommandLine,
                     "\"/dev/ttyUSB0\" and \"/dev//ttyUSB0\" are the same port; give each port once."});
#endif
    for (const Case& c : cases)
        EXPECT_EQ(CheckGangPorts(c.names, c.source).toStdString(), c.message)
            << c.names.join(',').toStdString();
}
