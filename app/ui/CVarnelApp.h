#pragma once
// CVarnelApp: the application object. It owns the Qt application and runs the tool in
// InitInstance: start the IPv4 and then the IPv6 receiver, run the window modally, then
// destroy the window and after it the receivers (IPv6 first). Main thread only.

#include <QApplication>

struct AppBindings;

class CVarnelApp {
 public:
  CVarnelApp(int& argc, char** argv);
  ~CVarnelApp();

  // Runs the whole tool; returns false (no further message loop is wanted).
  bool InitInstance(AppBindings& bindings);

 private:
  QApplication qt_;
};
