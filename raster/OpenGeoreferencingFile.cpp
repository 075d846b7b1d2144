// Opening a raster with its georeference: ".xref", the file's own tags, world files, MapInfo tables.
#include "raster/OpenGeoreferencingFile.h"

#include "core/GisMain.h"
#include "exchange/mif/MapinfoInterchangeFormat.h"
#include "foundation/error/GisError.h"
#include "foundation/format/DataConverter.h"
#include "foundation/textfile/TextFile.h"
#include "foundation/xml/XmlNode.h"
#include "layers/RasterGeoLayer.h"
#include "platform/text/CodePage.h"
#include "platform/text/Numbers.h"
#include "raster/RasterBase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <memory>
#include <new>

using namespace Qt::StringLiterals;

// Optional hook that OpenRasterFile calls after the first successful opening of a 16-bit TIFF.
// While it is empty nothing is asked, and its return value is not used.
std::function<int(CRasterBase*)> COpenGeoreferencingFile::sm_rescaleColorDialog;

// Tries the exact name first, then compares the folder's entries without regard to case, so
// "map.tfw" also finds "MAP.TFW" on a case-sensitive file system. The result carries the spelling
// on disk, and an empty string means there is no such file.
QString COpenGeoreferencingFile::FindSiblingFile(const QString& folder, const QString& name)
{
    const QString exact = folder + name;
    if (QFileInfo(exact).isFile()) return exact;
    // An empty folder means the current one. It is listed as "." but the result is still built
    // from the empty prefix, so it stays relative just like the path that was passed in.
    const QDir dir(folder.isEmpty() ? u"."_s : folder);
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& e : entries)
        if (e.compare(name, Qt::CaseInsensitive) == 0) return folder + e;
    return QString();
}

namespace {

struct SPathParts {
    QString folder;  // with its final "/", or empty
    QString base;    // the name without extension
    QString ext;     // with its dot, or empty
};

// Only "/" separates folders, and the dot is looked for in the last name alone. "a.b/x.tar.gz"
// gives "a.b/", "x.tar" and ".gz", while "a.b/x" has an empty extension.
SPathParts SplitPath(const QString& path)
{
    SPathParts p;
    // Without a slash the index is -1, so the folder becomes left(0), which is empty, and the name
    // becomes the whole path.
    const qsizetype slash = path.lastIndexOf(u'/');
    p.folder = path.left(slash + 1);
    const QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    p.base = dot < 0 ? name : name.left(dot);
    p.ext = dot < 0 ? QString() : name.mid(dot);
    return p;
}

// Up to six numbers of a world file, one a line; -1 when the file cannot be opened.
int ReadWorldFile(const QString& path, double out[6])
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    // Each line takes one place, blank lines included, so the count tells how many lines were read
    // and not how many held valid numbers. Lines after the sixth are ignored.
    int n = 0;
    while (n < 6 && !f.atEnd()) {
        QByteArray line = f.readLine(1025);
        if (line.isEmpty() && f.atEnd()) break;
        // A longer line is read on as the next one.
        out[n++] = plat::StrToD(QString::fromLatin1(line.trimmed()));
    }
    return n;
}

}  // namespace

// Opens the pixels first, then looks for a georeference in a fixed order: the ".xref" file, the
// raster's own, a world file, a MapInfo table. The first source found decides the outcome, and a
// failure in it does not lead on to the next. A null result means success. If georeferenceRequired
// is false, the search ends after the ".xref" step.
CGisError* COpenGeoreferencingFile::OpenRasterFile(const QString& path, CRasterGeoLayer* layer, bool georeferenceRequired)
{
    try {
        if (!layer) return CGisError::Error(3, u"COpenGeoreferencingFile::OpenRasterFile, layer == 0");
        const QString prefix = plat::Format(u"COpenGeoreferencingFile::OpenRasterFile, \"%s\"", path);
        const SPathParts parts = SplitPath(path);
        CGisMain* gis = layer->m_gisMain ? layer->m_gisMain : CGisMain::GetGisMain();
        if (!gis) return CGisError::Error(3, u"%s no engine", prefix);
        // 1, 2.
        CRasterBase* raster = nullptr;
        if (CGisError* e = gis->CreateRasterBaseForFileExtension(parts.ext, layer, &raster)) return e;
        // No error but also no object is treated as a failed allocation.
        if (!raster) return CGisError::OutOfMemory();
        if (CGisError* e = raster->OpenFile(path)) return e;
        // 3.
        const QString xref = FindSiblingFile(parts.folder, parts.base + parts.ext + u".xref"_s);
        CGisError* xrefResult = nullptr;
        if (!xref.isEmpty()) {
            _tagXMLNode* root = _tagXMLNode::LoadFromFile(xref);
            // The result is held back rather than returned, because a bad ".xref" does not fail an
            // opening that needs no georeference.
            xrefResult = raster->LoadReferencingParams(root);
            delete root;
        }
        // A first opening of a 16-bit TIFF asks for its window. The dialog writes the ".xref"
        // with the affine and system, so it is asked once they are known, on success only.
        const bool ask = xref.isEmpty() && raster->GetFormatCode() == CRasterBase::FORMAT_TIFF &&
                         (raster->GetColorModel() == CRasterBase::CM_GRAY16 ||
                          raster->GetColorModel() == CRasterBase::CM_RGB48);
        // Successful exits after this point go through done, so the question is asked once and at
        // the very end. An exit that skipped it would leave a new 16-bit TIFF without its dialog.
        const auto done = [&](CGisError* e) {
            if (!e && ask && sm_rescaleColorDialog) sm_rescaleColorDialog(raster);
            return e;
        };
        // 4, 5.
        if (!georeferenceRequired) return done(nullptr);
        // An existing ".xref" ends the search even when it could not be applied, and its error is
        // then what the caller gets.
        if (!xref.isEmpty() || raster->HasGeoreference()) return done(xrefResult);
        // 6. World files.
        if (parts.ext.size() > 1) {
            // The short suffix is made of the dot and first letter, the last letter and "w", so
            // ".tif" gives ".tfw" and ".jpg" gives ".jgw". If no such file exists, the whole
            // extension plus "w" is tried, as in ".tifw".
            const QString first = parts.ext.left(2) + parts.ext.right(1) + u"w"_s;
            QString world = FindSiblingFile(parts.folder, parts.base + first);
            if (world.isEmpty()) world = FindSiblingFile(parts.folder, parts.base + parts.ext + u"w"_s);
            if (!world.isEmpty()) {
                double v[6] = {0, 0, 0, 0, 0, 0};
                const int n = ReadWorldFile(world, v);
                if (n < 0) return CGisError::Error(101, u"%s", world);
                if (n < 6) return CGisError::Error(1004, u"%s not enough geo data, %ls", prefix, world);
                // The file stores its values by columns of the matrix, so D comes second and B
                // third.
                const double A = v[0], D = v[1], B = v[2], E = v[3], C = v[4], F = v[5];
                // A world file refers to the centre of the top-left pixel with rows counted
                // downward, while the raster's transform starts at the pixel's corner and takes
                // rows as negative. Half a pixel is therefore subtracted and the row terms change
                // sign. A=2, D=0, B=0, E=-2, C=1001, F=4999 become 2, 0, 1000 and 0, 2, 5000.
                // Writing 0.0 - B instead of -B keeps a zero term from turning into negative zero.
                if (raster->SetAffineTransform(A, 0.0 - B, C - (A + B) / 2, D, 0.0 - E, F - (D + E) / 2)) return raster->RGisError();
                return done(nullptr);
            }
        }
        // 7. The MapInfo table.
        const QString tab = FindSiblingFile(parts.folder, parts.base + u".tab"_s);
        if (tab.isEmpty()) {
            // An error remembered from opening the raster is preferred, since it says more than
            // the general message that no georeference was found.
            if (raster->GetOpenErrorCode()) return CGisError::ErrorText(raster->GetOpenErrorCode(), raster->GetOpenErrorText());
            return CGisError::Error(101, u"%s no geo-referencing", prefix);
        }
        // 8.
        QString rasterName;
        double a[6];
        // The table's coordinate system is written straight into the layer's projection, and only
        // the affine passes through a local array.
        if (CGisError* e = OpenTabFile_Ver2(tab, rasterName, layer->m_projection, a)) return e;
        if (raster->SetAffineTransform(a[0], a[1], a[2], a[3], a[4], a[5])) return raster->RGisError();
        // The name from the table was built on the same folder text as path, so for a plain file
        // name this compares the names alone, ignoring case. It prevents a table with the same
        // base name but made for another raster from being accepted.
        if (rasterName.compare(path, Qt::CaseInsensitive) != 0)
            return CGisError::Error(101, u"%s tab-file indicates another raster", prefix);
        return done(nullptr);
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
}

// ---- MapInfo raster tables -------------------------------------------------------------------------

CGisError* COpenGeoreferencingFile::OpenTabFile_Ver2(const QString& path, QString& rasterFileName,
                                                     CGeoProjectionNamed& projection, double affine[6])
{
    CTextFile file(1024);
    if (!file.Open(path, CTextFile::modeRead)) return CGisError::Error(101, u"COpenGeoreferencingFile::OpenTabFile_Ver2");
    return ReadTabFile(file, path, rasterFileName, projection, affine);
}

// Reads the table token by token, collecting the raster's name, the coordinate system and the
// control points, then fits the affine to the points. Unknown words are skipped. The order of
// clauses matters in two places: "!charset" must precede "File" to affect the name, and "Type"
// must precede the first point.
CGisError* COpenGeoreferencingFile::ReadTabFile(CTextFile& file, const QString& path, QString& rasterFileName,
                                                CGeoProjectionNamed& projection, double affine[6])
{
    const auto notRaster = [&]() {
        return CGisError::Error(100, u"COpenGeoreferencingFile::OpenTabFile_Ver2, \"%s\" not a RASTER", path);
    };
    const QString folder = SplitPath(path).folder;
    // The projection reader shares this text file, so ReadProjection continues from the current
    // token and moves the same position forward.
    CMapinfoInterchangeFormat format(&file);
    QByteArray charset;
    bool raster = false;
    double unitFactor = 1;
    std::vector<SGeoReferencingPoint> points;
    try {
        for (;;) {
            const int kind = file.ReadItem();
            if (kind == CTextFile::tEnd) {
                // An end token with text in it only closes a line, while one without text is the
                // end of the file.
                if (file.m_token.isEmpty()) break;
                continue;
            }
            if (kind == CTextFile::tWord) {
                // This is a reference to the reader's current token, so it changes with the next
                // ReadItem. Each branch must finish comparing it before it reads further.
                const QByteArray& w = file.m_token;
                if (w.compare("!charset", Qt::CaseInsensitive) == 0) {
                    // The charset may be a bare word or a quoted string. The second test looks at
                    // the kind stored by the same read and does not read again.
                    if (file.ReadItem() == CTextFile::tWord || file.m_tokenKind == CTextFile::tString)
                        charset = file.m_token;
                } else if (w.compare("File", Qt::CaseInsensitive) == 0) {
                    file.ReadItem(CTextFile::tString);
                    // WindowsCyrillic and an unnamed charset both read through the ANSI page.
                    const int page = charset.compare("WindowsLatin1", Qt::CaseInsensitive) == 0 ? plat::CP_1252
                                     : charset.compare("UTF-8", Qt::CaseInsensitive) == 0  ? plat::CP_UTF8
                                                                                             : plat::CP_ANSI;
                    QString name = plat::DecodeCodePage(file.m_token, page);
                    name.replace(u'\\', u'/');
                    // The name is taken relative to the table's folder, with backslashes already
                    // turned into slashes so that it can be compared with the raster's path.
                    rasterFileName = folder + name;
                } else if (w.compare("Type", Qt::CaseInsensitive) == 0) {
                    if (file.ReadItem() == CTextFile::tString && file.m_token.compare("raster", Qt::CaseInsensitive) == 0)
                        raster = true;
                } else if (w.compare("CoordSys", Qt::CaseInsensitive) == 0) {
                    format.ReadProjection(false);
                    format.m_projection.ConvertToGisProj(&projection);
                    // Points are scaled only by units the clause names (a geographic one names none).
                    const QString units = format.m_projection.m_units;
                    const double f = units.isEmpty() ? 1 : CDataConverter::GetUnitFactor(units);
                    // A factor that is zero or negative is replaced by 1, so an unrecognised unit
                    // leaves the points as written instead of collapsing or mirroring them.
                    unitFactor = f > 0 ? f : 1;
                }
                continue;
            }
            if (kind == CTextFile::tOpen) {
                // A table of another type is rejected at its first bracket, before its contents
                // are read as control points.
                if (!raster) return notRaster();
                SGeoReferencingPoint p;
                // A control point is written as two bracketed pairs, the map position first and
                // then the pixel column and row. Reads that name a kind state what must follow,
                // and whatever comes after the second bracket is left to the main loop.
                file.ReadItem(CTextFile::tNumber);
                p.x = plat::StrToD(QString::fromLatin1(file.m_token));
                file.ReadItem(CTextFile::tNumber);
                p.y = plat::StrToD(QString::fromLatin1(file.m_token));
                file.ReadItem(CTextFile::tClose);
                file.ReadItem(CTextFile::tOpen);
                file.ReadItem(CTextFile::tNumber);
                p.column = plat::StrToD(QString::fromLatin1(file.m_token));
                file.ReadItem(CTextFile::tNumber);
                p.row = plat::StrToD(QString::fromLatin1(file.m_token));
                file.ReadItem(CTextFile::tClose);
                points.push_back(p);
            }
        }
    } catch (const QString& message) {
        // The reading code signals bad syntax by throwing a QString, which becomes error 100 with
        // the table's path. Other exceptions, such as a failed allocation, pass through to the
        // caller.
        return CGisError::Error(100, u"COpenGeoreferencingFile::OpenTabFile_Ver2, \"%s\" %s", path, message);
    }
    if (!raster) return notRaster();
    // Scaling waits until the whole file has been read, so a CoordSys clause placed after the
    // points still applies. With a factor of 1000 an x of 5 becomes 5000. Rows are negated to
    // match the raster's convention, as in the world file branch.
    for (SGeoReferencingPoint& p : points) {
        p.x *= unitFactor;
        p.y *= unitFactor;
        p.row = -p.row;
    }
    return least_squares_method_flat(affine, points);
}

// Fits x = out[0]*column + out[1]*row + out[2], and y likewise with out[3] to out[5], by solving
// the normal equations of least squares. At least three points that are not on one line are
// needed. Three such points are met exactly, and more are averaged.
CGisError* COpenGeoreferencingFile::least_squares_method_flat(double out[6], const std::vector<SGeoReferencingPoint>& points)
{
    // The sums fill a symmetric 3 by 3 matrix that depends only on the pixel positions, so x and y
    // share it and differ only in their right-hand sides bx and by.
    double sxx = 0, sxy = 0, sx = 0, syy = 0, sy = 0, n = 0;
    double bx[3] = {0, 0, 0}, by[3] = {0, 0, 0};
    for (const SGeoReferencingPoint& p : points) {
        const double px = p.column, py = p.row;
        sxx += px * px;
        sxy += px * py;
        sx += px;
        syy += py * py;
        sy += py;
        n += 1;
        bx[0] += p.x * px;
        bx[1] += p.x * py;
        bx[2] += p.x;
        by[0] += p.y * px;
        by[1] += p.y * py;
        by[2] += p.y;
    }
    // No points, one or two points, or points on one line make the determinant zero in exact
    // arithmetic. An overflow or a value that is not a number is caught by isfinite, so the
    // divisions below do not start from it.
    const double det = CDataConverter::GetDeterminant_3x3(sxx, sxy, sx, sxy, syy, sy, sx, sy, n);
    if (det == 0 || !std::isfinite(det))
        return CGisError::Error(3, u"COpenGeoreferencingFile::least_squares_method_flat Degenerate matrix");
    // Cramer's rule: each coefficient is the determinant with its own column replaced by b,
    // divided by det. For pixels (0,0), (10,0), (0,-10) with x of 1000, 1020, 1000, det is 10000
    // and the three determinants are 20000, 0 and 10000000, which gives 2, 0 and 1000.
    const auto solve = [&](const double b[3], double* r) {
        r[0] = CDataConverter::GetDeterminant_3x3(b[0], sxy, sx, b[1], syy, sy, b[2], sy, n) / det;
        r[1] = CDataConverter::GetDeterminant_3x3(sxx, b[0], sx, sxy, b[1], sy, sx, b[2], n) / det;
        r[2] = CDataConverter::GetDeterminant_3x3(sxx, sxy, b[0], sxy, syy, b[1], sx, sy, b[2]) / det;
    };
    // The first three places of out receive the x row and the last three the y row, the order in
    // which OpenRasterFile passes them to SetAffineTransform.
    solve(bx, out);
    solve(by, out + 3);
    return nullptr;
}
