// A style directory: a named list of combined styles kept in one file ("AVOSDir " and the
// directory record).
#pragma once
#include "platform/win/WinTypes.h"
#include "render/styles/VectorObjectStyleAdvanced.h"

#include <QString>
#include <vector>

class CGisError;

class CAVOSDirectory {
public:
    static constexpr char c_magic[9] = "AVOSDir ";

    QString m_name;
    bool m_modified = true;
    std::vector<CVectorObjectStyleAdvanced> m_styles;
    QString m_fileName;  // the file's name inside the style folder
    GUID m_guid{};
    FILETIME m_fileTime{};

    CAVOSDirectory() = default;

    // Size of the directory record (without the magic).
    int GetFileSize() const;
    void SaveToBuffer(char*& cursor) const;
    // Reads a record that must lie before end; every count and length is checked against the
    // bytes at hand. On failure the styles are empty.
    CGisError* LoadFromBuffer(const char*& cursor, const char* end);

    // The whole file; saved beside the old one and renamed over it.
    CGisError* SaveToFile(const QString& path);
    CGisError* LoadFromFile(const QString& path);

    // Index of the style at that address in the array, -1 outside it.
    int GetStyleIndex(const CVectorObjectStyleAdvanced* style) const;
    // The first style of that name (case-sensitive), -1 when none.
    int FindStyleByName(const QString& name) const;
};
