#pragma once
// A private program folder (a copy of the build's engine files) with the real
// script engine started in it, the way the main window starts it.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <ostream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "common/EngineSupport.h"
#include "app/OS.h"
#include "common/QtPrinters.h"
#include "common/TestSupport.h"
#include "engine/PythonEngineV2.h"

namespace settingstest {

using testsupport::copyTree;
using testsupport::pumpUntil;

using Json = nlohmann::ordered_json;

inline QString buildProgramDir() { return QStringLiteral(QUORIX_PROGRAM_DIR); }

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(bytes) == bytes.size();
}

// A program folder of its own: python/, python3-32bit/ and docs/ copied.
class ProgramFolder {
public:
    ProgramFolder()
    {
        ok = testsupport::copyProgramFolders(dir.path(), {"python", "python3-32bit", "docs"}).isEmpty();
    }
    QString path() const { return dir.path(); }
    QString file(const QString& name) const { return dir.path() + "/" + name; }
    QTemporaryDir dir;
    bool ok = true;
};

// Starts the real engine in `folder` and points the program folder at it.
inline std::unique_ptr<PythonEngineV2> startEngine(const QString& folder)
{
    OS::setAppResourcesPathForTesting(folder);
    auto engine = std::make_unique<PythonEngineV2>();
    testsupport::startEngineLikeTheWindow(*engine);
    EXPECT_FALSE(engine->error) << engine->errorString.toStdString();
    return engine;
}

inline void stopEngine(std::unique_ptr<PythonEngineV2>& engine)
{
    if (engine && engine->shell && engine->shell->IsRunning()) engine->stop();
    engine.reset();
    OS::setAppResourcesPathForTesting(buildProgramDir());
}

inline QString text(const Json& j)
{
    return j.is_string() ? QString::fromStdString(j.get<std::string>()) : QString::fromStdString(j.dump());
}

} // namespace settingstest
