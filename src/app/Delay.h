#pragma once
#include <QtGlobal>

// The tick counter: 1/60-second units since the program started.
qint64 tickCount();
// Lets the event loop handle pending events once.
void pumpOnce();
// Waits `ticks` ticks while the event loop keeps running; returns at once for
// ticks <= 0 without handling any event.
void delay(int ticks);
