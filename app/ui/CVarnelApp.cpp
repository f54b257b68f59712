#include "app/ui/CVarnelApp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "app/AppObjects.h"
#include "app/NetFinder.h"
#include "app/ui/CVarnelDlg.h"
#include "app/ui/MainThreadPump.h"
#include "app/ui/WindowLanguage.h"
#include "platform/Debug.h"
#include "platform/Utf.h"

namespace {

constexpr const char* kUsage = "usage: nasfinder [--source announce,dns-sd,ws-discovery] [Qt options]";

}  // namespace

bool CVarnelApp::TakeArguments(int& argc, char** argv, SourceChoice& sources, int& status) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf(
          "%s\n  --source LIST  the sources to list, comma-separated: announce, dns-sd, ws-discovery (default: all)\n",
          kUsage);
      status = 0;
      return false;
    }
    std::string_view value;
    bool isSource = false;
    if (arg == "--source") {
      isSource = true;
      if (i + 1 >= argc) {
        std::fprintf(stderr, "nasfinder: --source needs a value\n%s\n", kUsage);
        status = 2;
        return false;
      }
      value = argv[++i];
    } else if (arg.starts_with("--source=")) {
      isSource = true;
      value = arg.substr(9);
    }
    if (!isSource) {
      argv[kept++] = argv[i];
      continue;
    }
    if (!SourceChoice::Parse(value, sources)) {
      std::fprintf(stderr, "nasfinder: bad --source value '%.*s'\n%s\n", static_cast<int>(value.size()), value.data(),
                   kUsage);
      status = 2;
      return false;
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  return true;
}

CVarnelApp::CVarnelApp(int& argc, char** argv) : qt_(argc, argv) {
  QApplication::setApplicationName(QStringLiteral("nasfinder"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/nasfinder.png")));
  if (LoadWindowTranslation(translator_, QLocale::system())) QCoreApplication::installTranslator(&translator_);
}

CVarnelApp::~CVarnelApp() = default;

namespace {

// Starts one receiver. One that cannot start leaves its list empty, as on a machine
// without that family; when the cause is the process itself (no descriptor or memory
// left, as under a low `ulimit -n`), the window has no place to say so, so the reason
// goes to standard error and the debug channel for a user who started it from a terminal.
void StartReceiver(NetFinder& finder, bool v6) {
  errno = 0;
  const bool started = v6 ? finder.StartRecvV6() : finder.StartRecvV4();
  const int error = errno;
  if (started || (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM)) return;
  const std::string line = std::string("nasfinder: cannot receive ") + (v6 ? "IPv6" : "IPv4") +
                           " announcements: " + std::strerror(error);  // NOLINT(concurrency-mt-unsafe)
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  platform::OutputDebugString(platform::Utf8ToUtf16(line));
}

}  // namespace

bool CVarnelApp::InitInstance(AppBindings& bindings, const SourceChoice& sources) {
  NetFinder finder(&bindings.sendV4, &bindings.sendV6);
  if (sources.announce) {
    StartReceiver(finder, false);
    StartReceiver(finder, true);
  }
  {
    // Device records and DNS-SD hosts reach the window through hidden windows of this
    // thread: Qt's event loop pumps their queue while the dialog runs.
    MainThreadPump pump;
    auto dialog = sources.announce ? std::make_unique<CVarnelDlg>(&bindings.recvV4, &bindings.recvV6, sources)
                                   : std::make_unique<CVarnelDlg>(nullptr, nullptr, sources);
    dialog->exec();
    dialog.reset();
  }
  // After the window: the receivers stop last, IPv6 first. Whatever they still post
  // waits in a queue that is never pumped again.
  finder.CloseAll();
  return false;
}
