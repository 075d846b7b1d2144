// The context of one workspace read or write, as far as layer references use it.
#pragma once
#include <QHash>
#include <QString>

struct SGisFrameXMLParams {
    // The workspace file being read or written (full path, or empty).
    QString m_workspacePath;
    // Stored layer name -> name of the layer actually opened, filled while reading.
    QHash<QString, QString> m_layerNames;
};
