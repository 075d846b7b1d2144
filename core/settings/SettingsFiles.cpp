/*
 * Reads and writes settings documents and applies an update script to the plug-in records of a
 * CGisSettings. Read sorts a path into missing, loaded or damaged, and ApplyUpdateScript acts on
 * that answer for both the script and its journal. Commands are told apart by guid: those not yet
 * journalled change the records in memory, and then the journal is written. If that write fails,
 * the old records are put back, so records and journal stay in step.
 */
#include "core/settings/SettingsFiles.h"

#include "core/GisMain.h"
#include "core/settings/GisSettings.h"
#include "foundation/error/GisError.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"
#include "platform/text/TextUtil.h"
#include "platform/time/Time.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace settings_files {

QString Folder(const QString& folder)
{
    return plat::WithTrailingSlash(folder.isEmpty() ? CGisMain::GetApplicationDataPath() : folder);
}

// The root is set only in state Loaded, so a caller may test either the state or the pointer.
SDocument Read(const QString& path, QStringView who)
{
    SDocument doc;
    const QFileInfo info(path);
    // An empty file holds nothing to lose (the reader needs at least two bytes).
    if (!info.exists() || (info.isFile() && info.size() <= 1)) return doc;
    // The size test above covers plain files only, so a folder of this name goes on to the loader
    // instead of counting as missing.
    doc.root.reset(_tagXMLNode::LoadFromFile(path));
    if (doc.root) {
        doc.state = EState::Loaded;
        return doc;
    }
    doc.state = EState::Damaged;
    CGisError::Error(100, u"%ls, cannot read %s; the file is left as it is and not overwritten", who.toString(),
                     path);
    return doc;
}

bool Write(_tagXMLNode& root, const QString& path) { return root.SaveToFile(path); }

namespace {

// A record found by the last part of the file name is redirected, not doubled: with "old/a.dll" on
// record, adding "new/a.dll" changes that record's path and turns autoLoad on.
void addPlugin(CGisSettings& s, const QString& text, bool& changed)
{
    const QString file = plat::FromStoredPath(text);
    const int i = s.FindPluginRecordByLastFileNamePart(file);
    if (i < 0) {
        CPluginSettingsRecord r;
        r.FileName = file;
        r.autoLoad = true;
        s.m_plugins.push_back(r);
        changed = true;
        return;
    }
    CPluginSettingsRecord& r = s.m_plugins[size_t(i)];
    // Leaving changed alone here spares the caller a save that would alter nothing.
    if (r.autoLoad && plat::EqualsNoCase(plat::FromStoredPath(r.FileName), file)) return;
    r.FileName = file;
    r.autoLoad = true;
    changed = true;
}

void removePlugin(CGisSettings& s, const QString& text, bool& changed)
{
    const int i = s.FindPluginRecordByLastFileNamePart(plat::FromStoredPath(text));
    if (i < 0) return;
    s.m_plugins.erase(s.m_plugins.begin() + i);
    changed = true;
}

}  // namespace

bool ApplyUpdateScript(CGisSettings& settings, const QString& folder)
{
    const QString dir = Folder(folder);
    const QString journalPath = dir + QString::fromUtf16(kPerformedUpdatesFile);
    SDocument script = Read(dir + QString::fromUtf16(kUpdateScriptFile), u"CGisMain::ApplyUpdateScript");
    if (script.state != EState::Loaded) return false;
    SDocument journal = Read(journalPath, u"CGisMain::ApplyUpdateScript");
    // Without a readable journal the commands could run again (an old AddPlugin would bring back
    // a plug-in the user has removed since): leave everything until the journal is repaired.
    if (journal.state == EState::Damaged) return false;
    if (!journal.root) {
        journal.root = std::make_unique<_tagXMLNode>();
        journal.root->m_name = u"PerformedUpdates"_s;
    }
    // Text read with the root is dropped, since the writer would put it back beside its own
    // indentation.
    journal.root->m_value.clear();

    // The plug-in records as they were: a journal that cannot be written undoes the script.
    const std::vector<CPluginSettingsRecord> before = settings.m_plugins;
    bool changed = false;
    int journalled = 0;
    for (const _tagXMLNode* cmd : script.root->m_children) {
        if (cmd->m_type != XNODE_ELEMENT) continue;
        const QString* guid = cmd->GetAttrValue(u"guid");
        // A command without a guid could not be journalled and would run at each start, so it is
        // skipped.
        if (!guid || guid->isEmpty()) continue;
        bool done = false;
        // The search also sees entries appended during this loop, so a guid repeated in the script
        // runs once.
        for (const _tagXMLNode* j : journal.root->m_children)
            if (j->m_value == *guid) done = true;
        if (done) continue;
        if (cmd->m_name == u"AddPlugin") addPlugin(settings, cmd->m_value.trimmed(), changed);
        else if (cmd->m_name == u"RemovePlugin") removePlugin(settings, cmd->m_value.trimmed(), changed);
        // Commands with an unknown name, or with nothing to change, are journalled too and will
        // not be tried again.
        _tagXMLNode* entry = journal.root->AppendChild(u"Guid"_s, *guid);
        entry->AppendAttrInt64(u"time", int64_t(plat::GetSystemTimeAsFileTime().value()));
        ++journalled;
    }
    if (journalled > 0 && !Write(*journal.root, journalPath)) {
        // Without its journal the script would run again at the next start.
        CGisError::Error(100, u"CGisMain::ApplyUpdateScript, cannot write %s; the update script is not applied",
                         journalPath);
        settings.m_plugins = before;
        return false;
    }
    // This can be false although the journal grew, for example after removing a plug-in that had
    // no record.
    return changed;
}

}  // namespace settings_files
