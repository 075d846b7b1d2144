/*
 * Runs a search, an optional restore and an optional save over one stored layer by driving the
 * dialog class directly, with no parent window. The arguments are parsed first, then a bare engine
 * opens the layer, the filters are written into the dialog's fields, and SearchRecords yields the
 * records that are printed. The row numbers given to --restore are positions in the listing of the
 * same run, so they hold only with the same filters. Errors end the run with a text on standard
 * error and exit code 1.
 */
#include "History.h"

#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "model/index/VectorObjIndex.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "panels/prevversions/PrevVersionsDialog.h"
#include "platform/ui/WinUser.h"

#include <cstdio>
#include <numeric>

using namespace Qt::StringLiterals;

namespace {

int Fail(const QString& s)
{
    fprintf(stderr, "%s\n", s.toUtf8().constData());
    return 1;
}

QString Usage()
{
    return u"usage: velta-convert --history LAYER [--objects all|selected|deleted|uids:LIST] [--author any|mine|ID] "
           u"[--from FILETIME] [--to FILETIME] [--select UIDS] [--restore all|N,N...] [--save]"_s;
}

// Splits a decimal number into the two halves of a FILETIME: 4294967298 is 2^32 + 2, so the low
// half is 2 and the high half 1. Text that is not an unsigned 64-bit number leaves the output
// untouched.
bool ReadTime(const QString& text, FILETIME* out)
{
    bool ok = false;
    const qulonglong v = text.toULongLong(&ok);
    if (ok) *out = {uint32_t(v), uint32_t(v >> 32)};
    return ok;
}

}  // namespace

int RunHistory(const QStringList& args)
{
    if (args.size() < 3) return Fail(Usage());
    QString path = args[2];
    // The layer is opened by its path without the extension, so both forms are accepted; 7 is the
    // length of ".geoind".
    if (path.endsWith(u".geoind"_s, Qt::CaseInsensitive)) path.chop(7);
    QString objects, author, select, restore;
    bool save = false, useFrom = false, useTo = false;
    FILETIME from{}, to{};
    for (int i = 3; i < args.size(); ++i) {
        const QString& a = args[i];
        // An option that needs a value but stands last matches no branch and ends in the usage
        // text.
        const bool hasValue = i + 1 < args.size();
        if (a == u"--save"_s) save = true;
        else if (a == u"--objects"_s && hasValue) objects = args[++i];
        else if (a == u"--author"_s && hasValue) author = args[++i];
        else if (a == u"--select"_s && hasValue) select = args[++i];
        else if (a == u"--restore"_s && hasValue) restore = args[++i];
        else if (a == u"--from"_s && hasValue) {
            if (!(useFrom = ReadTime(args[++i], &from))) return Fail(u"invalid --from: "_s + args[i]);
        } else if (a == u"--to"_s && hasValue) {
            if (!(useTo = ReadTime(args[++i], &to))) return Fail(u"invalid --to: "_s + args[i]);
        } else
            return Fail(Usage());
    }

    CGisMain gis{CGisMain::EStartup::Bare};
    gis.LoadResourceModule();
    gis.CreateSettings();
    gis.CreateStandardStyleCatalog();
    gis.CreateVectorStore();
    CVectorGeoLayer* layer = nullptr;
    if (CGisError* e = gis.OpenVectorLayer(CVectorLayerStorageFile(path), &layer); e || !layer)
        return Fail(e ? e->m_text : u"no layer"_s);
    // Objects selected first, for the filter of selected objects.
    for (int64_t uid : CPrevVersionsDialog::ParseUidList(select))
        if (CVectorObjIndex* e = layer->GetObjectById(uid); e && e->HasGeometryOrAttributes()) layer->SelectObject(e, true, nullptr);
    layer->UpdateSelectedObjectsList();

    CPrevVersionsDialog dialog(nullptr, layer);
    QString refusal;
    // Every message is answered with Yes, as nobody is there to ask. The mask 0xF0 keeps the icon
    // bits of the type, and an error's text is held for the NoUids result below.
    dialog.m_messageHook = [&refusal](const QString& text, UINT type) {
        if ((type & 0xF0) == plat::MB_ICONERROR) refusal = text;
        return int(plat::IDYES);
    };
    // The dialog's start: the selected objects, all of them when none is selected.
    dialog.m_objectFilter = layer->GetSelectedObjectsCount() ? 1 : 0;
    // Without --objects no branch applies and the filter set above stays.
    if (objects == u"all"_s) dialog.m_objectFilter = 0;
    else if (objects == u"selected"_s) dialog.m_objectFilter = 1;
    else if (objects == u"deleted"_s) dialog.m_objectFilter = 2;
    else if (objects.startsWith(u"uids:"_s)) {
        dialog.m_objectFilter = 3;
        dialog.m_uidText = objects.mid(5);
    } else if (!objects.isEmpty())
        return Fail(Usage());
    if (author.isEmpty() || author == u"any"_s) dialog.m_authorFilter = 0;
    else if (author == u"mine"_s) dialog.m_authorFilter = 1;
    else {
        dialog.m_authorFilter = 2;
        dialog.m_authorText = author;
    }
    dialog.m_useLower = useFrom;
    dialog.m_lower = from;
    dialog.m_useUpper = useTo;
    dialog.m_upper = to;

    const CPrevVersionsDialog::ESearch result = dialog.SearchRecords();
    if (result == CPrevVersionsDialog::ESearch::NoUids) return Fail(refusal);
    if (result == CPrevVersionsDialog::ESearch::NoReadMode) return Fail(u"the layer's files cannot be read"_s);
    const auto& records = dialog.GetRecords();
    for (int row = 0; row < int(records.size()); ++row) {
        const CPrevVersionsDialog::SRecord* r = records[size_t(row)];
        // The same 64-bit form that --from and --to read, so a printed time can be given back as a
        // bound.
        const uint64_t time = (uint64_t(r->time.dwHighDateTime) << 32) | r->time.dwLowDateTime;
        QString line = dialog.GetCellText(row, 0, false) + u'\t' + dialog.GetCellText(row, 1, false) + u'\t' +
                       dialog.GetCellText(row, 2, false) + u'\t' + QString::number(time) + u'\t' +
                       dialog.GetCellText(row, 4, false) + u'\t' + dialog.GetCellText(row, 5, false) + u'\t' +
                       dialog.GetCellText(row, 6, true) + u'\n';
        fputs(line.toUtf8().constData(), stdout);
    }
    // The rows found are already printed here; scan errors stop the run before anything is
    // restored or saved.
    if (!dialog.GetScanErrors().isEmpty()) return Fail(dialog.GetScanErrors().join(u'\n'));

    if (!restore.isEmpty()) {
        std::vector<int> rows;
        if (restore == u"all"_s) {
            rows.resize(records.size());
            std::iota(rows.begin(), rows.end(), 0);
        } else {
            for (const QString& piece : restore.split(u',')) {
                bool ok = false;
                const int n = piece.trimmed().toInt(&ok);
                // Rows count from 0, and one bad piece, an empty one included, fails the run
                // before any row is restored.
                if (!ok || n < 0 || n >= int(records.size())) return Fail(u"no listed row "_s + piece.trimmed());
                rows.push_back(n);
            }
        }
        // std::unique drops only equal neighbours, so the rows are sorted first: 2,0,2 becomes
        // 0,2,2 and then 0,2.
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        if (!rows.empty()) {
            dialog.SetSelectedRows(rows);
            if (CGisError* e = dialog.RestoreRows(rows)) return Fail(e->m_text);
        }
    }
    // Independent of --restore: --save alone also sends the layer through SaveLayer. The
    // finalizing call follows only a save without error.
    if (save) {
        if (CGisError* e = gis.GetVectorLoaderObject()->SaveLayer(layer)) return Fail(e->m_text);
        gis.GetVectorLoaderObject()->FinalizeLayerLoad();
    }
    return 0;
}
