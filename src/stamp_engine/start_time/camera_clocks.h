// The camera clock readers of the start-time resolution, in one include:
// file-name dates, sidecar subtitle logs, GoPro GPS time, the AVCHD stream
// clock and the DVR header clock. Each returns a wall time (LocalTime) or,
// for GPS, a UTC instant (SysTime), or nothing; none fails on the content
// of a file. The caller applies the zone.
//
// Thread-safety: see each header; all may run on any thread.
#pragma once

#include "stamp_engine/start_time/avchd.h"
#include "stamp_engine/start_time/dvr_clock.h"
#include "stamp_engine/start_time/gopro_gps.h"
#include "stamp_engine/start_time/name_dates.h"
#include "stamp_engine/start_time/srt_log.h"
