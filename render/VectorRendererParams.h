// The parameters of one drawing, as far as the object hit tests read them.
#pragma once

struct SMapLayerObjectFilter;

struct SVectorRendererParams {
    // The map layer being drawn (its drawn types and restyle), or null.
    const SMapLayerObjectFilter* m_mapLayer = nullptr;
};
