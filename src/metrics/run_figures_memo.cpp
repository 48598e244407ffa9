/*
 * Hands out the process's single memo without taking its mutex.
 */
#include "metrics/run_figures_memo.h"

#include "core/process_singleton.h"

namespace veltora::metrics {

RunFiguresMemo& run_figures_memo() { return process_singleton<RunFiguresMemo>(); }

}  // namespace veltora::metrics
