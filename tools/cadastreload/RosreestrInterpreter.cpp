// The template interpreter: element rules walk the document, commands fill variables, the result
// list and objects, and commit objects to the engine.
#include "foundation/xml/XNodeEx.h"
#include "tools/cadastreload/RosreestrFile.h"

#include <charconv>

namespace {

using SVarList = CRosreestrFile::SVarList;

QString attr(const XNodeEx* node, QStringView name)
{
    const QString* v = node->GetAttrValue(name);
    return v ? *v : QString();
}

bool hasAttr(const XNodeEx* node, QStringView name) { return node->GetAttrValue(name) != nullptr; }

// Backslash-n and backslash-r of a template attribute become a line feed and a carriage return.
QString unescape(const QString& s)
{
    if (!s.contains(u'\\')) return s;
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == u'\\' && i + 1 < s.size() && (s[i + 1] == u'n' || s[i + 1] == u'r')) {
            out.append(s[i + 1] == u'n' ? u'\n' : u'\r');
            ++i;
        } else {
            out.append(s[i]);
        }
    }
    return out;
}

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
    const QByteArray digits = text.mid(i, 16).toLatin1();
    const char* b = digits.constData();
    const char* e = b + digits.size();
    if (b < e && *b == '+') ++b;
    long long v = 0;
    const auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc()) return 0;
    return int32_t(v);
}

}  // namespace

bool CRosreestrFile::enterNested()
{
    if (m_nesting >= kMaxNesting) {
        m_nestingExceeded = true;
        return false;
    }
    ++m_nesting;
    return true;
}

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

void CRosreestrFile::ExecuteTemplate(XNodeEx* document, XNodeEx* templ, SRosreestrObject* param)
{
    if (!document || !templ) return;
    for (XNodeEx* c : templ->m_children) {
        if (IsStopped()) return;
        if (c->m_type != XNODE_ELEMENT) continue;
        ++m_steps;
        if (c->m_name == u"_CW1001_") {
            const QString cond = attr(c, u"condition");
            if (!cond.isEmpty() && m_vars.GetText(cond) != u"true") continue;
            const QString neg = attr(c, u"negCondition");
            if (!neg.isEmpty() && m_vars.GetText(neg) == u"true") continue;
            runCommand(c, document, param);
            continue;
        }
        // An element rule: its body once per child element of the same name.
        std::shared_ptr<SVarInt> counter;
        if (c->GetAttrValueBool(u"list")) {
            counter = std::make_shared<SVarInt>();
            m_result.m_items.push_back(counter);
        }
        for (XNodeEx* e : document->m_children) {
            if (e->m_type != XNODE_ELEMENT || e->m_name != c->m_name) continue;
            if (!enterNested()) return;
            ExecuteTemplate(e, c, param);
            --m_nesting;
            if (IsStopped()) return;
            // The counter is pushed before the body's entries and stays where it is.
            if (counter) ++counter->m_value;
        }
    }
}

void CRosreestrFile::runCommand(XNodeEx* c, XNodeEx* d, SRosreestrObject* param)
{
    const QString type = attr(c, u"type");
    if (type == u"DefineValueObj") {
        const QString name = attr(c, u"name");
        if (name.isEmpty()) return;
        const int i = m_vars.Find(name);
        std::shared_ptr<SVarObject> obj;
        if (i >= 0 && m_vars.m_items[size_t(i)]->m_kind == 5) {
            obj = std::static_pointer_cast<SVarObject>(m_vars.m_items[size_t(i)]);
            obj->m_object.m_primitives.clear();
            obj->m_object.m_attributes.clear();
        } else {
            obj = std::make_shared<SVarObject>();
            obj->m_name = name;
            if (i < 0) m_vars.m_items.push_back(obj);
            else m_vars.m_items[size_t(i)] = obj;
        }
        const QString from = attr(c, u"copyAttrFrom");
        if (!from.isEmpty()) {
            const std::shared_ptr<SVarObject> source = m_vars.GetObject(from);
            if (source && source != obj) obj->m_object.m_attributes = source->m_object.m_attributes;
        }
    } else if (type == u"DefineValueStr") {
        const QString name = attr(c, u"name");
        if (!name.isEmpty()) m_vars.SetString(name, attr(c, u"string"));
    } else if (type == u"ValueFromAttr" || type == u"ValueFromChild") {
        const QString name = attr(c, u"name");
        const QString value = attr(c, u"value");
        if (name.isEmpty()) return;
        QString text;
        if (type == u"ValueFromAttr") {
            if (value.isEmpty()) return;
            text = attr(d, value);
        } else if (value.isEmpty()) {
            text = d->m_value;
        } else if (const XNodeEx* child = childElement(d, value)) {
            text = child->m_value;
        }
        const QString dict = attr(c, u"dictName");
        if (!dict.isEmpty()) text = LoadDictionary(dict, text);
        QString result = c->GetAttrValueBool(u"append") ? m_vars.GetText(name) : QString();
        result += unescape(attr(c, u"beforeSt"));
        result += text;
        result += unescape(attr(c, u"afterSt"));
        m_vars.SetString(name, result);
    } else if (type == u"PushPointFromAttr") {
        auto p = std::make_shared<SVarPoint>();
        const QString xAtr = attr(c, u"xAtr"), yAtr = attr(c, u"yAtr");
        if (!xAtr.isEmpty() && !yAtr.isEmpty()) {
            p->m_x = d->GetAttrValueDouble(xAtr);
            p->m_y = d->GetAttrValueDouble(yAtr);
        } else {
            p->m_x = d->GetChildValueDouble(attr(c, u"xTag"));
            p->m_y = d->GetChildValueDouble(attr(c, u"yTag"));
        }
        p->m_number = scanInt(m_vars.GetText(attr(c, u"nVal")));
        p->m_circle = m_vars.GetText(attr(c, u"isCircle")).compare(u"true", Qt::CaseInsensitive) == 0;
        p->m_radius = XmlParseDouble(m_vars.GetText(attr(c, u"radius")));
        m_result.m_items.push_back(std::move(p));
    } else if (type == u"CallFunc") {
        XNodeEx* func = findFunction(attr(c, u"name"));
        if (!func) return;
        XNodeEx* node = d;
        const QString childName = attr(c, u"childName");
        if (!childName.isEmpty()) {
            node = const_cast<XNodeEx*>(childElement(d, childName));
            if (!node) return;
        }
        const int64_t mark = int64_t(m_result.m_items.size());
        // Held here: the function may replace the variable while it runs.
        const std::shared_ptr<SVarObject> obj = m_vars.GetObject(attr(c, u"object"));
        if (!enterNested()) return;
        ExecuteTemplate(node, func, obj ? &obj->m_object : nullptr);
        --m_nesting;
        if (IsStopped()) return;
        const QString region = attr(c, u"createRegion");
        const QString geometry = region.isEmpty() ? attr(c, u"createPline") : region;
        if (!geometry.isEmpty() && obj)
            RegionFromResult(obj->m_object, mark, !region.isEmpty(), c->GetAttrValueBool(u"append"), geometry);
    } else if (type == u"ObjAddAttr") {
        const QString object = attr(c, u"object"), field = attr(c, u"attrName");
        const QString value = attr(c, u"value"), string = attr(c, u"string");
        if (object.isEmpty() || field.isEmpty() || (value.isEmpty() && string.isEmpty())) return;
        std::shared_ptr<SVarObject> holder;
        SRosreestrObject* target = param;
        if (object != u"objFromParam") {
            holder = m_vars.GetObject(object);
            target = holder ? &holder->m_object : nullptr;
        }
        if (!target) return;
        const QString text = unescape(attr(c, u"beforeSt")) + (value.isEmpty() ? unescape(string) : m_vars.GetText(value)) +
                             unescape(attr(c, u"afterSt"));
        SetObjectAttr(*target, field, text, c->GetAttrValueBool(u"append"));
    } else if (type == u"ObjCommit") {
        if (const std::shared_ptr<SVarObject> obj = m_vars.GetObject(attr(c, u"object"))) CommitObject(obj->m_object);
    } else if (type == u"CompareValues") {
        const QString result = attr(c, u"valRes");
        if (result.isEmpty()) return;  // an unnamed variable could never be read
        const QString a = m_vars.GetText(attr(c, u"val1"));
        const QString b = hasAttr(c, u"val2St") ? attr(c, u"val2St") : m_vars.GetText(attr(c, u"val2"));
        m_vars.SetString(result, a.compare(b, Qt::CaseInsensitive) == 0 ? QStringLiteral("true") : QStringLiteral("false"));
    }
}

void CRosreestrFile::SetObjectAttr(SRosreestrObject& object, const QString& fieldName, const QString& text, bool append)
{
    for (size_t i = 0; i < m_layerStructure.size(); ++i) {
        if (m_layerStructure[i].m_name.compare(fieldName, Qt::CaseInsensitive) != 0) continue;
        if (object.m_attributes.empty()) object.m_attributes.resize(m_layerStructure.size());
        if (i >= object.m_attributes.size()) object.m_attributes.resize(i + 1);  // copied from a shorter list
        if (append) object.m_attributes[i] += text;
        else object.m_attributes[i] = text;
        return;
    }
}
