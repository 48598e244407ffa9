#pragma once
// The two drawings of the full report's detail sections: the reputation radar and the ranking of
// the most cited domains.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

#include "reports/blocks.h"
#include "reports/charts.h"

namespace veltora::reports {

// 400 × 272 radar of the aspect rows (axis 0 up, clockwise), or the empty-state box below 3 rows.
std::string sentiment_radar_svg(const std::vector<AspectRow>& rows);

// At most 8 bars of the most cited hosts of a source map: own site blue, competitor sites amber,
// group domains cyan. A host keeps its first entry unless a later one has strictly more citations;
// equal counts run in host order.
std::vector<BarRow> domain_citation_bars(const nlohmann::json& source_map);

}  // namespace veltora::reports
