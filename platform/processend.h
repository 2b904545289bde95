#pragma once

// Ends the program with exitCode once main's own work is done: every file
// closed, every thread joined, the working folder removed. Where the system
// then runs the libraries' own clean-up, that clean-up can hang a finished
// program under Windows (seen in the C++ runtime's library after the
// PostgreSQL client library was loaded), so there the process ends at once
// after the C streams are flushed. Elsewhere it returns exitCode for main
// to return.
int EndProcess(int exitCode);
