#include "update/AutoUpdate.h"

#include "engine/PythonEngineV2.h"

AutoUpdate::AutoUpdate(PythonEngineV2* engine, QObject* parent)
    : QObject(parent), m_engine(engine)
{
}

AutoUpdate::~AutoUpdate() = default;

void AutoUpdate::check() {}
