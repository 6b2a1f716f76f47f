#pragma once
// SIGTERM, SIGINT and SIGHUP end the program the normal way: the handler only
// writes a byte into a socket pair, and the event loop reads it and calls the
// program's own handler, so settings are written and every received line
// reaches the logs. The handlers go in before anything else: a signal that
// comes while the program starts waits in the pair until someone listens. A
// signal the program was started with ignored (nohup) stays ignored.
#include <QObject>
#include <functional>

void CatchTerminationSignals();
// Calls onSignal from the event loop for every signal caught; the notifier
// lives as long as owner.
void OnTerminationSignal(QObject* owner, std::function<void()> onSignal);
