// The program's start: the command-line exits decided before anything is
// created, then the normal start (application object, locale, theme, the
// main window, the failed-update message and the file arguments) and the
// event loop.
//
// Main thread only; it becomes the GUI thread.
#pragma once

#include <QString>
#include <QStringList>

namespace kronoframe {

extern const QString APP_NAME;     // the engine's product name
extern const QString APP_VERSION;  // the engine's version
extern const QString ORG_DOMAIN;   // the maker's web domain

// The process's main function: "--selftest" anywhere runs the self-test,
// else "--compat-check" anywhere runs the compatibility child, else main.
// Every failure is written to standard error and gives status 1.
int program_entry(int argc, char** argv);

// The normal start; returns the event loop's result (0 once the window has
// closed). argc/argv must live as long as the call.
int main(int& argc, char** argv);

// Whether this process can show a window: a display (DISPLAY or
// WAYLAND_DISPLAY) or a chosen Qt platform (QT_QPA_PLATFORM) is set.
bool display_available();

// The arguments behind the program name that main hands to the file list
// once the update switch is out: those not empty, in order, whether or not
// they name a file or folder (the list tells those it cannot add, an
// option beginning with "--" among them).
QStringList file_arguments(const QStringList& args);

}  // namespace kronoframe
