// Whether a path is full (absolute) rather than relative to some folder.
#pragma once
#include <QStringView>

// True for "/..." on disk, and for stored Windows forms: a ":" anywhere (drive letter) or a
// network path ("\\server...", longer than the two backslashes).
bool IsFilePathFull(QStringView path);
