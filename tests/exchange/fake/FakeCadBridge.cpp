// A stand-in CAD module for the tests: a drawing with the layers "A", "B" and "C"; every call
// is recorded in a log the test reads through "FakeCadLog".
#include "exchange/TeighaTarget.h"
#include "foundation/error/GisError.h"
#include "mapview/MapLayer.h"

#include <QString>

namespace {
// The log only grows and nothing here clears it, so a reader also sees the entries of earlier
// calls, in call order.
QString g_log;

// Handles are fixed: 7 for an opened drawing, 8 for a new one, 0 for a failed open. So "close 7;"
// and "close 8;" tell which drawing was closed. NewDrawing, SaveDrawing, GetAttrsDescription and
// GetLastErrorText leave no log entry.
class CFakeTarget : public CTeighaTarget {
public:
    void Initialize() override { g_log += QStringLiteral("init;"); }
    void Release() override { g_log += QStringLiteral("release;"); }
    void GetLastErrorText(QString& text) override { text = QStringLiteral("fake failure"); }
    bool CloseDrawing(intptr_t d) override
    {
        g_log += QStringLiteral("close %1;").arg(d);
        return true;
    }
    intptr_t OpenDrawing(const QString& path) override
    {
        g_log += QStringLiteral("open;");
        return path.endsWith(QStringLiteral("bad.dxf")) ? 0 : 7;
    }
    CGisError* ReadLayers(intptr_t, SAcadImportParams* p) override
    {
        g_log += QStringLiteral("read %1;").arg(p->m_layers.size());
        return nullptr;
    }
    void GetAttrsDescription(CAttrsDescription*) override {}
    intptr_t NewDrawing() override { return 8; }
    // The kind of each entry handed over.
    CGisError* AddMapLayer(intptr_t, CMap*, CMapLayer* layer, const SAcadExportParams*) override
    {
        g_log += QStringLiteral("add %1;").arg(layer ? layer->GetKind() : -1);
        return nullptr;
    }
    CGisError* SaveDrawing(intptr_t, const QString&, int, int) override { return nullptr; }
    bool ListLayers(intptr_t, std::vector<SAcadLayerInfo>* layers) override
    {
        g_log += QStringLiteral("list;");
        // The names are appended; what the vector already held stays.
        for (const char* n : {"A", "B", "C"}) layers->push_back(SAcadLayerInfo{QString::fromLatin1(n)});
        return true;
    }
};
CFakeTarget g_target;
}  // namespace

// The unmangled name and default visibility let the loader find this function by name. The target
// is a static object, so the caller must not delete it.
extern "C" __attribute__((visibility("default"))) CTeighaTarget* T_GetTeighaTarget(CGisMain*)
{
    g_log += QStringLiteral("get;");
    return &g_target;
}

extern "C" __attribute__((visibility("default"))) const QString* FakeCadLog() { return &g_log; }
