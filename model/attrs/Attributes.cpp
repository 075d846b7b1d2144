/*
 * Keeps one attribute row as a block of bytes laid out by its description: fixed-size values lie
 * in their cells, while variable ones leave a length and a pointer to a block the row owns. The
 * row and its values come from NewBlock and go back through DeleteBlock, which reads from the
 * block's header whether a pool or the heap gets it. Copying, comparing, sizing and converting
 * walk the description's columns, so these must stay as they were when the row was allocated.
 */
#include "model/attrs/Attributes.h"

#include "model/store/VectorObjectPool.h"

#include "platform/text/Format.h"
#include "platform/text/Numbers.h"
#include "platform/time/Time.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// A variable cell: uint32 length, then the block pointer, unaligned.
uint32_t CellLength(const char* cell)
{
    uint32_t n;
    std::memcpy(&n, cell, 4);
    return n;
}

char* CellBlock(const char* cell)
{
    char* p;
    std::memcpy(&p, cell + 4, sizeof(p));
    return p;
}

void SetCell(char* cell, uint32_t length, char* block)
{
    std::memcpy(cell, &length, 4);
    std::memcpy(cell + 4, &block, sizeof(block));
}

// The row bytes and value blocks: a header naming the pool they came from (null: the heap) and
// the room they have, then the bytes.
struct SBlockHeader {
    CVectorObjectPool* pool;
    // Usable bytes behind the header. It can exceed the length of the value held, which lets
    // SetVariable reuse the block, and the size given back to the pool is worked out from it.
    size_t room;
};
constexpr size_t kHeader = sizeof(SBlockHeader);
static_assert(kHeader % CVectorObjectPool::kPieceStep == 0);

// Valid just for pointers that NewBlock returned; null must be ruled out first.
SBlockHeader* HeaderOf(char* block) { return reinterpret_cast<SBlockHeader*>(block - kHeader); }

// A block of at least bytes (1 or more), from pool when it has a piece that size.
char* NewBlock(CVectorObjectPool* pool, size_t bytes)
{
    const size_t whole = kHeader + bytes;
    SBlockHeader* h;
    // A request too large for a piece goes to the heap even when there is a pool. The header then
    // names no pool, so DeleteBlock frees it the matching way.
    if (pool && whole <= CVectorObjectPool::kMaxPiece) {
        h = static_cast<SBlockHeader*>(pool->AllocatePiece(whole));
        h->pool = pool;
        // The piece may be larger than asked for, and the surplus counts as room.
        h->room = CVectorObjectPool::PieceSize(whole) - kHeader;
    } else {
        h = static_cast<SBlockHeader*>(std::malloc(whole));
        if (!h) throw std::bad_alloc();
        h->pool = nullptr;
        h->room = bytes;
    }
    return reinterpret_cast<char*>(h + 1);
}

void DeleteBlock(char* block)
{
    if (!block) return;
    SBlockHeader* h = HeaderOf(block);
    // The sum restores the piece size found at allocation, not the length of the value now stored.
    if (h->pool) h->pool->ReleasePiece(h, kHeader + h->room);
    else std::free(h);
}

// What the allocator holds for a block: a pool piece, or a heap chunk with its size word.
int64_t BlockHeldSize(char* block)
{
    if (!block) return 0;
    const SBlockHeader* h = HeaderOf(block);
    const size_t whole = kHeader + h->room;
    if (h->pool) return int64_t(whole);
    // Adds the size word and rounds up to 16, with 32 as the least. With 8-byte words, a whole of
    // 40 becomes 48.
    return int64_t(std::max<size_t>(32, (whole + sizeof(size_t) + 15) & ~size_t(15)));
}

// Reads "%04hi.%02hi.%02hi %02hi:%02hi:%02hi.%03hi" the way swscanf does: each number skips
// white space and takes at most its width of sign and digits; fields not matched stay 0.
SYSTEMTIME ScanDateTime(QStringView s)
{
    // "2024.3.5 7:08" gives year 2024, month 3, day 5, hour 7 and minute 8; the scan ends at the
    // missing second colon and the seconds are not set.
    SYSTEMTIME st;
    WORD* fields[7] = {&st.wYear, &st.wMonth, &st.wDay, &st.wHour, &st.wMinute, &st.wSecond, &st.wMilliseconds};
    const int widths[7] = {4, 2, 2, 2, 2, 2, 3};
    const char16_t separators[6] = {u'.', u'.', u' ', u':', u':', u'.'};
    qsizetype i = 0;
    auto skipSpace = [&] {
        while (i < s.size() && (s[i] == u' ' || s[i] == u'\t' || s[i] == u'\n' || s[i] == u'\r')) ++i;
    };
    for (int f = 0; f < 7; ++f) {
        if (f > 0) {
            // The blank between day and hour matches any run of white space, even an empty one;
            // the other separators must be there exactly.
            if (separators[f - 1] == u' ') skipSpace();
            else if (i < s.size() && s[i] == separators[f - 1]) ++i;
            else break;
        }
        skipSpace();
        int width = widths[f];
        bool negative = false;
        if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) {
            negative = s[i] == u'-';
            ++i;
            // The sign uses up one place of the width, so "+2024" reads as year 202 and the scan
            // stops at the 4 left over.
            --width;
        }
        int digits = 0, value = 0;
        while (width > 0 && i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
            value = value * 10 + (s[i].unicode() - u'0');
            ++i;
            --width;
            ++digits;
        }
        if (!digits) break;
        *fields[f] = WORD(negative ? -value : value);
    }
    return st;
}

QString FormatDateTime(const FILETIME& ft)
{
    SYSTEMTIME st;
    // A time that cannot be converted gives an empty string.
    if (!plat::FileTimeToSystemTime(ft, st)) return QString();
    return plat::Format(u"%04i.%02i.%02i %02i:%02i:%02i.%03i", int(st.wYear), int(st.wMonth), int(st.wDay),
                        int(st.wHour), int(st.wMinute), int(st.wSecond), int(st.wMilliseconds));
}

bool IsIntegerType(uint32_t t) { return t == ATTRTYPE_INT || t == ATTRTYPE_INT64; }
bool IsStringType(uint32_t t) { return t == ATTRTYPE_STRING || t == ATTRTYPE_FIXSTRING; }
bool IsBinaryType(uint32_t t) { return t == ATTRTYPE_BINARY || t == ATTRTYPE_FIXBINARY; }

}  // namespace

CAttributes::CAttributes(CAttrsDescription* description) : m_description(description)
{
    Allocate();
}

// m_pool also tells operator delete where the object's own memory came from, so an object built
// with a pool must itself lie in a piece of that pool, as CreateInPool arranges.
CAttributes::CAttributes(CAttrsDescription* description, CVectorObjectPool* pool) : m_description(description), m_pool(pool)
{
    Allocate();
}

CAttributes::~CAttributes()
{
    // The value blocks are reached through pointers in the row, so they go before the row itself.
    FreeBlocks();
    DeleteBlock(m_row);
}

CAttributes* CAttributes::CreateInPool(CVectorObjectPool* pool, CAttrsDescription* description)
{
    // Placement new does not release the memory when the constructor throws, so the piece is
    // handed back here before the exception goes on.
    void* record = pool->AllocatePiece(sizeof(CAttributes));
    try {
        return new (record) CAttributes(description, pool);
    } catch (...) {
        pool->ReleasePiece(record, sizeof(CAttributes));
        throw;
    }
}

void CAttributes::operator delete(CAttributes* row, std::destroying_delete_t)
{
    // A destroying delete has to run the destructor itself. The pool is read first, because the
    // members may not be used once the destructor has run.
    CVectorObjectPool* pool = row->m_pool;
    row->~CAttributes();
    if (pool) pool->ReleasePiece(row, sizeof(CAttributes));
    else ::operator delete(row);
}

void CAttributes::Allocate()
{
    if (!m_description) return;
    // At least one byte is taken, so a description without columns still gives a row pointer that
    // is not null; null means there is no row.
    const size_t size = size_t(std::max(m_description->m_rowSize, 1));
    m_row = NewBlock(m_pool, size);
    // Zero bytes make each variable cell an empty value with a null block. SetVariable and
    // FreeVariable read that pointer without further checks, so the row must not be used before
    // this.
    std::memset(m_row, 0, size);
}

int64_t CAttributes::GetHeldSize() const
{
    // Counts the object, its row and its value blocks with their headers and spare room, so the
    // result can exceed the sizes of the values by far. The description is not counted.
    int64_t size = m_pool ? int64_t(CVectorObjectPool::PieceSize(sizeof(CAttributes)))
                          : int64_t(std::max<size_t>(32, (sizeof(CAttributes) + sizeof(size_t) + 15) & ~size_t(15)));
    size += BlockHeldSize(m_row);
    if (m_description && m_row)
        for (int i = 0; i < m_description->GetFieldsCount(); ++i)
            if (m_description->m_fields[size_t(i)].IsVariable()) size += BlockHeldSize(CellBlock(GetCell(i)));
    return size;
}

void CAttributes::FreeBlocks()
{
    if (!m_description || !m_row) return;
    for (int i = 0; i < m_description->GetFieldsCount(); ++i)
        if (m_description->m_fields[size_t(i)].IsVariable()) FreeVariable(i);
}

void CAttributes::ZeroAttributes()
{
    // Zeroing first would lose the pointers to the value blocks.
    FreeBlocks();
    if (m_row && m_description) std::memset(m_row, 0, size_t(m_description->m_rowSize));
}

uint32_t CAttributes::GetVariableLength(int column) const
{
    return CellLength(GetCell(column));
}

const char* CAttributes::GetVariableData(int column) const
{
    return CellBlock(GetCell(column));
}

void CAttributes::FreeVariable(int column)
{
    char* cell = GetCell(column);
    DeleteBlock(CellBlock(cell));
    // The emptied cell keeps a second call, or the destructor, from releasing the block again.
    SetCell(cell, 0, nullptr);
}

void CAttributes::SetVariable(int column, const void* data, uint32_t length)
{
    char* cell = GetCell(column);
    char* block = CellBlock(cell);
    // A block with room enough takes the new bytes in place.
    if (length && block && HeaderOf(block)->room >= length) {
        std::memmove(block, data, length);
        SetCell(cell, length, block);
        return;
    }
    block = nullptr;
    // The new block is filled before the old one is released, so data may point into the old
    // value, and a failed allocation leaves that value in place. Length 0 ends with a null block.
    if (length) {
        block = NewBlock(m_pool, length);
        std::memcpy(block, data, length);
    }
    FreeVariable(column);
    SetCell(cell, length, block);
}

int32_t CAttributes::GetInt(int column) const
{
    // This and the typed accessors below copy raw bytes, as a cell may be unaligned, and do not
    // check the column type. The caller must match it: an 8-byte write to a 4-byte column would
    // run into whatever follows the cell.
    int32_t v;
    std::memcpy(&v, GetCell(column), 4);
    return v;
}

void CAttributes::SetInt(int column, int32_t v)
{
    std::memcpy(GetCell(column), &v, 4);
}

int64_t CAttributes::GetInt64(int column) const
{
    int64_t v;
    std::memcpy(&v, GetCell(column), 8);
    return v;
}

void CAttributes::SetInt64(int column, int64_t v)
{
    std::memcpy(GetCell(column), &v, 8);
}

double CAttributes::GetDouble(int column) const
{
    double v;
    std::memcpy(&v, GetCell(column), 8);
    return v;
}

void CAttributes::SetDouble(int column, double v)
{
    std::memcpy(GetCell(column), &v, 8);
}

QString CAttributes::GetString(int column) const
{
    const CAttrField& f = m_description->m_fields[size_t(column)];
    if (f.m_type == ATTRTYPE_STRING) {
        const uint32_t n = GetVariableLength(column);
        // The length is in bytes, and an odd last byte is dropped: 7 bytes give 3 characters.
        QString s(qsizetype(n / 2), Qt::Uninitialized);
        if (n >= 2) std::memcpy(s.data(), GetVariableData(column), n & ~1u);
        return s;
    }
    if (f.m_type == ATTRTYPE_FIXSTRING) {
        const qsizetype chars = qsizetype(f.m_length / 2);
        QString s(chars, Qt::Uninitialized);
        if (chars) std::memcpy(s.data(), GetCell(column), size_t(chars) * 2);
        // Shorter text is padded with zeros by SetString, so the first zero ends it; text that
        // fills the column has none.
        const qsizetype zero = s.indexOf(QChar(0));
        if (zero >= 0) s.truncate(zero);
        return s;
    }
    return QString();
}

void CAttributes::GetString(int column, QString& text) const
{
    // Gives the same text as the overload above but writes into the caller's string, which spares
    // an allocation when many rows are read in a loop.
    const CAttrField& f = m_description->m_fields[size_t(column)];
    const char16_t* source = nullptr;
    qsizetype n = 0;
    if (f.m_type == ATTRTYPE_STRING) {
        n = qsizetype(GetVariableLength(column) / 2);
        source = reinterpret_cast<const char16_t*>(GetVariableData(column));
    } else if (f.m_type == ATTRTYPE_FIXSTRING) {
        const char* cell = GetCell(column);
        const qsizetype chars = qsizetype(f.m_length / 2);
        for (char16_t c; n < chars; ++n) {
            std::memcpy(&c, cell + 2 * n, 2);
            if (!c) break;
        }
        source = reinterpret_cast<const char16_t*>(cell);
    } else {
        text = QString();
        return;
    }
    // The buffer is reused just when no other string shares it and it is large enough. Otherwise a
    // new one is made, as the old contents are not needed.
    if (text.isDetached() && text.capacity() >= n) text.resize(n);
    else text = QString(n, Qt::Uninitialized);
    if (n) std::memcpy(static_cast<void*>(text.data()), source, size_t(n) * 2);
}

void CAttributes::SetString(int column, const QString& text)
{
    const CAttrField& f = m_description->m_fields[size_t(column)];
    if (f.m_type == ATTRTYPE_STRING) {
        SetVariable(column, text.utf16(), uint32_t(2 * text.size()));
    } else if (f.m_type == ATTRTYPE_FIXSTRING) {
        char* cell = GetCell(column);
        // Clearing first pads shorter text with zeros. Longer text is cut to the column: a length
        // of 8 bytes keeps 4 characters and leaves no terminator.
        std::memset(cell, 0, f.m_length);
        std::memcpy(cell, text.utf16(), std::min<size_t>(f.m_length, size_t(2 * text.size())));
    }
}

QByteArray CAttributes::GetBytes(int column) const
{
    const CAttrField& f = m_description->m_fields[size_t(column)];
    if (f.IsVariable()) return QByteArray(GetVariableData(column), qsizetype(GetVariableLength(column)));
    return QByteArray(GetCell(column), f.GetMemorySize());
}

CAttributes* CAttributes::CreateCopy() const
{
    // The copy is made without a pool even when this row lies in one, so it does not depend on the
    // pool's lifetime.
    auto* copy = new CAttributes(m_description);
    try {
        copy->m_time = m_time;
        copy->m_installation = m_installation;
        copy->m_userId = m_userId;
        copy->m_previous = m_previous;
        copy->m_unreadable = m_unreadable;
        if (m_description && m_row) {
            for (int i = 0; i < m_description->GetFieldsCount(); ++i) {
                const CAttrField& f = m_description->m_fields[size_t(i)];
                // Variable values get blocks of their own; copying the row bytes whole would leave
                // two rows releasing the same blocks.
                if (f.IsVariable()) copy->SetVariable(i, GetVariableData(i), GetVariableLength(i));
                else std::memcpy(copy->GetCell(i), GetCell(i), size_t(f.GetMemorySize()));
            }
        }
    } catch (...) {
        delete copy;
        throw;
    }
    return copy;
}

bool CAttributes::operator==(const CAttributes& o) const
{
    // Rows of two separate descriptions are unequal even if the columns agree. Values are compared
    // byte by byte, so 0.0 and -0.0 differ, and the time and user of the row play no part.
    if (m_description != o.m_description) return false;
    if (!m_description) return true;
    if (!m_row || !o.m_row) return m_row == o.m_row;
    for (int i = 0; i < m_description->GetFieldsCount(); ++i) {
        const CAttrField& f = m_description->m_fields[size_t(i)];
        if (f.IsVariable()) {
            const uint32_t n = GetVariableLength(i);
            if (n != o.GetVariableLength(i)) return false;
            if (n && std::memcmp(GetVariableData(i), o.GetVariableData(i), n) != 0) return false;
        } else if (std::memcmp(GetCell(i), o.GetCell(i), size_t(f.GetMemorySize())) != 0) {
            return false;
        }
    }
    return true;
}

int64_t CAttributes::GetFileSize() const
{
    int64_t size = kRecordHeader;
    if (m_description && m_row) {
        for (int i = 0; i < m_description->GetFieldsCount(); ++i) {
            const CAttrField& f = m_description->m_fields[size_t(i)];
            size += f.IsVariable() ? 4 + int64_t(GetVariableLength(i)) : f.GetMemorySize();
        }
    }
    // Rounds the record up to a multiple of 4, so 45 bytes become 48.
    return (size + 3) & ~int64_t(3);
}

int CAttributes::GetMemorySize() const
{
    // Sums value sizes with a fixed 8 per variable column, leaving out headers and spare room;
    // GetHeldSize gives the memory really taken.
    int64_t size = 0;
    if (m_description && m_row) {
        for (int i = 0; i < m_description->GetFieldsCount(); ++i) {
            const CAttrField& f = m_description->m_fields[size_t(i)];
            if (f.IsVariable()) size += int64_t(GetVariableLength(i)) + 8;  // the cache's formula
            else size += f.GetMemorySize();
        }
    }
    return int(size);
}

void CAttributes::ClearColumn(int column)
{
    const CAttrField& f = m_description->m_fields[size_t(column)];
    if (f.IsVariable()) FreeVariable(column);
    else std::memset(GetCell(column), 0, size_t(f.GetMemorySize()));
}

void CAttributes::AssignWithConversion(const CAttributes* source, const std::vector<int>* map)
{
    // map holds, for each target column, the index of its source column; without a map, columns
    // pair up by position. The source must be another row, because target columns are cleared
    // before the source is read.
    if (!m_description) return;
    if (!m_row) Allocate();
    const CAttrsDescription* sd = source ? source->m_description : nullptr;
    const bool sourceUsable = sd && source->m_row && !source->m_unreadable;
    for (int i = 0; i < m_description->GetFieldsCount(); ++i) {
        const CAttrField& tf = m_description->m_fields[size_t(i)];
        if (tf.GetMemorySize() == 0) continue;  // a type without bytes in the row
        // Many paths below write nothing, such as an unmapped column or a number that does not
        // fit; the column then keeps this zero or empty value.
        ClearColumn(i);
        if (map && size_t(i) >= map->size()) continue;
        const int s = map ? (*map)[size_t(i)] : i;
        if (!sourceUsable || s < 0 || s >= sd->GetFieldsCount()) continue;
        const CAttrField& sf = sd->m_fields[size_t(s)];
        if (sf.GetMemorySize() == 0) continue;
        const char* sbytes = sf.IsVariable() ? source->GetVariableData(s) : source->GetCell(s);
        const uint32_t ssize = sf.IsVariable() ? source->GetVariableLength(s) : uint32_t(sf.GetMemorySize());
        if (ssize == 0) continue;
        const uint32_t st = sf.m_type, tt = tf.m_type;
        char* cell = GetCell(i);

        // A fixed column takes what fits, and a shorter value leaves the rest at the zeros set by
        // ClearColumn.
        auto copyBytes = [&](const char* bytes, uint32_t n) {
            if (tf.IsVariable()) SetVariable(i, bytes, n);
            else std::memcpy(cell, bytes, std::min<size_t>(n, size_t(tf.GetMemorySize())));
        };
        auto putText = [&](const QString& text) {
            if (tt == ATTRTYPE_STRING) SetVariable(i, text.utf16(), uint32_t(2 * text.size()));
            else std::memcpy(cell, text.utf16(), std::min<size_t>(tf.m_length, size_t(2 * text.size())));
        };
        auto sourceText = [&] {
            QString text(qsizetype(ssize / 2), Qt::Uninitialized);
            if (ssize >= 2) std::memcpy(text.data(), sbytes, ssize & ~1u);
            if (st == ATTRTYPE_FIXSTRING) {
                const qsizetype zero = text.indexOf(QChar(0));
                if (zero >= 0) text.truncate(zero);
            }
            return text;
        };
        auto sourceInteger = [&]() -> int64_t {
            if (st == ATTRTYPE_INT) {
                int32_t v;
                std::memcpy(&v, sbytes, 4);
                return v;
            }
            int64_t v;
            std::memcpy(&v, sbytes, 8);
            return v;
        };
        // An int64 of 3000000000 going to a 32-bit column is left out, so the column reads 0
        // rather than a wrapped number.
        auto putInteger = [&](int64_t v) {
            if (tt == ATTRTYPE_INT) {
                if (v < INT32_MIN || v > INT32_MAX) return;  // does not fit: stays cleared
                const int32_t n = int32_t(v);
                std::memcpy(cell, &n, 4);
            } else {
                std::memcpy(cell, &v, 8);
            }
        };

        if (IsIntegerType(st) && tt == ATTRTYPE_DOUBLE) {
            const double d = double(sourceInteger());
            std::memcpy(cell, &d, 8);
        } else if (st == ATTRTYPE_DOUBLE && IsIntegerType(tt)) {
            double d;
            std::memcpy(&d, sbytes, 8);
            // Rounds toward zero, so -2.7 becomes -2. NaN fails both comparisons below and leaves
            // the column at 0, while putInteger still applies the narrower range of a 32-bit
            // target.
            const double t = std::trunc(d);
            // Only values inside the int64 range truncate without undefined behaviour.
            if (t >= -9223372036854775808.0 && t < 9223372036854775808.0) putInteger(int64_t(t));
        } else if (IsIntegerType(st) && IsIntegerType(tt)) {
            putInteger(sourceInteger());
        } else if (IsBinaryType(st) && IsBinaryType(tt)) {
            copyBytes(sbytes, ssize);
        } else if (IsStringType(st) && IsStringType(tt)) {
            copyBytes(sbytes, ssize);
        } else if (IsStringType(st)) {
            const QString text = sourceText();
            switch (tt) {
            case ATTRTYPE_INT: {
                const int32_t v = plat::WToI(text);
                std::memcpy(cell, &v, 4);
                break;
            }
            case ATTRTYPE_INT64: {
                const int64_t v = plat::WToI64(text);
                std::memcpy(cell, &v, 8);
                break;
            }
            case ATTRTYPE_DOUBLE: {
                double v = 0;
                if (!plat::ScanDouble(text, v)) v = 0;
                std::memcpy(cell, &v, 8);
                break;
            }
            case ATTRTYPE_DATETIME: {
                FILETIME ft{};
                // Text that does not make a valid date leaves the column at zero.
                if (plat::SystemTimeToFileTime(ScanDateTime(text), ft)) std::memcpy(cell, &ft, 8);
                break;
            }
            default: break;  // string to binary: nothing
            }
        } else if (IsStringType(tt)) {
            QString text;
            switch (st) {
            case ATTRTYPE_INT: text = plat::Format(u"%i", int(sourceInteger())); break;
            case ATTRTYPE_INT64: text = plat::Format(u"%I64i", sourceInteger()); break;
            case ATTRTYPE_DOUBLE: {
                double d;
                std::memcpy(&d, sbytes, 8);
                // Twelve significant digits are kept, so a third becomes 0.333333333333 and
                // converting the text back need not give the same double.
                text = plat::Format(u"%.12lg", d);
                break;
            }
            case ATTRTYPE_DATETIME: {
                FILETIME ft;
                std::memcpy(&ft, sbytes, 8);
                text = FormatDateTime(ft);
                break;
            }
            // Inside the switch this goes on to the next column of the loop, passing over putText.
            default: continue;  // binary to string: nothing
            }
            putText(text);
        } else {
            // What is left moves as raw bytes: equal types such as double to double, and pairs
            // such as int64 to date-time, whose 8 bytes are taken over unchanged.
            copyBytes(sbytes, ssize);
        }
    }
}
