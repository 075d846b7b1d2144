// Bytes as a workspace (".geoProject") and as a saved window (".geoFrame"), read as the main
// program reads them up to the creation of the frames: the document, the "GisFrame" elements
// made into frames of a registered class (name, GUID and remapping), their window placement,
// the plug-ins' settings; on a bare engine.
#include "app/ChildFrame.h"
#include "core/GisFrameXMLParams.h"
#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "foundation/error/GisError.h"
#include "foundation/xml/XmlNode.h"
#include "platform/file/TempFiles.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

class CFuzzFrame : public CGisFrame {
public:
    explicit CFuzzFrame(CGisMain* gis) : CGisFrame(gis, nullptr, QString()) { m_type = TYPE_MAP; }
    QString GetRuntimeClassName() const override { return QStringLiteral("CFuzzMap"); }
    void FullRedraw() override {}
    CGisFrame* CloneThisFrame() override { return nullptr; }
    bool CreateFrameWindow(QWidget*) override { return false; }
    void DrawIntoTarget(const RECT&, CVectorRenderer*, double, double, double, double) override {}
    void InternalUpdateData() override {}
    void OnLayersClosing(CGeoLayersArray*) override {}
    void OnLayersReverting(CGeoLayersArray*) override {}
    void GetGeoLayers(CGeoLayersArray*) override {}
};

CGisMain* engine()
{
    static CGisMain* gis = [] {
        CGisError::SetConsoleDescriptor(-1);
        auto* g = new CGisMain(CGisMain::EStartup::Bare);
        CGisFrame::RegisterFrameClass(QStringLiteral("CFuzzMap"), [](CGisMain* m) { return new CFuzzFrame(m); });
        return g;
    }();
    return gis;
}

void readAs(_tagXMLNode* root, bool savedWindow)
{
    SGisFrameXMLParams params;
    params.m_workspacePath = QStringLiteral("/nonexistent/fuzz.geoProject");
    std::vector<std::unique_ptr<CGisFrame>> frames;
    workspace::ReadFrames(root, savedWindow, &params, [&frames](CGisFrame* frame, const _tagXMLNode* element) {
        frames.emplace_back(frame);
        SWindowPlacement placement;
        if (placement.Read(element)) (void)placement.NormalRect();
        (void)element->GetAttrValueInt(u"Active");
    });
    params.AdjustFrameRefGuids();
    engine()->PluginLoadProjectSettings(root, &params);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    engine();
    static const QString path = plat::GetPrivateTempFolder() + QStringLiteral("fuzz_workspace.geoProject");
    if (plat::WriteFileAtomic(path, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))) !=
        plat::FileError::None)
        return 0;
    std::unique_ptr<_tagXMLNode> root(_tagXMLNode::LoadFromFile(path));
    if (!root) return 0;
    readAs(root.get(), false);
    readAs(root.get(), true);
    return 0;
}
