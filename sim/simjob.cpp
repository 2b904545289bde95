/*
 * Maps each job outcome to a fixed phrase that reads on after a subject such as "job 3".
 */
#include "sim/simjob.h"

const char* SimOutcomeName(SimJobResult::Outcome outcome)
{
    switch (outcome) {
    case SimJobResult::Outcome::Completed: return "completed";
    case SimJobResult::Outcome::BoardError: return "ended by a board error";
    case SimJobResult::Outcome::Fault: return "ended by an injected fault";
    case SimJobResult::Outcome::Aborted: return "aborted";
    case SimJobResult::Outcome::HostClosed: return "ended by the host closing its port";
    case SimJobResult::Outcome::Vanished: return "vanished";
    case SimJobResult::Outcome::Stopped: return "stopped";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}
