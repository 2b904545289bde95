#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// Where a station's boards get their own identities (serial numbers, MAC
// addresses) from: the line's database, whose pools hand each value out at
// most once (records/lineidentities.h implements it). The station only
// asks; what becomes of the values a board's job reserved (committed,
// spoiled, returned) travels with the board's record (job/jobrecord.h:
// BoardFacts), so that it reaches the database exactly once, as the record
// does, even from a station whose server is away when the job ends.

// The values of one board, as its image carries them.
struct BoardIdentity
{
    std::optional<std::uint64_t> serialCounter; // none: the configuration gives no serials
    QString serial;                             // the serial's text
    std::optional<std::uint64_t> mac;           // none: the configuration gives no MACs
    // The board is back for rework: its label's earlier identity.
    bool rework = false;
};

class IdentitySource
{
public:
    struct Request
    {
        QString unitId;   // the board's job, whose record will say what became of the values
        QString label;    // the board's label; empty when the configuration asks for none
        QString portName; // for the messages
    };

    struct Answer
    {
        std::optional<BoardIdentity> identity; // none: refused, error says why
        QString error;
        // A range has no value left: no further board can be given one, so
        // the station takes no further board.
        bool exhausted = false;
        // A range runs low (at most its LowWarning values left): said for
        // the operator; empty otherwise.
        QString lowNotice;
    };

    virtual ~IdentitySource() = default;

    // Reserves the identity of the board whose job request.unitId has
    // begun: a board back for rework (its label known) gets its earlier one.
    // Returns at once; the answer comes later, on context's thread, through
    // done, and never once context has gone.
    virtual void reserve(const Request& request, QObject* context,
                         std::function<void(const Answer&)> done) = 0;

    // Gives back what a job reserved, for a job that ended before its
    // answer came (so its record could not say so).
    virtual void giveBack(const QString& unitId) = 0;
};
