#pragma once
// `quillon --headless ...` runs quillon-headless in place of this process, so
// the logger that runs has no widget or X library loaded.

// True when the arguments ask for --headless (before a "--").
bool WantsHeadless(int argc, char** argv);
// Replaces this process with quillon-headless and the same arguments, taken
// from beside this program, else from the installed libexec folder. Returns
// only when neither can be run, with a line on standard error: 127.
int ExecHeadless(char** argv);
