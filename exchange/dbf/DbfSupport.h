// dBASE tables of shapefiles: one record at a time in either direction, fields converted to and
// from engine values.
#pragma once
#include "platform/file/File.h"

#include <QString>
#include <cstdint>
#include <vector>

class CAttrsDescription;
class CValue;

class CDbfSupport {
public:
#pragma pack(push, 1)
    struct SHeader {
        uint8_t m_version = 2;
        uint8_t m_year = 0;  // year - 1900
        uint8_t m_month = 1;
        uint8_t m_day = 1;
        uint32_t m_records = 0;
        uint16_t m_headerLength = 32;
        uint16_t m_recordLength = 0;
        uint8_t m_reserved[16] = {};
        uint8_t m_tableFlags = 0;
        uint8_t m_languageDriver = 0x65;
        uint8_t m_reserved2[2] = {};

        SHeader() { SetLastUpdate(); }
        void SetLastUpdate();
    };
    struct SFiled {
        char m_name[11] = {};
        char m_type = 0;
        uint8_t m_reserved[4] = {};
        uint8_t m_length = 0;
        uint8_t m_decimals = 0;  // for 'C' the high byte of the length
        uint8_t m_reserved2[14] = {};

        void SetName(const char* name);
        void SetType(int type, int length, int decimals);
        int GetLenght() const;
        int GetDecimals() const { return m_type == 'C' ? 0 : m_decimals; }
    };
#pragma pack(pop)
    static_assert(sizeof(SHeader) == 32 && sizeof(SFiled) == 32);

    SHeader m_header;
    std::vector<SFiled> m_fields;

    CDbfSupport() = default;
    ~CDbfSupport();
    CDbfSupport(const CDbfSupport&) = delete;
    CDbfSupport& operator=(const CDbfSupport&) = delete;

    // Reading.
    bool StartReadFile(const QString& path);
    // One column per 'C', 'D', 'L', 'N' and 'F' field ('F' reads as 'N'); columnOfField (when given) gets the column of
    // each field, -1 for fields without one.
    void FillAttrsDescription(CAttrsDescription* description, std::vector<int>* columnOfField = nullptr) const;
    // The first field byte of the next live record, valid until the next call; null at the end
    // (empty error text) or on failure.
    const char* ReadRecord();
    void ConvertToCValue(const char* record, int field, CValue* value) const;

    // Writing: descriptors first, then StartWriteFile, per record UpdateRecord for each field and
    // WriteRecord, and EndWriteFile.
    // Messages name shownPath when given (the file this one is to replace).
    bool StartWriteFile(const QString& path, const QString& shownPath = QString());
    bool UpdateRecord(int field, const CValue* value);
    bool WriteRecord();
    bool EndWriteFile();
    bool IsWriting() const { return m_writing; }

    const QString& GetLastErrorText() const { return m_error; }
    int CodePage() const { return m_codePage; }
    // 'N' cells left blank because the value did not fit its field.
    int64_t BlankedCells() const { return m_blanked; }
    // Field offset inside a record (after the deletion flag).
    int FieldOffset(int field) const;

    static int GetCodePage(uint8_t languageDriver);
    // The 'N' text of a value in a field of length and decimals; empty when it does not fit.
    static QByteArray FormatNumber(double value, int length, int decimals);

private:
    bool Fail(const char16_t* format);

    int m_codePage = 866;
    std::vector<char> m_record;
    QByteArray m_pending;  // records written but not yet on disk
    std::vector<int> m_offsets;
    int64_t m_toRead = 0;
    int64_t m_read = 0;
    int64_t m_blanked = 0;
    plat::File m_file;
    bool m_writing = false;
    QString m_path;
    QString m_error;
};
