// Geometry from the interpreter's result list, and code texts from XSD enumerations.
#include "foundation/xml/XNodeEx.h"
#include "platform/text/CodePage.h"
#include "tools/cadastreload/RosreestrFile.h"

#include <cmath>

namespace {

// Up to eight hexadecimal digits, the first in the top four bits; anything else counts as 0.
uint32_t colourFromText(const QString& text)
{
    uint32_t colour = 0;
    for (qsizetype i = 0; i < text.size() && i < 8; ++i) {
        const char16_t c = text[i].unicode();
        uint32_t v = 0;
        if (c >= u'0' && c <= u'9') v = c - u'0';
        else if (c >= u'A' && c <= u'F') v = c - u'A' + 10;
        else if (c >= u'a' && c <= u'f') v = c - u'a' + 10;
        // Digits fill the colour from the left and a short text leaves zeros on the right: "FF8"
        // gives 0xFF800000.
        colour |= v << (28 - 4 * i);
    }
    return colour;
}

}  // namespace

// Turns the result entries from start on into primitives of the object. The expected layout is a
// group count, then for each group a point count and that many points, as nested list rules leave
// it. A list that breaks this layout clears the object's geometry.
void CRosreestrFile::RegionFromResult(SRosreestrObject& object, int64_t start, bool region, bool append,
                                      const QString& geometry)
{
    auto& items = m_result.m_items;
    const int64_t end = int64_t(items.size());
    // The function pushed nothing: the object keeps its geometry and its colour.
    if (start < 0 || start >= end) return;

    std::vector<std::vector<SRosreestrObject::SPoint>> contours;
    std::vector<SVarPoint> circles;
    // Kind 4 is an integer counter and kind 2 a point; each static_cast below relies on such a
    // test made just before.
    bool error = items[size_t(start)]->m_kind != 4;
    int64_t i = start + 1;
    if (!error) {
        const int32_t groups = static_cast<const SVarInt&>(*items[size_t(start)]).m_value;
        for (int32_t g = 0; g < groups && !error; ++g) {
            if (i >= end || items[size_t(i)]->m_kind != 4) {
                error = true;
                break;
            }
            const int32_t points = static_cast<const SVarInt&>(*items[size_t(i)]).m_value;
            ++i;
            std::vector<SRosreestrObject::SPoint> contour;
            for (int32_t k = 0; k < points; ++k) {
                if (i >= end || items[size_t(i)]->m_kind != 2) {
                    error = true;
                    break;
                }
                const auto& p = static_cast<const SVarPoint&>(*items[size_t(i)]);
                ++i;
                // A circle is taken out of its contour and collected separately, though it still
                // counts towards the group's number of points.
                if (p.m_circle) circles.push_back(p);
                else contour.push_back({p.m_x, p.m_y});
            }
            // A contour of fewer than two ordinary points is dropped without being an error, which
            // also covers groups made of circles alone.
            if (contour.size() >= 2) contours.push_back(std::move(contour));
        }
    }

    if (!error) {
        SRosreestrObject::SPrimitive lines, points;
        if (!contours.empty()) {
            lines.m_type = region ? 4 : 2;
            for (const auto& c : contours) {
                lines.m_parts.push_back(int32_t(c.size()));
                lines.m_points.insert(lines.m_points.end(), c.begin(), c.end());
            }
            if (region) {
                for (const auto& c : contours) {
                    // A polygon needs every contour closed. A gap between first and last point of
                    // 0.005 is accepted, while one of 0.02 in a single contour turns the whole
                    // primitive, with all its parts, into a polyline.
                    if (std::hypot(c.back().x - c.front().x, c.back().y - c.front().y) > 0.01) {
                        lines.m_type = 2;
                        break;
                    }
                }
            }
        }
        if (!circles.empty()) {
            points.m_type = 1;
            for (const SVarPoint& c : circles) {
                points.m_points.push_back({c.m_x, c.m_y});
                // The second point of the pair carries the radius: centre (10, 20) with radius 3
                // is stored as (10, 20), (13, 20).
                points.m_points.push_back({c.m_x + c.m_radius, c.m_y});
            }
        }
        // If all contours were dropped and there are no circles, the old primitives stay even
        // without append. The colour below is set all the same.
        if (!contours.empty() || !circles.empty()) {
            if (object.m_primitives.empty() || !append) object.m_primitives.clear();
            // Contours and circles become separate primitives, so one call can add two.
            if (!contours.empty()) object.m_primitives.push_back(std::move(lines));
            if (!circles.empty()) object.m_primitives.push_back(std::move(points));
        }
        object.m_color = colourFromText(geometry);
    } else {
        object.m_primitives.clear();
    }
    // Done after success and error alike, so an outer function finds only its own entries. Entries
    // left over behind the last group go too.
    items.resize(size_t(start));
}

// Gives the text of a code from a schema file, which is read at the first request for its name and
// kept afterwards. A code that is not found gives an empty text.
QString CRosreestrFile::LoadDictionary(const QString& name, const QString& code)
{
    SDict* dict = nullptr;
    for (const auto& d : m_dicts)
        if (d->m_name == name) {
            dict = d.get();
            break;
        }
    if (!dict) {
        // Made before it is read: a file that cannot be read stays an empty dictionary.
        m_dicts.push_back(std::make_unique<SDict>());
        dict = m_dicts.back().get();
        dict->m_name = name;
        ++m_dictionaryReads;
        QString relative = name;
        // Names in the template may be written with backslashes, which do not separate folders
        // here.
        relative.replace(u'\\', u'/');
        std::unique_ptr<XNodeEx> tree(XNodeEx::LoadFromFile(m_templateFolder + relative, plat::CP_UTF8));
        if (tree) {
            tree->ParceNamespaces();
            const XNodeEx* type = tree->GetChild(u"simpleType");
            const XNodeEx* restriction = type ? type->GetChild(u"restriction") : nullptr;
            if (restriction) {
                for (const XNodeEx* e : restriction->m_children) {
                    if (e->m_type != XNODE_ELEMENT || e->m_name != u"enumeration") continue;
                    const XNodeEx* annotation = e->GetChild(u"annotation");
                    // A value without an annotation is not stored and later reads like an unknown
                    // code, as an empty text.
                    if (!annotation) continue;
                    const QString* value = e->GetAttrValue(u"value");
                    if (!value || value->isEmpty()) continue;
                    const XNodeEx* doc = annotation->GetChild(u"documentation");
                    dict->m_texts.insert(*value, doc ? doc->m_value : QString());
                }
            }
        }
    }
    return dict->m_texts.value(code);
}
