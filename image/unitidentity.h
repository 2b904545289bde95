#pragma once

#include "config/configmodel.h"

#include <QByteArray>
#include <QDate>
#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Every board its own identity: a serial number and a MAC address that the
// production engineer pins in the configuration's [Unit] section, written
// into each board's image where the configuration says, and the label that
// an operator scans from the board. What values a board gets is the line's
// database's (the identity pools); here is what they look like and where
// they go.
//
//   [Unit]
//   SerialTemplate=QV{year:2}{week}{counter:6}{check}
//   SerialFirst=1               ; the counter's first and last value
//   SerialLast=999999
//   SerialAddress=0x0012FF00    ; a flash address inside the downloaded section
//   SerialEncoding=ascii        ; ascii: the serial's text; be, le: the counter in SerialWidth bytes
//   SerialWidth=4
//   MacFirst=02:00:5E:10:00:00  ; the first and last address of the range
//   MacLast=02:00:5E:10:FF:FF
//   MacAddress=0x0012FF20
//   MacEncoding=be              ; be: the six bytes in order; le: reversed; ascii: "02:00:5E:10:00:01"
//   LowWarning=100              ; tell the operator when at most this many values are left
//   LabelPattern=^QV[0-9]{10}$  ; a scanned label must match it; the window asks for one per board
//   StartOnScan=1               ; a scanned label starts the board's job
//
// A serial template is text with fields in braces: {counter:N} the counter
// in N decimal digits, {counter:N:hex} in N upper-case hexadecimal digits,
// {year:4} or {year:2}, {week} (the ISO week, two digits), {check} a Luhn
// check digit over the digits before it. It holds exactly one counter.

enum class IdentityEncoding {
    Ascii,        // text, as ASCII bytes
    BigEndian,    // a number, most significant byte first
    LittleEndian, // a number, least significant byte first
};

// Where a value goes in the flash and how it is written.
struct IdentityPlacement
{
    std::uint32_t address = 0;
    IdentityEncoding encoding = IdentityEncoding::Ascii;
    int width = 0; // bytes of a number; the text's length for ASCII
};

class SerialTemplate
{
public:
    // Reads a template; nothing with *error when it cannot be formatted.
    static std::optional<SerialTemplate> parse(const QString& text, QString* error);

    // The serial of a counter value, dated as given.
    QString format(std::uint64_t counter, const QDate& date) const;
    // How many characters every serial of the template has.
    int length() const;
    // The largest counter the template can show.
    std::uint64_t largestCounter() const;
    // The template as it was written.
    const QString& text() const { return m_text; }

private:
    struct Field
    {
        enum class Kind { Text, Counter, Year, Week, Check } kind = Kind::Text;
        QString text; // a Text field's characters
        int digits = 0;
        bool hex = false;
    };
    std::vector<Field> m_fields;
    QString m_text;
};

struct UnitSettings
{
    std::optional<SerialTemplate> serial; // none: no serial numbers
    std::uint64_t serialFirst = 0;
    std::uint64_t serialLast = 0;
    IdentityPlacement serialPlacement;

    bool mac = false; // MAC addresses are given
    std::uint64_t macFirst = 0;
    std::uint64_t macLast = 0;
    IdentityPlacement macPlacement;

    int lowWarning = 0;
    std::optional<QRegularExpression> labelPattern; // none: no labels asked for
    bool startOnScan = false;

    bool givesIdentities() const { return serial.has_value() || mac; }
    bool asksForLabels() const { return labelPattern.has_value(); }
};

// The [Unit] settings of the configuration; nothing, with *error naming the
// key and what is wrong, when they cannot be used: a template that cannot
// be formatted, a range with its first value after its last or beyond what
// the template shows, an address or a MAC that does not read, a pattern
// that is not a valid regular expression.
std::optional<UnitSettings> ReadUnitSettings(const ConfigModel& config, QString* error);

// Whether the identities fit the section a download writes: each lies
// inside it (or, with WrittenBytes, inside the bytes the download's file
// gives the section from its start), and they do not overlap. The refusal,
// empty when they fit.
enum class IdentityBounds { Section, WrittenBytes };
QString CheckIdentityPlacement(const UnitSettings& settings, std::uint32_t sectionStart, std::uint32_t size,
                               IdentityBounds bounds = IdentityBounds::Section);

// A MAC address as text ("02:00:5E:10:00:01") and back.
QString MacText(std::uint64_t mac);
std::optional<std::uint64_t> ParseMac(const QString& text);

// The bytes a value is written as.
QByteArray EncodeSerial(const UnitSettings& settings, std::uint64_t counter, const QString& serialText);
QByteArray EncodeMac(const UnitSettings& settings, std::uint64_t mac);

// A scanned label is refused when it holds a control character, is longer
// than this, or does not match the configured pattern.
inline constexpr int MaxLabelLength = 128;
QString CheckLabel(const UnitSettings& settings, const QString& label);

// [Config] "ImageSHA256": the SHA-256 (64 hexadecimal digits, case aside) of
// the one file this configuration may download; empty when not pinned.
// Nothing, with *error, when the value is not a digest.
std::optional<QString> PinnedImageDigest(const ConfigModel& config, QString* error);

// The SHA-256 of a whole regular file, in lower-case hexadecimal, as a
// production engineer pins it; nothing, with *error naming the file, when
// it cannot be read.
std::optional<QString> FileSha256(const QString& path, QString* error);

// Whether the file is the one a pinned digest allows: the refusal, with
// both digests, or empty when it is (or nothing is pinned).
QString CheckApprovedImage(const QString& path, const QString& pinnedDigest);
