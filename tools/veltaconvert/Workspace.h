// velta-convert --wor: the workspace import check.
#pragma once
#include <QStringList>

// args as the program got them ("velta-convert", "--wor", ...); the exit code.
int ImportWorkspaceCheck(const QStringList& args);
