// The settings files of the data folder: reading with damage detection, atomic writing, and the
// plug-in update script with its journal.
#pragma once
#include "foundation/xml/XmlNode.h"

#include <QString>
#include <memory>

class CGisSettings;

namespace settings_files {

constexpr const char16_t* kSettingsFile = u"Settings.xml";
constexpr const char16_t* kStylesFile = u"Styles.xml";
constexpr const char16_t* kUISettingsFile = u"UISettings.xml";
constexpr const char16_t* kUpdateScriptFile = u"UpdateScript.xml";
constexpr const char16_t* kPerformedUpdatesFile = u"PerformedUpdates.xml";

enum class EState {
    Missing,  // absent or empty: defaults apply and the file may be written
    Loaded,
    Damaged,  // present but unreadable or not XML: reported; it must not be overwritten
};

struct SDocument {
    std::unique_ptr<_tagXMLNode> root;
    EState state = EState::Missing;
};

// Reads a settings file; a damaged one is reported as "<who>, ..." (code 100) and left alone.
SDocument Read(const QString& path, QStringView who);
// Writes the document whole through a temporary file; false when it could not be written.
bool Write(_tagXMLNode& root, const QString& path);

// The folder given, or the data folder when empty (with a trailing "/").
QString Folder(const QString& folder);

// Runs the commands of UpdateScript.xml not yet in PerformedUpdates.xml against the plug-in
// records and journals them. True when the plug-in records changed (the caller saves).
bool ApplyUpdateScript(CGisSettings& settings, const QString& folder = QString());

}  // namespace settings_files
