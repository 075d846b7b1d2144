// The work of the layers window without its window: making sure a type has its layer (open,
// create or overwrite), and the GML import into the types' layers. Its questions come through
// callbacks; the layers window answers them with its dialogs, the console tool from its options.
#pragma once
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

class CGisMain;
class CGeoProjectionNamed;
class CTPStyleTable;
class GDAL_Bridge;
class TP_Layer;

class CTPLayerTasks {
public:
    // Buttons of the question "Слой %name% уже существует.\nЧто делать?" (dialog 1004).
    enum : int { ID_OVERWRITE = 1009, ID_OPEN = 1010, ID_CANCEL = 1011 };

    struct SQuestions {
        // The question 1004 for the type's name: the button pressed (any other value: closed).
        std::function<int(const QString& name)> askLayerExists;
        // The folder of new layers (with a trailing separator); false when cancelled or failed,
        // with the reason in error (empty when cancelled).
        std::function<bool(QString& folder, QString& error)> browseForFolder;
        // One existing GML file; false when cancelled.
        std::function<bool(QString& path)> askGmlFile;
        // The projection of the data; false unless chosen with OK.
        std::function<bool(CGeoProjectionNamed& projection)> chooseProjection;
        // A message shown in a warning box titled "Ошибка" (unset: the engine's message box).
        std::function<void(const QString& text)> showError;
    };

    // One imported (GML layer, type) pair.
    struct SImportCount {
        QString gmlLayer;
        QString type;
        int64_t read = 0;
        int64_t added = 0;
    };

    CTPLayerTasks(CGisMain* gis, const std::vector<TP_Layer*>* types, CTPStyleTable* styles);

    SQuestions m_questions;
    // The table imported objects get their style from (the attribute window's).
    void SetStyleTable(CTPStyleTable* styles) { m_styles = styles; }

    // True when the type has its open layer afterwards (or the question was closed otherwise).
    bool EnsureLayer(TP_Layer* type, const CGeoProjectionNamed* projection, QString& error);
    // The storage folder of the first type bound to an open layer; empty when none.
    QString GetLayersFolder();
    // The "Импорт" command: asks for the file and the projection, imports, shows the error.
    void OnImport();
    // Steps after the questions: every GML layer into the types of its name. False and the
    // error text when an import stopped.
    bool ImportFile(const QString& path, const CGeoProjectionNamed* projection, QString& error);
    bool ImportGmlLayer(GDAL_Bridge* bridge, void* gmlLayer, TP_Layer* type, QString& error,
                        const CGeoProjectionNamed* projection);

    // The pairs imported by the last ImportFile, in order.
    const std::vector<SImportCount>& GetImportCounts() const { return m_counts; }
    // UIDs of the layers the imports wrote into.
    const QSet<int64_t>& GetTouchedLayers() const { return m_touched; }

private:
    void ShowError(const QString& text);
    // Shows the type's layer on a map (the active one, the first one or a new one).
    void ShowOnMap(TP_Layer* type);

    CGisMain* m_gis;
    const std::vector<TP_Layer*>* m_types;
    CTPStyleTable* m_styles;
    std::vector<SImportCount> m_counts;
    QSet<int64_t> m_touched;
};
