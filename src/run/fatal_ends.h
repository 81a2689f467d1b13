#pragma once

// The ends of a run that nobody plans: a fault, an abort, a request from outside to stop, an
// exception that nothing handles. Whichever it is, the console gets its modes back and the
// temporary file of a city list being written disappears, so the terminal stays usable and the
// working directory holds the earlier file or the complete new one, never anything else.

/// Arranges the above for every fatal event that the platform lets a process intercept:
/// invalid memory access, arithmetic and instruction faults, an abort, running out of processor
/// time, the requests to end the process that other programs, timers or the closing terminal
/// send, and any other signal whose default action would end it. The work done at such an event
/// uses only calls that are safe at any moment of the run (no memory allocation, no locks), and
/// also from the background; afterwards the process ends by the same event, so its parent sees
/// the real cause. Requests to end that were set to be ignored before the process started stay
/// ignored. A write beyond the platform's limit on file size then fails like any other failed
/// write instead of ending the process. Interrupt keys and closed output are the console's
/// business (SetUpConsole), not this one's.
void CatchFatalEvents();

/// Runs run with CatchFatalEvents in force and gives its exit code. When an exception escapes
/// run, the console is put back, the console's text gets a line end (closing a progress line), one
/// line naming the trouble and a blank line, and the result is 1; the city list file is then as
/// it was before the run. For a quiet run, which shows no progress, the line alone goes to
/// standard error instead. The line is "  Fatal Error: out of memory -- aborting." for a failed
/// allocation, and "  Fatal Error: unexpected failure (TEXT) -- aborting." for any other
/// exception, TEXT being the exception's own description when it has one (without it, the
/// parenthesis is left out).
int RunGuarded(int (*run)(), bool quiet);
