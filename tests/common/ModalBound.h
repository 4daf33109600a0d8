#pragma once
// Keeps a broken test from hanging in a modal wait: a window that does not
// close when it should would otherwise hold its test for ever.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include "Bound.h"

// From `boundMs` on, the test fails and every modal window still open is
// hidden, which ends its modal wait. The bound is no timing expectation.
class ModalBound {
public:
    explicit ModalBound(int boundMs = testsupport::kBoundMs)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (!m_expired) ADD_FAILURE() << "a modal wait did not end";
            m_expired = true;
            if (QWidget* modal = QApplication::activeModalWidget()) modal->hide();
            m_timer.start(100); // a wait inside the one just ended
        });
        m_timer.start(boundMs);
    }
    bool expired() const { return m_expired; }

private:
    QTimer m_timer;
    bool m_expired = false;
};
