// mapinfoconv: converts a MapInfo TAB table (also a view or a seamless table) or a MIF/MID pair
// into a MIF/MID pair or a TAB table through GDAL's "MapInfo File" driver.
//   mapinfoconv SOURCE TARGET      TARGET ending in ".mif" is written as MIF, else as TAB
// Exit code 0 on success, -1 on any failure. The target is written under temporary names beside
// it and renamed into place when complete; a failure leaves an existing target as it was.
#include "MapInfoHeaderScan.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kHeaderScanBytes = 1 << 20;

bool EndsWithNoCase(const std::string& s, const char* tail)
{
    const size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != std::tolower(static_cast<unsigned char>(tail[i])))
            return false;
    return true;
}

// The first bytes of a file (up to the limit); empty when it cannot be read.
std::string ReadHead(const std::string& path, size_t limit)
{
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    out.resize(limit);
    out.resize(std::fread(out.data(), 1, limit, f));
    std::fclose(f);
    return out;
}

// A MIF header starts with its "Version" line (blanks before it allowed).
bool LooksLikeMif(const std::string& head)
{
    size_t i = 0;
    while (i < head.size() && std::isspace(static_cast<unsigned char>(head[i]))) ++i;
    return head.size() - i >= 7 && strncasecmp(head.c_str() + i, "Version", 7) == 0;
}

struct SPathParts {
    std::string folder;  // with its trailing slash, or empty
    std::string stem;    // file name without the extension
    std::string ext;     // the extension with its dot, as written
};

SPathParts Split(const std::string& path)
{
    SPathParts p;
    const size_t slash = path.rfind('/');
    p.folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    p.stem = dot == std::string::npos ? name : name.substr(0, dot);
    p.ext = dot == std::string::npos ? std::string() : name.substr(dot);
    return p;
}

// The files of a folder whose names are stem + "." + something: the part from the dot.
std::vector<std::string> FilesOfStem(const std::string& folder, const std::string& stem)
{
    std::vector<std::string> out;
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() > stem.size() + 1 && name.compare(0, stem.size(), stem) == 0 && name[stem.size()] == '.' &&
            name.find('.', stem.size() + 1) == std::string::npos)
            out.push_back(name.substr(stem.size()));
    }
    closedir(dir);
    return out;
}

// The files a dataset with this main file is made of besides it: a MIF and a TAB of one stem
// are different datasets.
bool IsCompanion(const std::string& main, const std::string& suffix)
{
    static const char* const kTab[] = {".dat", ".map", ".id", ".ind"};
    if (strcasecmp(main.c_str(), ".mif") == 0) return strcasecmp(suffix.c_str(), ".mid") == 0;
    for (const char* s : kTab)
        if (strcasecmp(suffix.c_str(), s) == 0) return true;
    return false;
}

void DeleteTemporary(const SPathParts& temp)
{
    for (const std::string& suffix : FilesOfStem(temp.folder, temp.stem)) std::remove((temp.folder + temp.stem + suffix).c_str());
}

// Moves the complete temporary dataset over the target: the files the new one brings replace
// the old ones, the main file last, and old companions it does not bring are removed.
bool Commit(const SPathParts& temp, const SPathParts& target)
{
    const std::vector<std::string> made = FilesOfStem(temp.folder, temp.stem);
    std::vector<std::string> order;
    for (const std::string& s : made)
        if (strcasecmp(s.c_str(), temp.ext.c_str()) != 0) order.push_back(s);
    for (const std::string& s : made)
        if (strcasecmp(s.c_str(), temp.ext.c_str()) == 0) order.push_back(s);
    // The main file takes the target's own name; the driver writes its extension in lower case.
    for (const std::string& s : order) {
        const std::string to = strcasecmp(s.c_str(), temp.ext.c_str()) == 0 ? target.ext : s;
        if (std::rename((temp.folder + temp.stem + s).c_str(), (target.folder + target.stem + to).c_str()) != 0) return false;
    }
    for (const std::string& old : FilesOfStem(target.folder, target.stem)) {
        if (!IsCompanion(target.ext, old)) continue;
        const bool brought = old == target.ext ||
                             std::any_of(made.begin(), made.end(), [&](const std::string& s) { return s == old; });
        if (!brought) std::remove((target.folder + target.stem + old).c_str());
    }
    return true;
}

struct SDatasetCloser {
    void operator()(GDALDataset* d) const { GDALClose(d); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, SDatasetCloser>;

int Convert(const std::string& source, const std::string& target)
{
    const bool toMif = target.size() >= 5 && EndsWithNoCase(target, ".mif");
    // GDAL's writer would make a folder of any other name.
    if (!toMif && !EndsWithNoCase(target, ".tab")) {
        std::printf("The target must end in .tab or .mif: %s\n", target.c_str());
        return -1;
    }
    GDALAllRegister();
    const char* const drivers[] = {"MapInfo File", nullptr};
    DatasetPtr in(GDALDataset::FromHandle(
        GDALOpenEx(source.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR, drivers, nullptr, nullptr)));
    if (!in || in->GetLayerCount() < 1) return -1;
    OGRLayer* from = in->GetLayer(0);
    OGRFeatureDefn* defn = from->GetLayerDefn();

    // The bounds of the target's grid: a MIF's own box, else the data extent moved out a little
    // so that objects on its edge stay inside.
    const std::string head = ReadHead(source, kHeaderScanBytes);
    double box[4] = {0, 0, 0, 0};
    bool haveBox = LooksLikeMif(head) && mapinfoconv::ScanMifBounds(head.data(), head.size(), box);
    if (!haveBox) {
        OGREnvelope env;
        if (from->GetExtent(&env, TRUE) == OGRERR_NONE) {
            const double margin = std::max(env.MaxX - env.MinX, env.MaxY - env.MinY) * 0.5e-6;
            box[0] = env.MinX - margin, box[1] = env.MinY - margin, box[2] = env.MaxX + margin, box[3] = env.MaxY + margin;
            haveBox = true;
        }
    }
    haveBox = haveBox && box[2] > box[0] && box[3] > box[1];
    const std::vector<std::string> indexed =
        toMif || LooksLikeMif(head) ? std::vector<std::string>() : mapinfoconv::ScanTabIndexedFields(head.data(), head.size());

    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("MapInfo File");
    if (!driver) return -1;
    const SPathParts final = Split(target);
    SPathParts temp = final;
    temp.stem = final.stem + ".~mic" + std::to_string(getpid());
    DeleteTemporary(temp);
    const std::string tempPath = temp.folder + temp.stem + temp.ext;

    CPLStringList dsOptions;
    dsOptions.SetNameValue("FORMAT", toMif ? "MIF" : "TAB");
    CPLStringList layerOptions;
    layerOptions.SetNameValue("ENCODING", "CP1251");
    if (haveBox) layerOptions.SetNameValue("BOUNDS", CPLSPrintf("%.17g,%.17g,%.17g,%.17g", box[0], box[1], box[2], box[3]));

    bool ok = false;
    {
        DatasetPtr out(driver->Create(tempPath.c_str(), 0, 0, 0, GDT_Unknown, dsOptions.List()));
        if (!out) {
            DeleteTemporary(temp);
            return -1;
        }
        OGRLayer* to = out->CreateLayer(temp.stem.c_str(), from->GetSpatialRef(), wkbUnknown, layerOptions.List());
        ok = to != nullptr;
        for (int i = 0; ok && i < defn->GetFieldCount(); ++i) {
            OGRFieldDefn field(defn->GetFieldDefn(i));
            ok = to->CreateField(&field, TRUE) == OGRERR_NONE;
        }
        // Indexes are made after the fields and before the first feature.
        for (const std::string& name : indexed) {
            if (!ok || to->GetLayerDefn()->GetFieldIndex(name.c_str()) < 0) continue;
            CPLErrorReset();
            out->ExecuteSQL(("CREATE INDEX ON " + std::string(to->GetName()) + " USING " + name).c_str(), nullptr, nullptr);
            ok = CPLGetLastErrorType() < CE_Failure;
        }
        if (ok) {
            OGRFeatureDefn* toDefn = to->GetLayerDefn();
            std::vector<int> map(size_t(defn->GetFieldCount()));
            for (int i = 0; i < defn->GetFieldCount(); ++i) map[size_t(i)] = i;
            OGRFeature copy(toDefn);
            GIntBig last = 0;
            from->ResetReading();
            for (;;) {
                CPLErrorReset();
                std::unique_ptr<OGRFeature> f(from->GetNextFeature());
                if (!f) {
                    if (CPLGetLastErrorType() >= CE_Failure) {
                        std::printf("Failed to read feature %lld.\n", static_cast<long long>(last + 1));
                        ok = false;
                    }
                    break;
                }
                last = f->GetFID();
                // The geometry moves over; values and the style string are copied.
                OGRGeometry* geometry = f->StealGeometry();
                if (copy.SetFrom(f.get(), map.data(), TRUE) != OGRERR_NONE) {
                    delete geometry;
                    ok = false;
                    break;
                }
                copy.SetGeometryDirectly(geometry);
                copy.SetFID(OGRNullFID);
                if (to->CreateFeature(&copy) != OGRERR_NONE) {
                    ok = false;
                    break;
                }
            }
        }
        CPLErrorReset();
        out.reset();
        ok = ok && CPLGetLastErrorType() < CE_Failure;
    }
    if (!ok || !Commit(temp, final)) {
        DeleteTemporary(temp);
        return -1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::printf("mapinfoconv tab-file mif-file\n");
        return -1;
    }
    const int code = Convert(argv[1], argv[2]);
    std::fflush(stdout);
    return code;
}
