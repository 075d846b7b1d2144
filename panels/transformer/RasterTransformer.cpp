/*
 * Fits an affine transform to a raster's control points by least squares, inverts it, and keeps
 * rasters and projects as XML. Points come from XML or from a source's own georeference;
 * CalcAffine turns them into forward coefficients and residuals, and InitTransformation then
 * derives the inverse that the backward mapping reads. fitValid links these steps: it is false
 * until a fit succeeds, and the inverse is refused without it. The transformer owns one project,
 * read from its automatic file at construction and written back at destruction.
 */
#include "panels/transformer/RasterTransformer.h"

#include "core/GisMain.h"
#include "panels/transformer/RasterTransformerMainDialog.h"
#include "foundation/error/GisError.h"
#include "foundation/xml/XmlNode.h"
#include "foundation/xml/XmlText.h"
#include "core/settings/GisSettings.h"
#include "layers/RasterGeoLayer.h"
#include "raster/OpenGeoreferencingFile.h"
#include "raster/RasterBase.h"

#include <QFileInfo>
#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

// ---- Control points ----------------------------------------------------------------------------

void CRasterTransformer::SPoint::SaveLoadXML(_tagXMLNode* node, bool save)
{
    if (!node) return;
    node->LoadSaveChildValue(u"Name", Name, save);
    node->LoadSaveChildValue(u"SourcePoint", SourcePoint, save);
    node->LoadSaveChildValue(u"TargetPoint", TargetPoint, save);
    // The stored error does not survive the loading of a raster: SRaster::SaveLoadXML ends with a
    // refit that overwrites it.
    if (save)
        node->AppendAttrDouble(u"error", error);
    else
        node->LoadAttrValueDouble(u"error", error);
}

// ---- One raster --------------------------------------------------------------------------------

void CRasterTransformer::SRaster::SaveLoadXML(_tagXMLNode* node, bool save, bool withLimits)
{
    if (!node) return;
    // Saving and loading are separate branches that must stay in step: a value added to one needs
    // the same element or attribute name in the other. Fit results of the raster itself are not
    // written, because loading computes them again.
    if (save) {
        node->AppendChild(u"Name"_s, Name);
        node->AppendChild(u"SourceFilename"_s, SourceFilename);
        node->AppendChild(u"TargetFilename"_s, TargetFilename)->AppendAttrInt(u"format", format);
        _tagXMLNode* tp = node->AppendChild(u"TransformParameters"_s);
        tp->AppendAttrInt(u"superSampling", superSampling);
        tp->AppendAttrInt(u"transformInterpolation", transformInterpolation);
        tp->AppendAttrInt(u"pixelSize", pixelSize);
        if (withLimits) {
            tp->AppendAttr(u"MemoryLimit1"_s, XmlInt64ToString(memoryLimit1));
            tp->AppendAttr(u"MemoryLimit2"_s, XmlInt64ToString(memoryLimit2));
        }
        tp->AppendChildDouble(u"PixelSizeUser", PixelSizeUser);
        tp->AppendChildHex(u"BackgroundColor", BackgroundColor);
        RasterParameters.AppendAdjustmentParamsXML(node->AppendChild(u"RasterParameters"_s));
        Projection.ExportAsXML(node->AppendChild(u"Projection"_s));
        node->AppendChildInt(u"CurrentPointNumber", CurrentPointNumber);
        node->AppendChildBool(u"SwapCoordinates", SwapCoordinates);
        _tagXMLNode* crop = node->AppendChild(u"Cropping"_s);
        crop->AppendAttrInt(u"type", croppingType);
        crop->LoadSaveChildValue(u"MinPoint", MinPoint, true);
        crop->LoadSaveChildValue(u"MaxPoint", MaxPoint, true);
        _tagXMLNode* points = node->AppendChild(u"Points"_s);
        for (SPoint& p : Points) p.SaveLoadXML(points->AppendChild(u"Point"_s), true);
        return;
    }
    node->LoadChildValue(u"Name", Name);
    node->LoadChildValue(u"SourceFilename", SourceFilename);
    node->LoadChildValue(u"TargetFilename", TargetFilename);
    if (const _tagXMLNode* t = node->GetChild(u"TargetFilename")) t->LoadAttrValueInt(u"format", format);
    if (const _tagXMLNode* tp = node->GetChild(u"TransformParameters")) {
        tp->LoadAttrValueInt(u"superSampling", superSampling);
        tp->LoadAttrValueInt(u"transformInterpolation", transformInterpolation);
        tp->LoadAttrValueInt(u"pixelSize", pixelSize);
        if (withLimits) {
            tp->LoadAttrValueInt64(u"MemoryLimit1", memoryLimit1);
            tp->LoadAttrValueInt64(u"MemoryLimit2", memoryLimit2);
        }
        tp->LoadChildValueDouble(u"PixelSizeUser", PixelSizeUser);
        tp->LoadChildValueUInt(u"BackgroundColor", BackgroundColor);
    }
    if (_tagXMLNode* adj = node->GetChild(u"RasterParameters")) RasterParameters.LoadAdjustmentParamsXML(adj);
    if (const _tagXMLNode* p = node->GetChild(u"Projection")) Projection.ImportFromXML(p);
    node->LoadChildValueInt(u"CurrentPointNumber", CurrentPointNumber);
    node->LoadChildValueBool(u"SwapCoordinates", SwapCoordinates);
    if (_tagXMLNode* crop = node->GetChild(u"Cropping")) {
        crop->LoadAttrValueInt(u"type", croppingType);
        crop->LoadSaveChildValue(u"MinPoint", MinPoint, false);
        crop->LoadSaveChildValue(u"MaxPoint", MaxPoint, false);
    }
    // Loading replaces the points, so an object that already held some does not end up with both
    // sets.
    Points.clear();
    if (const _tagXMLNode* points = node->GetChild(u"Points")) {
        for (_tagXMLNode* c : points->GetChildren(u"Point")) {
            SPoint p;
            p.SaveLoadXML(c, false);
            Points.push_back(p);
        }
    }
    // Must follow the reading of the points: the coefficients, fitValid, maxError and each point's
    // error are all derived from them.
    CalcAffine();
}

// Builds the normal equations from sums over the point pairs and solves them twice, once for
// target x and once for target y. The result is X = a[0]x + a[1]y + a[2] and Y = a[3]x + a[4]y +
// a[5], with a standing for affine. Call it after any change to Points. Three points that are not
// on one line are met exactly apart from rounding; with more, the squared distances are minimised.
void CRasterTransformer::SRaster::CalcAffine()
{
    const size_t n = Points.size();
    // Marks the fit as absent, with -1 as "no error known". The coefficients in affine keep their
    // earlier values, so fitValid has to be asked before they are used.
    auto noFit = [this] {
        for (SPoint& p : Points) p.error = -1;
        maxError = -1;
        fitValid = false;
    };
    if (n < 2) return noFit();
    double xx = 0, xy = 0, sx = 0, yy = 0, sy = 0, xX = 0, yX = 0, sX = 0, xY = 0, yY = 0, sY = 0, count = 0;
    auto add = [&](const C2DPoint& s, const C2DPoint& t) {
        xx += s.x * s.x;
        xy += s.x * s.y;
        sx += s.x;
        yy += s.y * s.y;
        sy += s.y;
        xX += s.x * t.x;
        yX += s.y * t.x;
        sX += t.x;
        xY += s.x * t.y;
        yY += s.y * t.y;
        sY += t.y;
        count += 1;
    };
    for (const SPoint& p : Points) add(p.SourcePoint, p.TargetPoint);
    // Two pairs give four equations for six unknowns. With sources (0,0) and (10,0) and targets
    // (100,200) and (120,200), the added pair is (0,-10) to (100,180), and the fit becomes X = 2x
    // + 100, Y = 2y + 200. The extra pair enters only the sums, not Points, so it gets no error of
    // its own.
    if (n == 2) {
        // A third point turned a quarter about the first makes the fit a similarity.
        const C2DPoint& s1 = Points[0].SourcePoint;
        const C2DPoint& s2 = Points[1].SourcePoint;
        const C2DPoint& t1 = Points[0].TargetPoint;
        const C2DPoint& t2 = Points[1].TargetPoint;
        add(C2DPoint{s1.x + (s2.y - s1.y), s1.y - (s2.x - s1.x)}, C2DPoint{t1.x + (t2.y - t1.y), t1.y - (t2.x - t1.x)});
    }
    // The matrix depends on source coordinates alone, so both target axes share it and its
    // determinant.
    const double m[3][3] = {{xx, xy, sx}, {xy, yy, sy}, {sx, sy, count}};
    auto det3 = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double det = det3(m);
    // Coinciding or collinear sources leave the determinant at or near zero. For three points it
    // is the square of twice the triangle's area: (0,0), (100,0) and (0,-50) give 5000 squared, or
    // 25000000.
    if (std::fabs(det) < 1e-9) return noFit();
    // Cramer's rule: column j replaced by the right side.
    auto solve = [&](const double r[3], double out[3]) {
        for (int j = 0; j < 3; ++j) {
            double a[3][3];
            for (int row = 0; row < 3; ++row)
                for (int col = 0; col < 3; ++col) a[row][col] = col == j ? r[row] : m[row][col];
            out[j] = det3(a) / det;
        }
    };
    const double rx[3] = {xX, yX, sX};
    const double ry[3] = {xY, yY, sY};
    solve(rx, affine);
    // The second solution fills affine[3] to affine[5], the row for target y.
    solve(ry, affine + 3);
    fitValid = true;
    // Starts below any distance, so the first point always sets it, even with an error of 0.
    maxError = -1;
    for (SPoint& p : Points) {
        const double X = affine[0] * p.SourcePoint.x + affine[1] * p.SourcePoint.y + affine[2];
        const double Y = affine[3] * p.SourcePoint.x + affine[4] * p.SourcePoint.y + affine[5];
        // The residual is a distance in target units: an offset of 3 in x and 4 in y gives 5.
        p.error = std::hypot(X - p.TargetPoint.x, Y - p.TargetPoint.y);
        if (p.error > maxError) maxError = p.error;
    }
}

// Inverts the 2 x 2 part through its determinant and carries the shift over, so that inverse takes
// target coordinates back to source ones. On false, inverse keeps what it held before.
bool CRasterTransformer::SRaster::CalcInverse()
{
    if (!fitValid) return false;
    const double a = affine[0], b = affine[1], c = affine[2], d = affine[3], e = affine[4], f = affine[5];
    const double D = a * e - b * d;
    // A valid fit can still be singular: sources that span a plane may have targets on one line.
    // If every target has the same y, affine[3] and affine[4] come out as 0 and so does D.
    if (D == 0) return false;
    inverse[0] = e / D;
    inverse[1] = -b / D;
    inverse[2] = (f * b - c * e) / D;
    inverse[3] = -d / D;
    inverse[4] = a / D;
    inverse[5] = (c * d - f * a) / D;
    return true;
}

// Has to succeed before InverseTransformPoint is used, and again after each refit, since
// CalcAffine does not touch inverse.
CGisError* CRasterTransformer::SRaster::InitTransformation()
{
    if (!CalcInverse())
        return CGisError::Error(4, u"CRasterTransformer::SRaster::InitTransformation, transformation matrix is not valid");
    return nullptr;
}

// Does not look at fitValid and returns true even without a fit; the return value is there for
// overrides that can fail.
bool CRasterTransformer::SRaster::TransformPoint(double x, double y, C2DPoint& out)
{
    out = C2DPoint{affine[0] * x + affine[1] * y + affine[2], affine[3] * x + affine[4] * y + affine[5]};
    return true;
}

// Until InitTransformation has run, the initial zeros in inverse send every point to (0,0).
bool CRasterTransformer::SRaster::InverseTransformPoint(double x, double y, C2DPoint& out)
{
    out = C2DPoint{inverse[0] * x + inverse[1] * y + inverse[2], inverse[3] * x + inverse[4] * y + inverse[5]};
    return true;
}

// ---- Projects ----------------------------------------------------------------------------------

bool CRasterTransformer::SProject::SaveToFile(const QString& path) const
{
    _tagXMLNode root;
    root.m_name = u"TransformerProject"_s;
    root.AppendChild(u"Name"_s, Name);
    _tagXMLNode* rasters = root.AppendChild(u"Rasters"_s);
    // SaveLoadXML serves both directions and is therefore not const, hence the cast. The memory
    // limits stay out of project files because withLimits is left false.
    for (const SRaster& r : Rasters) const_cast<SRaster&>(r).SaveLoadXML(rasters->AppendChild(u"Raster"_s), true);
    return root.SaveToFile(path);
}

bool CRasterTransformer::SProject::LoadFromFile(const QString& path)
{
    std::unique_ptr<_tagXMLNode> root(_tagXMLNode::LoadFromFile(path));
    // Checked before anything is cleared, so an unreadable file or a foreign root element leaves
    // the current project as it was.
    if (!root || root->m_name != u"TransformerProject") return false;
    Name.clear();
    Rasters.clear();
    root->LoadChildValue(u"Name", Name);
    if (const _tagXMLNode* rasters = root->GetChild(u"Rasters")) {
        for (_tagXMLNode* c : rasters->GetChildren(u"Raster")) {
            SRaster r;
            r.SaveLoadXML(c, false);
            Rasters.push_back(std::move(r));
        }
    }
    return true;
}

// ---- The transformer ---------------------------------------------------------------------------

CRasterTransformer::CRasterTransformer(CGisMain* gis) : m_gis(gis)
{
    m_project.Name = u"Проект.veltaTransform"_s;
    const QString path = AutoProjectPath();
    // A missing file is the normal first start and keeps the empty project with its default name.
    // A file that exists but cannot be loaded sets the flag, so that the empty project is not
    // saved over it.
    if (QFileInfo(path).isFile() && !m_project.LoadFromFile(path)) {
        m_autoFileDamaged = true;
        CGisError::Error(100, u"CRasterTransformer, cannot read %s; the file is left as it is and not overwritten",
                         path);
    }
}

CRasterTransformer::~CRasterTransformer() { SaveAutoProject(); }

void CRasterTransformer::RunMainDialog(QWidget* mainWindow)
{
    // The dialog edits m_project directly, so changes are not rolled back when it closes; its
    // destructor saves the project on return.
    CMainDialog dialog(mainWindow, this);
    dialog.DoModal();
}

QString CRasterTransformer::AutoProjectPath()
{
    return CGisMain::GetApplicationDataPath() + u"TransformerProject.xml"_s;
}

CGisError* CRasterTransformer::SaveAutoProject()
{
    // Reports no error although nothing is written. The flag is not reset here, so automatic
    // saving stays off for the life of this object.
    if (m_autoFileDamaged) return nullptr;
    const QString path = AutoProjectPath();
    if (!m_project.SaveToFile(path))
        return CGisError::Error(104, u"CRasterTransformer, cannot write %s", path);
    return nullptr;
}

CRasterTransformer::SRaster CRasterTransformer::DefaultRaster(CGisMain* gis)
{
    SRaster r;
    if (CGisSettings* s = gis ? gis->GetSettings() : nullptr)
        if (_tagXMLNode* node = s->GetRasterTransformerDefaults()) r.SaveLoadXML(node, false, true);
    // The settings record is read like any raster and may bring points along. The refit after
    // clearing them resets fitValid and the errors, which would otherwise describe points that are
    // gone.
    r.Points.clear();
    r.CalcAffine();
    return r;
}

CGisError* CRasterTransformer::StartRaster(CGisMain* gis, const QString& path, SRaster& raster, CRasterGeoLayer& layer,
                                           double affine[6])
{
    static const QString kFormats[] = {u".bmp"_s};
    // Replaces everything the caller's raster held. Names and format are set before the source is
    // opened, so they are filled in even when opening fails.
    raster = DefaultRaster(gis);
    raster.SourceFilename = path;
    const QFileInfo info(path);
    const QString ext = u"."_s + info.suffix();
    for (int i = 0; i < int(std::size(kFormats)); ++i)
        if (ext.compare(kFormats[i], Qt::CaseInsensitive) == 0) raster.format = i;
    // Guards the table index against a format from the defaults that has no entry. Only the file
    // name falls back to entry 0; raster.format keeps its value. Only the last suffix is dropped:
    // "maps/sheet.v2.tif" becomes "maps/sheet.v2_transformed.bmp".
    const int format = raster.format >= 0 && raster.format < int(std::size(kFormats)) ? raster.format : 0;
    raster.TargetFilename = info.path() + u"/"_s + info.completeBaseName() + u"_transformed"_s + kFormats[format];
    raster.Name = info.completeBaseName();
    if (CGisError* e = COpenGeoreferencingFile::OpenRasterFile(path, &layer, false)) return e;
    CRasterBase* r = layer.GetRaster();
    if (!r) return CGisError::Error(3, u"CRasterTransformer::StartRaster, %s has no reader", path);
    r->GetAffineTransform(&affine[0], &affine[1], &affine[2], &affine[3], &affine[4], &affine[5]);
    // An exact identity is taken to mean that the raster has no georeference, and no points are
    // made for it.
    const bool identity = affine[0] == 1 && affine[1] == 0 && affine[2] == 0 && affine[3] == 0 && affine[4] == 1 &&
                          affine[5] == 0;
    if (!identity) {
        const double W = r->GetXSize(), H = r->GetYSize();
        // Three corners not in line are enough for the refit to reproduce the georeference. With
        // affine {2, 0, 1000, 0, 2, 5000} and 100 x 50 pixels, the targets are (1000,5000),
        // (1200,5000) and (1000,4900).
        const C2DPoint corners[3] = {{0, 0}, {W, 0}, {0, -H}};
        for (int i = 0; i < 3; ++i) {
            SPoint p;
            p.Name = QString::number(i + 1);
            p.SourcePoint = corners[i];
            p.TargetPoint = C2DPoint{affine[0] * corners[i].x + affine[1] * corners[i].y + affine[2],
                                     affine[3] * corners[i].x + affine[4] * corners[i].y + affine[5]};
            raster.Points.push_back(p);
        }
        raster.CalcAffine();
        raster.CurrentPointNumber = 3;
    }
    return nullptr;
}

CGisError* CRasterTransformer::OpenSourceRaster(CGisMain* gis, const QString& path,
                                                std::unique_ptr<CRasterGeoLayer>& layer, CRasterBase** raster)
{
    *raster = nullptr;
    if (!gis) return CGisError::Error(3, u"CRasterTransformer::OpenSourceRaster, no engine");
    layer = std::make_unique<CRasterGeoLayer>(gis);
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    // The dot counts only after the last slash, so "data.v1/scan" has no extension. The dot itself
    // is kept, as in ".tif".
    const QString extension = dot > slash ? path.mid(dot) : QString();
    // The caller owns the layer, which stays set when this or the opening below fails.
    if (CGisError* e = gis->CreateRasterBaseForFileExtension(extension, layer.get(), raster)) return e;
    return (*raster)->OpenFile(path);
}

CRasterTransformer::SRaster* CRasterTransformer::CreateRasterForTransform(const SRaster& raster)
{
    if (raster.transformType == 0) return new SRaster(raster);
    if (raster.transformType == 1) {
        auto* t = new SRasterTriangulation;
        // The cast selects the base assignment, which copies only the SRaster part. The triangle
        // lists stay empty until InitTransformation is called on the new object.
        static_cast<SRaster&>(*t) = raster;
        return t;
    }
    return nullptr;
}
