/*
 * Keeps three owning lists, of symbols, fills and lines, and converts them to and from one record:
 * a 20-byte head with size, type and three counts, then the elements in that order, then GUID and
 * name. GetFileSize, WriteToBuffer and ReadFromBuffer share this layout and must change together.
 * File access works on the whole record in memory. Changes made through the Update, Delete and
 * import methods set m_modified, and the destructor saves a modified catalog that has a file name.
 * Methods that take a kind only pass the call to the typed ones.
 */
#include "render/styles/StyleCatalog.h"

#include "exchange/GisDataExchange.h"
#include "foundation/error/GisError.h"
#include "platform/file/File.h"
#include "platform/file/TempFiles.h"
#include "platform/text/TextUtil.h"
#include "render/styles/StyleRecordBytes.h"

#include <limits>
#include <stdexcept>

using namespace stylebytes;

CStyleCatalog::CStyleCatalog() : m_guid(plat::CreateGuid()) {}

// Only remembers the path: nothing is read yet, and m_modified is false, so an untouched catalog
// is not written over the file.
CStyleCatalog::CStyleCatalog(const QString& fileName) : m_guid(plat::CreateGuid()), m_fileName(fileName) {}

CStyleCatalog::~CStyleCatalog()
{
    // Must come before Clear, which empties the lists and resets m_modified.
    if (m_modified && !m_fileName.isEmpty()) WriteToFile(m_fileName);
    Clear();
}

CStyleCatalog& CStyleCatalog::operator=(const CStyleCatalog& other)
{
    // Clearing first would destroy the source when both are the same catalog.
    if (this == &other) return *this;
    Clear();
    // The lists own their elements and can't be copied, so the record serves as a deep copy.
    const QByteArray record = other.WriteToByteArray();
    const char* cursor = record.constData();
    ReadFromBuffer(cursor, record.constData() + record.size());
    // The copy counts as unmodified, so the destructor writes it only after a later change.
    m_modified = false;
    return *this;
}

// The GUID becomes zero, not a new one, and m_fileName stays. Since m_modified ends false,
// clearing alone does not make the destructor write an empty catalog.
void CStyleCatalog::Clear()
{
    m_symbols.clear();
    m_fills.clear();
    m_lines.clear();
    m_guid = GUID();
    m_name.clear();
    m_modified = false;
}

bool CStyleCatalog::IsEmpty() const { return m_symbols.empty() && m_fills.empty() && m_lines.empty(); }

int64_t CStyleCatalog::GetFileSize() const
{
    // 40 is the 20-byte head, 16 bytes of GUID and 4 of name length. A catalog without elements
    // whose name takes 8 bytes needs 48.
    int64_t n = 40 + Pad4(StringBytes(m_name));
    for (const auto& e : m_symbols) n += e->GetFileSize();
    for (const auto& e : m_fills) n += e->GetFileSize();
    for (const auto& e : m_lines) n += e->GetFileSize();
    return n;
}

// The caller provides GetFileSize() bytes at cursor, which ends up just behind the record.
void CStyleCatalog::WriteToBuffer(char*& cursor) const
{
    CWriter w{cursor};
    // ReadFromBuffer finds the record's end by this word. It has 32 bits, which is why WriteToFile
    // checks the size first.
    w.U32(uint32_t(GetFileSize()));
    w.U32(RECORD_TYPE);
    w.U32(uint32_t(m_symbols.size()));
    w.U32(uint32_t(m_fills.size()));
    w.U32(uint32_t(m_lines.size()));
    for (const auto& e : m_symbols) e->WriteToBuffer(w.m_cur);
    for (const auto& e : m_fills) e->WriteToBuffer(w.m_cur);
    for (const auto& e : m_lines) e->WriteToBuffer(w.m_cur);
    w.Guid(m_guid);
    // The length word holds the bytes of the name itself, while GetFileSize counts them padded.
    w.U32(uint32_t(StringBytes(m_name)));
    w.String(m_name);
    cursor = w.m_cur;
}

QByteArray CStyleCatalog::WriteToByteArray() const
{
    QByteArray out(qsizetype(GetFileSize()), '\0');
    char* w = out.data();
    WriteToBuffer(w);
    return out;
}

// Bad elements stay in the lists, so the count drops when one is deleted or replaced by a good
// one.
int CStyleCatalog::GetBadElementCount() const
{
    int n = 0;
    for (const auto& e : m_symbols) n += e->m_bad;
    for (const auto& e : m_fills) n += e->m_bad;
    for (const auto& e : m_lines) n += e->m_bad;
    return n;
}

namespace {

// The size word of the element at cur must be a whole element inside the record.
bool ElementFits(const char* cur, const char* recordEnd)
{
    // The size word may only be read when enough bytes are left.
    if (recordEnd - cur < 8) return false;
    const uint32_t size = qFromLittleEndian<uint32_t>(cur);
    // With 100 bytes left, a size of 120 is refused, as is one smaller than an element header.
    return size >= CStyleCatalogElement::HEADER_SIZE && size <= uint64_t(recordEnd - cur);
}

// False means the position of the next element is lost, so reading has to stop; elements read
// before that stay in the list. An error inside an element only goes to last, where a later one
// replaces it. The count comes from the record and nothing is reserved for it: too large a count
// ends at the first element that does not fit.
template <class T>
bool ReadElements(std::vector<std::unique_ptr<T>>& list, uint32_t count, const char*& cur, const char* recordEnd,
                  CGisError*& last)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (!ElementFits(cur, recordEnd)) {
            last = CGisError::Error(100, u"CStyleCatalog::ReadFromBuffer, element %u of type %i does not fit the record",
                                    i, int(T().m_type));
            return false;
        }
        auto element = std::make_unique<T>();
        // The failed element is still added, so later ones keep their indexes. The next round
        // starts at cur, so the element's read has to move it on even when it fails.
        if (CGisError* e = element->ReadFromBuffer(cur, recordEnd)) last = e;
        list.push_back(std::move(element));
    }
    return true;
}

}  // namespace

// The head is checked before Clear, so a short record, a bad size or a wrong type leaves the
// present contents alone. After that the old contents are gone, and a damaged record leaves what
// could be read.
CGisError* CStyleCatalog::ReadFromBuffer(const char*& cursor, const char* end)
{
    // Reset first, so that the early returns don't leave the answer of an earlier read.
    m_onlyElementErrors = false;
    const char* start = cursor;
    if (end - start < HEAD_SIZE)
        return CGisError::Error(100, u"CStyleCatalog::ReadFromBuffer, record of %I64i bytes is too short",
                                int64_t(end - start));
    const uint32_t size = qFromLittleEndian<uint32_t>(start);
    const uint32_t type = qFromLittleEndian<uint32_t>(start + 4);
    if (size < HEAD_SIZE || size > uint64_t(end - start))
        return CGisError::Error(100, u"CStyleCatalog::ReadFromBuffer, invalid record size: %u, %I64i bytes",
                                size, int64_t(end - start));
    const char* recordEnd = start + size;
    if (type != RECORD_TYPE) {
        // The size is already known to be sound, so the caller can go on behind this record.
        cursor = recordEnd;
        return CGisError::Error(100, u"CStyleCatalog::ReadFromBuffer, wrong record type: %i", int(type));
    }
    const uint32_t symbols = qFromLittleEndian<uint32_t>(start + 8);
    const uint32_t fills = qFromLittleEndian<uint32_t>(start + 12);
    const uint32_t lines = qFromLittleEndian<uint32_t>(start + 16);
    Clear();

    const char* cur = start + HEAD_SIZE;
    CGisError* last = nullptr;
    // The && stops at the first list that loses its place: the later lists stay empty and GUID and
    // name are not read.
    bool sound = ReadElements(m_symbols, symbols, cur, recordEnd, last) &&
                 ReadElements(m_fills, fills, cur, recordEnd, last) &&
                 ReadElements(m_lines, lines, cur, recordEnd, last);
    // The tail is optional. A record that ends after its elements is sound and leaves a zero GUID
    // and no name; one that ends after the GUID only lacks the name.
    if (sound && cur < recordEnd) {
        CReader r{cur, recordEnd};
        uint32_t nameBytes = 0;
        if (!r.Guid(m_guid) || (r.Left() > 0 && (!r.U32(nameBytes) || !r.String(nameBytes, m_name)))) {
            m_guid = GUID();
            m_name.clear();
            sound = false;
            last = CGisError::Error(100, u"CStyleCatalog::ReadFromBuffer, damaged catalog name in a record of %u bytes",
                                    size);
        }
    }
    // Tells a usable catalog with some bad elements from a damaged record; CGisMain keeps the
    // standard catalog in the first case and clears it in the second.
    m_onlyElementErrors = sound && last;
    m_modified = false;
    // Set to the declared end, whatever was left unread, so a following record is found even after
    // damage.
    cursor = recordEnd;
    return last;
}

CGisError* CStyleCatalog::ReadFromFile(const QString& path)
{
    if (path.isEmpty()) return CGisError::Error(3, u"CStyleCatalog::ReadFromFile, file name is empty.");
    plat::File file;
    if (file.Open(path, plat::kFileRead, plat::kShareRead, plat::FileCreate::OpenExisting) != plat::FileError::None)
        return CGisError::Error(101, u"CStyleCatalog::ReadFromFile, %ls", path);
    const int64_t size = file.Size();
    if (size < 0) return CGisError::Error(103, u"CStyleCatalog::ReadFromFile, %ls", path);
    m_onlyElementErrors = false;
    // An empty file is no error and leaves the catalog's contents as they were.
    if (size == 0) return nullptr;
    QByteArray data(qsizetype(size), '\0');
    if (!file.ReadExact(data.data(), size)) return CGisError::Error(103, u"CStyleCatalog::ReadFromFile, %ls", path);
    file.Close();
    const char* cursor = data.constData();
    // Only the first record is read; bytes behind it are ignored.
    return ReadFromBuffer(cursor, data.constData() + data.size());
}

CGisError* CStyleCatalog::WriteToFile(const QString& path)
{
    if (path.isEmpty()) return CGisError::Error(3, u"CStyleCatalog::WriteToFile, file name is empty.");
    // A size above 4294967295 would be cut in the record's 32-bit size word, so it is refused
    // before any file is touched.
    if (GetFileSize() > int64_t(std::numeric_limits<uint32_t>::max()))
        return CGisError::Error(102, u"CStyleCatalog::WriteToFile, %ls", path);
    const QByteArray record = WriteToByteArray();
    // Written beside the old file and renamed over it: a failed write leaves the old catalog.
    plat::AtomicFileWriter writer;
    if (writer.Begin(path) != plat::FileError::None) return CGisError::Error(104, u"CStyleCatalog::WriteToFile, %ls", path);
    // Commit is not reached when the write fails.
    if (writer.Write(record) != plat::FileError::None || writer.Commit() != plat::FileError::None)
        return CGisError::Error(102, u"CStyleCatalog::WriteToFile, %ls", path);
    // Cleared only after the commit: a failed save leaves the flag as it was, so the destructor
    // tries a modified catalog again.
    m_modified = false;
    return nullptr;
}

// ---- Access ------------------------------------------------------------------------------

int CStyleCatalog::GetStyleCount(int kind) const
{
    // Kinds are compared whole, not as bits: 3, symbol and line together, gives 0.
    switch (kind) {
    case KIND_SYMBOL: return GetSymbolCount();
    case KIND_LINE: return GetLineCount();
    case KIND_FILL: return GetFillCount();
    default: return 0;
    }
}

namespace {
// The list keeps ownership. The pointer is good until that element is replaced or deleted, or the
// catalog is cleared or read again.
template <class T>
T* At(const std::vector<std::unique_ptr<T>>& list, int index)
{
    if (index < 0) throw std::invalid_argument("CStyleCatalog: negative style index");
    return size_t(index) < list.size() ? list[size_t(index)].get() : nullptr;
}
// Searches from the front, so of several elements with one GUID the first is found, the same one
// FindNumber reports.
template <class T>
T* ByGuid(const std::vector<std::unique_ptr<T>>& list, const GUID& guid)
{
    for (const auto& e : list)
        if (e->m_guid == guid) return e.get();
    return nullptr;
}
}  // namespace

CStyleCatalogElementSymbol* CStyleCatalog::GetSymbolStyle(int index) const { return At(m_symbols, index); }
CStyleCatalogElementFill* CStyleCatalog::GetFillStyle(int index) const { return At(m_fills, index); }
CStyleCatalogElementLine* CStyleCatalog::GetLineStyle(int index) const { return At(m_lines, index); }

CStyleCatalogElement* CStyleCatalog::GetStyle(int kind, int index) const
{
    switch (kind) {
    case KIND_SYMBOL: return GetSymbolStyle(index);
    case KIND_LINE: return GetLineStyle(index);
    case KIND_FILL: return GetFillStyle(index);
    default: return nullptr;
    }
}

CStyleCatalogElementSymbol* CStyleCatalog::GetSymbolStyleByGuid(const GUID& g) const { return ByGuid(m_symbols, g); }
CStyleCatalogElementFill* CStyleCatalog::GetFillStyleByGuid(const GUID& g) const { return ByGuid(m_fills, g); }
CStyleCatalogElementLine* CStyleCatalog::GetLineStyleByGuid(const GUID& g) const { return ByGuid(m_lines, g); }

CStyleCatalogElement* CStyleCatalog::GetStyleByGuid(int kind, const GUID& guid) const
{
    switch (kind) {
    case KIND_SYMBOL: return GetSymbolStyleByGuid(guid);
    case KIND_LINE: return GetLineStyleByGuid(guid);
    case KIND_FILL: return GetFillStyleByGuid(guid);
    default: return nullptr;
    }
}

// The index holds until an element before it is deleted or the list is refilled. Passing the -1 on
// to an Update method appends the element.
template <class T>
int CStyleCatalog::FindNumber(const std::vector<std::unique_ptr<T>>& list, const GUID& guid)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i]->m_guid == guid) return int(i);
    return -1;
}

int CStyleCatalog::GetSymbolStyleNumber(const GUID& g) const { return FindNumber(m_symbols, g); }
int CStyleCatalog::GetFillStyleNumber(const GUID& g) const { return FindNumber(m_fills, g); }
int CStyleCatalog::GetLineStyleNumber(const GUID& g) const { return FindNumber(m_lines, g); }

int CStyleCatalog::GetStyleNumber(int kind, const GUID& guid) const
{
    switch (kind) {
    case KIND_SYMBOL: return GetSymbolStyleNumber(guid);
    case KIND_LINE: return GetLineStyleNumber(guid);
    case KIND_FILL: return GetFillStyleNumber(guid);
    default: return -1;
    }
}

// ---- Changes -----------------------------------------------------------------------------

template <class T>
int CStyleCatalog::Update(std::vector<std::unique_ptr<T>>& list, int index, T* element, bool stamp)
{
    if (stamp) {
        // The element gets the name and GUID of this moment; a later rename of the catalog does
        // not reach it.
        element->m_catalogName = m_name;
        element->m_catalogGuid = m_guid;
    }
    m_modified = true;
    // With 3 elements, index 7 appends and returns 3, so callers must use the returned index.
    if (index < 0 || size_t(index) >= list.size()) {
        list.emplace_back(element);
        return int(list.size()) - 1;
    }
    // Resetting to the pointer already held would delete the element. The test lets a caller edit
    // an element in place and pass it again to stamp it and mark the catalog modified.
    if (list[size_t(index)].get() != element) list[size_t(index)].reset(element);
    return index;
}

// The element must not be null; UpdateStyle checks that, the typed methods don't.
int CStyleCatalog::UpdateSymbolStyle(int index, CStyleCatalogElementSymbol* e, bool stamp)
{
    return Update(m_symbols, index, e, stamp);
}
int CStyleCatalog::UpdateFillStyle(int index, CStyleCatalogElementFill* e, bool stamp)
{
    return Update(m_fills, index, e, stamp);
}
int CStyleCatalog::UpdateLineStyle(int index, CStyleCatalogElementLine* e, bool stamp)
{
    return Update(m_lines, index, e, stamp);
}

// The kind and the element's own type must agree, as the static_cast relies on it.
int CStyleCatalog::UpdateStyle(int kind, int index, CStyleCatalogElement* element, bool stamp)
{
    if (!element) return -1;
    if (kind == KIND_SYMBOL && element->m_type == CStyleCatalogElement::TYPE_SYMBOL)
        return UpdateSymbolStyle(index, static_cast<CStyleCatalogElementSymbol*>(element), stamp);
    if (kind == KIND_LINE && element->m_type == CStyleCatalogElement::TYPE_LINE)
        return UpdateLineStyle(index, static_cast<CStyleCatalogElementLine*>(element), stamp);
    if (kind == KIND_FILL && element->m_type == CStyleCatalogElement::TYPE_FILL)
        return UpdateFillStyle(index, static_cast<CStyleCatalogElementFill*>(element), stamp);
    return -1;
}

template <class T>
bool CStyleCatalog::Delete(std::vector<std::unique_ptr<T>>& list, int index)
{
    if (index < 0 || size_t(index) >= list.size()) return false;
    // Deletes the element too. Removing index 1 of 4 turns 2 and 3 into 1 and 2.
    list.erase(list.begin() + index);
    m_modified = true;
    return true;
}

bool CStyleCatalog::DeleteSymbolStyle(int index) { return Delete(m_symbols, index); }
bool CStyleCatalog::DeleteFillStyle(int index) { return Delete(m_fills, index); }
bool CStyleCatalog::DeleteLineStyle(int index) { return Delete(m_lines, index); }

bool CStyleCatalog::DeleteStyle(int kind, int index)
{
    switch (kind) {
    case KIND_SYMBOL: return DeleteSymbolStyle(index);
    case KIND_LINE: return DeleteLineStyle(index);
    case KIND_FILL: return DeleteFillStyle(index);
    default: return false;
    }
}

// Drops cached graphics only; the styles and m_modified stay as they are.
void CStyleCatalog::ClearGraphicsCache()
{
    for (const auto& e : m_symbols) e->ClearGraphicsCache();
    for (const auto& e : m_fills) e->ClearGraphicsCache();
    for (const auto& e : m_lines) e->ClearGraphicsCache();
}

CGisError* CStyleCatalog::ImportLineStylesFromString(const QString& text, bool replace)
{
    // Plain pointers: this method owns the new styles until the catalog takes them.
    std::vector<CStyleCatalogElementLine*> added;
    const QString error = CGisDataExchange::ImportLineStylesFromString(text, &added);
    if (!error.isEmpty()) {
        // Styles translated before the error belong to no list yet and are deleted here.
        for (CStyleCatalogElementLine* e : added) delete e;
        return CGisError::Error(3, u"CGisDataExchange::ImportLineStylesFromStringGisError, %s", error);
    }
    // The old lines go only after the whole text was translated.
    if (replace) {
        m_lines.clear();
        m_modified = true;
    }
    for (CStyleCatalogElementLine* e : added) {
        // A new GUID for each style keeps two imports of the same text apart in searches by GUID.
        e->m_guid = plat::CreateGuid();
        e->m_catalogGuid = m_guid;
        e->m_catalogName = m_name;
        m_lines.emplace_back(e);
    }
    // Set even when the text held no styles.
    m_modified = true;
    return nullptr;
}
