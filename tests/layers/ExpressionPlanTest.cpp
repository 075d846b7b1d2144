// The prepared evaluator against the tree evaluator: the same texts, constants and columns of a
// stored layer, evaluated both ways in both forms on every row, give the same statuses and
// values.
#include "ExpressionTestSupport.h"
#include "model/ObjectTestSupport.h"

#include "layers/VectorGeoLayer.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"

#include <QProcess>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// Evaluates the same parse data in two ways, through the tree and through the prepared plan, and
// requires equal outcomes. Outcome selects the way with a static switch, runs the condition form
// and the value form, and gathers the results for comparison. One test does this for constant
// texts and also fixes which of them get a plan; the other does it for columns on the rows of a
// stored layer, which a python script writes into a temporary directory. The fixture supplies the
// cache and the loader that the layer needs.
struct SOutcome {
    int condition = -1;
    int status = -1;
    int type = -1;
    QString text;
    bool operator==(const SOutcome&) const = default;
};

SOutcome Outcome(CLayerExpression* x, CLayerExpressionParseData* data, bool prepared)
{
    // The switch is static and so holds for all expressions. It is set before both forms run and
    // goes back to true at the end; left at false, later evaluations would silently use the tree.
    CLayerExpression::SetPreparedEvaluation(prepared);
    SOutcome o;
    o.condition = x->EvaluateParseData(data);
    CValue v;
    o.status = x->EvaluateParseData(data, &v);
    // Type and text are read after a failure too, so both ways must also agree on what they leave
    // in v.
    o.type = v.GetType();
    o.text = v.GetAsString(nullptr);
    CLayerExpression::SetPreparedEvaluation(true);
    return o;
}

std::string Show(const SOutcome& o)
{
    return std::to_string(o.condition) + "/" + std::to_string(o.status) + "/" + std::to_string(o.type) + " " +
           o.text.toStdString();
}

class ExpressionPlanTest : public EngineTest {
protected:
    QTemporaryDir m_dir;
    std::unique_ptr<CVectorCache> m_cache;
    std::unique_ptr<CVectorLoader> m_loader;
    std::unique_ptr<CVectorGeoLayer> m_layer;

    void SetUp() override
    {
        // The base goes first, because m_gis is used right after it. The store receives plain
        // pointers, and the fixture remains the owner of the cache and the loader.
        EngineTest::SetUp();
        m_cache = std::make_unique<CVectorCache>(m_gis.get(), CVectorCache::kDefaultMaxSize);
        m_loader = std::make_unique<CVectorLoader>(m_gis.get(), m_cache.get());
        m_gis->SetVectorStore(m_cache.get(), m_loader.get());
    }
    void TearDown() override
    {
        // The order matters: the layer is removed and destroyed while the cache and the loader
        // still exist, then m_gis drops its pointers to them, and only then are they freed. The
        // base comes last, since m_gis is needed until then.
        m_loader->FinalizeLayerLoad();
        if (m_layer) m_gis->RemoveLayer(m_layer.get());
        m_layer.reset();
        m_gis->SetVectorStore(nullptr, nullptr);
        m_loader.reset();
        m_cache.reset();
        EngineTest::TearDown();
    }
};

// Constant texts of the evaluator's tables: those the plan takes and those it leaves to the tree.
TEST_F(ExpressionPlanTest, ConstantTablesAgreeWithTheTree)
{
    // The tree keeps what does not reduce to operators between single values: two operators in a
    // row, values side by side, groups with no element or several, a missing operand, functions
    // and quantifiers. "-2 + 5" is planned because the parser puts a 0 before the minus.
    const struct {
        QString text;
        bool planned;
    } cases[] = {
        {u"1 + 2 * 3"_s, true},         {u"(1 + 2) * 3"_s, true},         {u"10 - 4 - 3"_s, true},
        {u"8 / 2 / 2"_s, true},         {u"-2 + 5"_s, true},              {u"1 < 2 < 3"_s, true},
        {u"3 > 2 > 1"_s, true},         {u"3 = 1 | 2"_s, true},           {u"1 or 0 and 0"_s, true},
        {u"0 and 0 or 1"_s, true},      {u"5 | 2"_s, true},               {u"6 ^ 3"_s, true},
        {u"-1 & 255"_s, true},          {u"~0"_s, true},                  {u"~5 & 7"_s, true},
        {u"2 + 3 = 5"_s, true},         {u"\"a\" + \"b\""_s, true},       {u"\"a\" - \"b\""_s, true},
        {u"\"a\" + 1.5"_s, true},       {u"\"10\" = 10"_s, true},         {u"~(0/0)"_s, true},
        {u"99999999999999999999 | 0"_s, true}, {u"4294967297 & 3"_s, true}, {u"((1 + 2) * (3 - 4)) / 2"_s, true},
        {u"\"b\" > \"a\" and 2 >= 2"_s, true}, {u"1 / 0"_s, true},         {u"(0 - 1) / 0 < 0"_s, true},
        {u"2 * -3"_s, false},           {u"~~0"_s, false},                {u"1 2 3"_s, false},
        {u"(1, 2, 3) + 1"_s, false},    {u"()"_s, false},                 {u"() + 1"_s, false},
        {u"1 +"_s, false},              {u"sqrt 16"_s, false},            {u"3 = ANY (1, 2, 3)"_s, false},
    };
    CLayerExpression x(nullptr);
    x.FinalizeAddSource();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        CLayerExpressionParseData* raw = nullptr;
        ASSERT_EQ(x.GetParseData(c.text, &raw, nullptr), 0);
        std::unique_ptr<CLayerExpressionParseData> data(raw);
        // Without this check a text that lost its plan would compare the tree with itself and
        // still pass.
        EXPECT_EQ(data->m_plan != nullptr, c.planned);
        // The tree result serves as the reference. It is taken from the same data that the plan
        // uses next, so an evaluation must not alter the parse data.
        const SOutcome tree = Outcome(&x, data.get(), false);
        EXPECT_EQ(Outcome(&x, data.get(), true), tree) << Show(tree);
        // A second evaluation starts from fresh cells.
        EXPECT_EQ(Outcome(&x, data.get(), true), tree) << Show(tree);
        // A copy of the parse data has its own plan.
        std::unique_ptr<CLayerExpressionParseData> copy(data->CreateCopy());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->m_plan != nullptr, c.planned);
        EXPECT_EQ(Outcome(&x, copy.get(), true), tree) << Show(tree);
    }
}

// Columns of every type, nulls, the uid and text columns, on every row of a stored layer.
TEST_F(ExpressionPlanTest, ColumnsOnEveryRowAgreeWithTheTree)
{
    const QString base = m_dir.filePath(u"parcels"_s);
    // The script must end with exit code 0; a python that cannot be started gives a negative
    // number and stops the test here.
    ASSERT_EQ(QProcess::execute(u"python3"_s, {QStringLiteral(VELTA_TEST_DATA "/layers/make_layer.py"), base, u"clean"_s}), 0);
    m_layer = std::make_unique<CVectorGeoLayer>(m_gis.get());
    m_layer->m_layerStorage = new CVectorLayerStorageFile(base);
    // The storage has to be in place before the loader opens the layer, and the expression is
    // fetched after InitExpression has run.
    ASSERT_EQ(m_loader->OpenLayer(m_layer.get()), nullptr);
    ASSERT_EQ(m_layer->InitExpression(), nullptr);
    m_gis->AddLayer(m_layer.get());
    CLayerExpression* x = m_layer->GetLayerExpressionBase();
    ASSERT_NE(x, nullptr);
    const QStringList texts = {
        u"Номер * 2 + Area"_s,
        u"Area > 146 and Номер < 0 - 300"_s,
        u"Номер < -300"_s,  // two operators in a row: left to the tree
        u"~Номер & 255"_s,
        u"(Area + 1) * (Номер - 2) / 3"_s,
        u"Name + \"|\" + Code"_s,
        u"Name = \"\" or Code <> \"K1\""_s,
        u"Name - 1"_s,
        u"Name"_s,
        u"_uid - 1000 >= 0"_s,
        u"_text + 1"_s,
        u"_text = _text"_s,
        u"Area / (Номер + Номер)"_s,
        u"(Code) = (Code) and (Area <= 100 | 2)"_s,
        u"StrUpper(Name) + Code"_s,  // left to the tree
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        CLayerExpressionParseData* raw = nullptr;
        ASSERT_EQ(x->GetParseData(text, &raw, nullptr), 0);
        std::unique_ptr<CLayerExpressionParseData> data(raw);
        // The expectation is derived from the text: a leading StrUpper or a "-300" means no plan.
        // "0 - 300" has a space after the minus and does not match. A new text that stays with the
        // tree needs its own condition here.
        EXPECT_EQ(data->m_plan != nullptr, !text.startsWith(u"StrUpper"_s) && !text.contains(u"-300"_s));
        std::unique_ptr<CVectorGeoLayer::CIterator> it(m_layer->CreateIterator());
        int rows = 0;
        for (CVectorObjIndex* e = it->First(); e; e = it->Next()) {
            // Records that do not verify are passed over. The others must be prepared before the
            // evaluation, as the columns read from the current row.
            if (!it->VerifyRecord()) continue;
            ASSERT_EQ(it->PrepareRowForWork(), nullptr);
            const SOutcome tree = Outcome(x, data.get(), false);
            EXPECT_EQ(Outcome(x, data.get(), true), tree) << e->m_uid << " " << Show(tree);
            ++rows;
        }
        // Guards against a loop that compared nothing: an empty or unreadable layer would
        // otherwise pass.
        EXPECT_GT(rows, 10);
    }
    // A row without its object: every column reads as null.
    CLayerExpressionParseData* raw = nullptr;
    ASSERT_EQ(x->GetParseData(u"Area + 1 > Номер"_s, &raw, nullptr), 0);
    std::unique_ptr<CLayerExpressionParseData> data(raw);
    // Replaces the row left over from the loop with none. The two outcomes below may be computed
    // in either order, since Outcome sets the switch itself.
    x->PrepareForIndexLoad();
    x->LoadIndex(nullptr);
    EXPECT_EQ(Outcome(x, data.get(), true), Outcome(x, data.get(), false));
}

}  // namespace
