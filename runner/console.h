// The process's console, for a GUI program that has none of its own.
#ifndef RUNNER_CONSOLE_H_
#define RUNNER_CONSOLE_H_

// Writes into the console of the process that started this one, if it has
// one; otherwise, under a debugger, into a new console (OpenConsole). A
// program started from a Linux shell by Wine has no parent console: Wine
// hands it the shell's standard handles, which stay in use.
void AttachOutputToConsole();

// Allocates a console and points standard output and error (the C and C++
// streams, and the engine's) at it. Does nothing if no console can be made.
void OpenConsole();

#endif  // RUNNER_CONSOLE_H_
