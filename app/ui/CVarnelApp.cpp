#include "app/ui/CVarnelApp.h"

#include <memory>

#include "app/AppObjects.h"
#include "app/NetFinder.h"
#include "app/ui/CVarnelDlg.h"
#include "app/ui/MainThreadPump.h"
#include "app/ui/WindowLanguage.h"

CVarnelApp::CVarnelApp(int& argc, char** argv) : qt_(argc, argv) {
  QApplication::setApplicationName(QStringLiteral("nasfinder"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/nasfinder.png")));
  if (LoadWindowTranslation(translator_, QLocale::system())) QCoreApplication::installTranslator(&translator_);
}

CVarnelApp::~CVarnelApp() = default;

bool CVarnelApp::InitInstance(AppBindings& bindings) {
  NetFinder finder(&bindings.sendV4, &bindings.sendV6);
  finder.StartRecvV4();
  finder.StartRecvV6();
  {
    // Device records reach the window through hidden windows of this thread: Qt's event
    // loop pumps their queue while the dialog runs.
    MainThreadPump pump;
    auto dialog = std::make_unique<CVarnelDlg>(&bindings.recvV4, &bindings.recvV6);
    dialog->exec();
    dialog.reset();
  }
  // After the window: the receivers stop last, IPv6 first. Whatever they still post
  // waits in a queue that is never pumped again.
  finder.CloseAll();
  return false;
}
