/*
 * Reads and writes the MIF text format together with its optional MID file of attribute rows.
 * StartReadFile parses the header as far as the Data keyword; after that, repeated ReadMifObject
 * calls each take one object and, if wanted, its MID row. For writing, the version, charset,
 * projection and columns have to be set before StartWriteFile puts out the header, and the Write
 * methods then append text. Parsing errors travel inside as thrown QString messages, while the
 * Start and Write methods return a message that is empty on success. Close ends either mode and
 * fills in bounds that were held back.
 */
#include "exchange/mif/MapinfoInterchangeFormat.h"

#include "foundation/format/DataConverter.h"
#include "model/proj/GeoProjection.h"
#include "platform/text/CodePage.h"
#include "platform/text/Format.h"
#include "platform/text/Numbers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <charconv>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

// ---------------------------------------------------------------------------------------------
// Tokenizer over memory

CTextFileForString::CTextFileForString(const QByteArray& text, const QString& name)
    : CTextFile(4096), m_text(text)
{
    // No file is opened under this name; it only gives the error messages something to show as the
    // source.
    m_path = name;
}

// Hands out the text in pieces from the position m_at. With 10000 bytes and requests of 4096 the
// answers are 4096, 4096, 1808 and then 0, which marks the end.
int64_t CTextFileForString::Read(char* buffer, int64_t count)
{
    const int64_t k = std::min<int64_t>(count, m_text.size() - m_at);
    if (k <= 0) return 0;
    memcpy(buffer, m_text.constData() + m_at, size_t(k));
    m_at += k;
    return k;
}

// ---------------------------------------------------------------------------------------------
// Format object

CMapinfoInterchangeFormat::CMapinfoInterchangeFormat(CTextFile* tokenizer) : m_mif(tokenizer), m_borrowed(true)
{
    // A borrowed tokenizer is already supplied by the caller, so reading can start without
    // StartReadFile. The length is taken from the memory text or from the file on disk, because
    // ReadCount and GetProgress depend on it. A null tokenizer passes both tests and leaves the
    // length alone.
    m_mode = MODE_READ;
    if (auto* s = dynamic_cast<CTextFileForString*>(tokenizer)) m_mifLength = s->GetLength();
    else if (tokenizer && !tokenizer->m_path.isEmpty()) m_mifLength = QFileInfo(tokenizer->m_path).size();
}

CMapinfoInterchangeFormat::CMapinfoInterchangeFormat(int mifBufferSize, int midBufferSize)
    : m_mif(new CTextFile(mifBufferSize)), m_mid(new CTextFile(midBufferSize))
{
}

CMapinfoInterchangeFormat::~CMapinfoInterchangeFormat()
{
    // Close has to run while both tokenizers still exist, since it flushes them. A borrowed
    // tokenizer stays with the caller and is neither closed nor deleted here.
    Close();
    if (!m_borrowed) delete m_mif;
    delete m_mid;
}

// The order matters: the buffers are flushed first, then the files closed, and only then are the
// bounds patched into the finished file. The mode is reset last because WriteBuffer does nothing
// outside MODE_WRITE. Calling it again is harmless, as the pending bounds have been cleared.
void CMapinfoInterchangeFormat::Close()
{
    if (m_mode == MODE_WRITE) {
        WriteBuffer();
    }
    if (!m_borrowed && m_mif) m_mif->Close();
    if (m_mid) m_mid->Close();
    ApplyPendingBounds();
    m_midOpen = false;
    m_mode = MODE_NONE;
}

double CMapinfoInterchangeFormat::GetProgress() const
{
    if (m_mifLength <= 0) return 0;
    return double(m_mif->m_byteCount) / double(m_mifLength);
}

int64_t CMapinfoInterchangeFormat::BytesLeft() const
{
    // An unknown length gives the largest value rather than zero, so that ReadCount falls back to
    // its plain 32-bit limit and does not refuse every count.
    if (m_mifLength <= 0) return INT64_MAX;
    return std::max<int64_t>(0, m_mifLength - m_mif->m_byteCount);
}

// Other names, including an empty one and the default "WindowsCyrillic", fall through to the
// system's ANSI page. The result follows m_charset at the moment of the call, so a string decoded
// before the Charset clause is read uses the fallback.
int CMapinfoInterchangeFormat::GetCodePage() const
{
    if (m_charset.compare("UTF-8", Qt::CaseInsensitive) == 0) return plat::CP_UTF8;
    if (m_charset.compare("WindowsLatin1", Qt::CaseInsensitive) == 0) return plat::CP_1252;
    return plat::CP_ANSI;
}

QString CMapinfoInterchangeFormat::DecodeText(const QByteArray& bytes) const
{
    return plat::DecodeCodePage(bytes, GetCodePage());
}

// ---------------------------------------------------------------------------------------------
// Token helpers

int CMapinfoInterchangeFormat::Expect(int kind)
{
    // The tokenizer answers the end of the file, and a stepped-back item, without checking.
    if (m_mif->ReadItem(kind) == kind) return kind;
    const char16_t* text = u"Ожидается оператор";
    switch (kind) {
    case CTextFile::tNumber: text = u"Ожидается число"; break;
    case CTextFile::tString: text = u"Ожидается строка"; break;
    case CTextFile::tOpen: text = u"Ожидается \"(\""; break;
    case CTextFile::tClose: text = u"Ожидается \")\""; break;
    default: break;
    }
    // The text is stored in the tokenizer as well as thrown. Handlers further up compare the
    // caught message with m_message to tell whether it already names the file and line.
    m_mif->m_message = plat::Format(u"\"%s\", Line %d: %s", m_mif->m_path, m_mif->m_line, QStringView(text));
    throw m_mif->m_message;
}

double CMapinfoInterchangeFormat::ReadNumber()
{
    Expect(CTextFile::tNumber);
    return plat::StrToD(QString::fromLatin1(m_mif->m_token));
}

// Goes through a double, so a fraction is cut towards zero: 2.9 gives 2. Values outside the 32-bit
// range are clamped first, because casting them directly would be undefined behaviour.
int32_t CMapinfoInterchangeFormat::ReadInt()
{
    const double v = ReadNumber();
    if (!(v > -2147483648.0)) return INT32_MIN;  // NaN included
    if (v > 2147483647.0) return INT32_MAX;
    return int32_t(v);
}

QByteArray CMapinfoInterchangeFormat::ReadString()
{
    Expect(CTextFile::tString);
    return m_mif->m_token;
}

QByteArray CMapinfoInterchangeFormat::ReadWord()
{
    Expect(CTextFile::tWord);
    return m_mif->m_token;
}

// Reads a number of elements that is about to drive a loop. If 1200 bytes are left and the file
// claims 5000 elements, it throws before the caller starts on them. The test is written as !(v >=
// 0) so that NaN is refused along with negative numbers.
int32_t CMapinfoInterchangeFormat::ReadCount()
{
    const double v = ReadNumber();
    // Every element needs at least one byte of the file, so a larger count cannot be true.
    if (!(v >= 0) || v > double(BytesLeft()) || v > 2147483647.0)
    {
        m_mif->m_message = plat::Format(u"\"%s\", Line %d: %s", m_mif->m_path, m_mif->m_line, u"некорректное количество"_s);
        throw m_mif->m_message;
    }
    return int32_t(v);
}

// ---------------------------------------------------------------------------------------------
// Header

namespace {
bool Is(const QByteArray& word, const char* keyword) { return word.compare(keyword, Qt::CaseInsensitive) == 0; }

// Swaps only the last suffix: "roads.v2.mif" becomes "roads.v2.mid", and a name with no suffix
// just gains ".mid". The extra 1 in the chop removes the dot.
QString MidPathFor(const QString& mifPath)
{
    const QFileInfo info(mifPath);
    QString base = mifPath;
    if (!info.suffix().isEmpty()) base.chop(info.suffix().size() + 1);
    return base + u".mid"_s;
}

// The sibling MID file, its name's case ignored (DESIGN.md).
QString FindMidFile(const QString& mifPath)
{
    const QString wanted = MidPathFor(mifPath);
    if (QFileInfo::exists(wanted)) return wanted;
    // Reached only when the exact name is absent, as on a case-sensitive file system where
    // "ROADS.MID" lies beside "roads.mif". The first match in the directory listing wins, and an
    // empty result means the file is read without attribute rows.
    const QFileInfo w(wanted);
    const QFileInfoList list = w.dir().entryInfoList(QDir::Files);
    for (const QFileInfo& f : list)
        if (f.fileName().compare(w.fileName(), Qt::CaseInsensitive) == 0) return f.filePath();
    return QString();
}
}  // namespace

// Parses header clauses in a loop, in whatever order they come, until Columns and the Data keyword
// after it have been read. The tokenizer is then positioned at the first object, ready for
// ReadMifObject. Returns an empty string on success, otherwise the message to show.
QString CMapinfoInterchangeFormat::StartReadFile(const QString& mifPath)
{
    // Must come before m_mifPath changes: a previous write may still have bounds to patch, and
    // ApplyPendingBounds finds its file through that path.
    Close();
    m_mifPath = mifPath;
    if (!m_mif->Open(mifPath, CTextFile::modeRead)) return u"ошибка открытия файла"_s;
    m_mode = MODE_READ;
    m_mifLength = QFileInfo(mifPath).size();
    if (m_mid) {
        const QString midPath = FindMidFile(mifPath);
        if (!midPath.isEmpty()) {
            if (!m_mid->Open(midPath, CTextFile::modeRead)) return u"ошибка открытия файла"_s;
            m_midOpen = true;
        }
    }
    // Settings from an earlier file are dropped here. The version of -1 stands for "no Version
    // clause seen" and is tested after the loop.
    m_version = -1;
    m_delimiter = ',';
    m_charset.clear();
    m_columns.clear();
    m_projection.Init();
    m_referenceKind = 0;

    try {
        // Two nested try blocks sort the messages. The inner one adds the line number to those
        // that lack it, and the outer one turns whatever arrives into the return value.
        try {
            bool data = false;
            while (!data) {
                const int kind = m_mif->ReadItem(CTextFile::tWord);
                // The file ended without a Columns clause. Leaving the loop lets the checks at the
                // bottom report what is missing.
                if (kind == CTextFile::tEnd && m_mif->m_token.isEmpty()) break;
                if (kind != CTextFile::tWord) {
                    // Stepping back makes Expect meet the same item again, so it fails on it and
                    // builds the usual message with file and line.
                    m_mif->ReadItem_StepBack();
                    Expect(CTextFile::tWord);
                }
                const QByteArray word = m_mif->m_token;
                if (Is(word, "Version")) {
                    m_version = ReadInt();
                    if (m_version < 300) throw u"некорректная версия файла"_s;
                } else if (Is(word, "Charset")) {
                    m_charset = ReadString();
                } else if (Is(word, "Delimiter")) {
                    const QByteArray d = ReadString();
                    // Only the first byte counts, and an empty string keeps the comma set above.
                    if (!d.isEmpty()) m_delimiter = d[0];
                } else if (Is(word, "Unique") || Is(word, "Index")) {
                    // The list of column numbers has no count, so it is read until something else
                    // appears. That item belongs to the next clause and is given back.
                    while (m_mif->ReadItem() == CTextFile::tNumber) {
                    }
                    m_mif->ReadItem_StepBack();
                } else if (Is(word, "CoordSys")) {
                    ReadProjection(false);
                } else if (Is(word, "Transform")) {
                    // The four values are consumed to keep the tokens in step, but they are not
                    // stored or applied to coordinates.
                    for (int i = 0; i < 4; ++i) ReadNumber();
                } else if (Is(word, "Columns")) {
                    const int32_t n = ReadCount();
                    for (int32_t i = 0; i < n; ++i) {
                        SColumn column;
                        column.m_name = ReadWord();
                        const QByteArray type = ReadWord();
                        if (Is(type, "Char")) {
                            column.m_type = COL_CHAR;
                            Expect(CTextFile::tOpen);
                            column.m_width = ReadInt();
                            Expect(CTextFile::tClose);
                        } else if (Is(type, "Integer")) {
                            column.m_type = COL_INTEGER;
                        } else if (Is(type, "Smallint")) {
                            column.m_type = COL_SMALLINT;
                        } else if (Is(type, "Decimal")) {
                            column.m_type = COL_DECIMAL;
                            Expect(CTextFile::tOpen);
                            column.m_width = ReadInt();
                            // Width and decimals are read one after the other with no step for the
                            // comma between them, so the tokenizer has to pass over commas as
                            // separators.
                            column.m_decimals = ReadInt();
                            Expect(CTextFile::tClose);
                        } else if (Is(type, "Float")) {
                            column.m_type = COL_FLOAT;
                        } else if (Is(type, "Date")) {
                            column.m_type = COL_DATE;
                        } else if (Is(type, "Time")) {
                            column.m_type = COL_TIME;
                        } else if (Is(type, "DateTime")) {
                            column.m_type = COL_DATETIME;
                        } else if (Is(type, "Logical")) {
                            column.m_type = COL_LOGICAL;
                        } else {
                            throw u"Не распознан тип"_s;
                        }
                        m_columns.push_back(column);
                    }
                    // Data must directly follow the last column. With a wrong column count, the
                    // next name or type stands here instead and the file is refused.
                    m_mif->ReadItem(0);
                    if (m_mif->m_tokenKind != CTextFile::tWord || !Is(m_mif->m_token, "Data"))
                        throw u"Ожидается \"DARA\""_s;
                    data = true;
                }
            }
        } catch (const QString& message) {
            // The tokenizer's messages carry the file and line already.
            if (message == m_mif->m_message) throw;
            throw plat::Format(u"Line %d: %s", m_mif->m_line, message);
        }
    } catch (const QString& message) {
        return message;
    }
    if (m_version == -1) return u"Нет версии файла"_s;
    // Filled in only after parsing, which changes nothing for strings decoded earlier: an empty
    // name and this one select the same code page.
    if (m_charset.isEmpty()) m_charset = "WindowsCyrillic";
    if (m_columns.empty()) return u"Требуется хотя бы одна колонка с данными"_s;
    return QString();
}

// ---------------------------------------------------------------------------------------------
// CoordSys

void CMapinfoInterchangeFormat::ReadProjectionBounds()
{
    SProjection& p = m_projection;
    Expect(CTextFile::tOpen);
    p.m_bounds[0] = ReadNumber();
    p.m_bounds[1] = ReadNumber();
    Expect(CTextFile::tClose);
    Expect(CTextFile::tOpen);
    p.m_bounds[2] = ReadNumber();
    p.m_bounds[3] = ReadNumber();
    Expect(CTextFile::tClose);
    // Set only after both corners have been read, so a clause that breaks off midway does not
    // count as bounds.
    p.m_hasBounds = true;
}

void CMapinfoInterchangeFormat::ReadProjectionAffine()
{
    SProjection& p = m_projection;
    if (!Is(ReadWord(), "Units")) throw u"Ожидается Units"_s;
    p.m_affineUnits = DecodeText(ReadString());
    for (double& a : p.m_affine) a = ReadNumber();
    p.m_hasAffine = true;
}

// Reads one CoordSys clause into m_projection, replacing what was there. The clause has no end
// mark: it ends at the first word that is not part of it, which is stepped back for the caller to
// interpret. With loose set, a NonEarth system may lack Bounds; the header parser passes false and
// so insists on them.
void CMapinfoInterchangeFormat::ReadProjection(bool loose)
{
    SProjection& p = m_projection;
    p.Init();
    p.m_present = true;
    p.m_loose = loose;
    const QByteArray kind = ReadWord();
    if (Is(kind, "Earth")) {
        p.m_earth = true;
        for (;;) {
            const int k = m_mif->ReadItem();
            if (k != CTextFile::tWord) {
                if (k != CTextFile::tEnd) m_mif->ReadItem_StepBack();
                break;
            }
            const QByteArray word = m_mif->m_token;
            if (Is(word, "Projection")) {
                p.m_type = ReadInt();
                p.m_datum = ReadInt();
                // Type 1 is plain longitude and latitude, with neither units nor parameters after
                // the datum. The loop goes on because Affine or Bounds may still follow.
                if (p.m_type == 1) continue;
                const int u = m_mif->ReadItem();
                if (u == CTextFile::tString) {
                    p.m_units = DecodeText(m_mif->m_token);
                } else if (u == CTextFile::tNumber) {
                    // Units may be given as a number instead of a name, and the position in this
                    // table is that number: 7 selects "m". Reordering the entries would change the
                    // meaning of existing files.
                    static const char16_t* const kUnits[] = {u"mi", u"km", u"in",  u"ft",        u"yd",
                                                             u"mm", u"cm", u"m",   u"survey ft", u"nmi"};
                    const double code = plat::StrToD(QString::fromLatin1(m_mif->m_token));
                    if (!(code >= 0 && code <= 9) || code != std::floor(code)) throw u"unsupported units"_s;
                    p.m_units = QString::fromUtf16(kUnits[int(code)]);
                } else {
                    throw u"Ожидается число"_s;
                }
                // The parameters carry no labels, so only their order and the projection type tell
                // them apart. Type 8, for instance, takes longitude, latitude, scale, easting and
                // northing, while type 10 takes the longitude alone. ExportToMifString must write
                // them in the same order under the same Has tests.
                p.m_originLongitude = ReadNumber();
                if (p.HasOriginLatitude()) p.m_originLatitude = ReadNumber();
                if (p.HasStandardParallel1()) p.m_standardParallel1 = ReadNumber();
                if (p.HasStandardParallel2()) p.m_standardParallel2 = ReadNumber();
                if (p.HasAzimuth()) p.m_azimuth = ReadNumber();
                if (p.HasScaleFactor()) p.m_scaleFactor = ReadNumber();
                if (p.HasOffsets()) {
                    p.m_falseEasting = ReadNumber();
                    p.m_falseNorthing = ReadNumber();
                }
                if (p.HasRange()) p.m_range = ReadNumber();
            } else if (Is(word, "Units")) {
                p.m_units = DecodeText(ReadString());
            } else if (Is(word, "Bounds")) {
                ReadProjectionBounds();
            } else if (Is(word, "Affine")) {
                ReadProjectionAffine();
            } else {
                // The word starts the next header clause, such as Columns. Without the step back
                // the header loop would lose it.
                m_mif->ReadItem_StepBack();
                break;
            }
        }
    } else if (Is(kind, "NonEarth")) {
        p.m_earth = false;
        for (;;) {
            const int k = m_mif->ReadItem();
            if (k != CTextFile::tWord) {
                if (k != CTextFile::tEnd) m_mif->ReadItem_StepBack();
                break;
            }
            const QByteArray word = m_mif->m_token;
            if (Is(word, "Units")) p.m_units = DecodeText(ReadString());
            else if (Is(word, "Bounds")) ReadProjectionBounds();
            else if (Is(word, "Affine")) ReadProjectionAffine();
            else {
                m_mif->ReadItem_StepBack();
                break;
            }
        }
    } else if (Is(kind, "Layout")) {
        if (!Is(ReadWord(), "Units")) throw u"Ожидается Units"_s;
        p.m_units = DecodeText(ReadString());
        m_referenceKind = 1;
    } else if (Is(kind, "Table") || Is(kind, "Window")) {
        // The clause only refers to a coordinate system held elsewhere, so the name is kept as raw
        // bytes for the caller to resolve.
        m_referenceKind = Is(kind, "Table") ? 2 : 1;
        m_mif->ReadItem();
        m_referenceName = m_mif->m_token;
    } else {
        throw u"Ожидается Earth или NonEarth"_s;
    }
    // A nonzero m_validated skips the check. A message from Test is thrown without a line number,
    // which the handler in StartReadFile adds.
    if (p.m_validated == 0) {
        const QString message = p.Test();
        if (!message.isEmpty()) throw message;
    }
}

namespace {
bool TypeIn(int32_t type, std::initializer_list<int32_t> list)
{
    for (int32_t t : list)
        if (t == type) return true;
    return false;
}
}  // namespace

bool CMapinfoInterchangeFormat::SProjection::HasOriginLongitude() const { return m_type != 1; }
// This and the following Has methods say which parameters a projection type carries. Reader and
// writer both rely on them, so a wrong number in a list shifts every value behind it in the
// clause.
bool CMapinfoInterchangeFormat::SProjection::HasOriginLatitude() const
{
    return TypeIn(m_type, {3, 4, 5, 6, 7, 8, 9, 18, 19, 20, 21, 22, 23, 24, 25, 27, 28, 29, 30, 31, 32});
}
bool CMapinfoInterchangeFormat::SProjection::HasStandardParallel1() const
{
    return TypeIn(m_type, {2, 3, 6, 9, 19, 26, 32, 33});
}
bool CMapinfoInterchangeFormat::SProjection::HasStandardParallel2() const { return TypeIn(m_type, {3, 6, 9, 19}); }
bool CMapinfoInterchangeFormat::SProjection::HasAzimuth() const { return TypeIn(m_type, {7, 32}); }
bool CMapinfoInterchangeFormat::SProjection::HasScaleFactor() const
{
    return TypeIn(m_type, {7, 8, 20, 21, 22, 23, 24, 31});
}
bool CMapinfoInterchangeFormat::SProjection::HasOffsets() const
{
    return TypeIn(m_type, {3, 6, 7, 8, 9, 18, 19, 20, 21, 22, 23, 24, 25, 27, 30, 31, 32, 33});
}
bool CMapinfoInterchangeFormat::SProjection::HasRange() const { return TypeIn(m_type, {4, 5, 28, 29}); }

// Returns an empty string when the system can be used, otherwise the reason it cannot. A unit
// factor of 0 is how CDataConverter reports a name it does not know.
QString CMapinfoInterchangeFormat::SProjection::Test() const
{
    if (m_earth) {
        if (!m_projectionGiven) return QString();
        if (m_type == 0) return u"Не определен тип проекции"_s;
        if (m_datum == 0) return u"Не определен датум"_s;
        if (m_type == 1) return QString();
        if (CDataConverter::GetUnitFactor(m_units) == 0) return u"Не известная единица измерения"_s;
        return QString();
    }
    if (CDataConverter::GetUnitFactor(m_units) == 0) return u"Не известная единица измерения"_s;
    if (!m_loose && !m_hasBounds) return u"Не определена секция \"Bounds\""_s;
    if (m_hasAffine && CDataConverter::GetUnitFactor(m_affineUnits) == 0) return u"Не известная единица измерения"_s;
    return QString();
}

// Maps the clause to the engine's own projection. Only datums 104 and 1001 have an ellipsoid here;
// others leave it at 0. Type 8 with datum 1001, scale 1 and longitude 39 becomes Gauss-Kruger on
// Krasovsky with a central meridian of about 0.6807 radians. For types with no branch below,
// m_type is left as the caller had it, so the caller should set it beforehand.
void CMapinfoInterchangeFormat::SProjection::ConvertToGisProj(CGeoProjection* projection) const
{
    projection->m_ellipsoid = 0;
    if (!m_present || !m_earth) return;
    if (m_datum == 104) projection->m_ellipsoid = CGeoProjection::kWGS84;
    else if (m_datum == 1001) projection->m_ellipsoid = CGeoProjection::kKrasovsky;
    if (m_type == 1) {
        projection->m_type = CGeoProjection::eGeographic;
    } else if (m_type == 8) {
        projection->m_type = CGeoProjection::eNone;
        // The scale is compared exactly, so any other factor, such as 0.9995, stays at eNone and
        // is reported as not supported.
        if (m_scaleFactor == 1) projection->m_type = CGeoProjection::eGaussKruger;
        // 0.9996 is what the writer and the engine use; 0.99996 is found in older files.
        else if (m_scaleFactor == 0.9996 || m_scaleFactor == 0.99996)
            projection->m_type = CGeoProjection::eTransverseMercator;
        if (projection->m_type != CGeoProjection::eNone) {
            projection->m_centralMeridian = m_originLongitude * 3.141592653589793 / 180;
            projection->m_falseNorthing = m_falseNorthing;
            projection->m_falseEasting = m_falseEasting;
            // An origin latitude has no counterpart among the fields filled here. Dropping it
            // silently would shift the northings, so the projection is marked as unusable instead.
            if (m_originLatitude != 0) projection->m_type = CGeoProjection::eNone;
        }
    } else if (m_type == 10) {
        // Spherical Mercator is always on WGS-84, whatever datum the clause names.
        projection->m_type = CGeoProjection::eSphericalMercator;
        projection->m_ellipsoid = CGeoProjection::kWGS84;
    }
}

namespace {
QByteArray Num(const char* format, double v) { return plat::Format(QString::fromLatin1(format), v).toLatin1(); }
}  // namespace

// Builds the clause without its Bounds, because StartWriteFile either appends them or reserves
// space to fill in later. The text may end in a space or a line break, which the code adding the
// bounds checks for.
QByteArray CMapinfoInterchangeFormat::SProjection::ExportToMifString() const
{
    QByteArray s = "CoordSys ";
    const QByteArray units = m_units.isEmpty() ? QByteArray("m") : m_units.toLatin1();
    if (m_earth) {
        s += "Earth";
        if (!m_projectionGiven) return s;
        s += plat::Format(u" Projection %d, %d", m_type, m_datum).toLatin1();
        // The reader takes a units name after the datum of every projected system.
        if (m_type != 1) s += ", \"" + units + "\"";
        if (HasOriginLongitude()) s += Num(", %f", m_originLongitude);
        if (HasOriginLatitude()) s += Num(", %f", m_originLatitude);
        if (HasStandardParallel1()) s += Num(", %f", m_standardParallel1);
        if (HasStandardParallel2()) s += Num(", %f", m_standardParallel2);
        if (HasAzimuth()) s += Num(", %f", m_azimuth);
        if (HasScaleFactor()) s += Num(", %f", m_scaleFactor);
        if (HasOffsets()) s += Num(", %f", m_falseEasting) + Num(", %f", m_falseNorthing);
        if (HasRange()) s += Num(", %f", m_range);
        if (m_hasAffine) {
            s += "\r\nAffine Units \"" + m_affineUnits.toLatin1() + "\"";
            for (double a : m_affine) s += Num(", %f", a);
            s += "\r\n";
        }
        return s;
    }
    s += "NonEarth";
    if (m_hasAffine) {
        s += " Affine Units \"" + m_affineUnits.toLatin1() + "\"";
        for (double a : m_affine) s += Num(", %f", a);
        s += " ";
    } else {
        s += " ";
    }
    s += "Units \"" + units + "\" ";
    return s;
}

void CMapinfoInterchangeFormat::SProjection::ExportToMifString_AppendBounds(QByteArray& text) const
{
    if (!text.endsWith(' ') && !text.endsWith('\n')) text += ' ';
    text += plat::Format(u"Bounds (%f, %f) (%f, %f)", m_bounds[0], m_bounds[1], m_bounds[2], m_bounds[3]).toLatin1();
}

// ---------------------------------------------------------------------------------------------
// MID rows

bool CMapinfoInterchangeFormat::ReadMidRow(QByteArray& row)
{
    row.clear();
    if (!m_midOpen || m_mid->m_eof) return false;
    m_mid->ReadString(row);
    // A quoted value still open at the line end goes on in the next line.
    for (;;) {
        bool open = false;
        for (char c : row)
            if (c == '"') open = !open;
        if (!open || m_mid->m_eof) break;
        QByteArray more;
        m_mid->ReadString(more);
        if (m_mid->m_eof && more.isEmpty()) break;
        row += '\n';
        row += more;
    }
    return true;
}

// Splits at m_delimiter outside quotes. The row 1,"a ""b"", c",x gives three values: 1, then a
// "b", c and then x. A trailing delimiter yields a last empty value, and an empty row yields one
// empty value, so the result is not an empty list.
QList<QByteArray> CMapinfoInterchangeFormat::SplitMidRow(const QByteArray& row) const
{
    QList<QByteArray> values;
    qsizetype i = 0;
    const qsizetype n = row.size();
    for (;;) {
        QByteArray value;
        if (i < n && row[i] == '"') {
            ++i;
            while (i < n) {
                if (row[i] == '"') {
                    if (i + 1 < n && row[i + 1] == '"') {
                        value += '"';
                        i += 2;
                        continue;
                    }
                    // This quote closes the value. Stray characters between it and the next
                    // delimiter are added to the value rather than dropped.
                    ++i;
                    break;
                }
                value += row[i++];
            }
            while (i < n && row[i] != m_delimiter) value += row[i++];
        } else {
            while (i < n && row[i] != m_delimiter) value += row[i++];
        }
        values.append(value);
        if (i >= n) break;
        ++i;  // the delimiter
    }
    return values;
}

// ---------------------------------------------------------------------------------------------
// Objects

CMapinfoInterchangeFormat::CMifObject* CMapinfoInterchangeFormat::ReadMifObject(bool readMid, bool parenthesised)
{
    const int k = m_mif->ReadItem(CTextFile::tWord);
    if (k == CTextFile::tEnd && m_mif->m_token.isEmpty()) return nullptr;
    if (k != CTextFile::tWord) {
        m_mif->ReadItem_StepBack();
        Expect(CTextFile::tWord);
    }
    const QByteArray word = m_mif->m_token;
    std::unique_ptr<CMifObject> object;
    // An object without geometry is still returned as an object, because it occupies a MID row
    // like the others.
    if (Is(word, "None")) object = std::make_unique<CMifObject>(CMifObject::TYPE_NONE);
    else if (Is(word, "Point")) object = std::make_unique<CPoint>();
    else if (Is(word, "Line")) object = std::make_unique<CLine>();
    else if (Is(word, "PLine")) object = std::make_unique<CPLine>();
    else if (Is(word, "Region")) object = std::make_unique<CRegion>();
    else if (Is(word, "Arc")) object = std::make_unique<CArc>();
    else if (Is(word, "Text")) object = std::make_unique<CText>();
    else if (Is(word, "Rect")) object = std::make_unique<CRect>();
    else if (Is(word, "RoundRect")) object = std::make_unique<CRoundRect>();
    else if (Is(word, "Ellipse")) object = std::make_unique<CEllipse>();
    else if (Is(word, "Multipoint")) object = std::make_unique<CMultiPoint>();
    else if (Is(word, "Collection")) object = std::make_unique<CCollection>();
    else if (Is(word, "Frame")) object = std::make_unique<CFrame>();
    else throw plat::Format(u"\"%s\", Line %d: %s", m_mif->m_path, m_mif->m_line, u"не поддерживаемый объект"_s);
    // Set before the geometry is read, so it is already in place while ReadFromMif handles any
    // text.
    object->m_codePage = GetCodePage();
    try {
        object->ReadFromMif(this, parenthesised);
    } catch (const QString& message) {
        // A message that starts with a quote already carries a file name and line, as those built
        // in this method do. Passing it on unchanged avoids a second prefix.
        if (message == m_mif->m_message || message.startsWith(u'"')) throw;
        throw plat::Format(u"\"%s\", Line %d: %s", m_mif->m_path, m_mif->m_line, message);
    } catch (const std::bad_alloc&) {
        throw u"CMapinfoInterchangeFormat::ReadMifObject, Out of memory"_s;
    }
    object->m_hasRow = false;
    if (m_midOpen && readMid) {
        ReadMidRow(object->m_midRow);
        object->m_hasRow = true;
    }
    return object.release();
}

// ---------------------------------------------------------------------------------------------
// Writer

QByteArray CMapinfoInterchangeFormat::FormatCoord(const char* format) const
{
    QByteArray f(format);
    f.replace("%f", m_coordFormat);
    return f;
}

// The number of values must equal the number of conversions in the format. Cases exist for one to
// six; any other count reaches the default, which passes no values at all, so a longer format
// needs a new case.
QByteArray CMapinfoInterchangeFormat::FormatNumbers(const char* format, std::initializer_list<double> values) const
{
    const QString f = QString::fromLatin1(FormatCoord(format));
    const double* v = values.begin();
    switch (values.size()) {
    case 1: return plat::Format(f, v[0]).toLatin1();
    case 2: return plat::Format(f, v[0], v[1]).toLatin1();
    case 3: return plat::Format(f, v[0], v[1], v[2]).toLatin1();
    case 4: return plat::Format(f, v[0], v[1], v[2], v[3]).toLatin1();
    case 5: return plat::Format(f, v[0], v[1], v[2], v[3], v[4]).toLatin1();
    case 6: return plat::Format(f, v[0], v[1], v[2], v[3], v[4], v[5]).toLatin1();
    default: return plat::Format(f).toLatin1();
    }
}

namespace {
// One number as the formatter's "%.Nf" writes it, without the format's parse.
void AppendFixed(QByteArray& out, double v, int decimals)
{
    // The sign is written separately and the digits come from the absolute value, so negative zero
    // keeps its minus as in printf. NaN gets no sign.
    if (std::signbit(v) && !std::isnan(v)) out += '-';
    if (!std::isfinite(v)) {
        out += std::isnan(v) ? "nan" : "inf";
        return;
    }
    // The largest double has 309 digits before the point, so with the 8 decimals used here the
    // text stays well within the buffer.
    char buf[420];
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed, decimals);
    if (r.ec == std::errc()) out.append(buf, r.ptr - buf);
}
}  // namespace

// Runs for each vertex, hence the shortcut around the general formatter. It applies to the two
// precisions StartWriteFile chooses, and other formats take the slower way. Both must yield the
// same text: 1.5 and -2 at five decimals give "1.50000 -2.00000".
void CMapinfoInterchangeFormat::AppendPointLine(QByteArray& out, double x, double y) const
{
    const int decimals = m_coordFormat == "%.5f" ? 5 : m_coordFormat == "%.8f" ? 8 : -1;
    if (decimals < 0) {
        out += FormatNumbers("%f %f\r\n", {x, y});
        return;
    }
    AppendFixed(out, x, decimals);
    out += ' ';
    AppendFixed(out, y, decimals);
    out += "\r\n";
}

QString CMapinfoInterchangeFormat::WriteString(const QByteArray& text)
{
    if (!m_mif->WriteString(text)) return m_mif->m_message.isEmpty() ? u"Ошибка записи в файл"_s : m_mif->m_message;
    return QString();
}

QString CMapinfoInterchangeFormat::WriteMidString(const QByteArray& text)
{
    // Having no MID file counts as success, so callers can write rows without asking first.
    if (!m_midOpen) return QString();
    if (!m_mid->WriteString(text)) return m_mid->m_message.isEmpty() ? u"Ошибка записи в файл"_s : m_mid->m_message;
    return QString();
}

QString CMapinfoInterchangeFormat::WriteBuffer()
{
    if (m_mode != MODE_WRITE) return QString();
    if (!m_mif->WriteBuffer()) return m_mif->m_message;
    if (m_midOpen && !m_mid->WriteBuffer()) return m_mid->m_message;
    return QString();
}

void CMapinfoInterchangeFormat::AddPointForMinMax(double x, double y)
{
    // The first point sets both corners. Starting from zeros instead would stretch the box to the
    // origin.
    if (!m_hasMinMax) {
        m_min[0] = m_max[0] = x;
        m_min[1] = m_max[1] = y;
        m_hasMinMax = true;
        return;
    }
    m_min[0] = std::min(m_min[0], x);
    m_min[1] = std::min(m_min[1], y);
    m_max[0] = std::max(m_max[0], x);
    m_max[1] = std::max(m_max[1], y);
}

namespace {
// Width in bytes of the space kept for the bounds. Brackets, commas and spaces take 9 of them,
// leaving about 22 characters for each of the four numbers.
constexpr int kReservedBounds = 100;
}

// Creates the files and writes everything up to the first object. With reserveBounds the clause
// gets a blank-padded place that WriteMinMax can fill once all points are known; this needs a
// CoordSys clause, so without one the request has no effect.
QString CMapinfoInterchangeFormat::StartWriteFile(const QString& mifPath, bool withMid, bool reserveBounds)
{
    // Finishes a previous file first. Its pending bounds still need the old path and the old
    // m_boundsStart, both overwritten just below.
    Close();
    m_mifPath = mifPath;
    m_hasMinMax = false;
    m_boundsStart = m_boundsEnd = -1;
    QString error;
    if (!m_mif->Open(mifPath, CTextFile::modeWrite | CTextFile::modeCreate, &error)) return error;
    m_mode = MODE_WRITE;
    if (withMid && m_mid) {
        if (!m_mid->Open(MidPathFor(mifPath), CTextFile::modeWrite | CTextFile::modeCreate, &error)) return error;
        m_midOpen = true;
    }
    if (m_version < 300) m_version = 300;
    if (m_charset.isEmpty()) m_charset = "WindowsCyrillic";
    const SProjection& p = m_projection;
    // Without a projection, or with longitude and latitude, coordinates are taken as degrees and
    // need more decimals: 0.00000001 degree is about a millimetre on the ground. Projected and
    // NonEarth coordinates get five.
    m_coordFormat = (!p.m_present || (p.m_earth && (!p.m_projectionGiven || p.m_type == 1))) ? "%.8f" : "%.5f";

    QByteArray head = plat::Format(u"Version   %d\r\n", m_version).toLatin1();
    head += "Charset \"" + m_charset + "\"\r\n";
    // The header names the comma whatever m_delimiter holds, so rows passed to WriteMidString have
    // to be separated by commas.
    head += "Delimiter \",\"\r\n";
    QString message = WriteString(head);
    if (!message.isEmpty()) return message;
    if (p.m_present) {
        QByteArray clause = p.ExportToMifString();
        if (reserveBounds) {
            if (!clause.endsWith(' ')) clause += ' ';
            clause += "Bounds ";
            if (!(message = WriteString(clause)).isEmpty()) return message;
            QByteArray place = plat::Format(u"(%f, %f) (%f, %f)", p.m_bounds[0], p.m_bounds[1], p.m_bounds[2],
                                            p.m_bounds[3]).toLatin1();
            // Bounds too long for the place are replaced by a short dummy that still parses, so
            // the file stays readable even if WriteMinMax is never called.
            if (place.size() > kReservedBounds) place = "(0, 0) (0, 0)";
            place = place.leftJustified(kReservedBounds, ' ');
            // The running byte count serves as the file offset of the place, and the count after
            // writing gives its end.
            m_boundsStart = m_mif->m_byteCount;
            if (!(message = WriteString(place)).isEmpty()) return message;
            m_boundsEnd = m_mif->m_byteCount;
            clause.clear();
        } else if (p.m_hasBounds || !p.m_earth) {
            p.ExportToMifString_AppendBounds(clause);
        }
        clause += "\r\n";
        if (!(message = WriteString(clause)).isEmpty()) return message;
    }
    QByteArray columns = plat::Format(u"Columns %d\r\n", int(m_columns.size())).toLatin1();
    for (const SColumn& c : m_columns) {
        columns += "  " + c.m_name + " ";
        switch (c.m_type) {
        case COL_CHAR: columns += plat::Format(u"Char(%d)", c.m_width).toLatin1(); break;
        case COL_INTEGER: columns += "Integer"; break;
        case COL_SMALLINT: columns += "Smallint"; break;
        case COL_DECIMAL: columns += plat::Format(u"Decimal(%d, %d)", c.m_width, c.m_decimals).toLatin1(); break;
        case COL_FLOAT: columns += "Float"; break;
        case COL_DATE: columns += "Date"; break;
        case COL_LOGICAL: columns += "Logical"; break;
        // Time and DateTime columns, which the reader accepts, end here as well. By this point the
        // files exist and the first part of the header has been written.
        default: return u"CMapinfoInterchangeFormat::StartWriteFile, ошибка структуры"_s;
        }
        columns += "\r\n";
    }
    columns += "\r\nDATA\r\n\r\n";
    return WriteString(columns);
}

// Only prepares the text; Close puts it into the file. It must therefore be called between
// StartWriteFile and Close, and a later call replaces an earlier one. The corners come from the
// arguments, not from the box AddPointForMinMax collects.
QString CMapinfoInterchangeFormat::WriteMinMax(double minX, double minY, double maxX, double maxY)
{
    if (m_mode != MODE_WRITE || m_boundsStart < 0) return QString();
    const int64_t room = m_boundsEnd - m_boundsStart;
    QByteArray text = plat::Format(u"(%f, %f) (%f, %f)", minX, minY, maxX, maxY).toLatin1();
    if (text.size() > room) {
        // Whole numbers rounded outwards still cover every point.
        text = plat::Format(u"(%.0f, %.0f) (%.0f, %.0f)", std::floor(minX), std::floor(minY), std::ceil(maxX),
                            std::ceil(maxY)).toLatin1();
        // Even the whole numbers do not fit, so the bounds written with the header stay in force.
        // Writing past the place would overwrite the Columns clause.
        if (text.size() > room) return QString();
    }
    // Padding to the full width wipes out every character of the earlier text and keeps the rest
    // of the file where it is.
    m_pendingBounds = text.leftJustified(room, ' ');
    return QString();
}

void CMapinfoInterchangeFormat::ApplyPendingBounds()
{
    // Written once the tokenizer has flushed and closed the file, so that nothing of its
    // buffers lands over the place afterwards.
    if (m_pendingBounds.isEmpty()) return;
    // Opened for both reading and writing so that the existing content is kept, and ExistingOnly
    // prevents a new file from appearing if the old one has been moved away.
    QFile file(m_mifPath);
    if (file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly) && file.seek(m_boundsStart))
        file.write(m_pendingBounds);
    m_pendingBounds.clear();
}
