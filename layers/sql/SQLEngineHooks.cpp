// The SQL engine behind the expression parser's sub-queries and the stored query layers.
#include "layers/sql/SQLEngine.h"

#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/VectorQueryLayer.h"

namespace {

// The initialiser runs this lambda once at program start and so fills both hook tables; the
// constant itself is never read. The lambdas capture nothing, because the hooks are plain function
// pointers. Each lambda makes its own engine, so a nested query cannot overwrite the parsed
// statement an outer engine holds in its members.
[[maybe_unused]] const bool g_sqlHooksInstalled = [] {
    CExpressionTerm::SSqlHooks& h = CExpressionTerm::sm_sqlHooks;
    h.getSourceLayersFromQuery = [](const QString& text, CExpressionTerm::SParseParams* params) {
        CSQLEngine engine;
        return engine.GetSourceLayersFromQuery(text, params);
    };
    h.createSelectString = [](const QString& text, SGisFrameXMLParams* params, const QString* into) {
        CSQLEngine engine;
        return engine.CreateSelectString(text, params, into);
    };
    h.convertTableName = &CSQLEngine::ConvertTableName;
    // The caller owns the returned layer and gives it back through deleteQueryLayer. On failure
    // the partly filled layer is deleted here.
    h.executeSubQuery = [](CGisMain* gis, const QString& text) -> CVectorQueryLayer* {
        auto* layer = new CVectorQueryLayer(gis);
        CSQLEngine engine;
        if (CGisError* e = engine.ExecuteSubQuery(text, layer, true)) {
            (void)e;
            delete layer;
            return nullptr;
        }
        return layer;
    };
    h.deleteQueryLayer = [](CVectorQueryLayer* layer) { delete layer; };

    CVectorQueryLayer::SSqlHooks& q = CVectorQueryLayer::sm_sql;
    q.createSelectString = [](const QString& text, SGisFrameXMLParams* params, const QString& name) {
        CSQLEngine engine;
        return engine.CreateSelectString(text, params, name.isEmpty() ? nullptr : &name);
    };
    // Unlike the expression hook above, this one fills a layer the caller already owns, so nothing
    // is deleted on failure.
    q.executeSubQuery = [](const QString& text, CVectorQueryLayer* layer, bool oneColumn) {
        CSQLEngine engine;
        return engine.ExecuteSubQuery(text, layer, oneColumn);
    };
    return true;
}();

}  // namespace
