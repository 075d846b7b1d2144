// The coordinate-system catalogs: "!StandardProj.xml" and "!UserProj.xml" in the data folder's
// "Projections/". Each holds one XML element tree as UTF-16LE text with no byte-order mark and
// no declaration; the root's name is not checked.
#pragma once
#include "model/proj/GeoProjection.h"

#include <QByteArray>
#include <QString>
#include <vector>

class CProjectionCatalog {
public:
    struct SCategory {
        QString m_name;
        std::vector<CGeoProjectionNamed> m_entries;
    };

    // "Projection" elements directly under the root, in file order.
    std::vector<CGeoProjectionNamed> m_entries;
    // "ProjCategory" elements (read only when asked), each with its "Projection" elements.
    std::vector<SCategory> m_categories;

    enum EReadResult { READ_OK = 0, READ_CANNOT_OPEN = 101, READ_FAILED = 103 };

    // Reads the whole file; on READ_FAILED (short read, no XML element) nothing is kept.
    EReadResult Read(const QString& path, bool withCategories);
    // The same over the file's bytes.
    EReadResult ReadBytes(const QByteArray& bytes, bool withCategories);

    // The entries in tree order: the root's, then each category's.
    int GetEntriesCount() const;

    // The catalog text as stored: UTF-16LE, no byte-order mark, no declaration.
    static QByteArray ToFileBytes(const QString& xml);
    // Written beside the target and renamed over it; false when it cannot be written.
    static bool WriteFile(const QString& path, const QString& xml);

    // The folder of both catalogs (with its trailing "/") under a data folder.
    static QString GetFolder(const QString& dataPath);
    static QString GetStandardPath(const QString& dataPath);
    static QString GetUserPath(const QString& dataPath);

    // The standard catalog's text: UTM zones 1-60 on WGS-84 and Gauss-Kruger zones 1-60 on
    // Krasovsky.
    static QString BuildStandardProjectionsXML();
    // Writes the standard catalog over "!StandardProj.xml" of the folder; false on failure.
    static bool CreateStandardProjectionsFile(const QString& folder);
    // Makes "Projections/" under the data folder and the standard catalog in it when missing.
    static bool EnsureStandardProjectionsFile(const QString& dataPath);
};
