/*
 * Looks a board up by one typed text in three steps: find its label, read the identity values
 * issued to it, then read the jobs that name the label or one of those values. FindBoard drives
 * the steps through a Search object that holds the database, the name used in messages and the
 * error text for one lookup. The order matters, since the label decides how the values are found
 * and the values decide which jobs are matched.
 */
#include "records/boardfinder.h"

#include "image/unitidentity.h"
#include "records/linedatabase.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariantList>

namespace {

bool run(QSqlQuery& query, const QString& statement, const QVariantList& values)
{
    query.setForwardOnly(true);
    query.prepare(statement);
    for (const QVariant& value : values)
        query.addBindValue(value);
    return query.exec();
}

// A MAC address in the form the database keeps it, when text is one.
QString macOf(const QString& text)
{
    // Dashes become colons first, so "00-1A-2B-3C-4D-5E" is parsed as "00:1A:2B:3C:4D:5E"; MacText
    // then gives the one spelling that a query can compare as text.
    const std::optional<std::uint64_t> mac =
        ParseMac(QString(text.trimmed()).replace(QLatin1Char('-'), QLatin1Char(':')));
    return mac ? MacText(*mac) : QString();
}

class Search
{
public:
    Search(QSqlDatabase& db, const QString& where, QString* error) : m_db(db), m_where(where), m_error(error)
    {
    }

    bool fail(const QSqlQuery& query)
    {
        *m_error = QStringLiteral("%1 cannot be read: %2").arg(m_where, query.lastError().text());
        return false;
    }

    // The label of the board that the text names, where it had one.
    bool labelOf(const QString& text, const QString& mac, QString* label)
    {
        // A text found in several places may give several rows. UNION drops equal labels and the
        // first row is taken; no row is not a failure and leaves *label as it was.
        QSqlQuery query(m_db);
        if (!run(query,
                 QStringLiteral(
                     "SELECT label FROM identities WHERE label IS NOT NULL AND (label = ? OR text = ? OR "
                     "text = ?) UNION SELECT label FROM units WHERE label IS NOT NULL AND (label = ? OR "
                     "serial = ? OR mac = ?)"),
                 {text, text, mac, text, text, mac}))
            return fail(query);
        if (query.next())
            *label = query.value(0).toString();
        return true;
    }

    // With a label, the values recorded under it are read, returned ones too, so the caller must
    // look at the state. Without one, a serial also leads to the MAC that the same job reserved,
    // because both rows carry its unit_id.
    bool values(const QString& label, const QString& text, const QString& mac, FoundBoard* board)
    {
        QSqlQuery query(m_db);
        // Without a label, the values that the job which had the text
        // reserved with it (a board's serial and its MAC).
        const bool ok =
            label.isEmpty()
                ? run(query,
                      statement(QStringLiteral("unit_id IN (SELECT unit_id FROM identities WHERE "
                                               "state <> 'returned' AND (text = ? OR text = ?))")),
                      {text, mac})
                : run(query, statement(QStringLiteral("label = ?")), {label});
        if (!ok)
            return fail(query);
        while (query.next())
            board->values.push_back({query.value(0).toString(), query.value(1).toString(),
                                     query.value(2).toString(), query.value(3).toString(),
                                     query.value(4).toString(), query.value(5).toString(),
                                     TimeText(query.value(6)), TimeText(query.value(7))});
        return true;
    }

    bool jobs(const QString& label, const QStringList& serials, const QStringList& macs, FoundBoard* board)
    {
        // Each condition is added together with its value, since the marks are bound by position:
        // two serials and one MAC give "label = ? OR serial = ? OR serial = ? OR mac = ?" and four
        // values.
        QStringList where{QStringLiteral("label = ?")};
        QVariantList values{label};
        for (const QString& serial : serials) {
            where << QStringLiteral("serial = ?");
            values << serial;
        }
        for (const QString& mac : macs) {
            where << QStringLiteral("mac = ?");
            values << mac;
        }
        QSqlQuery query(m_db);
        if (!run(query,
                 QStringLiteral(
                     "SELECT unit_id, station, port_name, started_at, ended_at, mode, section_name, "
                     "exit_code, stage, status, verify, label, serial, mac, identity_outcome, "
                     "image_sha256 FROM units WHERE %1 ORDER BY started_at, id")
                     .arg(where.join(QStringLiteral(" OR "))),
                 values))
            return fail(query);
        while (query.next()) {
            FoundBoard::Job job;
            job.unitId = query.value(0).toString();
            job.station = query.value(1).toString();
            job.portName = query.value(2).toString();
            job.startedAt = TimeText(query.value(3));
            job.endedAt = TimeText(query.value(4));
            job.mode = query.value(5).toString();
            job.sectionName = query.value(6).toString();
            job.exitCode = query.value(7).toInt();
            job.stage = query.value(8).toString();
            job.status = query.value(9).toString();
            job.verify = query.value(10).toString();
            job.label = query.value(11).toString();
            job.serial = query.value(12).toString();
            job.mac = query.value(13).toString();
            job.identityOutcome = query.value(14).toString();
            job.imageSha256 = query.value(15).toString();
            board->jobs.push_back(job);
        }
        return true;
    }

private:
    // Both lookups in values() share this column list because the rows are read by position.
    // Descending kind puts "serial" before "mac", and the oldest reservation of a kind comes
    // first.
    static QString statement(const QString& condition)
    {
        return QStringLiteral(
                   "SELECT kind, text, state, pool, station, unit_id, reserved_at, changed_at FROM "
                   "identities WHERE %1 ORDER BY kind DESC, reserved_at, id")
            .arg(condition);
    }

    QSqlDatabase& m_db;
    QString m_where;
    QString* m_error;
};

} // namespace

bool FindBoard(QSqlDatabase& db, const QString& where, const QString& text, FoundBoard* board, QString* error)
{
    *board = FoundBoard();
    Search search(db, where, error);
    const QString mac = macOf(text);
    QString label;
    if (!search.labelOf(text, mac, &label) || !search.values(label, text, mac, board))
        return false;
    // The board's values, as the pools issued them; where it has no label,
    // the text itself may be its serial or its MAC.
    QStringList serials;
    QStringList macs;
    // A returned value went back to its pool and may sit on another board by now, so it neither
    // names this board nor leads to jobs.
    for (const FoundBoard::Value& value : board->values) {
        if (value.state != QLatin1String("returned"))
            (value.kind == QLatin1String("serial") ? serials : macs) << value.text;
    }
    board->label = label;
    // value(0) is the earliest reserved value of its kind, or an empty string where the list is
    // empty.
    board->serial = serials.value(0);
    board->mac = macs.value(0);
    // Added only after board->serial and board->mac are set, so the typed text widens the search
    // but is not itself taken for an issued value.
    if (label.isEmpty()) {
        serials << text;
        if (!mac.isEmpty())
            macs << mac;
    }
    serials.removeDuplicates();
    macs.removeDuplicates();
    if (!search.jobs(label, serials, macs, board))
        return false;
    // The jobs fill only what the pools left open, and the first job with a value wins, in the
    // order they started.
    for (const FoundBoard::Job& job : board->jobs) {
        if (board->serial.isEmpty())
            board->serial = job.serial;
        if (board->mac.isEmpty())
            board->mac = job.mac;
    }
    return true;
}
