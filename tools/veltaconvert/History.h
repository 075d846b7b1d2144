// velta-convert --history: the previous versions viewer's search, restore and save run from the
// command line over a stored layer.
#pragma once
#include <QStringList>

// args as the program received them (args[1] == "--history"); the exit code.
int RunHistory(const QStringList& args);
