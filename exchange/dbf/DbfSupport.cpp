/*
 * Reads and writes dBASE tables one record at a time through a single record buffer, turning field
 * bytes into engine values and back. For reading, StartReadFile checks the header and computes the
 * field offsets, then ReadRecord hands out records for ConvertToCValue. For writing,
 * StartWriteFile lays out the record from m_fields, UpdateRecord fills the buffer, WriteRecord
 * queues it, and EndWriteFile flushes the queue and rewrites the header with the final count. Both
 * directions share the file, header, offsets and buffer, so one object serves one table at a time.
 */
#include "exchange/dbf/DbfSupport.h"

#include "layers/Value.h"
#include "model/attrs/AttrsDescription.h"
#include "platform/text/CodePage.h"
#include "platform/text/Format.h"
#include "platform/time/Time.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

using namespace Qt::StringLiterals;

namespace {
// A decimal integer after optional leading blanks, as atoi reads it.
int ReadInt(const char* p, int n)
{
    int i = 0;
    while (i < n && p[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
    int v = 0;
    // Stops at the first character that is not a digit. A part without digits gives 0, which
    // ConvertToCValue rejects as a year, month or day.
    for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i) v = v * 10 + (p[i] - '0');
    return negative ? -v : v;
}
}  // namespace

void CDbfSupport::SHeader::SetLastUpdate()
{
    const SYSTEMTIME now = plat::GetLocalTime();
    // 2024 is stored as 124; the clamp keeps a year before 1900 from wrapping in the byte.
    m_year = uint8_t(std::max(0, now.wYear - 1900));
    m_month = uint8_t(now.wMonth);
    m_day = uint8_t(now.wDay);
}

void CDbfSupport::SFiled::SetName(const char* name)
{
    std::memset(m_name, 0, sizeof m_name);
    // Ten characters at most are copied, so the eleventh byte stays zero and ends the name.
    for (int i = 0; i < 10 && name[i]; ++i) m_name[i] = name[i];
}

void CDbfSupport::SFiled::SetType(int type, int length, int decimals)
{
    m_type = char(type);
    switch (type) {
    case 'C':
        // A text width may exceed one byte: 300 is kept as 44 here and 1 in m_decimals, and
        // GetLenght joins them again as 44 + 256.
        m_length = uint8_t(length);
        m_decimals = uint8_t(length >> 8);
        break;
    case 'D': m_length = 8; break;
    case 'L': m_length = 1; break;
    case 'N':
        m_length = uint8_t(length);
        m_decimals = uint8_t(decimals);
        break;
    default: break;
    }
}

int CDbfSupport::SFiled::GetLenght() const { return m_type == 'C' ? m_length | (int(m_decimals) << 8) : m_length; }

// Closes without flushing: queued records and the final record count reach the file through
// EndWriteFile, which has to be called first.
CDbfSupport::~CDbfSupport() { m_file.Close(); }

int CDbfSupport::GetCodePage(uint8_t languageDriver)
{
    switch (languageDriver) {
    case 1: return 437;
    case 2: return 850;
    case 3:
    case 0x57: return 1252;
    case 0xC9: return 1251;
    // Drivers not listed count as page 866, among them 0x65, the default of a new SHeader.
    default: return 866;
    }
}

bool CDbfSupport::Fail(const char16_t* format)
{
    m_error = plat::Format(QStringView(format), m_path);
    return false;
}

int CDbfSupport::FieldOffset(int field) const
{
    return field >= 0 && field < int(m_offsets.size()) ? m_offsets[size_t(field)] : -1;
}

bool CDbfSupport::StartReadFile(const QString& path)
{
    m_path = path;
    m_error.clear();
    m_file.Close();
    m_writing = false;
    if (m_file.Open(path, plat::kFileRead, plat::kShareWrite, plat::FileCreate::OpenExisting) != plat::FileError::None)
        return Fail(u"Can't open file \"%s\"");
    if (!m_file.ReadExact(&m_header, sizeof m_header)) return Fail(u"File \"%s\" is corrupt");
    if (m_header.m_version != 2 && m_header.m_version != 3) return Fail(u"Unknown file format, %s");
    m_toRead = m_header.m_records;
    m_codePage = GetCodePage(m_header.m_languageDriver);
    // Pages without a table of their own are read through their nearest relative.
    if (!plat::IsCodePageSupported(m_codePage)) m_codePage = 437;
    // The header length must hold the descriptors and their terminator.
    if (m_header.m_headerLength < 33) return Fail(u"File \"%s\" is corrupt");
    // 33 is the 32-byte header plus the terminator, so a header length of 129 gives (129 - 33) /
    // 32 = 3 fields.
    const int count = (m_header.m_headerLength - 33) / 32;
    m_fields.clear();
    m_offsets.clear();
    int offset = 0;
    try {
        for (int i = 0; i < count; ++i) {
            SFiled f;
            if (!m_file.ReadExact(&f, sizeof f)) return Fail(u"File \"%s\" is corrupt");
            m_fields.push_back(f);
            m_offsets.push_back(offset);
            offset += f.GetLenght();
        }
        // The field widths and the deletion flag must fill the record exactly; ConvertToCValue
        // relies on this to stay inside the buffer.
        if (offset + 1 != m_header.m_recordLength) return Fail(u"File \"%s\" is corrupt");
        if (m_file.Seek(m_header.m_headerLength) < 0) return Fail(u"File \"%s\" is corrupt");
        m_record.assign(size_t(m_header.m_recordLength) + 1, 0);
    } catch (const std::bad_alloc&) {
        m_error = u"CDbfSupport::StartReadFile, out of memory"_s;
        return false;
    }
    m_read = 0;
    return true;
}

void CDbfSupport::FillAttrsDescription(CAttrsDescription* description, std::vector<int>* columnOfField) const
{
    if (columnOfField) columnOfField->assign(m_fields.size(), -1);
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const SFiled& f = m_fields[i];
        uint32_t type = 0;
        switch (f.m_type) {
        case 'C': type = ATTRTYPE_STRING; break;
        case 'D': type = ATTRTYPE_DATETIME; break;
        case 'L':
        case 'N':
        case 'F': type = ATTRTYPE_DOUBLE; break;
        default: continue;
        }
        // The count before AddField is the index of the new column; types skipped above keep -1.
        if (columnOfField) (*columnOfField)[i] = description->GetFieldsCount();
        // The name may fill all 11 bytes without a zero, so its length is bounded.
        description->AddField(CAttrField(type, 0, plat::FromAnsi(QByteArrayView(f.m_name, qstrnlen(f.m_name, 11)))));
    }
    description->CountDispsAndSize();
}

const char* CDbfSupport::ReadRecord()
{
    m_error.clear();
    if (!m_file.IsOpen() || m_writing) return nullptr;
    while (m_read < m_toRead) {
        if (!m_file.ReadExact(m_record.data(), m_header.m_recordLength)) {
            Fail(u"Read error \"%s\"");
            return nullptr;
        }
        // Deleted records count too, since m_toRead is the header's total.
        ++m_read;
        if (m_record[0] == '*') continue;
        // A flag that is neither '*' nor a blank means the reading is out of step with the
        // records.
        if (m_record[0] != ' ') {
            Fail(u"File \"%s\" is corrupt");
            return nullptr;
        }
        return m_record.data() + 1;
    }
    return nullptr;
}

void CDbfSupport::ConvertToCValue(const char* record, int field, CValue* value) const
{
    value->Free();
    if (field < 0 || field >= int(m_fields.size())) return;
    const SFiled& f = m_fields[size_t(field)];
    const char* p = record + m_offsets[size_t(field)];
    const int n = f.GetLenght();
    switch (f.m_type) {
    case 'C': {
        const int bytes = int(qstrnlen(p, size_t(n)));
        QString text = plat::DecodeCodePage(QByteArrayView(p, bytes), m_codePage);
        if (text.size() > 65535) text.truncate(65535);
        qsizetype end = text.size();
        while (end > 0 && text[end - 1] == u' ') --end;
        text.truncate(end);
        value->Init(text);
        break;
    }
    case 'D': {
        FILETIME ft{};
        if (n >= 8) {
            SYSTEMTIME st{};
            // The text is year, month and day without separators: "20240315" gives 2024, 3 and 15.
            // Blank or impossible dates end up as a zero file time.
            const int y = ReadInt(p, 4), m = ReadInt(p + 4, 2), d = ReadInt(p + 6, 2);
            if (y > 0 && y < 65536 && m > 0 && d > 0) {
                st.wYear = WORD(y);
                st.wMonth = WORD(m);
                st.wDay = WORD(d);
                if (!plat::SystemTimeToFileTime(st, ft)) ft = FILETIME{};
            }
        }
        value->InitFileTime(ft);
        break;
    }
    // strchr also finds the zero that ends "YyTt", so a zero byte needs the extra p[0] test to
    // read as false.
    case 'L': value->Init(n > 0 && std::strchr("YyTt", p[0]) && p[0] ? 1.0 : 0.0); break;
    case 'N':
    case 'F': {
        int i = 0;
        while (i < n && p[i] == ' ') ++i;
        // std::from_chars takes neither leading blanks nor a plus sign. When it finds no number, d
        // stays 0.
        if (i < n && p[i] == '+') ++i;
        double d = 0;
        std::from_chars(p + i, p + n, d);
        value->Init(d);
        break;
    }
    default: break;
    }
}

bool CDbfSupport::StartWriteFile(const QString& path, const QString& shownPath)
{
    m_path = shownPath.isEmpty() ? path : shownPath;
    m_error.clear();
    m_file.Close();
    m_pending.clear();
    m_header.m_headerLength = uint16_t(32 * m_fields.size() + 33);
    m_header.m_version = 3;
    m_header.m_records = 0;
    m_header.SetLastUpdate();
    m_codePage = GetCodePage(m_header.m_languageDriver);
    // Counts the deletion flag from the start, so the first field has offset 0 and the final sum
    // is the whole record length.
    int length = 1;
    m_offsets.clear();
    for (const SFiled& f : m_fields) {
        m_offsets.push_back(length - 1);
        length += f.GetLenght();
    }
    m_header.m_recordLength = uint16_t(length);
    m_header.m_tableFlags = 0;
    try {
        m_record.assign(size_t(length) + 1, ' ');
    } catch (const std::bad_alloc&) {
        m_error = u"CDbfSupport::StartWriteFile, out of memory"_s;
        return false;
    }
    // The file is opened after the buffer is allocated, so running out of memory leaves an
    // existing file untouched.
    if (m_file.Open(path, plat::kFileReadWrite, plat::kShareNone, plat::FileCreate::CreateAlways) != plat::FileError::None)
        return Fail(u"Can't open file \"%s\"");
    m_writing = true;
    const char terminator = 0x0D;
    // The record count is still 0 here; EndWriteFile overwrites this header in place.
    bool ok = m_file.WriteExact(&m_header, sizeof m_header);
    for (const SFiled& f : m_fields) ok = ok && m_file.WriteExact(&f, sizeof f);
    ok = ok && m_file.WriteExact(&terminator, 1);
    return ok || Fail(u"Error writing file \"%s\"");
}

QByteArray CDbfSupport::FormatNumber(double value, int length, int decimals)
{
    if (!std::isfinite(value) || length <= 0 || decimals < 0 || decimals >= length) return {};
    // The point takes a place even with no decimals. In a field of 6 with 2 decimals the limit is
    // 10^3, as "1000.00" needs 7 places.
    if (value > 0 && value >= std::pow(10.0, length - decimals - 1)) return {};
    const double scaled = std::round(std::fabs(value) * std::pow(10.0, decimals));
    if (!std::isfinite(scaled)) return {};
    char digits[400];
    const int n = std::snprintf(digits, sizeof digits, "%.0f", scaled);
    if (n <= 0 || n >= int(sizeof digits)) return {};
    QByteArray d(digits, n);
    // Guarantees a digit before the point: 0.05 with 2 decimals scales to "5", becomes "005" and
    // is split into "0.05".
    if (d.size() < decimals + 1) d.prepend(QByteArray(decimals + 1 - d.size(), '0'));
    QByteArray text = d.left(d.size() - decimals) + '.' + d.right(decimals);
    // A negative value that rounds to zero gets no sign: -0.001 with 2 decimals is "0.00".
    if (value < 0 && scaled != 0) text.prepend('-');
    // Catches what the limit above lets through: a minus sign, or 999.999 rounding up to "1000.00"
    // in a field of 6.
    if (text.size() > length) return {};
    return text;
}

bool CDbfSupport::UpdateRecord(int field, const CValue* value)
{
    // The buffer is empty before StartWriteFile and after EndWriteFile, so calls outside that span
    // fail.
    if (field < 0 || field >= int(m_fields.size()) || m_record.empty()) return false;
    const SFiled& f = m_fields[size_t(field)];
    char* p = m_record.data() + 1 + m_offsets[size_t(field)];
    const int n = f.GetLenght();
    switch (f.m_type) {
    case 'C': {
        const QByteArray bytes = plat::EncodeCodePage(value->GetAsString(nullptr), m_codePage);
        std::memset(p, ' ', size_t(n));
        // Text longer than the field is cut at its byte width; shorter text keeps the blanks
        // behind it.
        std::memcpy(p, bytes.constData(), size_t(std::min<qsizetype>(n, bytes.size())));
        return true;
    }
    case 'L': p[0] = value->GetAsBool() ? 'T' : 'F'; return true;
    case 'D': {
        std::memset(p, ' ', size_t(n));
        SYSTEMTIME st{};
        if (value->GetType() == EXPR_TERM_DATETIME && plat::FileTimeToSystemTime(value->GetFileTime(), st) && n >= 8) {
            char text[16];
            std::snprintf(text, sizeof text, "%04d%02d%02d", st.wYear % 10000, st.wMonth, st.wDay);
            std::memcpy(p, text, 8);
        }
        return true;
    }
    case 'N': {
        // Numbers are set flush right. One that does not fit leaves the cell blank and is counted,
        // and the call still succeeds.
        const QByteArray text = FormatNumber(value->GetAsDouble(), n, f.GetDecimals());
        std::memset(p, ' ', size_t(n));
        if (text.isEmpty())
            ++m_blanked;
        else
            std::memcpy(p + n - text.size(), text.constData(), size_t(text.size()));
        return true;
    }
    default: return false;
    }
}

bool CDbfSupport::WriteRecord()
{
    if (!m_file.IsOpen() || !m_writing) return true;
    m_record[0] = ' ';
    // The buffer is not cleared afterwards, so a field that is not updated repeats its value in
    // the next record.
    m_pending.append(m_record.data(), m_header.m_recordLength);
    ++m_header.m_records;
    // Records are gathered up to 1 MiB before they go to disk, which saves a write per record.
    if (m_pending.size() < 0x100000) return true;
    const bool ok = m_file.WriteExact(m_pending.constData(), m_pending.size());
    m_pending.clear();
    return ok || Fail(u"Error writing file \"%s\"");
}

bool CDbfSupport::EndWriteFile()
{
    if (!m_file.IsOpen() || !m_writing) return true;
    // The queue goes out first, and the header with the final count is written when that
    // succeeded.
    const bool ok = m_file.WriteExact(m_pending.constData(), m_pending.size()) &&
                    m_file.WriteExactAt(0, &m_header, sizeof m_header);
    m_pending.clear();
    m_file.Close();
    m_writing = false;
    m_record.clear();
    m_record.shrink_to_fit();
    return ok || Fail(u"Error writing file \"%s\"");
}
