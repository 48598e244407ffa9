// The metrics tests' database helper, compiled into this program too: the views are checked on
// documents that compute_project_metrics writes.
#include "metrics/metrics_db.cpp"  // NOLINT(bugprone-suspicious-include)
