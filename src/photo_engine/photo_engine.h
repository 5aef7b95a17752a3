// The photo engine's one entry for the rest of the program: install()
// registers the photo functions at the engine's four hand-off points, so
// that probe, detect_start, render_preview and run_job handle a photo
// exactly as they handle a video:
//   probe           files with a photo extension -> probe_photo
//   detect_start    records whose fmt_name is "photo" -> detect_photo_start
//   render_preview  photo records -> render_photo_preview
//   run_job         photo records -> run_photo_job
// The program's main calls it first thing, and so does every test or
// self-test that wants photos handled.
//
// Thread-safety: install() may run on any thread and any number of times;
// each call registers the same functions again. Calls already running when it runs keep
// the functions they took.
#pragma once

namespace photo_engine {

void install();

}  // namespace photo_engine
