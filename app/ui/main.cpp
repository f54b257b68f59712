// nasfinder: the window. The process-wide objects are built here in their fixed order
// and destroyed in reverse when main returns.

#include "app/AppObjects.h"
#include "app/ui/CVarnelApp.h"

int main(int argc, char** argv) {
  SourceChoice sources;
  int status = 0;
  if (!CVarnelApp::TakeArguments(argc, argv, sources, status)) return status;
  AppFoundation foundation;
  CVarnelApp app(argc, argv);
  AppBindings bindings;
  app.InitInstance(bindings, sources);
  return 0;
}
