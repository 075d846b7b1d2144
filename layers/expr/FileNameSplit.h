// Splitting a file path into drive, folder, name and extension by the rules of the Windows
// path splitter, with room for 2 characters of drive and 255 of each other part.
#pragma once
#include <QString>

struct SFileNameParts {
    QString drive;   // "X:" or empty
    QString dir;     // through the last "\" or "/"
    QString name;    // up to the last point of the final part
    QString ext;     // from that point on
};

// False (and every part empty) when a part is too long for its room.
bool SplitFileName(const QString& path, SFileNameParts& parts);
