#pragma once
// CVarnelApp: the application object. It owns the Qt application and runs the tool in
// InitInstance: start the IPv4 and then the IPv6 receiver (when the announcements are a
// chosen source), run the window modally (with the DNS-SD and WS-Discovery sources when
// chosen), then destroy the window and after it the receivers (IPv6 first). A receiver
// that cannot start for want of descriptors or memory is named on standard error and the
// debug channel; the window itself stays as it is. The window speaks the language of the
// system locale (WindowLanguage.h). Main thread only.

#include <QApplication>
#include <QTranslator>

#include "app/DeviceListSourceSink.h"

struct AppBindings;

class CVarnelApp {
 public:
  // The program's own options, taken out of argv before Qt reads the rest (Qt's own,
  // such as -platform, keep working): `--source LIST` or `--source=LIST` (LIST as
  // SourceChoice::Parse reads it) and --help. False when the program ends here, with
  // `status`: 2 after a usage line on stderr, 0 after --help.
  static bool TakeArguments(int& argc, char** argv, SourceChoice& sources, int& status);

  CVarnelApp(int& argc, char** argv);
  ~CVarnelApp();

  // Runs the whole tool; returns false (no further message loop is wanted).
  bool InitInstance(AppBindings& bindings, const SourceChoice& sources = SourceChoice{});

 private:
  QApplication qt_;
  QTranslator translator_;
};
