// Settings every frame owns (map windows and attribute browsers derive their own from it).
#pragma once
#include "foundation/xml/XmlNode.h"

class CVectorRenderer;

class CGisFrameSettings {
public:
    float TargetDPI = 96.0f;
    int FramesRedraw = 0;
    int VectorRenderingQuality = 1;
    int ObjectCheckReserve = 3;
    double TargetScale = 1.0;
    // Kept verbatim for plug-ins and the frames themselves; always named "AdditionalSettings".
    _tagXMLNode AdditionalSettings;

    CGisFrameSettings();
    CGisFrameSettings(const CGisFrameSettings& other);
    CGisFrameSettings& operator=(const CGisFrameSettings& other);
    virtual ~CGisFrameSettings();

    // Appends "BaseSettings" and a copy of the AdditionalSettings subtree.
    void ExportAsXML(_tagXMLNode* node) const;
    void ImportFromXML(const _tagXMLNode* node);

    // A new renderer owned by the caller; null when memory runs out.
    CVectorRenderer* CreateVectorRenderer() const;

    // Scale denominator <-> pixels per metre of ground (the formula is its own inverse).
    double ScaleToDisplay(double x) const { return TargetDPI / (x * 0.0254); }
    double DisplayToScale(double x) const { return TargetDPI / (x * 0.0254); }
    static double TargetScaleToDisplay(double x) { return x * 1000; }
    static double DisplayToTargetScale(double x) { return x / 1000; }

    static constexpr const char16_t* kAdditionalSettings = u"AdditionalSettings";

protected:
    void CopyBase(const CGisFrameSettings& other);
    void CopyAdditionalSettings(const CGisFrameSettings& other);
};
