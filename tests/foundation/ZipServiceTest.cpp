/*
 * Checks ZIP reading and writing against Python's zipfile as an independent second implementation.
 * Python scripts create the archives that are read here and dump the archive that is written here,
 * so a mistake made alike by this reader and writer cannot hide itself. The cases cover file name
 * encodings, entry contents, refused entry names and limits on unpacked size. Reading works on a
 * current entry: going to or locating an entry selects it, and the read and extract calls then act
 * on it.
 */
#include "foundation/zip/ZIPService.h"
#include "platform/text/CodePage.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {
// Passes the script as a single argument with no shell between, so its quotes and line breaks
// arrive unchanged. A crash gives -1, and the output is trimmed so that splitting it leaves no
// empty last line.
int python(const QString& script, QString* out = nullptr)
{
    QProcess p;
    p.start(u"python3"_s, {u"-c"_s, script});
    p.waitForFinished(30000);
    if (out) *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QStringList entryNames(unzFile z)
{
    QStringList names;
    // Stops at the first result other than UNZ_OK, which includes the end of the list. The walk
    // moves the current entry, so callers must select one again before reading.
    for (int r = CZIP_Service::unzGoToFirstFile(z); r == UNZ_OK; r = CZIP_Service::unzGoToNextFile(z)) {
        QString n;
        EXPECT_EQ(CZIP_Service::unzGetCurrentFileInfo(z, nullptr, n), UNZ_OK);
        names << n;
    }
    return names;
}
}  // namespace

TEST(ZIPService, ReadsNamesIn866AndUtf8FromPython)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"in.zip"_s);
    // One name stored as raw code page 866 bytes without the UTF-8 flag, one as flagged UTF-8.
    const QString script = uR"(
import zipfile
class Info866(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.filename.encode('cp866'), self.flag_bits
with zipfile.ZipFile(r'%1', 'w') as z:
    z.writestr(Info866('Участок.xml'), b'<a/>')
    z.writestr('Кадастр/план.zip', b'inner')
)"_s.arg(path);
    ASSERT_EQ(python(script), 0);
    unzFile z = CZIP_Service::unzOpen(path);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(entryNames(z), (QStringList{u"Участок.xml"_s, u"Кадастр/план.zip"_s}));
    // The lookup ignores case for Cyrillic letters too, and it selects the entry that the next
    // call reads.
    EXPECT_EQ(CZIP_Service::unzLocateFile(z, u"участок.XML"_s), UNZ_OK);
    QByteArray data;
    ASSERT_TRUE(CZIP_Service::ReadCurrentFileToArray(z, data, 1 << 20));
    EXPECT_EQ(data, "<a/>");
    // An overlong name gets its own error code instead of being reported as not found.
    EXPECT_EQ(CZIP_Service::unzLocateFile(z, QString(300, u'я')), CZIP_Service::kNameError);
    EXPECT_EQ(CZIP_Service::unzClose(z), UNZ_OK);
    EXPECT_EQ(CZIP_Service::unzClose(nullptr), UNZ_PARAMERROR);
}

TEST(ZIPService, WritesEntriesPythonReadsBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"out.zip"_s);
    const QString src = dir.filePath(u"empty.bin"_s);
    // The temporary closes at the end of the statement, leaving a file of zero bytes for the path
    // overload below.
    QFile(src).open(QIODevice::WriteOnly);
    zipFile z = CZIP_Service::zipOpenNewFile(path);
    ASSERT_NE(z, nullptr);
    const QByteArray body = "Данные"_ba;
    EXPECT_TRUE(CZIP_Service::zipSimpleCreateFile(z, u"Слой.txt"_s, body.constData(), unsigned(body.size())));
    EXPECT_TRUE(CZIP_Service::zipSimpleCreateFile(z, u"empty.bin"_s, src));
    EXPECT_EQ(CZIP_Service::zipClose(z), ZIP_OK);

    QString out;
    // For a name without the UTF-8 flag (0x800) Python decodes the bytes as code page 437.
    // Encoding it the same way restores the stored bytes, which can then be compared as hex.
    const QString script = uR"(
import zipfile
z = zipfile.ZipFile(r'%1')
for i in z.infolist():
    raw = i.filename.encode('cp437') if not (i.flag_bits & 0x800) else i.filename.encode('utf-8')
    print(raw.hex(), i.external_attr, len(z.read(i)))
)"_s.arg(path);
    ASSERT_EQ(python(script, &out), 0);
    const QStringList lines = out.split(u'\n');
    ASSERT_EQ(lines.size(), 2);
    const QString hex866 = QString::fromLatin1(plat::EncodeCodePage(u"Слой.txt", plat::CP_866).toHex());
    EXPECT_EQ(lines[0], hex866 + u" 32 "_s + QString::number(body.size()));
    EXPECT_EQ(lines[1], QString::fromLatin1(QByteArray("empty.bin").toHex()) + u" 32 0"_s);
}

TEST(ZIPService, HostileEntriesAreRefused)
{
    // Covers steps to a parent folder, absolute paths, a drive, a network share, device names with
    // and without an extension, a control character and the empty name.
    const char16_t* bad[] = {u"../x.xml", u"a/../../x", u"/etc/passwd", u"C:\\x.xml", u"\\\\srv\\x", u"CON.xml",
                             u"dir/nul", u"a\nb", u""};
    for (const char16_t* n : bad) EXPECT_FALSE(CZIP_Service::IsSafeEntryName(QString::fromUtf16(n))) << QString::fromUtf16(n).toStdString();
    EXPECT_TRUE(CZIP_Service::IsSafeEntryName(u"dir/Участок.xml"_s));

    // A bomb-like entry larger than the bound is not read into memory.
    QTemporaryDir dir;
    const QString path = dir.filePath(u"big.zip"_s);
    // Five million zero bytes pack down to very little, so only a limit on the unpacked size can
    // stop this entry.
    ASSERT_EQ(python(uR"(
import zipfile
with zipfile.ZipFile(r'%1', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('big.xml', b'\0' * 5000000)
)"_s.arg(path)), 0);
    unzFile z = CZIP_Service::unzOpen(path);
    ASSERT_NE(z, nullptr);
    ASSERT_EQ(CZIP_Service::unzGoToFirstFile(z), UNZ_OK);
    QByteArray data;
    EXPECT_FALSE(CZIP_Service::ReadCurrentFileToArray(z, data, 1000000));
    EXPECT_TRUE(data.isEmpty());
    // A refused extraction must leave no partial file behind. The same entry is then extracted
    // with a larger limit without being selected again.
    EXPECT_FALSE(CZIP_Service::ExtractCurrentFileTo(z, dir.filePath(u"out.xml"_s), 1000000));
    EXPECT_FALSE(QFile::exists(dir.filePath(u"out.xml"_s)));
    EXPECT_TRUE(CZIP_Service::ExtractCurrentFileTo(z, dir.filePath(u"out.xml"_s), 10000000));
    EXPECT_EQ(QFile(dir.filePath(u"out.xml"_s)).size(), 5000000);
    CZIP_Service::unzClose(z);
    EXPECT_EQ(CZIP_Service::unzOpen(dir.filePath(u"missing.zip"_s)), nullptr);
}
