#pragma once
// The session without windows: `quillon --headless`.
//
// Settings come from settings.ini (sections f_settings_<n> and f_filter_<n>),
// with the command line's device, baud rate and log boxes on top for this
// run. Monitoring starts at once; the drained lines go to the hourly logs as
// usual and, one per line with a plain LF, to standard output. SIGTERM,
// SIGINT and SIGHUP end it the way closing the main window does: what the
// port already holds is read, the pending line is flushed and everything
// reaches the logs before the exit status 0. The answer rules stored with
// the copy's settings answer received lines as they do in the window.
//
// With --script FILE a Lua script (scriptrunner.h) runs once monitoring
// started, and its end ends the run with its status: 0, exit(n)'s n, or 1 for
// a failed expect or a Lua error, said in one line on standard error that
// names the script's file and line. A signal or --quit-after stops a script
// still running: status 1.
//
// A port that cannot be opened at start, or a device that goes away, ends it
// with one line on standard error and status 1 (a service manager can then
// try again later).
#include "core/session/commandline.h"

// Needs a QCoreApplication; returns the exit status.
int RunHeadless(const CommandLine& cl);
