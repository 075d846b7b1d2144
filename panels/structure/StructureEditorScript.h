// The layer structure editor driven by a script, one command a line (the console converter's
// form of the dialog): the dialog is made without showing it and every command goes through
// the same handlers and in-place editors as the user's clicks.
#pragma once
#include <QString>
#include <QStringList>

class CGisMain;
class CModifyAttrStructure;

struct SStructureEditorScriptResult {
    enum { OK_DONE = 0, BAD_SCRIPT = 2 };
    int m_status = BAD_SCRIPT;
    // Output lines: "refused ID", "warning 3 4" or "no warning".
    QStringList m_lines;
    // Why the script is bad.
    QString m_error;
};

// Commands (rows from 0): select R,R... | add | add-from LAYER | delete | up | down |
// name R TEXT | type R POSITION [ANSWER] | desc R TEXT | readonly R 0|1 | reset | cs NAME | ok.
// OK_DONE when "ok" ended the dialog with IDOK (the warning answered Yes).
SStructureEditorScriptResult RunStructureEditorScript(CGisMain* gis, CModifyAttrStructure* structure,
                                                      const QStringList& script);
