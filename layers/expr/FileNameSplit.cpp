/*
 * Cuts a path into drive, folder, name and extension in one pass. The scan remembers the last
 * slash and the last point, and the parts are cut out around these two positions. The result is
 * written only once every part is known to fit.
 */
#include "layers/expr/FileNameSplit.h"

namespace {
constexpr qsizetype kMaxDrive = 2;
constexpr qsizetype kMaxPart = 255;
}  // namespace

bool SplitFileName(const QString& path, SFileNameParts& parts)
{
    parts = SFileNameParts();
    // The text ends at its first zero character, as the wide-string splitter reads it.
    qsizetype end = path.indexOf(QChar(0));
    if (end < 0)
        end = path.size();
    qsizetype pos = 0;
    QString drive;
    if (end >= 2 && path[1] == u':') {
        drive = path.left(2);
        pos = 2;
    }
    qsizetype lastSlash = pos;  // start of the final part
    qsizetype dot = -1;
    // For "C:\data\a.tar.gz" the loop ends with lastSlash 8 and the last point at 13, giving "C:",
    // "\data\", "a.tar" and ".gz".
    for (qsizetype i = pos; i < end; ++i) {
        const QChar c = path[i];
        if (c == u'\\' || c == u'/')
            lastSlash = i + 1;
        else if (c == u'.')
            dot = i;
    }
    const QString dir = path.mid(pos, lastSlash - pos);
    QString name, ext;
    // A point inside a folder name lies before lastSlash and starts no extension; without any
    // point dot is -1, which also fails this test.
    if (dot >= lastSlash) {
        name = path.mid(lastSlash, dot - lastSlash);
        ext = path.mid(dot, end - dot);
    } else {
        name = path.mid(lastSlash, end - lastSlash);
    }
    if (drive.size() > kMaxDrive || dir.size() > kMaxPart || name.size() > kMaxPart || ext.size() > kMaxPart)
        return false;
    parts.drive = drive;
    parts.dir = dir;
    parts.name = name;
    parts.ext = ext;
    return true;
}
