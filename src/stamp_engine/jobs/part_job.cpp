#include "stamp_engine/jobs/part_job.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/jobs/pending.h"

#include <exception>

namespace stamp_engine {

QString run_part_job(const PartClaim& claim, const std::function<void()>& work, const PartFinish& finish) {
    bool keep_partial = false;
    try {
        work();
        try {
            // Renames without replacing anything and drops the pending record.
            return _finish_part(claim.part, finish.src, claim.final, finish.cancel, finish.next_name);
        } catch (const OSError& e) {
            // The finished, checked copy stays under its partial name for
            // the user to rename; _finish_part dropped its record, so no
            // later start deletes it.
            keep_partial = true;
            std::throw_with_nested(RuntimeError(finish.kept_copy(e.message(), claim.part)));
        }
    } catch (...) {
        if (!keep_partial) _release_part(claim.part);
        throw;
    }
}

}  // namespace stamp_engine
