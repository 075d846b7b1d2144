// The workspace reader: MapInfo statements into the project's records.
#include "exchange/mapinfo/MapInfoProject.h"

#include "foundation/format/DataConverter.h"
#include "foundation/textfile/TextFile.h"
#include "platform/path/Path.h"
#include "platform/text/CodePage.h"

#include <QDir>
#include <QFileInfo>
#include <memory>

using namespace Qt::StringLiterals;
using CMif = CMapinfoInterchangeFormat;

namespace {

// Keywords are matched without regard to case, so "map", "Map" and "MAP" start the same statement.
// Alias matching in Map() does not use this helper but compares decoded QStrings.
bool Is(const QByteArray& word, const char* keyword) { return word.compare(keyword, Qt::CaseInsensitive) == 0; }

// Message of a failed statement; the reading stops at it.
struct SReadError {
    // Thrown by CReader::Fail and caught in ReadFrom, which puts the current line number in front
    // of the text. The text itself therefore carries no position.
    QString text;
};

// Resolves a "/"-separated path part by part ignoring case; the table's extension likewise.
// Returns the spelling on disk, or the path unchanged when some part is missing.
QString ResolveNoCase(const QString& pathWithoutTab)
{
    // Shortcut for a path already spelled as on disk. The folder search below runs when neither
    // "X.TAB" nor "X.tab" exists for the path X.
    if (QFileInfo::exists(pathWithoutTab + u".TAB"_s) || QFileInfo::exists(pathWithoutTab + u".tab"_s))
        return pathWithoutTab;
    // Splitting with SkipEmptyParts drops the leading slash, so it is remembered here and put back
    // as the start of folder. "/Data/roads" gives folder "/" and the parts "Data" and "roads";
    // without the flag the search would start in the working directory.
    const bool full = pathWithoutTab.startsWith(u'/');
    const QStringList parts = pathWithoutTab.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty()) return pathWithoutTab;
    QString folder = full ? u"/"_s : QString();
    // Walks the folders and leaves the last part, the table name, for the search after the loop.
    // folder keeps a trailing slash after each step, so the next name can be appended directly.
    // For "Data/Maps/roads" it grows to "data/" and then "data/maps/" if that is the spelling on
    // disk.
    for (int i = 0; i + 1 < parts.size(); ++i) {
        const QString& part = parts[i];
        // Dot parts are steps in the path, not names to look up, so they are copied through as
        // they are.
        if (part == u"." || part == u"..") {
            folder += part + u'/';
            continue;
        }
        const QString found = plat::FindFileNoCase(folder.isEmpty() ? u"."_s : folder, part);
        if (found.isEmpty()) return pathWithoutTab;
        folder += plat::FileNameOf(found) + u'/';
    }
    // The last part is looked up with the extension, so that a folder or another file called
    // "roads" does not stand in for roads.tab. The extension is cut off again in the result,
    // because callers keep table paths without it.
    const QString tab = plat::FindFileNoCase(folder.isEmpty() ? u"."_s : folder, parts.last() + u".tab"_s);
    if (tab.isEmpty()) return pathWithoutTab;
    return folder + plat::WithoutExtension(plat::FileNameOf(tab));
}

}  // namespace

// Reads the statements with one item of lookahead. Run takes the first word and hands over to the
// method for that statement, which consumes its clauses and steps back from the first item it does
// not know; that item then becomes the next statement word in Run. A method that forgets to step
// back swallows the start of the following statement. m_t and m_mif work on the same file, so
// reads through either one move the same position. The project and the file are borrowed and must
// outlive the reader.
class CMapInfoProject::CReader {
public:
    CReader(CMapInfoProject* project, CTextFile* file) : m_p(project), m_t(file), m_mif(file) {}

    void Run();

private:
    CMapInfoProject* m_p;
    CTextFile* m_t;
    CMif m_mif;

    // ---- Tokens ---------------------------------------------------------------------------
    // The next item; a word's text in m_t->m_token.
    int Next() { return m_t->ReadItem(); }
    // Undoes the last Next(). End of input, which is kind tEnd with an empty token, is not stepped
    // back, so a caller that calls Back() there simply meets the end again.
    void Back()
    {
        if (m_t->m_tokenKind != CTextFile::tEnd || !m_t->m_token.isEmpty()) m_t->ReadItem_StepBack();
    }
    // The next item when it is a word equal to the keyword; else it is stepped back.
    bool NextIs(const char* keyword)
    {
        const int k = Next();
        if (k == CTextFile::tWord && Is(m_t->m_token, keyword)) return true;
        Back();
        return false;
    }
    // The next word (any item's text; tokenizer errors when the item is no word).
    QByteArray Word() { return m_mif.ReadWord(); }
    // Takes the next item whatever its kind and returns a copy of its text. It serves values that
    // are ignored or may be words, numbers or strings, and it raises no error of its own.
    QByteArray AnyItem()
    {
        Next();
        return m_t->m_token;
    }
    double Number() { return m_mif.ReadNumber(); }
    // Strings arrive as bytes in the workspace's encoding and are decoded here. Clauses whose text
    // is not needed still call this to move past it.
    QString String() { return m_mif.DecodeText(m_mif.ReadString()); }
    QString DecodeToken() const { return m_mif.DecodeText(m_t->m_token); }
    QString DecodeToken(const QByteArray& bytes) const { return m_mif.DecodeText(bytes); }
    // Reads a bracketed pair in file units, without scaling. It is also used for pairs that are
    // not coordinates, such as the zoom range in MapLayer, where x is the lower and y the upper
    // bound.
    C2DPoint Point()
    {
        m_mif.Expect(CTextFile::tOpen);
        C2DPoint p;
        p.x = Number();
        p.y = Number();
        m_mif.Expect(CTextFile::tClose);
        return p;
    }
    // Consumes the unread rest of the current line as raw text, so its contents need not form
    // valid items.
    void SkipLine()
    {
        QByteArray rest;
        m_t->ReadString(rest);
    }
    // Skips the current line and every further line until one that begins with a statement
    // word of its own.
    void SkipBlock()
    {
        SkipLine();
        for (;;) {
            // The loop looks at the first item of each further line. A line that starts with one
            // of the listed words ends the block, and the word is stepped back for the caller.
            // tEnd with a non-empty token is not the end of input, so the loop goes on without
            // skipping a line for it.
            const int k = Next();
            if (k == CTextFile::tEnd && m_t->m_token.isEmpty()) return;
            const QByteArray& w = m_t->m_token;
            if (k == CTextFile::tWord && (Is(w, "Map") || Is(w, "Layout") || Is(w, "Set") || Is(w, "Open") ||
                                          Is(w, "Create") || Is(w, "shade"))) {
                Back();
                return;
            }
            if (k != CTextFile::tEnd) SkipLine();
        }
    }
    [[noreturn]] static void Fail(const QString& message) { throw SReadError{message}; }

    // Metres per unit of an optional "Units" clause; inches without it.
    double Units()
    {
        // The unit is optional, and sizes without one are in inches: "Width 4" becomes 4 * 0.0254
        // = 0.1016 metres. Zoom clauses do not use this method, because they fall back to a factor
        // of 1 instead.
        if (!NextIs("Units")) return CDataConverter::GetUnitFactor(u"in"_s);
        return CDataConverter::GetUnitFactor(String());
    }
    // Position, Width and Height clauses in any order; false at another word (stepped back).
    bool PositionClause(C2DPoint* position, double* width, double* height)
    {
        const int k = Next();
        if (k != CTextFile::tWord) {
            Back();
            return false;
        }
        // Copied, because the reads below replace m_t->m_token.
        const QByteArray w = m_t->m_token;
        if (Is(w, "Position")) {
            C2DPoint p = Point();
            const double u = Units();
            if (position) *position = C2DPoint{p.x * u, p.y * u};
        } else if (Is(w, "Width")) {
            const double v = Number();
            const double u = Units();
            if (width) *width = v * u;
        } else if (Is(w, "Height")) {
            const double v = Number();
            const double u = Units();
            if (height) *height = v * u;
        } else {
            Back();
            return false;
        }
        return true;
    }
    // Names are kept in m_variables in the spelling of their Dim statement and compared without
    // regard to case.
    bool IsVariable(const QByteArray& word) const
    {
        for (const QByteArray& v : m_p->m_variables)
            if (Is(word, v.constData())) return true;
        return false;
    }

    // ---- Statements -----------------------------------------------------------------------
    void OpenTable();
    void Map();
    void SetMap();
    void MapLayer(SMap::SMapLayer& layer);
    void LabelClauses(SMap::SMapLayer& layer);
    void SetWindow();
    void SetDigitizer();
    void SetCoordsys();
    void Layout();
    void SetLayout();
    void CreateObject();
    void Legend();
    void LegendFrame(SLegend* legend);
    void Browse();
};

void CMapInfoProject::CReader::Run()
{
    // The first three lines are taken as a header and skipped by count, without looking at their
    // text.
    for (int i = 0; i < 3; ++i) SkipLine();
    for (;;) {
        const int k = Next();
        if (k == CTextFile::tEnd && m_t->m_token.isEmpty()) return;
        const QByteArray word = m_t->m_token;
        // Tested before the keywords: a line starting with a declared variable is an assignment to
        // it, and the reader evaluates none. The order also means that a variable spelled like a
        // keyword hides that statement until it is removed by UnDim.
        if (k == CTextFile::tWord && IsVariable(word)) {
            SkipLine();
        } else if (k != CTextFile::tWord) {
            Fail(u"CMapInfoProject::Import, неизвестный операнд "_s + DecodeToken());
        } else if (Is(word, "Dim")) {
            // The name is recorded so that later lines beginning with it are recognised and
            // skipped; its type is not needed.
            m_p->m_variables.append(AnyItem());
            SkipLine();
        } else if (Is(word, "UnDim")) {
            const QByteArray name = AnyItem();
            // Runs from the back so that removeAt does not shift entries still to be visited.
            // Repeated declarations of the same name go together.
            for (qsizetype i = m_p->m_variables.size() - 1; i >= 0; --i)
                if (Is(name, m_p->m_variables[i].constData())) m_p->m_variables.removeAt(i);
            SkipLine();
        } else if (Is(word, "Open")) {
            const int n = Next();
            if (n == CTextFile::tWord && Is(m_t->m_token, "Table")) OpenTable();
            else if (n == CTextFile::tWord && Is(m_t->m_token, "Window")) SkipLine();
        } else if (Is(word, "Map")) {
            Map();
        } else if (Is(word, "Browse")) {
            Browse();
        } else if (Is(word, "Layout")) {
            Layout();
        } else if (Is(word, "Set")) {
            const int n = Next();
            const QByteArray what = m_t->m_token;
            if (n == CTextFile::tWord && Is(what, "Window")) SetWindow();
            else if (n == CTextFile::tWord && Is(what, "Map")) SetMap();
            else if (n == CTextFile::tWord && Is(what, "Layout")) SetLayout();
            else if (n == CTextFile::tWord && Is(what, "Legend")) SkipBlock();
            else if (n == CTextFile::tWord && Is(what, "Digitizer")) SetDigitizer();
            else if (n == CTextFile::tWord && Is(what, "Coordsys")) SetCoordsys();
            else Fail(u"Ожидается \"Window\" или \"Map\" или \"legend\""_s);
        } else if (Is(word, "Create")) {
            // NextIs steps back when the word differs, so ReadMifObject in CreateObject still
            // finds the object's type as its first item.
            if (NextIs("Cartographic")) {
                if (!NextIs("Legend")) Fail(u"CMapInfoProject::Import, ожидается \"Legend\""_s);
                Legend();
            } else {
                CreateObject();
            }
        } else if (Is(word, "Run") || Is(word, "Reload") || Is(word, "Select")) {
            SkipLine();
        } else {
            Fail(u"CMapInfoProject::Import, неизвестный операнд "_s + DecodeToken());
        }
    }
}

void CMapInfoProject::CReader::OpenTable()
{
    // Backslashes become slashes first, since the path tests and ResolveNoCase below work with "/"
    // alone.
    QString path = String().replace(u'\\', u'/');
    QString alias;
    if (NextIs("As")) alias = DecodeToken(AnyItem());
    // An optional word; the result is ignored because the call is made just to step over it.
    NextIs("Interactive");
    // The extension is cut before the alias is derived: "Data\Roads.TAB" turns into path
    // "Data/Roads" and, without an As clause, alias "Roads". Map() looks layers up by this alias.
    if (path.endsWith(u".TAB"_s, Qt::CaseInsensitive)) path.chop(4);
    if (alias.isEmpty()) alias = plat::FileNameOf(path);
    SMiLayer table;
    table.m_alias = alias;
    const bool drive = path.size() >= 2 && path[1] == u':' && path[0].isLetter();
    // A path is relative unless it starts with a drive such as "C:", with "//" for a network
    // share, or with "/" for the root.
    table.m_relative = !drive && !path.startsWith(u"//"_s) && !path.startsWith(u'/');
    if (table.m_relative) {
        // m_folder must end in a slash for this joining to work. The spelling is resolved before
        // MakeRelativePath, so m_relativeFolder also follows the names on disk.
        path = m_p->m_folder + path;
        path = ResolveNoCase(path);
        table.m_relativeFolder = plat::FolderOf(plat::MakeRelativePath(m_p->m_folder, path));
    } else if (!drive && !path.startsWith(u"//"_s)) {
        path = ResolveNoCase(path);
    }
    table.m_path = path;
    m_p->m_tables.push_back(table);
}

void CMapInfoProject::CReader::Map()
{
    if (!NextIs("From")) Fail(u"CMapInfoProject::Parse_Map, ожидается \"From\""_s);
    // Held by unique_ptr while parsing, because Fail and the tokenizer leave by exception.
    // Ownership passes to the project at the end, so a map whose statement fails does not appear
    // in m_maps.
    auto map = std::make_unique<SMap>();
    for (bool first = true;; first = false) {
        const int k = Next();
        const bool name = k == CTextFile::tWord || k == CTextFile::tString;
        // Names after the first must follow a comma, which is how the list ends. In "Map From
        // Roads, Rivers Position (1,1)" the word Position has no comma before it, so it is stepped
        // back and read as a clause rather than a third layer.
        if (!name || (!first && !(m_t->m_separators & CTextFile::sepComma))) {
            Back();
            // With no name at all, the item just stepped back is neither word nor string, and
            // Expect reports it.
            if (first) m_mif.Expect(CTextFile::tWord);
            break;
        }
        SMap::SMapLayer layer;
        layer.m_name = DecodeToken();
        // Links the layer to the first table with this alias, so on duplicates the earlier Open
        // Table wins. Tables opened later are not found, and a layer without a match keeps its
        // default index.
        for (size_t i = 0; i < m_p->m_tables.size(); ++i) {
            if (m_p->m_tables[i].m_alias.compare(layer.m_name, Qt::CaseInsensitive) == 0) {
                layer.m_tableIndex = int(i);
                break;
            }
        }
        map->m_layers.push_back(layer);
    }
    for (;;) {
        if (PositionClause(nullptr, &map->m_width, &map->m_height)) continue;
        if (NextIs("Min") || NextIs("Max")) continue;
        break;
    }
    m_p->m_maps.push_back(map.release());
    m_p->m_currentMap = m_p->m_maps.back();
    // A new map window ends the current layout, so objects created after it are not added to that
    // layout.
    m_p->m_currentLayout = nullptr;
}

void CMapInfoProject::CReader::SetMap()
{
    // The settings apply to the map added last, so at least one Map statement must come first.
    if (m_p->m_maps.empty()) Fail(u"Parse_SetMap, список кат пуст"_s);
    // A Window clause redirects the clauses after it to this throwaway map. They are still parsed
    // in full, which keeps the position right, but the project's maps stay unchanged.
    SMap scratch;
    SMap* map = m_p->m_maps.back();
    double centerFactor = 1;
    for (;;) {
        const int k = Next();
        if (k != CTextFile::tWord) {
            Back();
            break;
        }
        const QByteArray w = m_t->m_token;
        if (Is(w, "Window")) {
            AnyItem();
            map = &scratch;
        } else if (Is(w, "CoordSys")) {
            m_mif.ReadProjection(true);
            m_mif.m_projection.ConvertToGisProj(&map->m_projection);
            // The unit of the coordinate system scales the centre after the loop, so Center may
            // stand before or after CoordSys. With a factor of 1000, Center (5, 7) ends up as
            // 5000, 7000. An unknown unit with a factor that is not positive leaves the numbers as
            // they are.
            const double f = CDataConverter::GetUnitFactor(m_mif.m_projection.m_units);
            centerFactor = f > 0 ? f : 1;
        } else if (Is(w, "Center")) {
            const C2DPoint c = Point();
            map->m_centerX = c.x;
            map->m_centerY = c.y;
            map->m_hasCenter = true;
        } else if (Is(w, "Zoom")) {
            const double z = Number();
            // Without a Units clause the number is stored unscaled; the inch default of Units() is
            // not wanted here.
            double f = 1;
            if (NextIs("Units")) f = CDataConverter::GetUnitFactor(String());
            map->m_zoom = z * f;
            map->m_hasZoom = true;
        } else if (Is(w, "Layer")) {
            const double n = Number();
            SMap::SMapLayer none;
            // Layer numbers count from 1. A number outside the list sends its clauses to a dummy
            // layer, so they are consumed without error and without effect.
            const bool inside = n >= 1 && n <= double(map->m_layers.size());
            MapLayer(inside ? map->m_layers[size_t(n) - 1] : none);
        } else if (Is(w, "shade")) {
            const double n = Number();
            // Unlike Layer above, a bad number is an error, since the position of the new layer
            // depends on it. The negated form also rejects NaN.
            if (!(n >= 1 && n <= double(map->m_layers.size())))
                Fail(u"CMapInfoProject::Parse_SetMap, некорректный индекс тематического слоя"_s);
            const size_t at = size_t(n) - 1;
            SMap::SMapLayer thematic;
            thematic.m_name = map->m_layers[at].m_name;
            thematic.m_tableIndex = int(at);
            thematic.m_thematic = true;
            // The thematic layer goes in directly before the layer it shades and moves that one
            // and the rest up by one. With layers A, B, C, "shade 2" gives A, B thematic, B, C,
            // and later layer numbers, including those in LegendFrame, count the inserted entry.
            map->m_layers.insert(map->m_layers.begin() + ptrdiff_t(at), thematic);
            // The theme's own description is not read. SkipBlock stops in front of the next
            // statement word, so this statement is finished as well.
            SkipBlock();
            break;
        } else if (Is(w, "Label")) {
            SkipLine();
        } else if (Is(w, "Clipping")) {
            NextIs("Object");
            AnyItem();
        } else if (Is(w, "Preserve") || Is(w, "Display")) {
            AnyItem();
        } else if (Is(w, "Distance")) {
            if (NextIs("Units")) String();
            else if (NextIs("Type")) AnyItem();
            else Fail(u"CMapInfoProject::Parse_SetMap, неизвестный операнд"_s);
        } else if (Is(w, "Area") || Is(w, "XY")) {
            if (!NextIs("Units")) Fail(u"CMapInfoProject::Parse_SetMap, неизвестный операнд"_s);
            String();
        } else if (Is(w, "Move")) {
            if (!NextIs("Nodes")) Fail(u"CMapInfoProject::Parse_SetMap, ожидается \"Nodes\""_s);
            AnyItem();
        } else {
            // A word that is no clause belongs to the next statement. Run reads it again and
            // reports it if it is not a statement either.
            Back();
            break;
        }
    }
    if (map != &scratch && centerFactor != 1) {
        map->m_centerX *= centerFactor;
        map->m_centerY *= centerFactor;
    }
}

// Reads the clauses of one layer until an unknown word, which SetMap then tries as its own, such
// as the next Layer. Words known to both, like Zoom and Display, belong to the layer here as long
// as its clauses go on.
void CMapInfoProject::CReader::MapLayer(SMap::SMapLayer& layer)
{
    for (;;) {
        const int k = Next();
        if (k != CTextFile::tWord) {
            Back();
            return;
        }
        const QByteArray w = m_t->m_token;
        if (Is(w, "Display")) {
            const QByteArray v = Word();
            if (Is(v, "Off") || Is(v, "Value")) layer.m_displayMode = 1;
            else if (Is(v, "Graphic")) layer.m_displayMode = 2;
            else if (Is(v, "Global")) layer.m_displayMode = 3;
            else Fail(u"CMapInfoProject::Parse_MapLayer, неизвестный операнд после \"DISPLAY\""_s);
        } else if (Is(w, "Global")) {
            // ReadStyle fills one local per style kind. Pens and brush are exported into the
            // layer's global style; symbol and font are read to get past them and then dropped.
            SStylePen pen, line;
            SStyleBrush brush;
            SStyleSymbol symbol;
            SStyleFont font;
            CMif::CMifObject::ReadStyle(&m_mif, &pen, &brush, &symbol, &font, true, &line);
            line.ExportToStyle(&layer.m_globalStyle, false);
            pen.ExportToStyle(&layer.m_globalStyle, true);
            brush.ExportToStyle(&layer.m_globalStyle);
        } else if (Is(w, "Selectable")) {
            // The two switches treat odd values differently: Selectable is on for anything but
            // Off, while Nodes is on for On alone.
            layer.m_selectable = !Is(Word(), "Off");
        } else if (Is(w, "Nodes")) {
            layer.m_nodesShown = Is(Word(), "On");
        } else if (Is(w, "Zoom")) {
            // The range is a bracketed pair, lower bound first. With a unit factor of 1000, "Zoom
            // (0, 50)" gives 0 and 50000. If neither On nor Off follows, m_zoomRangeOn keeps its
            // value.
            const C2DPoint range = Point();
            double f = 1;
            if (NextIs("Units")) f = CDataConverter::GetUnitFactor(String());
            layer.m_zoomMin = range.x * f;
            layer.m_zoomMax = range.y * f;
            if (NextIs("On")) layer.m_zoomRangeOn = true;
            else if (NextIs("Off")) layer.m_zoomRangeOn = false;
        } else if (Is(w, "contrast")) {
            layer.m_contrast = int(Number());
        } else if (Is(w, "brightness")) {
            layer.m_brightness = int(Number());
        } else if (Is(w, "alpha") || Is(w, "Translucency")) {
            // The opacity number is read past and not kept; the transparency switch and colour
            // that may follow it are stored.
            Number();
            if (NextIs("Transparency")) layer.m_transparency = Is(Word(), "On");
            if (NextIs("Color")) layer.m_transparentColor = int(Number());
        } else if (Is(w, "Label")) {
            LabelClauses(layer);
        } else if (Is(w, "Editable") || Is(w, "Arrows") || Is(w, "Centroids") || Is(w, "Default") ||
                   Is(w, "GrayScale") || Is(w, "Relief")) {
            AnyItem();
        } else {
            Back();
            return;
        }
    }
}

// Called by MapLayer after the word Label. Stepping back from an unknown word returns control
// there, so further layer clauses can follow the label ones.
void CMapInfoProject::CReader::LabelClauses(SMap::SMapLayer& layer)
{
    for (;;) {
        const int k = Next();
        if (k != CTextFile::tWord) {
            Back();
            return;
        }
        const QByteArray w = m_t->m_token;
        if (Is(w, "With")) {
            // The expression is the raw rest of the line, taken without splitting into items, so
            // its operators, quotes and spaces survive as written. Label clauses after it have to
            // start on a new line.
            QByteArray rest;
            m_t->ReadString(rest);
            layer.m_labelExpression = m_mif.DecodeText(rest.trimmed());
        } else if (Is(w, "Auto")) {
            layer.m_autoLabels = Is(Word(), "On");
        } else if (Is(w, "Visibility")) {
            const QByteArray v = Word();
            // A visibility range is read and dropped, and the labels count as visible. Otherwise
            // just On makes them visible.
            if (Is(v, "Zoom")) {
                Point();
                if (NextIs("Units")) String();
                layer.m_labelVisibility = true;
            } else {
                layer.m_labelVisibility = Is(v, "On");
            }
        } else if (Is(w, "Line") || Is(w, "Position") || Is(w, "Parallel") || Is(w, "Follow") ||
                   Is(w, "PartialSegments") || Is(w, "Overlap") || Is(w, "Duplicates")) {
            AnyItem();
        } else if (Is(w, "Font") || Is(w, "Pen")) {
            // ReadStyle recognises the style by its keyword, so the word is given back first. Both
            // styles are discarded.
            Back();
            SStylePen pen;
            SStyleFont font;
            CMif::CMifObject::ReadStyle(&m_mif, &pen, nullptr, nullptr, &font);
        } else if (Is(w, "Offset")) {
            Number();
        } else if (Is(w, "Max") || Is(w, "Default")) {
        } else if (Is(w, "Object")) {
            // One label of its own: a number, then its clauses.
            Number();
            for (;;) {
                if (NextIs("Anchor") || NextIs("Callout")) Point();
                else if (NextIs("Text")) String();
                else if (NextIs("Angle")) Number();
                else if (NextIs("Visibility")) AnyItem();
                else break;
            }
        } else {
            Back();
            return;
        }
    }
}

// Checks and consumes window settings without storing any. It has to know the clauses nonetheless,
// because an unknown word would end the statement and be taken by Run as a new one.
void CMapInfoProject::CReader::SetWindow()
{
    const int k = Next();
    const QByteArray w = m_t->m_token;
    if (k == CTextFile::tWord && Is(w, "FrontWindow")) {
        m_mif.Expect(CTextFile::tOpen);
        m_mif.Expect(CTextFile::tClose);
    } else if (!(k == CTextFile::tWord && Is(w, "Info") && !IsVariable(w))) {
        Fail(u"CMapInfoProject::Parse_SetWindow, ожидается \"FrontWindow\""_s);
    }
    for (;;) {
        if (PositionClause(nullptr, nullptr, nullptr)) continue;
        const int n = Next();
        if (n != CTextFile::tWord) {
            Back();
            return;
        }
        const QByteArray c = m_t->m_token;
        if (Is(c, "Font")) {
            Back();
            SStyleFont font;
            CMif::CMifObject::ReadStyle(&m_mif, nullptr, nullptr, nullptr, &font);
        } else if (Is(c, "ScrollBars") || Is(c, "Autoscroll")) {
            AnyItem();
        } else if (Is(c, "Min") || Is(c, "Max") || Is(c, "Restore")) {
        } else if (Is(c, "Snap")) {
            if (NextIs("Mode")) AnyItem();
            else if (NextIs("Threshold")) Number();
            else Fail(u"CMapInfoProject::Parse_SetWindow, жидается \"Mode\" или \"Threshold\""_s);
        } else if (Is(c, "Printer")) {
            // Printer options come in any order and number; the first word that is not one of them
            // is left for the outer loop.
            for (;;) {
                if (NextIs("Name")) String();
                else if (NextIs("Default")) {
                } else if (NextIs("Papersize") || NextIs("Orientation") || NextIs("Copies")) AnyItem();
                else break;
            }
        } else if (Is(c, "Export")) {
            for (;;) {
                if (NextIs("Default")) {
                } else if (NextIs("Transparency")) {
                    AnyItem();  // Raster or Vector
                    AnyItem();
                } else if (NextIs("Border") || NextIs("TrueColor") || NextIs("Dither") || NextIs("Antialiasing") ||
                           NextIs("Scale") || NextIs("Threshold") || NextIs("MaskSize") || NextIs("Filter")) {
                    AnyItem();
                } else {
                    break;
                }
            }
        } else {
            Back();
            return;
        }
    }
}

void CMapInfoProject::CReader::SetDigitizer()
{
    // A separate format object on the same file, so that the digitizer's CoordSys does not
    // overwrite the projection held in m_mif.
    CMif scratch(m_t);
    for (;;) {
        const int k = Next();
        // Control points come as two bracketed pairs in a row. The bracket is given back because
        // Point() expects to read it itself.
        if (k == CTextFile::tOpen) {
            Back();
            Point();
            Point();
            continue;
        }
        if (k != CTextFile::tWord) {
            Back();
            return;
        }
        const QByteArray w = m_t->m_token;
        if (Is(w, "Label")) String();
        else if (Is(w, "Units") || Is(w, "Mode") || Is(w, "Button")) AnyItem();
        else if (Is(w, "Width") || Is(w, "Height") || Is(w, "Resolution")) Number();
        else if (Is(w, "CoordSys")) scratch.ReadProjection(true);
        else {
            Back();
            return;
        }
    }
}

void CMapInfoProject::CReader::SetCoordsys()
{
    m_mif.ReadProjection(true);
    // Within a layout the unit scales its drawing objects, so the factor is kept with the layout.
    // A factor that is not positive is ignored and the earlier one stays.
    if (m_p->m_currentLayout) {
        const double f = CDataConverter::GetUnitFactor(m_mif.m_projection.m_units);
        if (f > 0) m_p->m_currentLayout->m_unitFactor = f;
    }
}

void CMapInfoProject::CReader::Layout()
{
    // Added to the project before its clauses are read, so the project owns it even if reading
    // fails. It stays current, collecting created objects, until the next Layout or Map statement.
    m_p->m_layouts.push_back(new SLayout);
    m_p->m_currentLayout = m_p->m_layouts.back();
    for (;;) {
        if (PositionClause(nullptr, nullptr, nullptr)) continue;
        if (NextIs("Min") || NextIs("Max")) continue;
        return;
    }
}

// Validates layout view settings and stores none of them.
void CMapInfoProject::CReader::SetLayout()
{
    for (;;) {
        const int k = Next();
        if (k != CTextFile::tWord) {
            Back();
            return;
        }
        const QByteArray w = m_t->m_token;
        if (Is(w, "Ruler") || Is(w, "Pagebreaks")) {
            AnyItem();
        } else if (Is(w, "Frame")) {
            if (!NextIs("Contents")) Fail(u"CMapInfoProject::Parse_SetLayout, ожидается \"Contents\""_s);
            AnyItem();
        } else if (Is(w, "Zoom") || Is(w, "Extents")) {
            // Zoom takes a number or "To Fit", Extents a bracketed pair or "To Fit". A number
            // after Extents or a bracket after Zoom fails at the check for "To".
            const int n = Next();
            if (n == CTextFile::tNumber && Is(w, "Zoom")) continue;
            if (n == CTextFile::tOpen && Is(w, "Extents")) {
                Back();
                Point();
                continue;
            }
            if (!(n == CTextFile::tWord && Is(m_t->m_token, "To")))
                Fail(u"CMapInfoProject::Parse_SetLayout, ожидается \"To\""_s);
            if (!NextIs("Fit")) Fail(u"CMapInfoProject::Parse_SetLayout, ожидается \"Fit\""_s);
        } else if (Is(w, "Center")) {
            Point();
        } else {
            Back();
            return;
        }
    }
}

void CMapInfoProject::CReader::CreateObject()
{
    // The returned object is owned here. It moves to the current layout if there is one; otherwise
    // it is deleted on return, and the statement has still been consumed.
    std::unique_ptr<CMif::CMifObject> object(m_mif.ReadMifObject(false, true));
    if (object && m_p->m_currentLayout) m_p->m_currentLayout->m_objects.push_back(object.release());
}

void CMapInfoProject::CReader::Legend()
{
    if (m_p->m_maps.empty()) Fail(u"CMapInfoProject::Parse_CreateCartographicLegend, список карт пуст"_s);
    auto* legend = new SLegend;
    // The legend refers to the latest map without owning it. Frame numbers are checked against
    // this map's layers.
    legend->m_map = m_p->m_maps.back();
    m_p->m_legends.push_back(legend);
    // Collected separately and copied to the legend after the loop, so a legend without a Position
    // clause ends up at 0, 0.
    C2DPoint position{0, 0};
    for (;;) {
        if (PositionClause(&position, &legend->m_width, &legend->m_height)) continue;
        const int k = Next();
        if (k != CTextFile::tWord) {
            Back();
            break;
        }
        const QByteArray w = m_t->m_token;
        if (Is(w, "Behind") || Is(w, "Portrait") || Is(w, "Landscape") || Is(w, "Custom")) {
        } else if (Is(w, "Window")) {
            if (!NextIs("Title")) Fail(u"CMapInfoProject::Parse_CreateCartographicLegend, ожидается \"Title\""_s);
            legend->m_windowTitle = String();
        } else if (Is(w, "ScrollBars")) {
            AnyItem();
        } else if (Is(w, "Style")) {
            AnyItem();
            AnyItem();
        } else if (Is(w, "Default")) {
            if (!NextIs("Frame")) Fail(u"CMapInfoProject::Parse_CreateCartographicLegend, ожидается \"Frame\""_s);
            // Title, SubTitle and Style each give a default text and font. The text is read past,
            // and the pointer selects which of the legend's fonts receives the style.
            SStyleFont* font = nullptr;
            if (NextIs("Title")) font = &legend->m_titleFont;
            else if (NextIs("SubTitle")) font = &legend->m_subtitleFont;
            else if (NextIs("Style")) font = &legend->m_styleFont;
            if (font) {
                String();
                CMif::CMifObject::ReadStyle(&m_mif, nullptr, nullptr, nullptr, font);
            } else if (NextIs("Border")) {
                SStylePen pen;
                CMif::CMifObject::ReadStyle(&m_mif, &pen, nullptr, nullptr, nullptr);
            }
        } else if (Is(w, "Frame")) {
            LegendFrame(legend);
        } else {
            Back();
            break;
        }
    }
    legend->m_x = position.x;
    legend->m_y = position.y;
}

void CMapInfoProject::CReader::LegendFrame(SLegend* legend)
{
    if (!NextIs("From")) Fail(u"CMapInfoProject::Parse_CreateCartographicLegend_Frame, ожидается \"From\""_s);
    if (!NextIs("Layer")) Fail(u"CMapInfoProject::Parse_CreateCartographicLegend_Frame, ожидается \"Layer\""_s);
    // The file counts layers from 1 and m_layerIndex from 0, so "Layer 3" is stored as 2. The
    // range is checked before the frame is allocated.
    const double n = Number();
    if (!(n >= 1 && n <= double(legend->m_map->m_layers.size())))
        Fail(u"CMapInfoProject::Parse_CreateCartographicLegend_Frame, некорректный индекс слоя"_s);
    auto* frame = new SLegend::SFrame;
    frame->m_layerIndex = int(n) - 1;
    legend->m_frames.push_back(frame);
    for (;;) {
        const int k = Next();
        if (k != CTextFile::tWord) {
            Back();
            return;
        }
        const QByteArray w = m_t->m_token;
        if (Is(w, "Position")) {
            const C2DPoint p = Point();
            const double u = Units();
            frame->m_x = p.x * u;
            frame->m_y = p.y * u;
        } else if (Is(w, "Border")) {
            SStylePen pen;
            CMif::CMifObject::ReadStyle(&m_mif, &pen, nullptr, nullptr, nullptr);
        } else if (Is(w, "Using")) {
            if (NextIs("Column")) AnyItem();
            // The label expression runs to the end of the line and is not kept, so skipping the
            // line also ends this clause.
            if (NextIs("Label")) SkipLine();
        } else if (Is(w, "Title") || Is(w, "SubTitle")) {
            // Remembered before String() moves on, because it picks both the text field and the
            // font. Title and subtitle have the same form: a string, then an optional style.
            const bool title = Is(w, "Title");
            (title ? frame->m_title : frame->m_subtitle) = String();
            CMif::CMifObject::ReadStyle(&m_mif, nullptr, nullptr, nullptr,
                                        title ? &frame->m_titleFont : &frame->m_subtitleFont);
        } else if (Is(w, "Style")) {
            CMif::CMifObject::ReadStyle(&m_mif, nullptr, nullptr, nullptr, &frame->m_styleFont);
            NextIs("Norefresh");
            // Each Text starts a row of the legend, and the samples after it belong to that row
            // until a word that is not a sample. The row is stored once complete, so a row may
            // combine a line, a region and a symbol.
            while (NextIs("Text")) {
                SLegend::SFrame::SStyle row;
                row.m_text = String();
                for (;;) {
                    if (NextIs("Line")) {
                        CMif::CMifObject::ReadStyle(&m_mif, &row.m_linePen, nullptr, nullptr, nullptr);
                    } else if (NextIs("Region")) {
                        CMif::CMifObject::ReadStyle(&m_mif, &row.m_regionPen, &row.m_regionBrush, nullptr, nullptr);
                    } else if (NextIs("Symbol")) {
                        // Line and Region are prefixes in front of a pen, but Symbol is the
                        // style's own keyword, so ReadStyle must see it again.
                        Back();
                        CMif::CMifObject::ReadStyle(&m_mif, nullptr, nullptr, &row.m_symbol, nullptr);
                    } else {
                        break;
                    }
                }
                frame->m_styles.push_back(row);
            }
        } else {
            Back();
            return;
        }
    }
}

void CMapInfoProject::CReader::Browse()
{
    auto browse = std::make_unique<SBrowse>();
    const int first = Next();
    // "*" leaves m_columns empty. Otherwise the columns are rebuilt from items until From. For
    // Name, Sum(A, B) "Total" From T the comma before Sum closes Name with itself as title, the
    // comma inside the brackets is put back into the text, and the string "Total" becomes the
    // title of Sum(A,B).
    if (!(first == CTextFile::tOperator && m_t->m_token == "*")) {
        Back();
        QString expression;
        int depth = 0;
        // title may refer to expression itself, for columns without a title of their own, so the
        // column is stored before expression is cleared.
        auto endColumn = [&](const QString& title) {
            browse->m_columns.push_back({title, expression});
            expression.clear();
        };
        for (;;) {
            const int k = Next();
            // Without this check a statement lacking From would keep the loop running at the end
            // of the input.
            if (k == CTextFile::tEnd && m_t->m_token.isEmpty()) Fail(u"CMapInfoProject::Parse_Browse, ожидается \"From\""_s);
            const int separators = m_t->m_separators;
            // Only a From outside brackets ends the column list. The last column is still open
            // unless a title string has closed it.
            if (depth == 0 && k == CTextFile::tWord && Is(m_t->m_token, "From")) {
                if (!expression.isEmpty()) endColumn(expression);
                break;
            }
            // A string right after a complete expression is its title. One inside brackets, or at
            // the start of a column, is part of the expression and gets its quotes back below.
            if (depth == 0 && k == CTextFile::tString && !expression.isEmpty()) {
                endColumn(DecodeToken());
                continue;
            }
            // A comma outside parentheses closes the column before it.
            if (depth == 0 && (separators & CTextFile::sepComma) && !expression.isEmpty()) endColumn(expression);
            if (!expression.isEmpty() && depth > 0) {
                if (separators & CTextFile::sepComma) expression += u',';
                else if (separators & CTextFile::sepSemicolon) expression += u';';
            }
            if (!expression.isEmpty() && depth == 0 && (separators & CTextFile::sepSemicolon)) expression += u';';
            if (k == CTextFile::tOpen) ++depth;
            if (k == CTextFile::tClose && depth > 0) --depth;
            if (k == CTextFile::tString) expression += u'"' + DecodeToken() + u'"';
            else expression += DecodeToken();
        }
    } else if (!NextIs("From")) {
        Fail(u"CMapInfoProject::Parse_Browse, ожидается \"From\""_s);
    }
    browse->m_tableAlias = DecodeToken(AnyItem());
    for (;;) {
        // Placement and the starting row and column are read past; the record keeps the columns
        // and the table alias.
        if (PositionClause(nullptr, nullptr, nullptr)) continue;
        if (NextIs("Row") || NextIs("Column")) {
            Number();
            continue;
        }
        if (NextIs("Min") || NextIs("Max")) continue;
        break;
    }
    m_p->m_browsers.push_back(browse.release());
}

// ---------------------------------------------------------------------------------------------

bool CMapInfoProject::ReadFrom(CTextFile* file)
{
    // One workspace per call: the records of an earlier one go.
    for (SBrowse* b : m_browsers) delete b;
    // Maps, legends and layouts are owned through raw pointers in these lists, so the objects are
    // deleted before the lists are cleared.
    for (SMap* m : m_maps) delete m;
    for (SLegend* l : m_legends) delete l;
    for (SLayout* l : m_layouts) delete l;
    m_browsers.clear();
    m_maps.clear();
    m_legends.clear();
    m_layouts.clear();
    m_tables.clear();
    m_variables.clear();
    m_created.clear();
    // These two point into the lists just emptied. Left set, the first CreateObject or SetCoordsys
    // of the new workspace would touch a deleted layout.
    m_currentLayout = nullptr;
    m_currentMap = nullptr;
    m_file = file;
    // No read error leaves this method: each handled exception becomes a message with the line
    // reached. Records finished before the error stay in the project until the next call.
    try {
        CReader reader(this, file);
        reader.Run();
    } catch (const SReadError& e) {
        m_errorText = u"Строка %1, %2\n"_s.arg(file->m_line).arg(e.text);
    } catch (const QString& message) {
        m_errorText = u"Строка %1, %2\n"_s.arg(file->m_line).arg(message);
    } catch (const std::bad_alloc&) {
        m_errorText = u"Строка %1, %2\n"_s.arg(file->m_line).arg(u"Out of memory"_s);
    }
    // The file belongs to the caller and is gone after the call, so the pointer is not kept.
    m_file = nullptr;
    // Success means an empty error text, which is why Read and ReadText clear it before calling. A
    // text left from an earlier run would make a good read count as failed.
    return m_errorText.isEmpty();
}

bool CMapInfoProject::Read(const QString& path)
{
    m_errorText.clear();
    CTextFile file(1 << 16);
    if (!file.Open(path, CTextFile::modeRead)) {
        m_errorText = u"Строка %1, %2\n"_s.arg(0).arg(u"CMapInfoProject::Import, ошибка открытия файла"_s);
        return false;
    }
    // Made absolute so that relative table paths resolve against the workspace's own folder and
    // not the working directory. It must be set before ReadFrom, since OpenTable uses it.
    m_folder = plat::FolderOf(QFileInfo(path).absoluteFilePath());
    return ReadFrom(&file);
}

bool CMapInfoProject::ReadText(const QByteArray& text, const QString& folder)
{
    m_errorText.clear();
    // OpenTable appends relative paths directly to m_folder, so the slash is ensured here. The
    // text has no location of its own, and the caller says which folder its tables are relative
    // to.
    m_folder = plat::WithTrailingSlash(folder);
    CTextFileForString file(text, u"workspace"_s);
    return ReadFrom(&file);
}
