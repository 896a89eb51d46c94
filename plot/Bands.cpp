/*
 * Walks the columns once, extending the last band while the state repeats; empty columns are
 * bridged only between equal states, and ticks without status count as Idle.
 */
#include "Bands.h"

std::vector<Band> bands(const std::vector<Column>& columns) {
    std::vector<Band> out;
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        const auto& c = columns[static_cast<std::size_t>(i)];
        if (c.count == 0) continue;  // no tick there: the band before it carries on
        const MotionState s = c.state();
        if (!out.empty() && out.back().state == s) {
            out.back().last = i;
        } else {
            out.push_back({s, i, i});
        }
    }
    return out;
}
