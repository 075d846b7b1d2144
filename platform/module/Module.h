// Loadable modules: dlopen by full path, symbol lookup, unload; the ".gisversion" section and the
// exported names read from the ELF file without loading it; the folder of a loaded module.
#pragma once
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace plat {

class Module {
public:
    Module() = default;
    ~Module() { Free(); }
    Module(Module&& o) noexcept : m_handle(o.m_handle), m_path(std::move(o.m_path)) { o.m_handle = nullptr; }
    Module& operator=(Module&& o) noexcept;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // RTLD_NOW | RTLD_LOCAL. Only full paths are accepted (no search through library paths).
    // False with ErrorText() (the loader's message) on failure. Loading one file twice gives the
    // same Handle() and raises the loader's reference count.
    bool Load(const QString& fullPath);
    void* Symbol(const char* name) const;
    template <class F>
    F SymbolAs(const char* name) const { return reinterpret_cast<F>(Symbol(name)); }
    // Drops this reference (dlclose).
    void Free();
    // Gives the handle away without closing it.
    void* Release();

    bool IsLoaded() const { return m_handle != nullptr; }
    void* Handle() const { return m_handle; }
    const QString& Path() const { return m_path; }
    const QString& ErrorText() const { return m_error; }

private:
    void* m_handle = nullptr;
    QString m_path;
    QString m_error;
};

struct ModuleVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    bool operator==(const ModuleVersion&) const = default;
};

// Reads bytes of an ELF image: `count` bytes at `offset` into `out`; false when they are not there.
using ElfReadFn = std::function<bool(uint64_t offset, void* out, size_t count)>;
// Over `size` bytes in memory; reads outside them fail.
ElfReadFn ElfMemoryReader(const void* image, size_t size);

enum class ElfResult { Ok, NotElf, Unsupported, Malformed, NoSection, ReadError };
QString ElfResultText(ElfResult r);

// The ELF file header fields the readers need (32- and 64-bit, either byte order).
struct ElfHeaders {
    bool is64 = true;
    bool bigEndian = false;
    uint64_t phoff = 0;  // program header table
    uint16_t phentsize = 0;
    uint16_t phnum = 0;
    uint64_t shoff = 0;  // section header table
    uint16_t shentsize = 0;
    uint32_t shnum = 0;     // extended numbering resolved
    uint32_t shstrndx = 0;  // likewise
};

// Every offset and size taken from the file is checked against `imageSize` before it is used.
ElfResult ReadElfHeaders(const ElfReadFn& read, uint64_t imageSize, ElfHeaders& headers);
// A virtual address of the loaded image to its file offset through the loadable segments;
// `available` receives the bytes there within both the segment and the file.
bool ElfAddressToOffset(const ElfReadFn& read, uint64_t imageSize, const ElfHeaders& headers, uint64_t address,
                        uint64_t& offset, uint64_t& available);

// The ".gisversion" section: three little-endian uint32 (major, minor, build).
ElfResult ReadElfVersionSection(const ElfReadFn& read, uint64_t imageSize, ModuleVersion& version);
ElfResult ReadElfVersionSection(const void* image, size_t size, ModuleVersion& version);
// From a file on disk; no code of the file runs.
ElfResult ReadModuleVersion(const QString& path, ModuleVersion& version);

// True when the dynamic symbol table (found through the section headers, else through the
// dynamic segment) defines a global, weak or unique symbol of that name that is not hidden
// (ignoring ASCII letter case when asked); no code of the file runs. An empty name is never found.
ElfResult ElfExportsSymbol(const ElfReadFn& read, uint64_t imageSize, const char* name, bool ignoreCase,
                           bool& found);
ElfResult ElfExportsSymbol(const void* image, size_t size, const char* name, bool ignoreCase, bool& found);
bool ModuleExportsSymbol(const QString& path, const char* name, bool ignoreCase = true);

// Full path of the loaded file that holds the address, and its folder with a trailing "/".
QString GetModulePathOf(const void* address);
QString GetModuleFolderOf(const void* address);
// The program file of this process (/proc/self/exe).
QString GetExecutablePath();
// The engine library's own file and folder.
QString GetEnginePath();
QString GetEngineFolder();

}  // namespace plat
