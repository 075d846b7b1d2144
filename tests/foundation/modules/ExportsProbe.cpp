// Exports a plug-in entry, a data symbol and a weak function; keeps one function hidden and
// imports one from the C library.
#include <cstdio>

extern "C" {
__attribute__((visibility("default"))) int VeltaPluginInit2(void* host)
{
    return host ? 2 : 0;
}
__attribute__((visibility("default"))) int ProbeExportedCounter = 7;
__attribute__((visibility("default"), weak)) int ProbeWeakFunction() { return 1; }
int ProbeHiddenFunction() { return 3; }
__attribute__((visibility("default"))) void ProbeCallsImport(const char* s) { std::puts(s); }
}
