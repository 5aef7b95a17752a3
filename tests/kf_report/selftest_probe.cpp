// Runs the report self-test and prints its lines; exit status 0 when it
// passed (or was skipped), 1 when it failed.
#include "kf_report/report_selftest.h"

int main() { return kf_report::selftest() ? 0 : 1; }
