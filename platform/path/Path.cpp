/*
 * Works on paths as text with "/" as separator; only FindFileNoCase, and FindSiblingNoCase through
 * it, looks at the disk. FromStoredPath brings a stored path into that form, after which
 * MakeFullPath and the splitting functions can take it. Folders are carried with their trailing
 * "/", so a folder and a name join by plain concatenation.
 */
#include "platform/path/Path.h"

#include "platform/file/File.h"

#include <QStringList>
#include <algorithm>
#include <dirent.h>
#include <memory>

namespace plat {

QString FromStoredPath(const QString& stored)
{
    QString p = stored;
    p.replace(u'\\', u'/');
    if (p.startsWith(u"//")) {
        // UNC: keep server and share as the first two folders.
        p = u'/' + p.mid(2);
    } else if (p.size() >= 2 && p[1] == u':' && p[0].isLetter() && p[0].unicode() < 128) {
        // "D:/Work" becomes "/Work", while "D:Work" becomes the relative "Work".
        p = p.mid(2);
    }
    QString out;
    out.reserve(p.size());
    for (QChar c : p) {
        if (c == u'/' && out.endsWith(u'/'))
            continue;
        out += c;
    }
    return out;
}

QString MakeFullPath(const QString& baseFolder, const QString& path)
{
    QString joined;
    // A full path ignores the base folder; with an empty base a relative path stays relative.
    if (IsFullPath(path) || baseFolder.isEmpty())
        joined = path;
    else
        joined = WithTrailingSlash(baseFolder) + path;
    const bool full = IsFullPath(joined);
    const bool trailing = joined.endsWith(u'/');
    QStringList out;
    for (const QString& part : joined.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u".")
            continue;
        if (part == u"..") {
            // ".." at the root is dropped, but a relative path keeps it: "/a/../../b" gives "/b",
            // "a/../../b" gives "../b".
            if (!out.isEmpty() && out.last() != u"..")
                out.removeLast();
            else if (!full)
                out.append(part);
            continue;
        }
        out.append(part);
    }
    QString r = (full ? QStringLiteral("/") : QString()) + out.join(u'/');
    // When no parts remain, as for "a/../", the result stays empty; adding a slash would turn it
    // into the root.
    if (trailing && !r.endsWith(u'/') && !out.isEmpty())
        r += u'/';
    return r;
}

QString MakeRelativePath(const QString& folder, const QString& path)
{
    if (folder.isEmpty())
        return path;
    const QString f = WithTrailingSlash(folder);
    // The slash at the end of f keeps "/data/ab" from counting as inside "/data/a". The folder
    // itself comes back unchanged.
    if (path.size() > f.size() && path.startsWith(f))
        return path.mid(f.size());
    return path;
}

QString FolderOf(const QString& path)
{
    const qsizetype i = path.lastIndexOf(u'/');
    return i < 0 ? QString() : path.left(i + 1);
}

QString FileNameOf(const QString& path)
{
    const qsizetype i = path.lastIndexOf(u'/');
    return i < 0 ? path : path.mid(i + 1);
}

QString ExtensionOf(const QString& path)
{
    const QString name = FileNameOf(path);
    const qsizetype i = name.lastIndexOf(u'.');
    // A leading dot starts no extension, so ".profile" has none; "a.tar.gz" gives ".gz".
    return i <= 0 ? QString() : name.mid(i);
}

QString WithoutExtension(const QString& path)
{
    return path.left(path.size() - ExtensionOf(path).size());
}

QString WithTrailingSlash(const QString& folder)
{
    if (folder.isEmpty() || folder.endsWith(u'/'))
        return folder;
    return folder + u'/';
}

QString FindFileNoCase(const QString& folder, const QString& name)
{
    const QString dir = folder.isEmpty() ? QStringLiteral("./") : WithTrailingSlash(folder);
    if (PathExists(dir + name))
        return (folder.isEmpty() ? QString() : dir) + name;
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(EncodePath(dir).constData()), closedir);
    if (!d)
        return QString();
    QStringList hits;
    while (dirent* e = readdir(d.get())) {
        const QString entry = DecodePath(e->d_name);
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            hits.append(entry);
    }
    if (hits.isEmpty())
        return QString();
    // readdir promises no order, so sorting makes the choice repeatable when several names differ
    // only in case.
    std::sort(hits.begin(), hits.end());
    return (folder.isEmpty() ? QString() : dir) + hits.first();
}

QString FindSiblingNoCase(const QString& path, const QString& extension)
{
    // For "dir/X.MIF" and ".mid" this looks for "X.mid" in "dir/".
    const QString base = FileNameOf(WithoutExtension(path));
    return FindFileNoCase(FolderOf(path), base + extension);
}

}  // namespace plat
