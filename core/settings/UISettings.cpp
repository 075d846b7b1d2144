/*
 * Converts the remembered dialog and panel choices to and from an XML tree and keeps that tree in
 * a settings file. Load reads the file and hands its root to ImportFromXML, which overlays what it
 * finds on the current field values; Save builds a new tree with ExportAsXML and writes it. The
 * two conversions must agree on each name and on whether a value is an attribute or a child
 * element, since import looks values up that way. Load also records whether the file was damaged,
 * and Save obeys that flag, so Load has to come first.
 */
#include "core/settings/UISettings.h"

#include "core/settings/SettingsFiles.h"
#include "core/settings/SettingsXml.h"
#include "platform/text/Format.h"
#include "platform/text/Numbers.h"

using namespace Qt::StringLiterals;
using namespace settings_xml;

namespace {

// "%lf %lf %lf %lf": fills the bounds in order until a number does not read.
void scanBounds(QStringView t, double* b)
{
    // The end position counts from the start of the slice, so it is added to i to reach the next
    // number. Bounds not reached keep their old values: "1 2 x" sets the first two and leaves the
    // last two.
    qsizetype i = 0;
    for (int k = 0; k < 4; ++k) {
        qsizetype end = 0;
        const double v = plat::StrToD(t.mid(i), &end);
        if (end == 0) return;
        b[k] = v;
        i += end;
    }
}

// A null group leaves the point unchanged, in line with the Keep readers used beside it.
void keepPoint(const _tagXMLNode* g, QStringView name, POINT& p)
{
    if (g) g->LoadChildValuePointI(name, p);
}

}  // namespace

// Appends the groups to the given node, which stays the caller's; a null node is ignored. The
// variable g is moved from group to group and n to the subgroup being filled, so a new line must
// stand before the pointer it uses is moved on. Fields marked as not stored in the class are left
// out here and in the import.
void CUISettings::ExportAsXML(_tagXMLNode* node) const
{
    if (!node) return;
    _tagXMLNode* g = node->AppendChild(u"ExportSettings"_s);
    g->AppendChildInt(u"Format", ExportFormat);
    _tagXMLNode* n = g->AppendChild(u"Autocad"_s);
    n->AppendAttrInt(u"Version", AutocadExportVersion);
    n->AppendAttrBool(u"SingleFile", AutocadExportSingleFile);
    n->AppendAttrBool(u"ObjectAsBlock", AutocadExportObjectAsBlock);
    n->AppendAttrBool(u"InsertAttributes", AutocadExportInsertAttributes);
    n->AppendAttrBool(u"Create3DPolyline", AutocadExportCreate3DPolyline);
    n = g->AppendChild(u"Mapinfo"_s);
    n->AppendAttrBool(u"UseDefinedBounds", MapinfoExportUseDefinedBounds);
    n->AppendAttrBool(u"RecalcSizeOfCharFields", MapinfoExportRecalcSizeOfCharFields);
    n->AppendAttr(u"Bounds"_s, plat::Format(u"%lf %lf %lf %lf", MapinfoExportBounds[0], MapinfoExportBounds[1],
                                            MapinfoExportBounds[2], MapinfoExportBounds[3]));
    n->AppendAttrInt(u"Engine", MapinfoExportEngine);
    n = g->AppendChild(u"EsriShape"_s);
    n->AppendAttrBool(u"ExportZandTag", EsriShapeExportZandTag);

    g = node->AppendChild(u"ImportSettings"_s);
    n = g->AppendChild(u"Autocad"_s);
    n->AppendChildInt(u"SegmentsPerEllipse", AutocadImportSegmentsPerEllipse);
    n = g->AppendChild(u"Shape"_s);
    n->AppendChildBool(u"UseOriginalProj", ShapeImportUseOriginalProj);
    // The projection writes itself into an element of its own, and the import passes that same
    // element back to it.
    ShapeImportProjection.ExportAsXML(n->AppendChild(u"Projection"_s));
    n = g->AppendChild(u"Mapinfo"_s);
    n->AppendChildInt(u"SegmentsPerEllipse", MapinfoImportSegmentsPerEllipse);
    n->AppendChildDouble(u"PointSize", MapinfoImportPointSize);
    n->AppendChildBool(u"UseVarWChar", MapinfoImportUseVarWChar);
    n->AppendChildBool(u"PointAsText", MapinfoImportPointAsText);
    // Engine is an attribute although its neighbours are child elements; the import reads it with
    // ZeroAttr for that reason.
    n->AppendAttrInt(u"Engine", MapinfoImportEngine);
    n->AppendChild(u"WorkspaceDestFolder"_s, MapinfoWorkspaceDestFolder);
    // This hangs on ImportSettings itself, hence g and not n.
    g->AppendChild(u"RosreestrTemplate"_s, RosreestrTemplate);

    g = node->AppendChild(u"DBFSettings"_s);
    g->AppendChildBool(u"Native", DBFNative);
    g->AppendChild(u"ConnectionString"_s, DBFConnectionString);

    g = node->AppendChild(u"CChooseColorDialog"_s);
    g->AppendChildInt(u"Mode", ColorChooserMode);
    g->AppendChildInt(u"LastCatalog", ColorChooserLastCatalog);

    g = node->AppendChild(u"CExportLayoutDialog"_s);
    g->AppendChildInt(u"DPI", ExportLayoutDPI);
    g->AppendChild(u"FileName"_s, ExportLayoutFileName);
    g->AppendChildInt(u"FileFormat", ExportLayoutFileFormat);
    g->AppendChildInt(u"CompressionType", ExportLayoutCompressionType);
    g->AppendChildInt(u"CompressionQuality", ExportLayoutCompressionQuality);

    node->AppendChild(u"CErrorPanelDialog"_s)->AppendChildBool(u"AutoShow", AutoShow);
    node->AppendChild(u"CChooseLayerDialog"_s)->AppendChildBool(u"GroupByLocation", GroupByLocation);

    g = node->AppendChild(u"CObjectAttrsList"_s);
    g->AppendChildInt(u"FontSize", AttrsListFontSize);
    g->AppendChildBool(u"ShowAdditionalInfo", AttrsListShowAdditionalInfo);
    g->AppendChildBool(u"HexID", AttrsListHexID);

    g = node->AppendChild(u"CAttrBrowserEditString"_s);
    g->AppendChildPointI(u"Size", EditStringSize);
    g->AppendChildBool(u"WordWrap", EditStringWordWrap);

    g = node->AppendChild(u"CSQLDlg"_s);
    g->AppendChildPointI(u"Size", SQLDlgSize);
    g->AppendChild(u"LastQuery"_s, LastSQLQuery);

    node->AppendChild(u"CPointCoordinates"_s)->AppendChildInt(u"CoordinateSystem", PointCoordinatesSystem);

    g = node->AppendChild(u"CObjOperationsCombineDialog"_s);
    g->AppendChildInt(u"TargetLayer", CombineTargetLayer);
    g->AppendChildInt(u"Projection", CombineProjection);
    g->AppendChildBool(u"KeepSourceObjects", CombineKeepSourceObjects);
    g->AppendChildBool(u"MergeObjects", CombineMergeObjects);

    node->AppendChild(u"CLayersControlTree"_s)->AppendChildBool(u"BigIcons", LayersTreeBigIcons);

    g = node->AppendChild(u"GeometryTest"_s);
    g->AppendChildInt(u"CheckType", GeometryTestCheckType);
    g->AppendChildInt(u"Source", GeometryTestSource);
    g->AppendChildInt(u"Result", GeometryTestResult);
    g->AppendChildInt(u"ReportIntersections", GeometryTestReportIntersections);
    g->AppendChildDouble(u"ErrorPointSize", GeometryTestErrorPointSize);
}

// Nothing is reset beforehand: a group absent from the tree leaves its fields as they were, which
// on a new object means the initial values of the class. Within a group that is present, the
// reader chosen for each value decides what a gap means.
void CUISettings::ImportFromXML(const _tagXMLNode* node)
{
    if (!node) return;
    if (const _tagXMLNode* g = node->GetChild(u"ExportSettings")) {
        // The fallback differs from the initial value: a group without Format gives 0, while a
        // missing group leaves the initial 1.
        Def(g, u"Format", ExportFormat, 0);
        if (const _tagXMLNode* n = g->GetChild(u"Autocad")) {
            // An Autocad element lacking an attribute clears that field, even where the class
            // starts with something else: without Version the 2007 becomes 0, and without
            // SingleFile the true becomes false.
            ZeroAttr(n, u"Version", AutocadExportVersion);
            ZeroAttr(n, u"SingleFile", AutocadExportSingleFile);
            ZeroAttr(n, u"ObjectAsBlock", AutocadExportObjectAsBlock);
            ZeroAttr(n, u"InsertAttributes", AutocadExportInsertAttributes);
            ZeroAttr(n, u"Create3DPolyline", AutocadExportCreate3DPolyline);
        }
        if (const _tagXMLNode* n = g->GetChild(u"Mapinfo")) {
            ZeroAttr(n, u"UseDefinedBounds", MapinfoExportUseDefinedBounds);
            ZeroAttr(n, u"RecalcSizeOfCharFields", MapinfoExportRecalcSizeOfCharFields);
            // Absent or empty bounds keep the current four numbers, unlike the attributes around
            // them, which fall to zero or false.
            if (const QString* b = n->GetAttrValue(u"Bounds"); b && !b->isEmpty()) scanBounds(*b, MapinfoExportBounds);
            ZeroAttr(n, u"Engine", MapinfoExportEngine);
        }
        if (const _tagXMLNode* n = g->GetChild(u"EsriShape")) ZeroAttr(n, u"ExportZandTag", EsriShapeExportZandTag);
    }
    if (const _tagXMLNode* g = node->GetChild(u"ImportSettings")) {
        if (const _tagXMLNode* n = g->GetChild(u"Autocad"))
            Def(n, u"SegmentsPerEllipse", AutocadImportSegmentsPerEllipse, 0);
        if (const _tagXMLNode* n = g->GetChild(u"Shape")) {
            Keep(n, u"UseOriginalProj", ShapeImportUseOriginalProj);
            if (const _tagXMLNode* p = n->GetChild(u"Projection")) ShapeImportProjection.ImportFromXML(p);
        }
        if (const _tagXMLNode* n = g->GetChild(u"Mapinfo")) {
            Keep(n, u"SegmentsPerEllipse", MapinfoImportSegmentsPerEllipse);
            // Text that does not start like a number counts as absent: "x" keeps the current size,
            // and ".5" is taken as 0.5.
            Keep(n, u"PointSize", MapinfoImportPointSize);
            Keep(n, u"UseVarWChar", MapinfoImportUseVarWChar);
            Keep(n, u"PointAsText", MapinfoImportPointAsText);
            ZeroAttr(n, u"Engine", MapinfoImportEngine);
            Keep(n, u"WorkspaceDestFolder", MapinfoWorkspaceDestFolder);
        }
        // Zero clears a template left from before when the element is absent; empty text is the
        // setting's way to select the default template.
        Zero(g, u"RosreestrTemplate", RosreestrTemplate);
    }
    if (const _tagXMLNode* g = node->GetChild(u"DBFSettings")) {
        Keep(g, u"Native", DBFNative);
        // For strings Keep takes whatever text is found, even empty, so only an absent element
        // preserves the current connection string.
        Keep(g, u"ConnectionString", DBFConnectionString);
    }
    if (const _tagXMLNode* g = node->GetChild(u"CChooseColorDialog")) {
        Keep(g, u"Mode", ColorChooserMode);
        Keep(g, u"LastCatalog", ColorChooserLastCatalog);
    }
    if (const _tagXMLNode* g = node->GetChild(u"CExportLayoutDialog")) {
        Keep(g, u"DPI", ExportLayoutDPI);
        Keep(g, u"FileName", ExportLayoutFileName);
        Keep(g, u"FileFormat", ExportLayoutFileFormat);
        Keep(g, u"CompressionType", ExportLayoutCompressionType);
        Keep(g, u"CompressionQuality", ExportLayoutCompressionQuality);
    }
    // The group needs no test of its own, because Keep treats a null node like an absent value.
    Keep(node->GetChild(u"CErrorPanelDialog"), u"AutoShow", AutoShow);
    Keep(node->GetChild(u"CChooseLayerDialog"), u"GroupByLocation", GroupByLocation);
    if (const _tagXMLNode* g = node->GetChild(u"CObjectAttrsList")) {
        Keep(g, u"FontSize", AttrsListFontSize);
        Keep(g, u"ShowAdditionalInfo", AttrsListShowAdditionalInfo);
        Keep(g, u"HexID", AttrsListHexID);
    }
    if (const _tagXMLNode* g = node->GetChild(u"CAttrBrowserEditString")) {
        keepPoint(g, u"Size", EditStringSize);
        Keep(g, u"WordWrap", EditStringWordWrap);
    }
    if (const _tagXMLNode* g = node->GetChild(u"CSQLDlg")) {
        keepPoint(g, u"Size", SQLDlgSize);
        Keep(g, u"LastQuery", LastSQLQuery);
    }
    Keep(node->GetChild(u"CPointCoordinates"), u"CoordinateSystem", PointCoordinatesSystem);
    if (const _tagXMLNode* g = node->GetChild(u"CObjOperationsCombineDialog")) {
        Keep(g, u"TargetLayer", CombineTargetLayer);
        Keep(g, u"Projection", CombineProjection);
        Keep(g, u"KeepSourceObjects", CombineKeepSourceObjects);
        Keep(g, u"MergeObjects", CombineMergeObjects);
    }
    Keep(node->GetChild(u"CLayersControlTree"), u"BigIcons", LayersTreeBigIcons);
    if (const _tagXMLNode* g = node->GetChild(u"GeometryTest")) {
        Keep(g, u"CheckType", GeometryTestCheckType);
        Keep(g, u"Source", GeometryTestSource);
        Keep(g, u"Result", GeometryTestResult);
        Keep(g, u"ReportIntersections", GeometryTestReportIntersections);
        Keep(g, u"ErrorPointSize", GeometryTestErrorPointSize);
    }
}

// The flag is set anew by each call. A missing file clears it and leaves the fields untouched, so
// a later Save may create the file; a damaged one sets it and also leaves the fields untouched.
void CUISettings::Load(const QString& folder)
{
    const QString path = settings_files::Folder(folder) + QString::fromUtf16(settings_files::kUISettingsFile);
    settings_files::SDocument doc = settings_files::Read(path, u"CUISettings::Load");
    m_keepFile = doc.state == settings_files::EState::Damaged;
    if (doc.root) ImportFromXML(doc.root.get());
}

void CUISettings::Save(const QString& folder) const
{
    // The flag belongs to the object and not to a folder, and copies of the object carry it along:
    // after a damaged file, Save writes nothing to whichever folder is given until another Load
    // clears the flag.
    if (m_keepFile) return;
    // The tree is built from nothing, so elements in the old file that ExportAsXML does not know
    // are not carried over.
    _tagXMLNode root;
    root.m_name = u"UISettings"_s;
    ExportAsXML(&root);
    settings_files::Write(root, settings_files::Folder(folder) + QString::fromUtf16(settings_files::kUISettingsFile));
}
