#pragma once

#include <QByteArray>

// The program's console output (its standard error), written so that it
// never holds the program up: lines are queued and a thread of their own
// writes them, so a reader that is slow loses nothing and one that never
// reads (a pipe that stays open unread, a terminal stopped with Ctrl-S)
// holds up that thread only. Once 4 MiB wait, further lines are dropped
// (the log file keeps every line) and a note says where and how many. At
// exit what waits is written as long as the console takes some within a
// second. A reader that went away costs the lines only: the program
// ignores SIGPIPE.
namespace ConsoleOutput {

// Routes Qt's messages, the logger's console lines among them, through the
// queue. Called once, early in main.
void install();

// Queues `line` and a line feed without waiting; false when it was dropped.
bool writeLine(const QByteArray& line);

} // namespace ConsoleOutput
