#pragma once

#include <QByteArray>

// The program's console output (its standard error), written so that it
// never holds the program up: a reader that does not keep up (a pipe that
// stays open but is never read, a terminal stopped with Ctrl-S) costs lines,
// never time. A line the output cannot take at once is dropped (the log
// file keeps every line); the next line that gets through is preceded by a
// note of how many were lost. A pipe or terminal is written through a file
// description of the program's own, made non-blocking, so that the one it
// shares with its parent (a workbench that forwards the service's output to
// its own) keeps its mode. A reader that went away costs the line only:
// the program ignores SIGPIPE.
namespace ConsoleOutput {

// Routes Qt's messages, the logger's console lines among them, through the
// output that never waits. Called once, early in main.
void install();

// Writes `line` and a line feed without waiting; false when it was dropped
// (wholly or in part).
bool writeLine(const QByteArray& line);

} // namespace ConsoleOutput
