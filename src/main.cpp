// The bramblebox program: process set-up, then the start-up sequence on the
// GTK shell. "--automation" lets WebKitWebDriver drive window "main".
#include <cstring>

#include "lib/startup.h"
#include "shell/gtk/app_shell.h"

int main(int argc, char** argv) {
  bramblebox::lib::prepare_process();
  bramblebox::shell::gtk::ShellOptions options;
  options.args.assign(argv, argv + argc);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  bramblebox::shell::gtk::AppShell shell(options);
  return bramblebox::lib::run(shell, &bramblebox::shell::gtk::focus_main_window);
}
