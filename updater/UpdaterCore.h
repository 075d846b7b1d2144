// The updater's work without its window: the install script, the check of each package (a ZIP
// archive of files under the program folder) and the all-or-nothing installation.
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

struct SUpdaterPackage {
    QString file;          // "DownloadURL": a bare file name in the script's folder
    QByteArray sha256;     // empty: not checked
    qint64 size = -1;      // negative: not checked
    bool silent = false;   // "InstallFlags"/"SilentInstall" (kept, no meaning here)
};

struct SUpdaterScript {
    QString folder;         // the script's folder, with a trailing "/"
    QString programFolder;  // where the files go, with a trailing "/"
    std::vector<SUpdaterPackage> packages;
};

// The script's text: false when it is no XML document. Every "Distribution" child of the root
// with a "DownloadURL" is a package (in order); other children are dropped.
bool ParseInstallScript(const QByteArray& bytes, SUpdaterScript& script);
// The file: loaded, its folder taken from the path; false when it cannot be loaded.
bool ReadInstallScript(const QString& path, SUpdaterScript& script);

// One file of a package: its relative name and its mode bits (0755 or 0644).
struct SPackageEntry {
    QString name;
    unsigned mode = 0644;
};
// The package's name, size and digest, then every entry of the archive (relative names, no
// "..", no links or devices, CRC checked); with a target folder the files are written there.
// False with the reason.
bool CheckPackage(const QString& path, const SUpdaterPackage& package, const QString& unpackInto,
                  std::vector<SPackageEntry>* entries, QString* error);
// The same over bytes of an archive (the file is written into a scratch place first).
bool CheckPackageBytes(const QByteArray& zip, QString* error);

// Every package checked and unpacked into a staging folder inside the program folder, then moved
// into place (replaced files moved aside first). Any failure puts everything back: the program
// folder is as it was. log gets each line; appendLog the endings of a line ("OK", "Ошибка ...").
bool InstallPackages(const SUpdaterScript& script, const std::function<void(const QString&)>& log,
                     const std::function<void(const QString&)>& appendLog);
// The packages and the script deleted, then the script's folder when empty.
void RemoveDownloads(const SUpdaterScript& script, const QString& scriptPath);
