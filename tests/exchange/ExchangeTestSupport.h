// An engine with the layer store and the resource module for the import and export tests;
// message boxes and file dialogs are answered here and recorded.
#pragma once
#include "MifTestSupport.h"
#include "core/GisMain.h"
#include "exchange/ExchangeParams.h"
#include "exchange/GisDataExchange.h"
#include "layers/GeoLayer.h"
#include "layers/VectorGeoLayer.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/MessageBox.h"

#include <QDir>
#include <QLockFile>
#include <QProcess>
#include <QStringList>
#include <deque>
#include <unistd.h>

// Held while a test puts stand-in programs or modules into build/bin, which test processes
// running side by side share.
struct ProgramTreeLock {
    QLockFile m_file{QStringLiteral(VELTA_BIN_DIR "/.stand-in-test.lock")};
    ProgramTreeLock()
    {
        m_file.setStaleLockTime(0);
        m_file.lock();
    }
};

// Moves an installed program or module of the program tree aside for a scope (under the
// ProgramTreeLock) and puts it back at the end.
struct ProgramAside {
    QString m_path;
    bool m_moved = false;
    explicit ProgramAside(const QString& path) : m_path(path)
    {
        // A run that ended before putting it back.
        if (!QFile::exists(path) && QFile::exists(Aside())) QFile::rename(Aside(), path);
        QFile::remove(Aside());
        m_moved = QFile::exists(path) && QFile::rename(path, Aside());
    }
    ~ProgramAside() { Restore(); }
    void Restore()
    {
        if (!m_moved) return;
        QFile::remove(m_path);
        m_moved = !QFile::rename(Aside(), m_path);
    }
    QString Aside() const { return m_path + QStringLiteral(".aside-test"); }
};

class ExchangeTest : public ::testing::Test {
protected:
    QTemporaryDir m_xdg;
    CMifFiles m_files;
    std::unique_ptr<CGisMain> m_gis;
    QStringList m_messages;
    std::deque<int> m_answers;
    QStringList m_fileDialogStarts;
    std::deque<QString> m_fileAnswers;  // empty string: Cancel

    void SetUp() override
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_xdg.path()));
        CGisError::SetConsoleDescriptor(-1);
        plat::SetMessageBoxHook([this](QWidget*, const QString& text, const QString&, UINT) {
            m_messages << text;
            if (m_answers.empty()) return int(plat::IDOK);
            const int a = m_answers.front();
            m_answers.pop_front();
            return a;
        });
        plat::CFileDialog::SetHook([this](plat::CFileDialog& d) {
            m_fileDialogStarts << d.GetPathName();
            if (m_fileAnswers.empty() || m_fileAnswers.front().isEmpty()) {
                if (!m_fileAnswers.empty()) m_fileAnswers.pop_front();
                return int(plat::IDCANCEL);
            }
            d.SetPathName(m_fileAnswers.front());
            m_fileAnswers.pop_front();
            return int(plat::IDOK);
        });
        CVectorLayerStorageFile::SetRetryQuestion([](const QString&) { return false; });
        m_gis = std::make_unique<CGisMain>(CGisMain::EStartup::Bare);
        m_gis->LoadResourceModule();
        m_gis->CreateSettings();
        m_gis->CreateStandardStyleCatalog();
        m_gis->CreateVectorStore();
    }
    void TearDown() override
    {
        m_gis.reset();
        plat::SetMessageBoxHook(nullptr);
        plat::CFileDialog::SetHook(nullptr);
        CVectorLayerStorageFile::SetRetryQuestion(nullptr);
        CGisError::SetConsoleDescriptor(STDOUT_FILENO);
    }

    QString Path(const QString& name) const { return m_files.m_dir.filePath(name); }
    CGisDataExchange* Hub() { return m_gis->GetDataExchange(); }
    CVectorLoader* Loader() { return m_gis->GetVectorLoaderObject(); }

    // The layer as velta-convert --dump prints it.
    static QString Dump(const QString& base, int* code = nullptr)
    {
        QProcess p;
        p.start(QStringLiteral(VELTA_BIN_DIR "/velta-convert"), {QStringLiteral("--dump"), base});
        EXPECT_TRUE(p.waitForFinished(60000));
        if (code) *code = p.exitCode();
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // ogrinfo's summary of every feature of a file.
    static QString OgrInfo(const QString& path)
    {
        QProcess p;
        p.start(QStringLiteral("ogrinfo"), {QStringLiteral("-ro"), QStringLiteral("-al"), path});
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // Imports one MIF (with its MID) into the layer base; the layer opened.
    CVectorGeoLayer* ImportMif(const QByteArray& mif, const QByteArray* mid, const QString& base,
                               SImportParams params = SImportParams())
    {
        const QString source = m_files.Write(QFileInfo(base).fileName() + QStringLiteral("_src.mif"), mif);
        if (mid) m_files.Write(QFileInfo(base).fileName() + QStringLiteral("_src.mid"), *mid);
        params.m_files = QStringList{source};
        params.m_target = base;
        params.m_overwritePolicy = 1;
        CGeoLayersArray out;
        CGisError* e = m_gis->LayersImport(&params, &out);
        EXPECT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : "");
        return out.isEmpty() ? nullptr : dynamic_cast<CVectorGeoLayer*>(out.front());
    }
    void Save(CVectorGeoLayer* layer)
    {
        CGisError* e = Loader()->SaveLayer(layer);
        ASSERT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : "");
    }
};
