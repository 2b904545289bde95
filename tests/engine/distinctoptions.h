#pragma once

// A record whose option bytes and protected range hold values distinct from
// each other and from zero, so that a field written to the place of another
// shows in the bytes. In the big-endian record they read 21 32 43 from
// offset 4, 54 at offset 17 and 11223344 55667788 from offset 20.

#include "engine/protocol/targetparams.h"

inline TargetParams WithDistinctOptions(TargetParams params)
{
    params.flashIf = 0x21;
    params.memType = 0x32;
    params.memSize = 0x43;
    params.sdramMode = 0x54;
    params.protectedStart = 0x11223344;
    params.protectedLen = 0x55667788;
    return params;
}
