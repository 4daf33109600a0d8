#pragma once
// Starts the real script engine of the program folder the way the main
// window does; the caller checks `error`.

#include <QString>

#include "Bound.h"
#include "engine/PythonEngineV2.h"

namespace testsupport {

inline void startEngineLikeTheWindow(PythonEngineV2& engine)
{
    engine.ssl = false;
    engine.usePYC = true;
    engine.socketTimeout = kBoundMs / 1000;
    engine.start(QStringLiteral("embedded://python3-32bit"), QStringLiteral("python/main.py"),
                 QStringLiteral("127.0.0.1"), 0, 0, false);
}

} // namespace testsupport
