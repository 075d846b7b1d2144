// A stand-in GDAL bridge module: one interface object, and a count of its exports' calls.
extern "C" {
static int g_calls = 0;
static int g_bridge = 0;
__attribute__((visibility("default"))) void* Get_GDAL_Bridge()
{
    ++g_calls;
    return &g_bridge;
}
__attribute__((visibility("default"))) int FakeGdalCalls() { return g_calls; }
}
