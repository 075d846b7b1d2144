// The cadastral import template and its interpreter, shared by the engine (layer structure) and
// the worker (the whole run).
#pragma once
#include "tools/cadastreload/RosreestrObject.h"

#include <QString>

#include <memory>
#include <vector>

class CRosreestrIO;
class XNodeEx;

class CRosreestrFile {
public:
    // One column of the template's "LayerStructure".
    struct SLayerField {
        QString m_name;
        QString m_desc;
        bool m_ro = false;
        bool m_source = false;  // the column takes the source file's name
    };

    // Runs a chosen template document; installed where the interpreter is built.
    using ExecuteTemplateHook = void (*)(CRosreestrFile& file, XNodeEx* document, XNodeEx* templ,
                                         SRosreestrObject* param);
    static ExecuteTemplateHook sm_executeTemplate;

    CRosreestrFile();
    ~CRosreestrFile();
    CRosreestrFile(const CRosreestrFile&) = delete;
    CRosreestrFile& operator=(const CRosreestrFile&) = delete;

    // Loads the template (UTF-16LE XML) and its layer structure; committed objects go through
    // `channel` (none on the engine's side). Error text, empty on success.
    QString ReadTemplate(const QString& path, CRosreestrIO* channel);
    void Clear();

    // Worker: preprocesses the document, loads it, chooses its template document and runs it.
    QString ProcessFile(const QString& documentPath);
    // Worker: sends the object as code 1 (nothing without a channel).
    void CommitObject(const SRosreestrObject& object);
    void ExecuteTemplate(XNodeEx* document, XNodeEx* templ, SRosreestrObject* param);

    // The first child of the template root that describes a document with this root element,
    // or null.
    static XNodeEx* FindTemplateDocument(const XNodeEx* templateRoot, const XNodeEx* documentRoot);

    // True once the channel failed: the run stops and sends nothing more.
    bool IsStopped() const;

    const std::vector<SLayerField>& LayerStructure() const { return m_layerStructure; }
    const QString& TemplatePath() const { return m_templatePath; }
    const QString& TemplateFolder() const { return m_templateFolder; }
    XNodeEx* TemplateTree() const { return m_template.get(); }

private:
    std::vector<SLayerField> m_layerStructure;
    QString m_templatePath;
    QString m_templateFolder;
    std::unique_ptr<XNodeEx> m_template;
    CRosreestrIO* m_channel = nullptr;
};
