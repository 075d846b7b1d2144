// The context of one workspace read or write: pass stamp, workspace path, GUID and layer-name
// remapping, and the frames created while reading.
#pragma once
#include "platform/win/WinTypes.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <cstdint>
#include <vector>

class CGeoLayer;
class CGisFrame;

// Frames by plain pointer; never owns them.
class CGisFrameArray : public std::vector<CGisFrame*> {
public:
    int FindFrame(const CGisFrame* frame) const;
    // Appends only when absent.
    void AddFrame(CGisFrame* frame);
    // Removes the first occurrence, keeping the order.
    void DeleteFrame(const CGisFrame* frame);
};

struct SGisFrameXMLParams {
    SGisFrameXMLParams();

    int64_t m_passStamp = 0;
    // The workspace file being read or written (full path, or empty).
    QString m_workspacePath;
    // Stored GUID (registry form) -> GUID actually given to the frame.
    QHash<QString, GUID> m_guidRemap;
    CGisFrameArray m_newFrames;
    // Stored layer name -> name of the layer actually opened, filled while reading.
    QHash<QString, QString> m_layerNames;
    bool m_flag = true;
    QList<int64_t> m_ids;
    QMap<int64_t, int64_t> m_idMap;

    CGisFrame* GetGisFrameByGuid(const GUID& guid) const;
    CGeoLayer* GetLayerByName(const QString& name) const;
    // Each new frame's AdjustFrameRefGuids, in list order.
    void AdjustFrameRefGuids();
    // Draws every new frame once as if active, then leaves only the last one that was active.
    void RedrawNewFrames();
};
