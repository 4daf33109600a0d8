#pragma once
#include <QObject>
#include <QPointer>

#include "engine/PythonEngineV2.h"

// The update check at start-up: asks the script engine whether a newer
// version exists, offers it in the update window and follows the
// installer's progress datagrams.
class AutoUpdate : public QObject {
    Q_OBJECT
public:
    explicit AutoUpdate(PythonEngineV2* engine, QObject* parent = nullptr);
    ~AutoUpdate() override;

    // One update check; shows the update window when the engine offers a
    // newer version. Every failure is silent.
    void check();

    // The main window's engine client, shared.
    PythonEngineV2* engine() const { return m_engine; }

private:
    QPointer<PythonEngineV2> m_engine;
};
