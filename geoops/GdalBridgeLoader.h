// Loads the GDAL bridge module at its first successful GetInstance and frees it on destruction.
#pragma once
#include <QString>

class CGdalBridgeLoader {
public:
    CGdalBridgeLoader() = default;
    CGdalBridgeLoader(const CGdalBridgeLoader&) = delete;
    CGdalBridgeLoader& operator=(const CGdalBridgeLoader&) = delete;
    ~CGdalBridgeLoader();
    // The module's interface (a GDAL_Bridge*), or null with the error text.
    void* GetInstance(QString* error);
    // The module's file: "GDAL_Bridge.so" in the engine's folder.
    static QString ModulePath();
    // Hands the bridge the PROJ data folder; called by the load that loaded the module when the
    // folder exists.
    static void (*sm_setProjSearchPath)(void* bridge, const QString& folder);

private:
    void* m_module = nullptr;
};
