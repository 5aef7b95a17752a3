// What every libcurl caller of the program shares: the one process-wide
// initialisation of the library, and the guard that keeps a peer that hangs
// up from killing the process with SIGPIPE.
//
// Thread-safety: curl_global_once may be called from any thread, any number
// of times. A SigpipeShield changes only the signal mask of the thread that
// makes it, and must end on that thread.
#pragma once

#include <signal.h>

namespace stamp_engine {

// curl_global_init, exactly once per process.
void curl_global_once();

// With CURLOPT_NOSIGNAL (required with threads) libcurl no longer shields
// the process from SIGPIPE when a peer closes the socket under a write.
// Blocking it on this thread for the guard's life, and swallowing one
// raised meanwhile, keeps a vanished server from killing the application.
class SigpipeShield {
public:
    SigpipeShield();
    ~SigpipeShield();
    SigpipeShield(const SigpipeShield&) = delete;
    SigpipeShield& operator=(const SigpipeShield&) = delete;

private:
    sigset_t old_{};
    bool was_pending_ = false;
};

}  // namespace stamp_engine
