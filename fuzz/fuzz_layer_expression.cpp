// Any text parsed through a layer expression over a small layer (two sources over it, a and b),
// then a copy of the parse evaluated on every row in both forms.
#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/LayerExpression.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/TextPrimitive.h"
#include "model/store/VectorLayerStorage.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Reports both a map and a table part under a fixed path, so the layer is set up here without
// writing files.
class CFuzzStorage : public CVectorLayerStorageFileDummy {
public:
    CFuzzStorage() { m_path = QStringLiteral("/fuzz/t"); }
    bool HasMap() const override { return true; }
    bool HasTab() const override { return true; }
};

// Built once and shared by all inputs, so an input must leave it as it found it. The rows vector
// holds the index entries of UIDs 1, 2 and 3 in that order.
struct SWorld {
    QGuiApplication* app;
    CGisMain* gis;
    CVectorGeoLayer* layer;
    CLayerExpression* expression;
    std::vector<CVectorObjIndex*> rows;

    SWorld()
    {
        // The platform plugin is chosen while QGuiApplication is constructed, so the variable has
        // to be set before that.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_DATA_HOME", QFile::encodeName(QDir::tempPath() + QStringLiteral("/velta-fuzz-expression")));
        // QGuiApplication keeps a reference to argc and uses argv for its whole life, so these
        // must outlive the constructor.
        static int argc = 1;
        static char name[] = "fuzz_layer_expression";
        static char* argv[] = {name, nullptr};
        app = new QGuiApplication(argc, argv);
        CGisError::SetConsoleDescriptor(-1);
        gis = new CGisMain(CGisMain::EStartup::Bare);
        layer = new CVectorGeoLayer(gis);
        layer->m_name = QStringLiteral("t");
        layer->m_layerStorage = new CFuzzStorage;
        CAttrsDescription& d = layer->m_attrDescription;
        d.AddField(CAttrField(ATTRTYPE_INT, 0, QStringLiteral("N")));
        d.AddField(CAttrField(ATTRTYPE_STRING, 0, QStringLiteral("NAME")));
        // M places the binary cell's buffer pointer on an 8-byte boundary, where the leak
        // checker finds it.
        d.AddField(CAttrField(ATTRTYPE_INT, 0, QStringLiteral("M")));
        d.AddField(CAttrField(ATTRTYPE_BINARY, 0, QStringLiteral("BLOB")));
        d.AddField(CAttrField(ATTRTYPE_DOUBLE, 0, QStringLiteral("AREA")));
        d.AddField(CAttrField(ATTRTYPE_DATETIME, 0, QStringLiteral("WHEN")));
        // Comes after the last AddField and before the first object. The setters below address
        // fields by the order they were added: N 0, NAME 1, M 2, BLOB 3, AREA 4, WHEN 5.
        d.CountDispsAndSize();
        gis->AddLayer(layer);
        for (int64_t uid = 1; uid <= 3; ++uid) {
            CVectorObject* o = layer->CreateNewObject(uid, nullptr, 3);
            o->m_attributes->SetInt(0, int32_t(uid * 7));
            // The second row gets a null string, so text operations also meet a cell without text.
            o->m_attributes->SetString(1, uid == 2 ? QString() : QStringLiteral("Объект %1").arg(uid));
            o->m_attributes->SetInt(2, int32_t(-uid));
            o->m_attributes->SetVariable(3, "\x01\x02", 2);
            o->m_attributes->SetDouble(4, double(uid) / 3.0);
            o->m_attributes->SetInt64(5, 133000000000000000 + uid);
            CVectorPrimitive p;
            // Rows 1 and 2 are triangles of one three-point part; row 3 is a text object without
            // points, so expressions meet both kinds of geometry.
            p.m_type = uid == 3 ? CVectorPrimitive::TYPE_TEXT : CVectorPrimitive::TYPE_POLYGON;
            if (uid == 3) {
                p.m_textPart = std::make_unique<CTextPrimitive>();
                p.m_textPart->AddTextLine(QStringLiteral("текст"));
            } else {
                p.m_partSizes = {3};
                p.m_points = {CVectorPoint{0, 0, 0, 0}, CVectorPoint{1, 0, 0, 0}, CVectorPoint{0, 1, 0, 0}};
            }
            o->m_primitives.push_back(std::move(p));
            rows.push_back(o->m_entry);
        }
        expression = new CLayerExpression(gis);
        // Both sources have the same fields, so a field name alone fits either one.
        expression->AddSource(layer, QStringLiteral("a"));
        expression->AddSource(layer, QStringLiteral("b"));
        expression->FinalizeAddSource();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SWorld world;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    CLayerExpressionParseData* raw = nullptr;
    CExpressionTerm::SParseParams params;
    if (world.expression->GetParseData(text, &raw, &params) != 0)
        return 0;
    std::unique_ptr<CLayerExpressionParseData> parsed(raw);
    CExpressionTerm::SParseInfo info;
    parsed->GetParseInfo(&info);
    // The original is destroyed before the copy is evaluated, so anything the copy still borrowed
    // from it would show up as a use after free.
    std::unique_ptr<CLayerExpressionParseData> copy(parsed->CreateCopy());
    parsed.reset();
    if (!copy)
        return 0;
    // With three rows the pairs for a and b are (0,1), (1,2), (2,0) and finally (0, none); the
    // modulo keeps the first index valid in the extra round.
    for (size_t r = 0; r <= world.rows.size(); ++r) {
        // Each round starts afresh, then loads one entry per source in the order the sources were
        // added: first a, then b.
        world.expression->PrepareForIndexLoad();
        // The last round has no object in the second source.
        world.expression->LoadIndex(world.rows[r % world.rows.size()]);
        world.expression->LoadIndex(r < world.rows.size() ? world.rows[(r + 1) % world.rows.size()] : nullptr);
        CValue value;
        // Zero means success, and the value is turned into text only then. The second form
        // evaluates the same parse without a result value.
        if (world.expression->EvaluateParseData(copy.get(), &value) == 0)
            (void)value.GetAsString(nullptr);
        (void)world.expression->EvaluateParseData(copy.get());
    }
    return 0;
}
