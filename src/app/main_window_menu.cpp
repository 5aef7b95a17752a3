// The menu bar. Its actions (update check, help, problem report, About) come
// with the help and menus; until then the window has no menu bar.
#include "app/main_window.h"

namespace kronoframe {

void MainWindow::_build_menu() {}

}  // namespace kronoframe
