// velta-transform: raster transformer projects without windows.
//   --dump PROJECT                   the project after the load's refit
//   --map PROJECT N [--type 0|1] [--interp 0|1] [--inverse]
//                                    maps "x y" lines of standard input through raster N
//   --apply PROJECT [N]... [--type 0|1] [--time]
//                                    writes the transformed rasters (all without N)
//   --add PROJECT SOURCE             appends a raster as the Add command starts it (a missing
//                                    PROJECT starts empty, named after its file) and saves
//   --resave PROJECT OUT             loads and saves
//   --georef RASTER [--vector SX,SY,EX,EY]... (--world | --xref)
//                                    fits the raster's affine to control vectors (from a place
//                                    on the raster to where it belongs) and writes the world
//                                    file with its table, or the ".xref"; prints the affine
// Rasters are counted from 1 in list order. Numbers are written in the shortest exact form,
// fields tab-separated; errors go to standard error with exit code 1.
#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/RasterGeoLayer.h"
#include "raster/OpenGeoreferencingFile.h"
#include "raster/RasterBase.h"
#include "panels/referencing/RasterReferencing.h"
#include "panels/transformer/RasterTransformWriter.h"
#include "panels/transformer/RasterTransformer.h"
#include "raster/RasterCache.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStringList>
#include <charconv>
#include <cmath>
#include <clocale>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const char c_usage[] =
    "usage: velta-transform --dump PROJECT\n"
    "       velta-transform --map PROJECT N [--type 0|1] [--interp 0|1] [--inverse]\n"
    "       velta-transform --apply PROJECT [N]... [--type 0|1] [--time]\n"
    "       velta-transform --add PROJECT SOURCE\n"
    "       velta-transform --resave PROJECT OUT\n"
    "       velta-transform --georef RASTER [--vector SX,SY,EX,EY]... (--world | --xref)";

// Exit code 2 marks a wrong command line, apart from the 1 that Fail returns for a run that could
// not be done.
int Usage()
{
    std::fprintf(stderr, "%s\n", c_usage);
    return 2;
}

// Prints the text and returns 1, so a caller can refuse in one step with "return Fail(...)".
int Fail(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    return 1;
}

// Takes a null pointer too and then prints a general text, so callers can hand over whatever error
// pointer they got.
int Fail(CGisError* e)
{
    return Fail(e ? u"error %1: %2"_s.arg(e->m_code).arg(e->m_text) : u"error: unknown"_s);
}

// std::to_chars without a format gives the shortest text that reads back as the same double, with
// a dot in any locale: 0.1 comes out as "0.1". Such a text is far shorter than 64 characters, so
// the buffer cannot run out and the result's error code is not looked at.
std::string Num(double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The returned string is a temporary. It lives to the end of the full expression, which is long
// enough for a c_str() passed to printf, but the pointer must not be stored.
std::string Text(const QString& s) { return s.toUtf8().toStdString(); }

// Returns 0 or the exit code, which lets main write "if (int rc = Load(...)) return rc".
int Load(CRasterTransformer::SProject& project, const QString& path)
{
    if (!project.LoadFromFile(path)) return Fail(u"cannot read the project "_s + path);
    return 0;
}

int Dump(const CRasterTransformer::SProject& project)
{
    std::printf("project\t%s\t%zu\n", Text(project.Name).c_str(), project.Rasters.size());
    int n = 0;
    for (const CRasterTransformer::SRaster& r : project.Rasters) {
        std::printf("raster\t%d\t%s\t%zu\t%d\t%s\n", ++n, Text(r.Name).c_str(), r.Points.size(), r.fitValid ? 1 : 0,
                    Num(r.maxError).c_str());
        // The affine line is left out when the fit is not valid, so a reader must look at the
        // fifth field of the raster line (1 or 0) to know whether the next line is the affine or
        // already a point.
        if (r.fitValid) {
            std::string line = "affine";
            for (double v : r.affine) line += "\t" + Num(v);
            std::printf("%s\n", line.c_str());
        }
        for (const CRasterTransformer::SPoint& p : r.Points)
            std::printf("point\t%s\t%s\t%s\t%s\t%s\t%s\n", Text(p.Name).c_str(), Num(p.SourcePoint.x).c_str(),
                        Num(p.SourcePoint.y).c_str(), Num(p.TargetPoint.x).c_str(), Num(p.TargetPoint.y).c_str(),
                        Num(p.error).c_str());
    }
    return 0;
}

// Picks raster N (from 1); null after printing the refusal.
CRasterTransformer::SRaster* Pick(CRasterTransformer::SProject& project, const QString& text)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    // With three rasters "1" to "3" pass, while "0", "4" and "2x" are refused; toInt clears ok for
    // text that is not wholly a number.
    if (!ok || n < 1 || n > int(project.Rasters.size())) {
        Fail(u"no raster "_s + text + u" in the project"_s);
        return nullptr;
    }
    // Points into the project's own vector: changes made through it reach the project, and it must
    // not be used after rasters are added or removed.
    return &project.Rasters[size_t(n - 1)];
}

// Reads standard input to its end and maps one point per line. The work is done by a separate
// transform object made from the raster according to its transformType, so overrides of the type
// must be set before this call.
int Map(CRasterTransformer::SRaster& raster, bool inverse)
{
    std::unique_ptr<CRasterTransformer::SRaster> t(CRasterTransformer::CreateRasterForTransform(raster));
    if (!t) return Fail(u"transform type %1 makes no transform"_s.arg(raster.transformType));
    // Has to succeed before the first point is mapped.
    if (CGisError* e = t->InitTransformation()) return Fail(e);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        double x = 0, y = 0;
        // A line that does not start with two numbers is skipped without any output, so output
        // lines can be fewer than input lines. Text after the second number is ignored.
        if (!(in >> x >> y)) continue;
        C2DPoint out;
        const bool ok = inverse ? t->InverseTransformPoint(x, y, out) : t->TransformPoint(x, y, out);
        // The first field tells whether the point was mapped. A reader should go by it and not by
        // the -1000 pair, which could also be a real coordinate.
        if (ok)
            std::printf("1\t%s\t%s\n", Num(out.x).c_str(), Num(out.y).c_str());
        else
            std::printf("0\t-1000\t-1000\n");
    }
    return 0;
}

// The raster as a referencing run opens it; without its own georeference the identity stays.
int Georef(CGisMain& gis, const QStringList& args)
{
    // Four arguments are the least that can work: program, mode, raster and the output option.
    if (args.size() < 4) return Usage();
    const QString path = args[2];
    std::vector<rref::SVector> vectors;
    int output = 0;  // 1 world file and table, 2 ".xref"
    for (qsizetype i = 3; i < args.size(); ++i) {
        if (args[i] == u"--world" || args[i] == u"--xref") {
            // A second output option is refused, and the check after the loop refuses none at all,
            // so exactly one is given.
            if (output) return Usage();
            output = args[i] == u"--world" ? 1 : 2;
        } else if (args[i] == u"--vector" && i + 1 < args.size()) {
            // The value is taken by moving i on. "10,20,500,600" gives the start (10, 20) on the
            // raster and the end (500, 600) where that place belongs.
            const QStringList parts = args[++i].split(u',');
            if (parts.size() != 4) return Usage();
            double v[4];
            for (int k = 0; k < 4; ++k) {
                bool ok = false;
                v[k] = parts[k].trimmed().toDouble(&ok);
                if (!ok || !std::isfinite(v[k])) return Fail(u"not a number: "_s + parts[k]);
            }
            rref::SVector vec;
            vec.start.x = v[0];
            vec.start.y = v[1];
            vec.end.x = v[2];
            vec.end.y = v[3];
            vectors.push_back(vec);
        } else {
            // An unknown option ends here, and so does a "--vector" with no value after it.
            return Usage();
        }
    }
    if (!output) return Usage();
    CRasterGeoLayer layer(&gis);
    if (CGisError* e = COpenGeoreferencingFile::OpenRasterFile(path, &layer, false)) return Fail(e);
    CRasterBase* r = layer.GetRaster();
    if (!r) return Fail(u"no reader for "_s + path);
    double start[6];
    // The affine from before the fit is kept apart, because the ".xref" needs the raster's contour
    // as it was at the start as well as the fitted result.
    r->GetAffineTransform(&start[0], &start[1], &start[2], &start[3], &start[4], &start[5]);
    double fit[6];
    if (CGisError* e = rref::FitAffine(fit, start, vectors)) return Fail(e);
    // A result other than 0 is a failure whose error is read from the raster; the run then stops
    // before either output writer is called.
    if (r->SetAffineTransform(fit[0], fit[1], fit[2], fit[3], fit[4], fit[5]) != 0) return Fail(r->RGisError());
    const double W = r->GetXSize(), H = r->GetYSize();
    CGisError* e = output == 1 ? rref::WriteTabAndWorld(r->GetFileName(), fit, W, H, layer.m_projection)
                               : rref::WriteXref(r->GetFileName(), fit, layer.m_projection,
                                                 rref::ContourOfAffine(start, W, H), vectors);
    if (e) return Fail(e);
    std::string line;
    // The six coefficients go out on one line in the order SetAffineTransform takes them,
    // separated by spaces and not by tabs.
    for (int i = 0; i < 6; ++i) line += (i ? " " : "") + Num(fit[i]);
    std::printf("%s\n", line.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Must come before the application object, which chooses its platform plugin while it is
    // constructed. A value set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // On Unix the Qt application object sets the C locale from the environment, so the numeric
    // part is put back after it; otherwise C functions could read and write a decimal comma.
    std::setlocale(LC_NUMERIC, "C");
    const QStringList args = app.arguments();
    if (args.size() < 3) return Usage();

    CGisError::SetConsoleDescriptor(-1);
    CGisMain gis(CGisMain::EStartup::Bare);
    gis.CreateRasterCache();

    const QString mode = args[1];
    // Handled ahead of the project modes because it works on a raster file and needs no project.
    if (mode == u"--georef") return Georef(gis, args);
    CRasterTransformer::SProject project;
    if (mode == u"--dump") {
        if (args.size() != 3) return Usage();
        if (int rc = Load(project, args[2])) return rc;
        return Dump(project);
    }
    if (mode == u"--resave") {
        if (args.size() != 4) return Usage();
        if (int rc = Load(project, args[2])) return rc;
        if (!project.SaveToFile(args[3])) return Fail(u"cannot write "_s + args[3]);
        return 0;
    }
    if (mode == u"--map") {
        if (args.size() < 4) return Usage();
        if (int rc = Load(project, args[2])) return rc;
        CRasterTransformer::SRaster* raster = Pick(project, args[3]);
        // Pick has already printed the reason.
        if (!raster) return 1;
        bool inverse = false;
        for (qsizetype i = 4; i < args.size(); ++i) {
            if (args[i] == u"--inverse") {
                inverse = true;
            } else if ((args[i] == u"--type" || args[i] == u"--interp") && i + 1 < args.size()) {
                bool ok = false;
                // Both options share this branch, and the conditional below picks the field that
                // gets the value. The change stays in the loaded copy, since this mode does not
                // save the project.
                const int v = args[i + 1].toInt(&ok);
                if (!ok) return Usage();
                (args[i] == u"--type" ? raster->transformType : raster->transformInterpolation) = v;
                ++i;
            } else {
                return Usage();
            }
        }
        return Map(*raster, inverse);
    }
    if (mode == u"--add") {
        if (args.size() != 4) return Usage();
        if (QFileInfo::exists(args[2])) {
            if (int rc = Load(project, args[2])) return rc;
        } else {
            // fileName() keeps the extension, so "dir/a.xml" names the project "a.xml".
            project.Name = QFileInfo(args[2]).fileName();
        }
        CRasterTransformer::SRaster raster;
        CRasterGeoLayer layer(&gis);
        double affine[6];
        // The layer and the affine are needed for the call but not used afterwards; what goes into
        // the project is the raster. On failure the run ends before saving, so an existing project
        // file stays as it was.
        if (CGisError* e = CRasterTransformer::StartRaster(&gis, args[3], raster, layer, affine)) return Fail(e);
        project.Rasters.push_back(raster);
        if (!project.SaveToFile(args[2])) return Fail(u"cannot write "_s + args[2]);
        return 0;
    }
    if (mode == u"--apply") {
        if (int rc = Load(project, args[2])) return rc;
        std::vector<int> chosen;
        // A negative value means that each raster keeps its own transform type.
        int type = -1;
        bool time = false;
        for (qsizetype i = 3; i < args.size(); ++i) {
            if (args[i] == u"--time") {
                time = true;
            } else if (args[i] == u"--type" && i + 1 < args.size()) {
                bool ok = false;
                type = args[++i].toInt(&ok);
                if (!ok) return Usage();
            } else {
                // Pick serves as a check here. All numbers are checked before the first raster is
                // written, so one wrong number stops the run with nothing written. A number given
                // twice is written twice.
                if (!Pick(project, args[i])) return 1;
                chosen.push_back(args[i].toInt());
            }
        }
        if (chosen.empty())
            for (int n = 1; n <= int(project.Rasters.size()); ++n) chosen.push_back(n);
        QElapsedTimer clock;
        // Started after loading and argument parsing, so the time covers the transforms alone.
        clock.start();
        int rc = 0;
        for (int n : chosen) {
            CRasterTransformer::SRaster& r = project.Rasters[size_t(n - 1)];
            if (type >= 0) r.transformType = type;
            CRasterTransformWriter::SResult out;
            // A raster that fails does not stop the ones after it. The exit code then stays 1 even
            // if the later ones succeed.
            if (CGisError* e = CRasterTransformWriter::Write(&gis, r, nullptr, &out)) {
                rc = Fail(e);
                continue;
            }
            std::printf("%d\t%s\t%lld\t%lld\n", n, Text(out.target).c_str(), (long long)out.width,
                        (long long)out.height);
        }
        // The total for all chosen rasters in milliseconds, as the last line of the output.
        if (time) std::printf("%lld\n", (long long)clock.elapsed());
        return rc;
    }
    return Usage();
}
