// The application folder, the per-user data folder and the one gate for test
// hooks.
//
// frozen is the shipped-build flag: in the shipped program every test hook
// read through dev_env is inert, so a variable left in a user's environment
// can never change a stamp (which serves as evidence) or an update.
//
// Thread-safety: all functions may be called from any thread; frozen is only
// read after load, and data_dir keeps no state.
#pragma once

#include <QString>

namespace stamp_engine {

// True in the shipped program (a build-time flag), false in development and
// test builds.
bool frozen() noexcept;

// The value of a test-hook variable with surrounding white space removed,
// "" when unset, and always "" in the shipped program.
QString dev_env(const QString& name);

// The folder the application runs from: the running executable's real folder
// in the shipped program; the build tree's top folder (where the executable
// and its ffmpeg folder are built) in a development build.
QString app_dir();

// The per-user data folder, made on demand with its parents. Raises the
// OSError of a folder that cannot be made.
QString data_dir();

// The home folder: HOME when it is an absolute path, else the user
// database's entry. Empty when neither gives one.
QString home_dir();

namespace detail {
// Test builds only: lets a test see the shipped behaviour. Does nothing in
// the shipped program, where frozen can never be cleared.
void set_frozen_for_test(bool value) noexcept;
}  // namespace detail

}  // namespace stamp_engine
