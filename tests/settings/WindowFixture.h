#pragma once
// The real main window (built, not opened) over a private program folder
// with the real engine started on the window's engine client.
#include <QTest>

#include "common/EngineSupport.h"
#include "SettingsFixture.h"
#include "common/RecordingDialogs.h"
#include "forms/CryptoTool.h"
#include "mainwindow/winMain.h"

namespace settingstest {

class ConfigWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.ok);
        OS::setAppResourcesPathForTesting(folder.path());
        w = std::make_unique<winMainWindow>(nullptr);
        w->cryptoKey = CryptoTool::fieldKey();
        PythonEngineV2* engine = w->PythonEngineV21();
        testsupport::startEngineLikeTheWindow(*engine);
        ASSERT_FALSE(engine->error) << engine->errorString.toStdString();
    }
    void TearDown() override
    {
        if (w) {
            PythonEngineV2* engine = w->PythonEngineV21();
            if (engine->shell && engine->shell->IsRunning()) engine->stop();
        }
        w.reset();
        OS::setAppResourcesPathForTesting(buildProgramDir());
    }

    QString configFile() const { return folder.file("config.json"); }
    Json configDocument() const
    {
        return Json::parse(readFile(configFile()).toStdString(), nullptr, false);
    }
    // Writes config.json with `doc` (members over the layout's defaults).
    void writeConfig(const Json& doc) { ASSERT_TRUE(writeFile(configFile(), QByteArray::fromStdString(doc.dump(4)))); }
    QString encrypted(const QString& clear) const { return CryptoTool(CryptoTool::fieldKey()).encrypt(clear); }
    QString decrypted(const Json& stored) const
    {
        return CryptoTool(CryptoTool::fieldKey()).decrypt(QString::fromStdString(stored.get<std::string>()));
    }
    // A complete, valid API page (the rest keeps the layout's defaults).
    void fillValidApiPage(const QString& url = QStringLiteral("https://shop.example.com"))
    {
        w->txtAPIURL()->setText(url);
        w->txtAPIKey()->setText(QStringLiteral("ck_1234"));
        w->txtAPISecret()->setText(QStringLiteral("cs_5678"));
        w->txtPathExport()->setText(QDir::toNativeSeparators(folder.path()));
    }
    QStringList profileFiles() const
    {
        return QDir(folder.path()).entryList({QStringLiteral("config-*.json")}, QDir::Files, QDir::Name);
    }
    // The unsaved-changes marks of both pages (their pages need not be shown).
    bool marksShown() const { return !w->lblSaveMessageAPI()->isHidden() && !w->lblSaveMessageSync()->isHidden(); }
    bool marksHidden() const { return w->lblSaveMessageAPI()->isHidden() && w->lblSaveMessageSync()->isHidden(); }

    ProgramFolder folder;
    RecordingDialogs dialogs;
    std::unique_ptr<winMainWindow> w;
};

} // namespace settingstest
