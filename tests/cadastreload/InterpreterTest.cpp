// The template commands and element rules, each as rows of small templates and documents.
#include "InterpreterFixture.h"

#include <gtest/gtest.h>

using namespace cadastretest;
using Vars = std::vector<std::pair<QString, QString>>;

namespace {

// Builds one command element as XML text, so attrs is pasted in raw: values bring their own quotes
// and a less-than sign has to be written as an entity. Both placeholders are filled by one arg
// call, so a percent sign inside attrs is not taken for a placeholder. A backslash-n in attrs is
// two characters in the template, and turning it into a line break is left to the interpreter.
QString cmd(const QString& type, const QString& attrs = QString())
{
    return QStringLiteral("<_CW1001_ type=\"%1\" %2/>").arg(type, attrs);
}

}  // namespace

// Runs each body over its document and compares the variables left behind. Nothing is committed
// here, so the results are read from the interpreter itself and not from the engine's messages.
TEST(RosreestrInterpreter, CommandsSetVariables)
{
    // The member more holds function templates, which stand beside the document template and not
    // inside it. It comes last with a default so that rows without functions can leave it out.
    struct Row {
        const char* what;
        QString body;
        QString document;
        Vars expected;
        QString more = QString();
    };
    // A variable that was not set is expected as empty text, so rows about skipped commands assign
    // a non-empty text that would show if the command ran. In the first row c1 holds True and c2
    // holds true: a stays empty, b becomes 1, and the undefined condition skips m. The
    // negCondition row mirrors this, with an undefined name letting the command run. In the
    // element rule row the Item inside the second Item is not a direct child of Doc, so s is 123
    // without deep.
    const Row rows[] = {
        {"condition needs exactly true",
         cmd("DefineValueStr", "name=\"c1\" string=\"True\"") + cmd("DefineValueStr", "name=\"c2\" string=\"true\"") +
             cmd("DefineValueStr", "name=\"a\" string=\"1\" condition=\"c1\"") +
             cmd("DefineValueStr", "name=\"b\" string=\"1\" condition=\"c2\"") +
             cmd("DefineValueStr", "name=\"m\" string=\"1\" condition=\"missing\""),
         "<Doc/>", {{"a", ""}, {"b", "1"}, {"m", ""}}},
        {"negCondition runs unless exactly true",
         cmd("DefineValueStr", "name=\"c1\" string=\"True\"") + cmd("DefineValueStr", "name=\"c2\" string=\"true\"") +
             cmd("DefineValueStr", "name=\"a\" string=\"1\" negCondition=\"c1\"") +
             cmd("DefineValueStr", "name=\"b\" string=\"1\" negCondition=\"c2\"") +
             cmd("DefineValueStr", "name=\"m\" string=\"1\" negCondition=\"missing\""),
         "<Doc/>", {{"a", "1"}, {"b", ""}, {"m", "1"}}},
        {"ValueFromAttr appends after backslash-n",
         cmd("DefineValueStr", "name=\"x\" string=\"A\"") +
             cmd("ValueFromAttr", "name=\"x\" value=\"v\" append=\"TRUE\" beforeSt=\"\\n\" afterSt=\"\\r!\""),
         "<Doc v=\"B\"/>", {{"x", "A\nB\r!"}}},
        {"DefineValueStr keeps backslash-n", cmd("DefineValueStr", "name=\"s\" string=\"a\\nb\""), "<Doc/>", {{"s", "a\\nb"}}},
        {"ValueFromAttr needs name and value; a missing attribute is empty",
         cmd("ValueFromAttr", "name=\"x\" value=\"none\" beforeSt=\"[\" afterSt=\"]\"") + cmd("ValueFromAttr", "name=\"y\"") +
             cmd("ValueFromAttr", "value=\"v\""),
         "<Doc v=\"1\"/>", {{"x", "[]"}, {"y", ""}}},
        {"ValueFromChild: own text, first child's text, missing child",
         cmd("ValueFromChild", "name=\"own\"") + cmd("ValueFromChild", "name=\"c\" value=\"C\"") +
             cmd("ValueFromChild", "name=\"none\" value=\"Z\" beforeSt=\"-\""),
         "<Doc>Текст<C>first</C><C>second</C></Doc>", {{"own", "Текст"}, {"c", "first"}, {"none", "-"}}},
        {"CompareValues ignores case, Cyrillic too",
         cmd("DefineValueStr", "name=\"a\" string=\"ДОМ\"") + cmd("DefineValueStr", "name=\"b\" string=\"дом\"") +
             cmd("CompareValues", "val1=\"a\" val2=\"b\" valRes=\"r1\"") +
             cmd("CompareValues", "val1=\"a\" val2St=\"Дом\" valRes=\"r2\"") +
             cmd("CompareValues", "val1=\"a\" val2St=\"дым\" valRes=\"r3\""),
         "<Doc/>", {{"r1", "true"}, {"r2", "true"}, {"r3", "false"}}},
        {"CompareValues with val2St present and empty",
         cmd("DefineValueStr", "name=\"a\" string=\"q\"") + cmd("DefineValueStr", "name=\"b\" string=\"q\"") +
             cmd("CompareValues", "val1=\"a\" val2=\"b\" val2St=\"\" valRes=\"r\"") +
             cmd("CompareValues", "val1=\"none\" val2=\"none2\" valRes=\"e\""),
         "<Doc/>", {{"r", "false"}, {"e", "true"}}},
        {"unknown and missing command types do nothing",
         cmd("SetValue", "name=\"a\" string=\"1\"") + QStringLiteral("<_CW1001_ name=\"a\" string=\"1\"/>"), "<Doc/>", {{"a", ""}}},
        {"element rules walk children of their name, in order",
         QStringLiteral("<Item>") + cmd("ValueFromAttr", "name=\"s\" value=\"n\" append=\"true\"") + QStringLiteral("</Item>"),
         "<Doc><Item n=\"1\"/><Other n=\"x\"/><Item n=\"2\"><Item n=\"deep\"/></Item><Item n=\"3\"/></Doc>", {{"s", "123"}}},
        {"CallFunc on a child, functions found by name and type",
         cmd("CallFunc", "name=\"f\" childName=\"C\"") + cmd("CallFunc", "name=\"g\""),
         "<Doc><C v=\"inner\"/></Doc>", {{"x", "inner"}, {"y", "right"}},
         QStringLiteral("<Func type=\"func\" name=\"f\">") + cmd("ValueFromAttr", "name=\"x\" value=\"v\"") +
             QStringLiteral("</Func><Func type=\"other\" name=\"g\">") + cmd("DefineValueStr", "name=\"y\" string=\"wrong\"") +
             QStringLiteral("</Func><Func type=\"func\" name=\"g\">") + cmd("DefineValueStr", "name=\"y\" string=\"right\"") +
             QStringLiteral("</Func>")},
        {"CallFunc with a missing child or function does nothing",
         cmd("CallFunc", "name=\"f\" childName=\"None\"") + cmd("CallFunc", "name=\"nof\""), "<Doc/>", {{"x", ""}},
         QStringLiteral("<Func type=\"func\" name=\"f\">") + cmd("DefineValueStr", "name=\"x\" string=\"ran\"") +
             QStringLiteral("</Func>")},
    };
    // A fresh run per row keeps variables and functions of one row out of the next.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        InterpreterRun run;
        // A template or document that fails to load ends the whole test here, because the
        // variables would then say nothing about the commands.
        ASSERT_TRUE(run.run(makeTemplate({}, r.body, r.more), r.document));
        for (const auto& [name, text] : r.expected) EXPECT_EQ(run.var(name), text) << name.toStdString();
    }
}

// Checks positions as well as values, since a redefinition that removed the old variable and added
// a new one at the end would give the same texts by name.
TEST(RosreestrInterpreter, DefineValueObjReplacesInPlace)
{
    InterpreterRun run;
    // Six commands define four names: s1, o, s2 and t get the positions 0 to 3, and the two
    // DefineValueObj commands then turn o and t into objects where they stand. The last one names
    // t as its own copy source while t still holds text, so there are no attributes to copy.
    ASSERT_TRUE(run.run(makeTemplate({QStringLiteral("a")},
                                     cmd("DefineValueStr", "name=\"s1\" string=\"1\"") + cmd("DefineValueStr", "name=\"o\" string=\"2\"") +
                                         cmd("DefineValueStr", "name=\"s2\" string=\"3\"") + cmd("DefineValueObj", "name=\"o\"") +
                                         cmd("DefineValueStr", "name=\"t\" string=\"x\"") +
                                         cmd("DefineValueObj", "name=\"t\" copyAttrFrom=\"t\"")),
                        QStringLiteral("<Doc/>")));
    auto& vars = run.file().Variables();
    // Stops the test before the fixed indexes below could run past the end.
    ASSERT_EQ(vars.m_items.size(), 4u);
    EXPECT_EQ(vars.Find(QStringLiteral("o")), 1);
    EXPECT_EQ(vars.m_items[1]->m_kind, 5);
    // The text of an object variable is a fixed word, so the old text 2 is gone.
    EXPECT_EQ(vars.GetText(QStringLiteral("o")), QStringLiteral("object"));
    EXPECT_EQ(vars.GetText(QStringLiteral("s2")), QStringLiteral("3"));
    EXPECT_EQ(vars.m_items[3]->m_kind, 5);
    const auto t = vars.GetObject(QStringLiteral("t"));
    ASSERT_TRUE(t);
    // The colour a new object starts with; the failed copy leaves it as it is.
    EXPECT_EQ(t->m_object.m_color, 0xFF808080u);
    EXPECT_TRUE(t->m_object.m_attributes.empty());
}

// Follows objects through the whole path: commands fill them, ObjCommit sends them over the
// channel, and the engine thread's messages are decoded and compared in the order of the commits.
TEST(RosreestrInterpreter, ObjectsGetAttributesAndAreCommitted)
{
    // An inner list that is empty stands for an object committed without attributes, which differs
    // from no object at all: two empty pairs of braces mean one such object.
    struct Row {
        const char* what;
        QStringList fields;
        QString body;
        std::vector<std::vector<QString>> objects;  // attribute texts of each committed object
        QString more = QString();
    };
    // Opening shared by the rows: it puts a new object into the variable o.
    const QString obj = cmd("DefineValueObj", "name=\"o\"");
    // Attribute order follows the fields, not the commands: 77 is set first but lands second,
    // because its field is the second one. The first position is built in two steps, the decoded
    // less-than sign with x and a line break, then y appended. In the last row the object received
    // first still reads 1 although the variable grew to 12 afterwards, so a commit sends the
    // content of that moment.
    const Row rows[] = {
        {"a new object has no attributes", {"a", "b"}, obj + cmd("ObjCommit", "object=\"o\""), {{}}},
        {"ObjAddAttr sizes the attributes to the fields; letter case of the field ignored",
         {"Name", "Кадастр"},
         obj + cmd("ObjAddAttr", "object=\"o\" attrName=\"КАДАСТР\" string=\"77\"") +
             cmd("ObjAddAttr", "object=\"o\" attrName=\"name\" string=\"x\" beforeSt=\"&lt;\" afterSt=\"\\n\"") +
             cmd("ObjAddAttr", "object=\"o\" attrName=\"NAME\" string=\"y\" append=\"true\"") + cmd("ObjCommit", "object=\"o\""),
         {{"<x\ny", "77"}}},
        {"a duplicate field name: the first is set", {"x", "dup", "dup"},
         obj + cmd("ObjAddAttr", "object=\"o\" attrName=\"DUP\" string=\"v\"") + cmd("ObjCommit", "object=\"o\""), {{"", "v", ""}}},
        {"a variable's text is used as it is, the string's backslash-n replaced", {"a", "b"},
         obj + cmd("DefineValueStr", "name=\"v\" string=\"1\\n2\"") + cmd("ObjAddAttr", "object=\"o\" attrName=\"a\" value=\"v\"") +
             cmd("ObjAddAttr", "object=\"o\" attrName=\"b\" string=\"1\\n2\"") + cmd("ObjCommit", "object=\"o\""),
         {{"1\\n2", "1\n2"}}},
        {"unknown field, missing object, missing text do nothing", {"a"},
         obj + cmd("ObjAddAttr", "object=\"o\" attrName=\"zz\" string=\"1\"") +
             cmd("ObjAddAttr", "object=\"none\" attrName=\"a\" string=\"1\"") + cmd("ObjAddAttr", "object=\"o\" attrName=\"a\"") +
             cmd("ObjAddAttr", "object=\"objFromParam\" attrName=\"a\" string=\"1\"") + cmd("ObjCommit", "object=\"o\"") +
             cmd("ObjCommit", "object=\"none\""),
         {{}}},
        {"objFromParam is the object a function was called with", {"a"},
         obj + cmd("CallFunc", "name=\"f\" object=\"o\"") + cmd("ObjCommit", "object=\"o\""), {{"from f"}},
         QStringLiteral("<Func type=\"func\" name=\"f\">") + cmd("ObjAddAttr", "object=\"objFromParam\" attrName=\"a\" string=\"from f\"") +
             QStringLiteral("</Func>")},
        {"copyAttrFrom copies the texts; redefinition clears them", {"a", "b"},
         obj + cmd("ObjAddAttr", "object=\"o\" attrName=\"b\" string=\"B\"") + cmd("DefineValueObj", "name=\"p\" copyAttrFrom=\"o\"") +
             cmd("ObjCommit", "object=\"p\"") + cmd("DefineValueObj", "name=\"o\"") + cmd("ObjCommit", "object=\"o\""),
         {{"", "B"}, {}}},
        {"a committed object keeps its content and is sent again", {"a"},
         obj + cmd("ObjAddAttr", "object=\"o\" attrName=\"a\" string=\"1\"") + cmd("ObjCommit", "object=\"o\"") +
             cmd("ObjAddAttr", "object=\"o\" attrName=\"a\" string=\"2\" append=\"true\"") + cmd("ObjCommit", "object=\"o\""),
         {{"1"}, {"12"}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        InterpreterRun run;
        ASSERT_TRUE(run.run(makeTemplate(r.fields, r.body, r.more), QStringLiteral("<Doc/>")));
        // Closes the worker's end and joins the engine thread first, so the message list is
        // complete and no longer written to when it is read. Nothing can be committed in this run
        // afterwards.
        const auto objects = run.objects();
        // Has to stop the test on a mismatch, since the loop indexes the expected list by the
        // received count.
        ASSERT_EQ(objects.size(), r.objects.size());
        for (size_t i = 0; i < objects.size(); ++i) {
            EXPECT_TRUE(objects[i].ok);
            EXPECT_EQ(objects[i].attrs, r.objects[i]);
            // No row sets a colour, so the default has to arrive unchanged.
            EXPECT_EQ(objects[i].color, 0xFF808080u);
        }
    }
}

// A list rule pushes the number of matching elements before their children are walked, so a reader
// of the result list knows what follows.
TEST(RosreestrInterpreter, ListRulesPushCountersAheadOfTheirPoints)
{
    InterpreterRun run;
    // The texts carry trailing letters on purpose: the number at the start counts and the rest is
    // ignored, so n gives -12 despite its leading space and r gives 2.5e1, that is 25. The circle
    // flag accepts TRUE in capitals, unlike the condition attribute of a command. The rule for
    // None matches nothing in the document.
    const QString body = QStringLiteral("<Items list=\"true\"><P>") +
                         cmd("DefineValueStr", "name=\"n\" string=\" -12xyz\"") + cmd("DefineValueStr", "name=\"c\" string=\"TRUE\"") +
                         cmd("DefineValueStr", "name=\"r\" string=\"2.5e1m\"") +
                         cmd("PushPointFromAttr", "xAtr=\"x\" yAtr=\"y\" nVal=\"n\" isCircle=\"c\" radius=\"r\"") +
                         QStringLiteral("</P><Q>") + cmd("PushPointFromAttr", "xAtr=\"x\" xTag=\"X\" yTag=\"Y\"") +
                         QStringLiteral("</Q></Items><None list=\"true\"/>");
    // Three Items elements match, but the first and the last are empty, so both points come from
    // the middle one.
    ASSERT_TRUE(run.run(makeTemplate({}, body),
                        QStringLiteral("<Doc><Items/><Items><P x=\"1.5\" y=\"-2abc\"/><Q x=\"9\"><X>7</X><Y>oops</Y></Q></Items>"
                                       "<Items/></Doc>")));
    const auto& items = run.file().ResultList().m_items;
    // Counter 3, the point from P, the point from Q, then counter 0: a list rule without a match
    // still pushes its counter.
    ASSERT_EQ(items.size(), 4u);
    // The kind is compared before each cast below, because static_cast does not check the type
    // itself.
    ASSERT_EQ(items[0]->m_kind, 4);
    EXPECT_EQ(static_cast<const CRosreestrFile::SVarInt&>(*items[0]).m_value, 3);
    ASSERT_EQ(items[1]->m_kind, 2);
    const auto& p = static_cast<const CRosreestrFile::SVarPoint&>(*items[1]);
    EXPECT_EQ(p.m_x, 1.5);
    // Read from -2abc.
    EXPECT_EQ(p.m_y, -2);
    EXPECT_EQ(p.m_number, -12);
    EXPECT_TRUE(p.m_circle);
    EXPECT_EQ(p.m_radius, 25);
    ASSERT_EQ(items[2]->m_kind, 2);
    const auto& q = static_cast<const CRosreestrFile::SVarPoint&>(*items[2]);
    EXPECT_EQ(q.m_x, 7);  // one of xAtr and yAtr alone: the tags
    // The text oops has no number at its start and gives 0.
    EXPECT_EQ(q.m_y, 0);
    EXPECT_FALSE(q.m_circle);
    EXPECT_EQ(q.m_radius, 0);
    ASSERT_EQ(items[3]->m_kind, 4);
    EXPECT_EQ(static_cast<const CRosreestrFile::SVarInt&>(*items[3]).m_value, 0);
    // A lower bound, so the test does not depend on exactly what counts as a step.
    EXPECT_GT(run.file().ExecutedSteps(), 10u);
}

// Endless recursion in a template has to end the run in an orderly way: a flag is set, the work
// done so far stays, and later commands are skipped.
TEST(RosreestrInterpreter, ASelfCallingFunctionStopsAtTheNestingLimit)
{
    InterpreterRun run;
    // Each call appends one x before calling itself again, so the length of n counts the calls
    // that ran. With a limit of 3 it would be xxx.
    const QString more = QStringLiteral("<Func type=\"func\" name=\"f\">") + cmd("ValueFromAttr", "name=\"n\" value=\"v\" append=\"true\"") +
                         cmd("CallFunc", "name=\"f\"") + QStringLiteral("</Func>");
    // The run itself still counts as successful; the limit shows through the flag checked next.
    // The object is committed once before the recursion and once after it, to tell what was kept
    // from what was skipped.
    ASSERT_TRUE(run.run(makeTemplate({QStringLiteral("a")},
                                     cmd("DefineValueObj", "name=\"o\"") + cmd("ObjCommit", "object=\"o\"") + cmd("CallFunc", "name=\"f\"") +
                                         cmd("ObjCommit", "object=\"o\""),
                                     more),
                        QStringLiteral("<Doc v=\"x\"/>")));
    EXPECT_TRUE(run.file().NestingExceeded());
    EXPECT_EQ(run.var(QStringLiteral("n")), QString(CRosreestrFile::kMaxNesting, u'x'));
    EXPECT_EQ(run.objects().size(), 1u);  // the one before; nothing after the limit
}
