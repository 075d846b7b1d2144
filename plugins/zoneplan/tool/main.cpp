// velta-zoneplan: the territorial-planning plug-in's work without windows.
//   velta-zoneplan --data DIR --types
//   velta-zoneplan --data DIR --validate TYPE ATTRIBUTE VALUE
//   velta-zoneplan --data DIR [--style-table FILE] [--epsg N] --import FILE.gml --folder DIR
// DIR holds "XSD/velta.xml" and "names.xml". The import opens an existing layer of a type's name
// (never overwrites it), saves the layers it wrote and prints one line per (GML layer, type):
// GML layer, type, features read, objects added. Messages go to standard error.
// Exit: 0 done, 1 an unknown type or attribute, or a stopped import; 2 bad options or data.
#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/ResourceModule.h"
#include "layers/GeoLayer.h"
#include "model/proj/GeoProjection.h"
#include "platform/ui/MessageBox.h"
#include "plugins/zoneplan/LayerTasks.h"
#include "plugins/zoneplan/StyleTable.h"
#include "plugins/zoneplan/TPLayer.h"
#include "plugins/zoneplan/ZoneplanApp.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <clocale>
#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

void Err(const QString& text) { std::fprintf(stderr, "%s\n", text.toUtf8().constData()); }

void Out(const QString& line)
{
    // The line is written by its byte length, so a zero character inside the text does not cut it
    // short.
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
}

int Usage()
{
    Err(u"usage: velta-zoneplan --data DIR --types\n"
        "       velta-zoneplan --data DIR --validate TYPE ATTRIBUTE VALUE\n"
        "       velta-zoneplan --data DIR [--style-table FILE] [--epsg N] --import FILE.gml --folder DIR"_s);
    // Returning the exit code lets callers end the program with "return Usage()".
    return 2;
}

// Keeps one record on one line and one value in one column: a real tab inside a value becomes a
// backslash and "t". The backslash is doubled, so a reader can tell an escaped tab from text that
// already held those two characters.
QString Escape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'\t': out += u"\\t"_s; break;
        case u'\n': out += u"\\n"_s; break;
        case u'\r': out += u"\\r"_s; break;
        case u'\\': out += u"\\\\"_s; break;
        default: out += c;
        }
    }
    return out;
}

// A type's line starts with its name and an attribute's line starts with a tab, which is how a
// reader tells them apart. Dictionary entries are joined as "1=a|2=b" and enabling conditions as
// "COL=1,2;COL2=3", and each joined text is then escaped as a single column.
void PrintTypes(const std::vector<TP_Layer*>& types)
{
    for (const TP_Layer* t : types) {
        Out(Escape(t->GetName()) + u'\t' + Escape(t->GetViewName()) + u'\t' + QString::number(t->m_gType) + u'\t' +
            Escape(t->GetDescription()));
        for (const TP_Attribute* a : t->m_attributes) {
            QStringList dictionary, enable;
            for (const auto& item : a->m_dictionary) dictionary << item.value + u'=' + item.description;
            for (const auto& e : a->m_enable) enable << e->column + u'=' + e->values.join(u',');
            Out(u'\t' + Escape(a->m_name) + u'\t' + Escape(a->m_viewName) + u'\t' + Escape(a->m_description) + u'\t' +
                QString::number(a->m_type) + u'\t' + QString::number(a->m_minOccurs) + u'\t' +
                QString::number(a->m_minLength) + u'\t' + QString::number(a->m_maxLength) + u'\t' + Escape(a->m_pattern) +
                u'\t' + Escape(dictionary.join(u'|')) + u'\t' + Escape(enable.join(u';')));
        }
    }
}

// An empty string or list means the option was not given, and an epsg of 0 means no projection was
// named.
struct SOptions {
    QString data, styleTable, import, folder;
    QStringList validate;
    bool types = false;
    int epsg = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plug-in while QApplication is constructed, so this has to come first.
    // A value already set by the user is respected.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // On Unix the QApplication constructor adopts the user's locale, so the numeric part is put
    // back afterwards. Otherwise C number functions could expect a decimal comma.
    setlocale(LC_NUMERIC, "C");
    SOptions o;
    // Taken from Qt rather than argv, because Qt has by now removed the options it handles itself.
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // Takes the next argument and moves i past it, so the loop does not read the value as an
        // option. It fails when the option is the last argument.
        auto value = [&](QString& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        bool ok = true;
        if (a == u"--data"_s) ok = value(o.data);
        else if (a == u"--style-table"_s) ok = value(o.styleTable);
        else if (a == u"--import"_s) ok = value(o.import);
        else if (a == u"--folder"_s) ok = value(o.folder);
        else if (a == u"--types"_s) o.types = true;
        else if (a == u"--epsg"_s) {
            QString n;
            ok = value(n);
            // toInt overwrites ok, yet a missing number is still refused, because n is then empty
            // and an empty string does not convert.
            o.epsg = n.toInt(&ok);
        } else if (a == u"--validate"_s) {
            // All three values must be present. In "--data D --validate T A V" the option has
            // index 3 of 7 arguments, and 3 + 3 = 6 is still inside the list.
            if (i + 3 >= args.size()) return Usage();
            o.validate = {args[i + 1], args[i + 2], args[i + 3]};
            i += 3;
        } else {
            ok = false;
        }
        if (!ok) return Usage();
    }
    // Exactly one mode must be chosen, so both none and two of them lead to the usage text.
    const int modes = int(o.types) + int(!o.validate.isEmpty()) + int(!o.import.isEmpty());
    if (o.data.isEmpty() || modes != 1 || (!o.import.isEmpty() && o.folder.isEmpty())) return Usage();
    QString data = QDir(o.data).absolutePath();
    // Later code appends file names directly, so the separator is required. The test avoids
    // doubling it for the root folder, whose absolute path already ends with one.
    if (!data.endsWith(u'/')) data += u'/';
    zoneplan::SetDataFolder(data);
    CGisError::SetConsoleDescriptor(STDERR_FILENO);
    // Message boxes go to standard error and are answered with their first button.
    plat::SetMessageBoxHook([](QWidget*, const QString& text, const QString& caption, UINT type) {
        Err(caption.isEmpty() ? text : caption + u": "_s + text);
        // The low four bits of the type hold the button set, and the mask removes the icon and
        // default-button flags above them.
        const UINT buttons = type & 0xF;
        return buttons == plat::MB_YESNO || buttons == plat::MB_YESNOCANCEL ? plat::IDYES : plat::IDOK;
    });

    // These two modes need only the type catalogue, so they run without an engine. The types are
    // loaded with a null plug-in and belong to this block, which deletes them before returning.
    if (o.types || !o.validate.isEmpty()) {
        std::vector<TP_Layer*> types;
        QString text = TP_Layer::LoadLayers(data + u"XSD/velta.xml"_s, types, nullptr);
        // Catalogue messages are printed but do not change the exit code, and the work goes on
        // with the types that were read.
        if (!text.isEmpty()) Err(text);
        text = TP_Layer::ApplyNames(data + u"names.xml"_s, types);
        if (!text.isEmpty()) Err(text);
        int status = 0;
        if (o.types) {
            PrintTypes(types);
        } else {
            const TP_Attribute* attribute = nullptr;
            for (const TP_Layer* t : types)
                if (t->GetName() == o.validate[0]) {
                    // The search stops at the first type of that name even when it lacks the
                    // attribute, so a later type with the same name is not tried.
                    attribute = t->FindAttribute(o.validate[1]);
                    break;
                }
            // The text from Validate is the program's result, so it goes to standard output and
            // the exit code stays 0 whatever it says.
            if (attribute) Out(attribute->Validate(o.validate[2]));
            else {
                Err(u"velta-zoneplan: no attribute %1 of a type %2"_s.arg(o.validate[1], o.validate[0]));
                status = 1;
            }
        }
        for (TP_Layer* t : types) delete t;
        return status;
    }

    CGeoProjectionNamed projection;
    // The projection and the folder are checked before the engine is built, so bad options end
    // with code 2 before any layer is touched.
    if (o.epsg && !projection.InitFromEPSG(o.epsg)) {
        Err(u"velta-zoneplan: EPSG:%1 is not a system the engine knows"_s.arg(o.epsg));
        return 2;
    }
    QString folder = QDir(o.folder).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        Err(u"velta-zoneplan: no folder %1"_s.arg(o.folder));
        return 2;
    }
    if (!folder.endsWith(u'/')) folder += u'/';

    // A windowless engine: its settings and layer store are all the work needs.
    auto gis = std::make_unique<CGisMain>(CGisMain::EStartup::Bare);
    CGisError::SetConsoleDescriptor(STDERR_FILENO);
    gis->CreateSettings();
    gis->CreateVectorStore();
    int status = 0;
    {
        // The enclosing block makes the plug-in, the styles and the tasks end before the engine
        // they use. Within it the order of declaration matters too: tasks keeps pointers to the
        // plug-in's types and to styles, and being declared last it is destroyed first.
        ZONEPLAN_APP plugin(gis.get(), nullptr);
        CResourceModule resources(zoneplan::GetZoneplanResourceTables());
        CTPStyleTable styles(&resources);
        styles.LoadStyleTable(o.styleTable);
        CTPLayerTasks tasks(gis.get(), &plugin.GetTPLayers(), &styles);
        // These three callbacks stand in for the dialogs of the windowed plug-in: an existing
        // layer is opened, the folder comes from the options, and errors are printed.
        tasks.m_questions.askLayerExists = [](const QString&) { return int(CTPLayerTasks::ID_OPEN); };
        tasks.m_questions.browseForFolder = [folder](QString& out, QString& error) {
            out = folder;
            error.clear();
            return true;
        };
        tasks.m_questions.showError = [](const QString& text) { Err(text); };
        QString error;
        // A null projection tells the import that none was given on the command line.
        const bool ok = tasks.ImportFile(QFileInfo(o.import).absoluteFilePath(), o.epsg ? &projection : nullptr, error);
        // The counts are printed for a stopped import as well, so the user sees how far it got.
        for (const auto& c : tasks.GetImportCounts())
            Out(c.gmlLayer + u'\t' + c.type + u'\t' + QString::number(c.read) + u'\t' + QString::number(c.added));
        CGeoLayersArray touched;
        // Layers are looked up again by id, and those the engine no longer has are skipped. What
        // was written before a stop is still saved, since ok is examined only afterwards.
        for (int64_t uid : tasks.GetTouchedLayers())
            if (CGeoLayer* layer = gis->GetLayerByUID(uid)) touched.append(layer);
        if (!touched.isEmpty() && !gis->SaveVectorLayers(&touched)) {
            Err(u"velta-zoneplan: the layers were not saved"_s);
            status = 1;
        }
        if (!ok) {
            Err(error);
            status = 1;
        }
    }
    // The hook stays in place until the block above has ended, so messages raised while the
    // plug-in and tasks are destroyed still reach standard error.
    plat::SetMessageBoxHook({});
    return status;
}
