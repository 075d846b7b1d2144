// Test module: a version section of its own, an entry function, and a constructor that leaves a
// mark so that the tests can tell whether any of its code ran.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((used, section(".gisversion"), visibility("hidden")))
const uint32_t velta_gis_version[3] = {7u, 42u, 65539u};

extern "C" __attribute__((visibility("default"))) int PlatTestModuleEntry(int x)
{
    return x * 2 + 1;
}

__attribute__((constructor)) static void MarkLoaded()
{
    if (const char* path = std::getenv("PLAT_TEST_MODULE_MARKER")) {
        if (FILE* f = std::fopen(path, "w"))
            std::fclose(f);
    }
}
