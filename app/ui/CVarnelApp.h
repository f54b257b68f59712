#pragma once
// CVarnelApp: the application object. It owns the Qt application and runs the tool in
// InitInstance: start the IPv4 and then the IPv6 receiver, run the window modally, then
// destroy the window and after it the receivers (IPv6 first). A receiver that cannot
// start for want of descriptors or memory is named on standard error and the debug
// channel; the window itself stays as it is. The window speaks the
// language of the system locale (WindowLanguage.h). Main thread only.

#include <QApplication>
#include <QTranslator>

struct AppBindings;

class CVarnelApp {
 public:
  CVarnelApp(int& argc, char** argv);
  ~CVarnelApp();

  // Runs the whole tool; returns false (no further message loop is wanted).
  bool InitInstance(AppBindings& bindings);

 private:
  QApplication qt_;
  QTranslator translator_;
};
