#include "image/unitidentity.h"

#include "platform/fileerror.h"
#include "platform/plainfile.h"

#include <QCryptographicHash>

#include <limits>

namespace {

constexpr char UnitSection[] = "Unit";
constexpr int MacBytes = 6;
constexpr std::uint64_t LargestMac = (std::uint64_t(1) << 48) - 1;

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// A key of [Unit] as written, blanks around it removed; empty when absent.
QString unitValue(const ConfigModel& config, const char* key)
{
    const std::optional<QByteArray> value = config.ini().value(UnitSection, key);
    return value ? QString::fromUtf8(value->trimmed()) : QString();
}

bool isPrintableAscii(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

// 10^digits - 1 or 16^digits - 1, or the largest 64-bit value where that is
// more.
std::uint64_t largestOfDigits(int digits, bool hex)
{
    const std::uint64_t base = hex ? 16 : 10;
    std::uint64_t value = 1;
    for (int i = 0; i < digits; ++i) {
        if (value > std::numeric_limits<std::uint64_t>::max() / base)
            return std::numeric_limits<std::uint64_t>::max();
        value *= base;
    }
    return value - 1;
}

// The Luhn check digit of the digits in text.
QChar luhnDigit(const QString& text)
{
    int sum = 0;
    bool doubled = true; // the rightmost digit before the check digit is doubled
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        if (!text[i].isDigit())
            continue;
        int digit = text[i].digitValue();
        if (doubled) {
            digit *= 2;
            if (digit > 9)
                digit -= 9;
        }
        sum += digit;
        doubled = !doubled;
    }
    return QChar(u'0' + char16_t((10 - sum % 10) % 10));
}

std::optional<std::uint64_t> parseDecimal(const QString& text)
{
    bool ok = false;
    const std::uint64_t value = text.toULongLong(&ok, 10);
    return ok && !text.startsWith(QLatin1Char('+')) ? std::optional<std::uint64_t>(value) : std::nullopt;
}

std::optional<std::uint32_t> parseAddress(const QString& text)
{
    if (!text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        return std::nullopt;
    bool ok = false;
    const qulonglong value = text.mid(2).toULongLong(&ok, 16);
    if (!ok || value > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return std::uint32_t(value);
}

std::optional<IdentityEncoding> parseEncoding(const QString& text, IdentityEncoding byDefault)
{
    if (text.isEmpty())
        return byDefault;
    if (text.compare(QLatin1String("ascii"), Qt::CaseInsensitive) == 0)
        return IdentityEncoding::Ascii;
    if (text.compare(QLatin1String("be"), Qt::CaseInsensitive) == 0)
        return IdentityEncoding::BigEndian;
    if (text.compare(QLatin1String("le"), Qt::CaseInsensitive) == 0)
        return IdentityEncoding::LittleEndian;
    return std::nullopt;
}

QByteArray numberBytes(std::uint64_t value, int width, IdentityEncoding encoding)
{
    QByteArray bytes(width, '\0');
    for (int i = 0; i < width; ++i) {
        const char byte = char((value >> (8 * i)) & 0xFF);
        bytes[encoding == IdentityEncoding::LittleEndian ? i : width - 1 - i] = byte;
    }
    return bytes;
}

bool readPlacement(const ConfigModel& config, const char* prefix, IdentityEncoding defaultEncoding,
                   IdentityPlacement* placement, QString* error)
{
    const QString addressKey = QLatin1String(prefix) + QStringLiteral("Address");
    const QString address = unitValue(config, addressKey.toLatin1().constData());
    const std::optional<std::uint32_t> parsed = parseAddress(address);
    if (!parsed)
        return fail(error, QStringLiteral("[Unit] %1 must be a flash address such as 0x0012FF00, not %2.")
                               .arg(addressKey, quoted(address)));
    placement->address = *parsed;
    const QString encodingKey = QLatin1String(prefix) + QStringLiteral("Encoding");
    const QString encoding = unitValue(config, encodingKey.toLatin1().constData());
    const std::optional<IdentityEncoding> parsedEncoding = parseEncoding(encoding, defaultEncoding);
    if (!parsedEncoding)
        return fail(
            error,
            QStringLiteral("[Unit] %1 takes ascii, be or le, not %2.").arg(encodingKey, quoted(encoding)));
    placement->encoding = *parsedEncoding;
    return true;
}

bool readSerial(const ConfigModel& config, UnitSettings* settings, QString* error)
{
    const QString text = unitValue(config, "SerialTemplate");
    if (text.isEmpty())
        return true;
    QString why;
    settings->serial = SerialTemplate::parse(text, &why);
    if (!settings->serial)
        return fail(
            error, QStringLiteral("[Unit] SerialTemplate %1 cannot be formatted: %2").arg(quoted(text), why));
    const std::uint64_t largest = settings->serial->largestCounter();
    const QString first = unitValue(config, "SerialFirst");
    const QString last = unitValue(config, "SerialLast");
    const std::optional<std::uint64_t> firstValue = first.isEmpty() ? std::uint64_t(1) : parseDecimal(first);
    const std::optional<std::uint64_t> lastValue = last.isEmpty() ? largest : parseDecimal(last);
    if (!firstValue || !lastValue)
        return fail(error,
                    QStringLiteral("[Unit] SerialFirst and SerialLast are decimal numbers, not %1 and %2.")
                        .arg(quoted(first), quoted(last)));
    if (*firstValue > *lastValue)
        return fail(error,
                    QStringLiteral("[Unit] SerialFirst (%1) comes after SerialLast (%2): the range is empty.")
                        .arg(*firstValue)
                        .arg(*lastValue));
    if (*lastValue > largest)
        return fail(error,
                    QStringLiteral("[Unit] SerialLast (%1) is more than the template's counter shows (%2).")
                        .arg(*lastValue)
                        .arg(largest));
    settings->serialFirst = *firstValue;
    settings->serialLast = *lastValue;
    if (!readPlacement(config, "Serial", IdentityEncoding::Ascii, &settings->serialPlacement, error))
        return false;
    if (settings->serialPlacement.encoding == IdentityEncoding::Ascii) {
        settings->serialPlacement.width = settings->serial->length();
        return true;
    }
    const QString width = unitValue(config, "SerialWidth");
    const std::optional<std::uint64_t> bytes = parseDecimal(width);
    if (!bytes || *bytes < 1 || *bytes > 8)
        return fail(error,
                    QStringLiteral("[Unit] SerialWidth takes 1 to 8 bytes, not %1.").arg(quoted(width)));
    settings->serialPlacement.width = int(*bytes);
    if (*bytes < 8 && *lastValue >> (8 * *bytes) != 0)
        return fail(error, QStringLiteral("[Unit] SerialLast (%1) does not fit in %2 bytes (SerialWidth).")
                               .arg(*lastValue)
                               .arg(*bytes));
    return true;
}

bool readMac(const ConfigModel& config, UnitSettings* settings, QString* error)
{
    const QString first = unitValue(config, "MacFirst");
    const QString last = unitValue(config, "MacLast");
    if (first.isEmpty() && last.isEmpty())
        return true;
    const std::optional<std::uint64_t> firstValue = ParseMac(first);
    const std::optional<std::uint64_t> lastValue = ParseMac(last);
    if (!firstValue || !lastValue)
        return fail(error,
                    QStringLiteral("[Unit] MacFirst and MacLast are addresses such as 02:00:5E:10:00:01, "
                                   "not %1 and %2.")
                        .arg(quoted(first), quoted(last)));
    if (*firstValue > *lastValue)
        return fail(error,
                    QStringLiteral("[Unit] MacFirst (%1) comes after MacLast (%2): the range is empty.")
                        .arg(MacText(*firstValue), MacText(*lastValue)));
    settings->mac = true;
    settings->macFirst = *firstValue;
    settings->macLast = *lastValue;
    if (!readPlacement(config, "Mac", IdentityEncoding::BigEndian, &settings->macPlacement, error))
        return false;
    settings->macPlacement.width =
        settings->macPlacement.encoding == IdentityEncoding::Ascii ? int(MacText(0).size()) : MacBytes;
    return true;
}

bool readLabels(const ConfigModel& config, UnitSettings* settings, QString* error)
{
    const QString lowWarning = unitValue(config, "LowWarning");
    const std::optional<std::uint64_t> low =
        lowWarning.isEmpty() ? std::uint64_t(0) : parseDecimal(lowWarning);
    if (!low || *low > std::uint64_t(std::numeric_limits<int>::max()))
        return fail(
            error,
            QStringLiteral("[Unit] LowWarning is a number of values, not %1.").arg(quoted(lowWarning)));
    settings->lowWarning = int(*low);
    const QString pattern = unitValue(config, "LabelPattern");
    if (!pattern.isEmpty()) {
        QRegularExpression expression(pattern);
        if (!expression.isValid())
            return fail(error, QStringLiteral("[Unit] LabelPattern %1 is not a valid regular expression: %2.")
                                   .arg(quoted(pattern), expression.errorString()));
        settings->labelPattern = expression;
    }
    const QString startOnScan = unitValue(config, "StartOnScan");
    settings->startOnScan = !startOnScan.isEmpty() && startOnScan != QLatin1String("0");
    return true;
}

} // namespace

std::optional<SerialTemplate> SerialTemplate::parse(const QString& text, QString* error)
{
    SerialTemplate result;
    int counters = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('{'), i);
        const QString literal = text.mid(i, open < 0 ? -1 : open - i);
        if (literal.contains(QLatin1Char('}'))) {
            fail(error, QStringLiteral("a \"}\" stands without its \"{\"."));
            return std::nullopt;
        }
        if (!literal.isEmpty()) {
            if (!isPrintableAscii(literal)) {
                fail(error, QStringLiteral("its text must be printable ASCII characters."));
                return std::nullopt;
            }
            result.m_fields.push_back({Field::Kind::Text, literal, 0, false});
        }
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(QLatin1Char('}'), open);
        if (close < 0) {
            fail(error, QStringLiteral("a \"{\" is not closed."));
            return std::nullopt;
        }
        const QStringList parts = text.mid(open + 1, close - open - 1).split(QLatin1Char(':'));
        const QString name = parts.value(0);
        Field field;
        bool ok = true;
        if (name == QLatin1String("counter")) {
            field.kind = Field::Kind::Counter;
            field.digits = parts.value(1).toInt(&ok);
            ok = ok && field.digits >= 1 && field.digits <= 20 && parts.size() <= 3;
            field.hex = parts.value(2) == QLatin1String("hex");
            ok = ok && (parts.size() < 3 || field.hex);
            ++counters;
        } else if (name == QLatin1String("year")) {
            field.kind = Field::Kind::Year;
            field.digits = parts.size() == 1 ? 4 : parts.value(1).toInt(&ok);
            ok = ok && (field.digits == 2 || field.digits == 4) && parts.size() <= 2;
        } else if (name == QLatin1String("week") && parts.size() == 1) {
            field.kind = Field::Kind::Week;
            field.digits = 2;
        } else if (name == QLatin1String("check") && parts.size() == 1) {
            field.kind = Field::Kind::Check;
            field.digits = 1;
        } else {
            ok = false;
        }
        if (!ok) {
            fail(error, QStringLiteral(
                            "{%1} is not a field (counter:N, counter:N:hex, year:2, year:4, week, check).")
                            .arg(text.mid(open + 1, close - open - 1)));
            return std::nullopt;
        }
        result.m_fields.push_back(field);
        i = close + 1;
    }
    if (counters != 1) {
        fail(error,
             QStringLiteral("it must hold exactly one {counter:N}, so that no two boards share a serial."));
        return std::nullopt;
    }
    result.m_text = text;
    return result;
}

QString SerialTemplate::format(std::uint64_t counter, const QDate& date) const
{
    QString text;
    for (const Field& field : m_fields) {
        switch (field.kind) {
        case Field::Kind::Text: text += field.text; break;
        case Field::Kind::Counter:
            text += QString::number(counter, field.hex ? 16 : 10)
                        .toUpper()
                        .rightJustified(field.digits, QLatin1Char('0'));
            break;
        case Field::Kind::Year:
            text += QString::number(date.year() % (field.digits == 2 ? 100 : 10000))
                        .rightJustified(field.digits, QLatin1Char('0'));
            break;
        case Field::Kind::Week:
            text += QString::number(date.weekNumber()).rightJustified(2, QLatin1Char('0'));
            break;
        case Field::Kind::Check: text += luhnDigit(text); break;
        }
    }
    return text;
}

int SerialTemplate::length() const
{
    int length = 0;
    for (const Field& field : m_fields)
        length += field.kind == Field::Kind::Text ? int(field.text.size()) : field.digits;
    return length;
}

std::uint64_t SerialTemplate::largestCounter() const
{
    for (const Field& field : m_fields) {
        if (field.kind == Field::Kind::Counter)
            return largestOfDigits(field.digits, field.hex);
    }
    return 0;
}

std::optional<UnitSettings> ReadUnitSettings(const ConfigModel& config, QString* error)
{
    UnitSettings settings;
    if (!readSerial(config, &settings, error) || !readMac(config, &settings, error) ||
        !readLabels(config, &settings, error))
        return std::nullopt;
    return settings;
}

QString CheckIdentityPlacement(const UnitSettings& settings, std::uint32_t sectionStart, std::uint32_t size,
                               IdentityBounds bounds)
{
    struct Span
    {
        const char* name;
        std::uint64_t start;
        std::uint64_t end;
    };
    std::vector<Span> spans;
    if (settings.serial)
        spans.push_back({"SerialAddress", settings.serialPlacement.address,
                         std::uint64_t(settings.serialPlacement.address) +
                             std::uint64_t(settings.serialPlacement.width)});
    if (settings.mac)
        spans.push_back(
            {"MacAddress", settings.macPlacement.address,
             std::uint64_t(settings.macPlacement.address) + std::uint64_t(settings.macPlacement.width)});
    const std::uint64_t end = std::uint64_t(sectionStart) + size;
    const QString inside =
        bounds == IdentityBounds::Section
            ? QStringLiteral("the section")
            : QStringLiteral("the %1 bytes the download's file gives the section").arg(size);
    for (const Span& span : spans) {
        if (span.start < sectionStart || span.end > end)
            return QStringLiteral("[Unit] %1 0x%2 (%3 bytes) does not lie inside %4, 0x%5-0x%6.")
                .arg(QLatin1String(span.name))
                .arg(span.start, 8, 16, QLatin1Char('0'))
                .arg(span.end - span.start)
                .arg(inside)
                .arg(sectionStart, 8, 16, QLatin1Char('0'))
                .arg(end - 1, 8, 16, QLatin1Char('0'));
    }
    if (spans.size() == 2 && spans[0].start < spans[1].end && spans[1].start < spans[0].end)
        return QStringLiteral(
            "[Unit] SerialAddress and MacAddress overlap: the serial and the MAC address would "
            "write over each other.");
    return QString();
}

QString MacText(std::uint64_t mac)
{
    QStringList bytes;
    for (int i = MacBytes - 1; i >= 0; --i)
        bytes << QStringLiteral("%1").arg((mac >> (8 * i)) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    return bytes.join(QLatin1Char(':'));
}

std::optional<std::uint64_t> ParseMac(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != MacBytes)
        return std::nullopt;
    std::uint64_t mac = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const uint byte = part.toUInt(&ok, 16);
        if (!ok || part.size() != 2 || byte > 0xFF)
            return std::nullopt;
        mac = (mac << 8) | byte;
    }
    return mac <= LargestMac ? std::optional<std::uint64_t>(mac) : std::nullopt;
}

QByteArray EncodeSerial(const UnitSettings& settings, std::uint64_t counter, const QString& serialText)
{
    const IdentityPlacement& placement = settings.serialPlacement;
    if (placement.encoding == IdentityEncoding::Ascii)
        return serialText.toLatin1();
    return numberBytes(counter, placement.width, placement.encoding);
}

QByteArray EncodeMac(const UnitSettings& settings, std::uint64_t mac)
{
    const IdentityPlacement& placement = settings.macPlacement;
    if (placement.encoding == IdentityEncoding::Ascii)
        return MacText(mac).toLatin1();
    return numberBytes(mac, MacBytes, placement.encoding);
}

QString CheckLabel(const UnitSettings& settings, const QString& label)
{
    if (label.isEmpty())
        return QStringLiteral("Scan the board's label first.");
    for (QChar c : label) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return QStringLiteral("The label holds a control character; scan it again.");
    }
    if (label.size() > MaxLabelLength)
        return QStringLiteral("The label is %1 characters long; a label has at most %2.")
            .arg(label.size())
            .arg(MaxLabelLength);
    if (settings.labelPattern && !settings.labelPattern->match(label).hasMatch())
        return QStringLiteral("The label %1 does not match the configured pattern %2.")
            .arg(quoted(label), quoted(settings.labelPattern->pattern()));
    return QString();
}

std::optional<QString> PinnedImageDigest(const ConfigModel& config, QString* error)
{
    const std::optional<QByteArray> value = config.ini().value("Config", "ImageSHA256");
    const QString digest = value ? QString::fromLatin1(value->trimmed()).toLower() : QString();
    if (digest.isEmpty())
        return digest;
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    if (!hex.match(digest).hasMatch()) {
        fail(error,
             QStringLiteral("[Config] ImageSHA256 must be the 64 hexadecimal digits of a SHA-256, not %1.")
                 .arg(quoted(QString::fromLatin1(value->trimmed()))));
        return std::nullopt;
    }
    return digest;
}

std::optional<QString> FileSha256(const QString& path, QString* error)
{
    PlainFile file;
    if (!file.open(path, PlainFile::Mode::Read)) {
        fail(error, file.errorText());
        return std::nullopt;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(1024 * 1024, Qt::Uninitialized);
    for (;;) {
        std::int64_t got = 0;
        if (!file.read(chunk.data(), chunk.size(), &got)) {
            fail(error, file.errorText());
            return std::nullopt;
        }
        if (got == 0)
            return QString::fromLatin1(hash.result().toHex());
        hash.addData(QByteArrayView(chunk.constData(), qsizetype(got)));
    }
}

QString CheckApprovedImage(const QString& path, const QString& pinnedDigest)
{
    if (pinnedDigest.isEmpty())
        return QString();
    QString error;
    const std::optional<QString> digest = FileSha256(path, &error);
    if (!digest)
        return error;
    if (*digest == pinnedDigest)
        return QString();
    return QStringLiteral("%1 is not the image this configuration may download: its SHA-256 is %2, the "
                          "configuration allows only %3 (ImageSHA256).")
        .arg(FileError::displayName(path), *digest, pinnedDigest);
}
