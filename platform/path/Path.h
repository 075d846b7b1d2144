// Paths: "/" on disk; stored Windows paths are converted when read; sibling files of a format are
// found ignoring letter case.
#pragma once
#include <QString>

namespace plat {

// A path as stored by Windows: "\" becomes "/", a drive ("D:\Work" or "D:Work") is dropped
// leaving "/Work" or "Work", a UNC name ("\\server\share\x") becomes "/server/share/x".
// Repeated separators collapse. A path without any of these comes back unchanged.
QString FromStoredPath(const QString& stored);

// A full path starts with "/".
inline bool IsFullPath(const QString& path) { return path.startsWith(u'/'); }

// Full path of `path` against the base folder (when `path` is relative), with "." and ".."
// resolved lexically.
QString MakeFullPath(const QString& baseFolder, const QString& path);

// `path` without the leading `folder` when the path lies inside that folder (the folder ends at a
// separator), else the path unchanged.
QString MakeRelativePath(const QString& folder, const QString& path);

// Folder part up to and including the last "/" (empty when there is none).
QString FolderOf(const QString& path);
// The part after the last "/".
QString FileNameOf(const QString& path);
// The extension with its dot (".geoind"), empty when the name has none.
QString ExtensionOf(const QString& path);
// The path without its extension.
QString WithoutExtension(const QString& path);
// The folder with a trailing "/" (an empty folder stays empty).
QString WithTrailingSlash(const QString& folder);

// The file in `folder` whose name equals `name` ignoring letter case: the exact name when it
// exists, else the first such entry in sorted order; empty when none.
QString FindFileNoCase(const QString& folder, const QString& name);
// The same for a sibling of `path` with another extension ("X.MIF" -> "X.mid").
QString FindSiblingNoCase(const QString& path, const QString& extension);

}  // namespace plat
