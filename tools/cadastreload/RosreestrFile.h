// The cadastral import template and its interpreter. The template reading, the layer structure
// and the choice of a template document are shared by the engine and the worker; running a
// template document (RosreestrWorker.cpp, RosreestrInterpreter.cpp, RosreestrResult.cpp) is
// compiled into the worker only.
#pragma once
#include "tools/cadastreload/RosreestrObject.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class CBusyIndicator;
class CGisMain;
class CImportFromTxtDlg;
class CRosreestrIO;
class CUndoInstance;
class CValue;
class CVectorGeoLayer;
class CVectorObjIndex;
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

    // Variables of a run: the kind number, the name, the value as text.
    struct SVar {
        explicit SVar(int kind = 0) : m_kind(kind) {}
        virtual ~SVar() = default;
        virtual QString GetAsString() const { return QString(); }
        int m_kind;
        QString m_name;
    };
    struct SVarString : SVar {
        SVarString() : SVar(1) {}
        QString GetAsString() const override { return m_value; }
        QString m_value;
    };
    struct SVarPoint : SVar {
        SVarPoint() : SVar(2) {}
        QString GetAsString() const override { return QStringLiteral("p"); }
        double m_x = 0;
        double m_y = 0;
        double m_radius = 0;
        bool m_circle = false;
        int32_t m_number = 0;
    };
    struct SVarObject;
    // Entries are shared so that an object a running function works on outlives its entry.
    struct SVarList : SVar {
        SVarList() : SVar(3) {}
        std::vector<std::shared_ptr<SVar>> m_items;
        mutable std::unordered_map<QString, int> m_index;
        mutable size_t m_indexed = 0;

        // Index of the first variable of that name; -1 when none or the name is empty.
        int Find(const QString& name) const
        {
            if (name.isEmpty()) return -1;
            // Entries keep their names and are only appended (or all dropped), so an index of
            // first places, caught up with the new entries, finds the same first match.
            if (m_indexed > m_items.size()) {  // entries were dropped
                m_index.clear();
                m_indexed = 0;
            }
            for (; m_indexed < m_items.size(); ++m_indexed)
                if (!m_items[m_indexed]->m_name.isEmpty()) m_index.try_emplace(m_items[m_indexed]->m_name, int(m_indexed));
            const auto it = m_index.find(name);
            return it == m_index.end() ? -1 : it->second;
        }
        std::shared_ptr<SVarObject> GetObject(const QString& name) const
        {
            const int i = Find(name);
            if (i < 0 || m_items[size_t(i)]->m_kind != 5) return nullptr;
            return std::static_pointer_cast<SVarObject>(m_items[size_t(i)]);
        }
        QString GetText(const QString& name) const
        {
            const int i = Find(name);
            return i < 0 ? QString() : m_items[size_t(i)]->GetAsString();
        }
        void Reset()
        {
            m_items.clear();
            m_index.clear();
            m_indexed = 0;
        }
        void SetString(const QString& name, const QString& text)
        {
            const int i = Find(name);
            SVarString* s;
            if (i < 0 || m_items[size_t(i)]->m_kind != 1) {
                auto v = std::make_shared<SVarString>();
                s = v.get();
                if (i < 0) m_items.push_back(std::move(v));
                else m_items[size_t(i)] = std::move(v);
            } else {
                s = static_cast<SVarString*>(m_items[size_t(i)].get());
            }
            s->m_name = name;
            s->m_value = text;
        }
    };
    struct SVarInt : SVar {
        SVarInt() : SVar(4) {}
        QString GetAsString() const override { return QString::number(m_value); }
        int32_t m_value = 0;
    };
    struct SVarObject : SVar {
        SVarObject() : SVar(5) {}
        QString GetAsString() const override { return QStringLiteral("object"); }
        SRosreestrObject m_object;
    };

    // An XSD enumeration read as code -> text.
    struct SDict {
        QString m_name;
        QHash<QString, QString> m_texts;
    };

    // Element rules and function calls nest at most this deep, counted together.
    static constexpr int kMaxNesting = 256;

    CRosreestrFile();
    ~CRosreestrFile();
    CRosreestrFile(const CRosreestrFile&) = delete;
    CRosreestrFile& operator=(const CRosreestrFile&) = delete;

    // Loads the template (UTF-16LE XML) and its layer structure; committed objects go through
    // `channel` (none on the engine's side). Error text, empty on success.
    QString ReadTemplate(const QString& path, CRosreestrIO* channel);
    void Clear();

    // The first child of the template root that describes a document with this root element,
    // or null.
    static XNodeEx* FindTemplateDocument(const XNodeEx* templateRoot, const XNodeEx* documentRoot);

    // Sends the object as code 1 (nothing without a channel).
    void CommitObject(const SRosreestrObject& object);

    // Worker only: preprocesses the document, loads it, chooses its template document and runs it.
    QString ProcessFile(const QString& documentPath);
    // Worker only: runs the children of a template node against a document node.
    void ExecuteTemplate(XNodeEx* document, XNodeEx* templ, SRosreestrObject* param);
    void SetObjectAttr(SRosreestrObject& object, const QString& fieldName, const QString& text, bool append);
    void RegionFromResult(SRosreestrObject& object, int64_t start, bool region, bool append, const QString& geometry);
    QString LoadDictionary(const QString& name, const QString& code);

    // ---- Engine only (exchange/rosreestr/RosreestrHost.cpp) ----------------------------------
    // Archives nest at most this deep.
    static constexpr int kMaxArchiveDepth = 16;
    // Imports a cadastral XML document, or every document of a ZIP archive, into the layer;
    // outcomes go to the dialog's log. realPath empty: the top level.
    void ImportFile(const QString& displayPath, CVectorGeoLayer* layer, CUndoInstance* undo,
                    const QString& realPath = QString(), int depth = 0);
    // One worker run over one document: "OK" or an error text.
    QString RunWorker(const QString& documentPath);
    void AddObject(const SRosreestrObject& object);
    CVectorObjIndex* InsertObject(CValue* value);
    void SetEngine(CGisMain* gis) { m_gis = gis; }
    void SetBusyIndicator(CBusyIndicator* busy) { m_busy = busy; }
    void SetDialog(CImportFromTxtDlg* dialog) { m_dialog = dialog; }
    // The worker's program; empty: cadastreload64 of the program folder.
    void SetWorkerProgram(const QString& path) { m_workerProgram = path; }

    // True once the run must stop: the channel failed, the nesting limit or the step limit was
    // passed. Nothing more is sent then.
    bool IsStopped() const;
    bool NestingExceeded() const { return m_nestingExceeded; }

    // For tests: commands and element rules run so far, and a limit that stops the run (0: none).
    uint64_t ExecutedSteps() const { return m_steps; }
    void SetStepLimit(uint64_t limit) { m_stepLimit = limit; }
    int DictionaryReads() const { return m_dictionaryReads; }

    const std::vector<SLayerField>& LayerStructure() const { return m_layerStructure; }
    const QString& TemplatePath() const { return m_templatePath; }
    const QString& TemplateFolder() const { return m_templateFolder; }
    XNodeEx* TemplateTree() const { return m_template.get(); }
    SVarList& Variables() { return m_vars; }
    SVarList& ResultList() { return m_result; }

private:
    // A command's or element rule's attributes, read at its first run.
    struct SCommand;
    const SCommand& command(XNodeEx* node);
    void runCommand(const SCommand& command, XNodeEx* document, SRosreestrObject* param);
    XNodeEx* findFunction(const QString& name);
    bool enterNested();

    std::vector<SLayerField> m_layerStructure;
    QString m_templatePath;
    QString m_templateFolder;
    std::unique_ptr<XNodeEx> m_template;
    CRosreestrIO* m_channel = nullptr;
    SVarList m_vars;
    SVarList m_result;
    std::vector<XNodeEx*> m_functions;
    std::unordered_map<const XNodeEx*, std::shared_ptr<SCommand>> m_commands;
    std::vector<std::unique_ptr<SDict>> m_dicts;

    int m_nesting = 0;
    bool m_nestingExceeded = false;
    uint64_t m_steps = 0;
    uint64_t m_stepLimit = 0;
    int m_dictionaryReads = 0;

    // Engine side.
    void writeLog(const QString& message);
    CGisMain* m_gis = nullptr;
    CBusyIndicator* m_busy = nullptr;
    int64_t m_nextUid = 0;
    int64_t m_uidsLeft = 0;
    CVectorGeoLayer* m_layer = nullptr;
    CUndoInstance* m_undo = nullptr;
    CImportFromTxtDlg* m_dialog = nullptr;
    QString m_displayName;
    std::vector<char> m_copyBuffer;
    QString m_workerProgram;
};
