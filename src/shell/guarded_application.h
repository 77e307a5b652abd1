#pragma once
// The application object. An error raised by an event handler (most often a write the store
// refused) must not travel through Qt's event loop, which does not support it and would end the
// program with every unsaved edit: it is caught where the event is delivered, logged, and the
// user is told once.
#include <QApplication>
#include <functional>

class TznGuardedApplication : public QApplication {
 public:
  TznGuardedApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Runs one delivery; an error it raises is caught, logged and reported (a store error as a
// failed save, queued so the box does not open inside the delivery) and the event counts as
// not handled.
bool deliver_guarded(const std::function<bool()>& deliver);

// Tells the user, queued, that an edit could not be written to the library and why (reason is
// the store's message); the edit stays pending and is tried again.
void tell_save_failed(const QString& reason);
