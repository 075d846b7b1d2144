/*
 * Holds the copying and XML storage of the settings that frame types share. The plain numbers and
 * the AdditionalSettings subtree are handled separately, since the subtree must be emptied before
 * it is refilled. Copying and import both set its name again afterwards, because export appends
 * the node itself and import finds it by that name.
 */
#include "core/settings/GisFrameSettings.h"

#include "core/settings/SettingsXml.h"
#include "render/VectorRendererGDIPlus.h"

#include <new>

using namespace Qt::StringLiterals;
using namespace settings_xml;

CGisFrameSettings::CGisFrameSettings() { AdditionalSettings.m_name = QString::fromUtf16(kAdditionalSettings); }

CGisFrameSettings::CGisFrameSettings(const CGisFrameSettings& other)
{
    CopyBase(other);
    AdditionalSettings.m_name = QString::fromUtf16(kAdditionalSettings);
    CopyAdditionalSettings(other);
}

CGisFrameSettings& CGisFrameSettings::operator=(const CGisFrameSettings& other)
{
    // Without this test the subtree would be closed before it was copied from itself.
    if (this == &other) return *this;
    CopyBase(other);
    CopyAdditionalSettings(other);
    return *this;
}

CGisFrameSettings::~CGisFrameSettings() = default;

void CGisFrameSettings::CopyBase(const CGisFrameSettings& other)
{
    TargetDPI = other.TargetDPI;
    FramesRedraw = other.FramesRedraw;
    VectorRenderingQuality = other.VectorRenderingQuality;
    ObjectCheckReserve = other.ObjectCheckReserve;
    TargetScale = other.TargetScale;
}

void CGisFrameSettings::CopyAdditionalSettings(const CGisFrameSettings& other)
{
    // Old content is removed first so that the copied branch does not mix with it.
    AdditionalSettings.Close();
    AdditionalSettings.m_value.clear();
    AdditionalSettings.CopyBranch(&other.AdditionalSettings);
    AdditionalSettings.m_name = QString::fromUtf16(kAdditionalSettings);
}

void CGisFrameSettings::ExportAsXML(_tagXMLNode* node) const
{
    if (!node) return;
    _tagXMLNode* base = node->AppendChild(u"BaseSettings"_s);
    base->AppendChildFloat(u"TargetDPI", TargetDPI);
    base->AppendChildInt(u"FramesRedraw", FramesRedraw);
    base->AppendChildInt(u"VectorRenderingQuality", VectorRenderingQuality);
    base->AppendChildInt(u"ObjectCheckReserve", ObjectCheckReserve);
    base->AppendChildDouble(u"TargetScale", TargetScale);
    node->AppendChildBranch(&AdditionalSettings);
}

void CGisFrameSettings::ImportFromXML(const _tagXMLNode* node)
{
    if (!node) return;
    if (const _tagXMLNode* base = node->GetChild(u"BaseSettings")) {
        Zero(base, u"TargetDPI", TargetDPI);
        Def(base, u"FramesRedraw", FramesRedraw, 0);
        Def(base, u"VectorRenderingQuality", VectorRenderingQuality, 0);
        Def(base, u"ObjectCheckReserve", ObjectCheckReserve, 0);
        Keep(base, u"TargetScale", TargetScale);
    }
    // Done even when the file has no such element, so import then leaves an empty subtree, whereas
    // a missing "BaseSettings" leaves the numbers above as they were.
    AdditionalSettings.Close();
    AdditionalSettings.m_value.clear();
    if (const _tagXMLNode* add = node->GetChild(kAdditionalSettings)) CopyBranchWithoutLayout(AdditionalSettings, add);
    AdditionalSettings.m_name = QString::fromUtf16(kAdditionalSettings);
}

// The concrete renderer is chosen only here; callers work through CVectorRenderer.
CVectorRenderer* CGisFrameSettings::CreateVectorRenderer() const { return new (std::nothrow) CVectorRendererGDIPlus; }
