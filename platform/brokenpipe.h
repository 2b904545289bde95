#pragma once

// What a write into a pipe or socket whose reader has gone does to the
// process. By default on some systems it ends the process at once (a
// signal), which would leave a board half-written when a script that reads
// quorvell-cli's output stops reading. After IgnoreBrokenPipe such a write
// fails with an error instead, which the writer handles like any other.
void IgnoreBrokenPipe();
