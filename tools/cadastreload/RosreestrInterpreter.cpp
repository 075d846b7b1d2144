// The template interpreter: element rules walk the document, commands fill variables, the result
// list and objects, and commit objects to the engine.
#include "foundation/xml/XNodeEx.h"
#include "tools/cadastreload/RosreestrFile.h"

#include <charconv>

namespace {

using SVarList = CRosreestrFile::SVarList;

// A missing attribute reads as an empty text, so a caller cannot tell it from one that is present
// but empty; hasAttr makes that distinction.
QString attr(const XNodeEx* node, QStringView name)
{
    const QString* v = node->GetAttrValue(name);
    return v ? *v : QString();
}

// Needed for val2St, where an attribute that is present but empty is a real operand.
bool hasAttr(const XNodeEx* node, QStringView name) { return node->GetAttrValue(name) != nullptr; }

// Backslash-n and backslash-r of a template attribute become a line feed and a carriage return.
QString unescape(const QString& s)
{
    if (!s.contains(u'\\')) return s;
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        // Any other backslash is copied as it stands, also one at the very end. There is no escape
        // for the backslash itself: two backslashes and an n give one backslash and a line feed.
        if (s[i] == u'\\' && i + 1 < s.size() && (s[i + 1] == u'n' || s[i + 1] == u'r')) {
            out.append(s[i + 1] == u'n' ? u'\n' : u'\r');
            ++i;
        } else {
            out.append(s[i]);
        }
    }
    return out;
}

// Looks at direct children only and returns the first match; text and other non-element nodes are
// passed over.
const XNodeEx* childElement(const XNodeEx* node, QStringView name)
{
    for (const XNodeEx* c : node->m_children)
        if (c->m_type == XNODE_ELEMENT && c->m_name == name) return c;
    return nullptr;
}

// "%d": blanks, a sign and decimal digits; 0 when no number begins the text.
int32_t scanInt(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && XmlIsSpace(text[i].unicode())) ++i;
    // Sixteen characters are enough for any int32 and too few to overflow the long long below. A
    // character outside Latin-1 becomes a question mark, which ends the number.
    const QByteArray digits = text.mid(i, 16).toLatin1();
    const char* b = digits.constData();
    const char* e = b + digits.size();
    // from_chars takes a minus sign but no plus sign, so the plus has to be skipped by hand.
    if (b < e && *b == '+') ++b;
    long long v = 0;
    // Stops at the first character that is not a digit, so "12abc" gives 12.
    const auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc()) return 0;
    return int32_t(v);
}

}  // namespace

// Each call that returns true must be paired with a decrement of m_nesting by the caller. A
// refusal leaves the depth as it was and sets m_nestingExceeded, which ProcessFile turns into its
// error text after the run.
bool CRosreestrFile::enterNested()
{
    if (m_nesting >= kMaxNesting) {
        m_nestingExceeded = true;
        return false;
    }
    ++m_nesting;
    return true;
}

// Searches the functions already collected in m_functions, then the direct children of the
// template, and remembers a hit so that later calls by this name skip the walk. An unknown name is
// not remembered: it is searched again at each call and gives null.
XNodeEx* CRosreestrFile::findFunction(const QString& name)
{
    for (XNodeEx* f : m_functions)
        if (attr(f, u"name") == name) return f;
    if (!m_template) return nullptr;
    for (XNodeEx* c : m_template->m_children) {
        if (c->m_type != XNODE_ELEMENT || c->m_name != u"Func") continue;
        if (attr(c, u"type") == u"func" && attr(c, u"name") == name) {
            m_functions.push_back(c);
            return c;
        }
    }
    return nullptr;
}

enum class CommandType {
    None, DefineValueObj, DefineValueStr, ValueFromAttr, ValueFromChild, PushPointFromAttr, CallFunc, ObjAddAttr,
    ObjCommit, CompareValues
};

// The attributes of one template node, read once. A rule's body runs for each matching document
// element, so the same node is usually executed many times.
struct CRosreestrFile::SCommand {
    bool isCommand = false;
    bool list = false;  // element rules
    CommandType type = CommandType::None;
    QString condition, negCondition;
    QString name, value, dictName, string, stringUnescaped, beforeSt, afterSt, copyAttrFrom;
    QString xAtr, yAtr, xTag, yTag, nVal, isCircle, radius;
    QString childName, object, createRegion, createPline, attrName;
    QString val1, val2, val2St, valRes;
    bool hasVal2St = false;
    bool append = false;
};

// Parses a template node at its first use and keeps the result under the node's address, so
// template nodes must neither change nor be freed while m_commands is in use. The reference is to
// the heap object and not to the map slot, so it stays valid while nested ExecuteTemplate calls
// add further entries.
const CRosreestrFile::SCommand& CRosreestrFile::command(XNodeEx* c)
{
    std::shared_ptr<SCommand>& slot = m_commands[c];
    if (slot) return *slot;
    slot = std::make_shared<SCommand>();
    SCommand& k = *slot;
    k.isCommand = c->m_name == u"_CW1001_";
    // An element rule needs only its list flag here; ExecuteTemplate takes the name to match from
    // the node itself.
    if (!k.isCommand) {
        k.list = c->GetAttrValueBool(u"list");
        return k;
    }
    static const std::pair<QStringView, CommandType> types[] = {
        {u"DefineValueObj", CommandType::DefineValueObj}, {u"DefineValueStr", CommandType::DefineValueStr},
        {u"ValueFromAttr", CommandType::ValueFromAttr}, {u"ValueFromChild", CommandType::ValueFromChild},
        {u"PushPointFromAttr", CommandType::PushPointFromAttr}, {u"CallFunc", CommandType::CallFunc},
        {u"ObjAddAttr", CommandType::ObjAddAttr}, {u"ObjCommit", CommandType::ObjCommit},
        {u"CompareValues", CommandType::CompareValues},
    };
    const QString type = attr(c, u"type");
    // An unknown type leaves CommandType::None, which runCommand passes over without an error.
    for (const auto& [text, t] : types)
        if (type == text) k.type = t;
    k.condition = attr(c, u"condition");
    k.negCondition = attr(c, u"negCondition");
    k.name = attr(c, u"name");
    k.value = attr(c, u"value");
    k.dictName = attr(c, u"dictName");
    k.string = attr(c, u"string");
    // Both forms are kept because they are used differently: DefineValueStr stores the raw text,
    // ObjAddAttr writes the unescaped one.
    k.stringUnescaped = unescape(k.string);
    k.beforeSt = unescape(attr(c, u"beforeSt"));
    k.afterSt = unescape(attr(c, u"afterSt"));
    k.copyAttrFrom = attr(c, u"copyAttrFrom");
    k.xAtr = attr(c, u"xAtr");
    k.yAtr = attr(c, u"yAtr");
    k.xTag = attr(c, u"xTag");
    k.yTag = attr(c, u"yTag");
    k.nVal = attr(c, u"nVal");
    k.isCircle = attr(c, u"isCircle");
    k.radius = attr(c, u"radius");
    k.childName = attr(c, u"childName");
    k.object = attr(c, u"object");
    k.createRegion = attr(c, u"createRegion");
    k.createPline = attr(c, u"createPline");
    k.attrName = attr(c, u"attrName");
    k.val1 = attr(c, u"val1");
    k.val2 = attr(c, u"val2");
    k.hasVal2St = hasAttr(c, u"val2St");
    k.val2St = attr(c, u"val2St");
    k.valRes = attr(c, u"valRes");
    k.append = c->GetAttrValueBool(u"append");
    return k;
}

// Runs the children of templ in order against one document element. Commands act on that element
// itself; an element rule recurses with the rule as the new template and the matching child as the
// new document. param is handed down unchanged, so commands inside nested rules still reach the
// object given to the enclosing function.
void CRosreestrFile::ExecuteTemplate(XNodeEx* document, XNodeEx* templ, SRosreestrObject* param)
{
    if (!document || !templ) return;
    for (XNodeEx* c : templ->m_children) {
        // Tested before each node and again after each recursion, so that a stop unwinds all
        // levels without running another command.
        if (IsStopped()) return;
        if (c->m_type != XNODE_ELEMENT) continue;
        ++m_steps;
        const SCommand& k = command(c);
        if (k.isCommand) {
            // The comparison is exact and case-sensitive: with the text "True", condition skips
            // the command and negCondition lets it run. CompareValues writes the lower-case form
            // that is expected here.
            if (!k.condition.isEmpty() && m_vars.GetText(k.condition) != u"true") continue;
            if (!k.negCondition.isEmpty() && m_vars.GetText(k.negCondition) == u"true") continue;
            runCommand(k, document, param);
            continue;
        }
        // An element rule: its body once per child element of the same name.
        std::shared_ptr<SVarInt> counter;
        // Lists nest in the result. Two matching elements whose bodies hold a list rule with three
        // points each leave 2, 3, p, p, p, 3, p, p, p, which is the layout RegionFromResult reads.
        // With no matching element the counter still stands there as 0.
        if (k.list) {
            counter = std::make_shared<SVarInt>();
            m_result.m_items.push_back(counter);
        }
        for (XNodeEx* e : document->m_children) {
            if (e->m_type != XNODE_ELEMENT || e->m_name != c->m_name) continue;
            // No decrement is due on this return, as a refused entry did not raise the depth.
            if (!enterNested()) return;
            ExecuteTemplate(e, c, param);
            --m_nesting;
            if (IsStopped()) return;
            // The counter is pushed before the body's entries and stays where it is.
            if (counter) ++counter->m_value;
        }
    }
}

// Carries out one command whose conditions have already been checked. d is the current document
// element; param is the object named by the enclosing CallFunc, or null when there is none. A
// command that lacks a needed name does nothing.
void CRosreestrFile::runCommand(const SCommand& k, XNodeEx* d, SRosreestrObject* param)
{
    switch (k.type) {
    case CommandType::None:
        break;
    case CommandType::DefineValueObj: {
        if (k.name.isEmpty()) return;
        const int i = m_vars.Find(k.name);
        std::shared_ptr<SVarObject> obj;
        // Kind 5 is an object variable, which makes the cast below valid. It is emptied in place,
        // so whoever already holds the pointer sees the emptied object. A variable of another kind
        // is replaced in its slot, which keeps names unique in the list.
        if (i >= 0 && m_vars.m_items[size_t(i)]->m_kind == 5) {
            obj = std::static_pointer_cast<SVarObject>(m_vars.m_items[size_t(i)]);
            obj->m_object.m_primitives.clear();
            obj->m_object.m_attributes.clear();
        } else {
            obj = std::make_shared<SVarObject>();
            obj->m_name = k.name;
            if (i < 0) m_vars.m_items.push_back(obj);
            else m_vars.m_items[size_t(i)] = obj;
        }
        if (!k.copyAttrFrom.isEmpty()) {
            const std::shared_ptr<SVarObject> source = m_vars.GetObject(k.copyAttrFrom);
            // Copies only the attribute texts, not the geometry. The copy is independent, so later
            // changes to either object do not reach the other.
            if (source && source != obj) obj->m_object.m_attributes = source->m_object.m_attributes;
        }
        break;
    }
    case CommandType::DefineValueStr:
        if (!k.name.isEmpty()) m_vars.SetString(k.name, k.string);
        break;
    case CommandType::ValueFromAttr:
    case CommandType::ValueFromChild: {
        if (k.name.isEmpty()) return;
        QString text;
        // ValueFromAttr needs the name of an attribute, while ValueFromChild with an empty value
        // takes the element's own text. An attribute or child that is not found gives an empty
        // text, and the variable is still set.
        if (k.type == CommandType::ValueFromAttr) {
            if (k.value.isEmpty()) return;
            text = attr(d, k.value);
        } else if (k.value.isEmpty()) {
            text = d->m_value;
        } else if (const XNodeEx* child = childElement(d, k.value)) {
            text = child->m_value;
        }
        // The lookup takes the bare code, before beforeSt and afterSt are added. A code the
        // dictionary does not hold becomes an empty text.
        if (!k.dictName.isEmpty()) text = LoadDictionary(k.dictName, text);
        // With append the old text stays in front: a variable holding "12", beforeSt ", " and a
        // new text "7" give "12, 7".
        QString result = k.append ? m_vars.GetText(k.name) : QString();
        result += k.beforeSt;
        result += text;
        result += k.afterSt;
        m_vars.SetString(k.name, result);
        break;
    }
    case CommandType::PushPointFromAttr: {
        auto p = std::make_shared<SVarPoint>();
        // Both attribute names must be given; with only one of them, both coordinates are read
        // from the child elements.
        if (!k.xAtr.isEmpty() && !k.yAtr.isEmpty()) {
            p->m_x = d->GetAttrValueDouble(k.xAtr);
            p->m_y = d->GetAttrValueDouble(k.yAtr);
        } else {
            p->m_x = d->GetChildValueDouble(k.xTag);
            p->m_y = d->GetChildValueDouble(k.yTag);
        }
        if (!k.nVal.isEmpty()) p->m_number = scanInt(m_vars.GetText(k.nVal));
        // Unlike condition and negCondition, this test ignores case, so "True" also marks a
        // circle.
        if (!k.isCircle.isEmpty()) p->m_circle = m_vars.GetText(k.isCircle).compare(u"true", Qt::CaseInsensitive) == 0;
        if (!k.radius.isEmpty()) p->m_radius = XmlParseDouble(m_vars.GetText(k.radius));
        m_result.m_items.push_back(std::move(p));
        break;
    }
    case CommandType::CallFunc: {
        XNodeEx* func = findFunction(k.name);
        if (!func) return;
        XNodeEx* node = d;
        if (!k.childName.isEmpty()) {
            node = const_cast<XNodeEx*>(childElement(d, k.childName));
            if (!node) return;
        }
        // Everything the function pushes lies from this index on. RegionFromResult reads from here
        // and cuts the list back to it, which leaves the entries of an outer function untouched.
        const int64_t mark = int64_t(m_result.m_items.size());
        // Held here: the function may replace the variable while it runs.
        const std::shared_ptr<SVarObject> obj = m_vars.GetObject(k.object);
        if (!enterNested()) return;
        // Without an object the function still runs, but its ObjAddAttr commands aimed at
        // objFromParam then do nothing.
        ExecuteTemplate(node, func, obj ? &obj->m_object : nullptr);
        --m_nesting;
        if (IsStopped()) return;
        // createRegion goes before createPline when both are set. The attribute's text has two
        // uses: being non-empty it asks for geometry, and its content is the colour.
        const QString& geometry = k.createRegion.isEmpty() ? k.createPline : k.createRegion;
        // When no geometry is asked for or there is no object, the pushed entries stay in the
        // list, where an enclosing CallFunc can still use them.
        if (!geometry.isEmpty() && obj) RegionFromResult(obj->m_object, mark, !k.createRegion.isEmpty(), k.append, geometry);
        break;
    }
    case CommandType::ObjAddAttr: {
        if (k.object.isEmpty() || k.attrName.isEmpty() || (k.value.isEmpty() && k.string.isEmpty())) return;
        std::shared_ptr<SVarObject> holder;
        SRosreestrObject* target = param;
        // The reserved name objFromParam means the object that the enclosing CallFunc named; any
        // other name is looked up among the variables. holder keeps such an object alive while
        // target points into it.
        if (k.object != u"objFromParam") {
            holder = m_vars.GetObject(k.object);
            target = holder ? &holder->m_object : nullptr;
        }
        if (!target) return;
        // value names a variable and goes before the literal string.
        const QString text = k.beforeSt + (k.value.isEmpty() ? k.stringUnescaped : m_vars.GetText(k.value)) + k.afterSt;
        SetObjectAttr(*target, k.attrName, text, k.append);
        break;
    }
    case CommandType::ObjCommit:
        if (const std::shared_ptr<SVarObject> obj = m_vars.GetObject(k.object)) CommitObject(obj->m_object);
        break;
    case CommandType::CompareValues: {
        if (k.valRes.isEmpty()) return;  // an unnamed variable could never be read
        const QString a = m_vars.GetText(k.val1);
        // val2St is a literal and is used even when empty, which allows a test for an empty text;
        // without it val2 names a variable.
        const QString b = k.hasVal2St ? k.val2St : m_vars.GetText(k.val2);
        m_vars.SetString(k.valRes, a.compare(b, Qt::CaseInsensitive) == 0 ? QStringLiteral("true") : QStringLiteral("false"));
        break;
    }
    }
}

// The attribute index is the index of the field in m_layerStructure, so the two must keep the same
// order. Names are matched without regard to case, the first match is used, and a name the layer
// does not have is ignored.
void CRosreestrFile::SetObjectAttr(SRosreestrObject& object, const QString& fieldName, const QString& text, bool append)
{
    for (size_t i = 0; i < m_layerStructure.size(); ++i) {
        if (m_layerStructure[i].m_name.compare(fieldName, Qt::CaseInsensitive) != 0) continue;
        // The first attribute set gives the object one text per field, so fields not set later are
        // written as empty texts. An object that never gets one keeps an empty list.
        if (object.m_attributes.empty()) object.m_attributes.resize(m_layerStructure.size());
        if (i >= object.m_attributes.size()) object.m_attributes.resize(i + 1);  // copied from a shorter list
        if (append) object.m_attributes[i] += text;
        else object.m_attributes[i] = text;
        return;
    }
}
