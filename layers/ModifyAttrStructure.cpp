/*
 * Copies a layer's columns into a list that can be edited apart from the layer, then turns that
 * list back into a column description and an array of source column numbers. Both outputs walk
 * m_fields in order, so the list must not change between the two calls if they are to match.
 */
#include "layers/ModifyAttrStructure.h"

#include "core/GisMain.h"
#include "layers/VectorGeoLayer.h"
#include "model/store/VectorLayerStorage.h"
#include "platform/time/Time.h"

CModifyAttrStructure::CModifyAttrStructure(CVectorGeoLayer* layer)
{
    if (!layer) return;
    m_layer = layer;
    m_oldDescription = layer->m_attrDescription;
    const CAttrsDescription& d = layer->m_attrDescription;
    for (int i = 0; i < d.GetFieldsCount(); ++i) m_fields.push_back({d.GetField(i), i});
    m_projection = layer->m_projection;
    m_hasGeometry = layer->m_layerStorage && layer->m_layerStorage->HasMap();
}

void CModifyAttrStructure::CreateAttrDescription(CAttrsDescription* description) const
{
    if (!description) return;
    description->m_fields.clear();
    for (const SField& f : m_fields) description->AddField(f.m_field);
    // An empty structure is not stamped: the description's time and ids stay as they were.
    if (!m_fields.empty()) {
        description->m_time = plat::GetSystemTimeAsFileTime();
        const uint64_t prog = CGisMain::GetProgId();
        description->m_installation = uint32_t(prog);
        description->m_userId = uint32_t(prog >> 32);
    }
    description->CountDispsAndSize();
}

void CModifyAttrStructure::CreateSourceColumnNumbersArray(std::vector<int>& numbers) const
{
    numbers.clear();
    numbers.reserve(m_fields.size());
    for (const SField& f : m_fields) numbers.push_back(f.m_sourceColumn);
}
