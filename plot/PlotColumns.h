#pragma once

#include <QImage>
#include <QRect>
#include <cstdint>
#include <vector>

#include "AutoRange.h"
#include "Decimator.h"

// Where the plot's parts are in the view.
struct PlotLayout {
    QRect plot;      // all panes and lanes: the columns' extent
    QRect panes[3];  // position, speed, current
    QRect lanes;     // home, -limit, +limit, limit error
    QRect axis;      // the row of time labels below the lanes, the width of the view
};

// The plot's pixel columns as pixels: what the view's picture holds, one column per slice of time.
namespace PlotColumns {

int64_t floorDiv(int64_t a, int64_t b);
// A column's extremes for one pane: position (0), speed (1) or current (2); false when it has
// none.
bool extremes(const Column& c, int pane, double& lo, double& hi);
// The nearest column at or before k with a tick in it (-1 when none): a column with none carries
// on the state and inputs of the one before.
int lastWithTicks(const std::vector<Column>& cols, int k);
// The row of value v in a pane at `r` showing `range`.
double yOf(const QRect& r, const AutoRange::Range& range, double v);

// The time grid's upright lines, part of the columns: one in each column that holds a whole step
// from the ring's first tick.
struct TimeGrid {
    int64_t columnUs, stepUs, originUs;
    bool lineIn(int64_t column) const;
};

// What the columns are drawn with.
struct Scene {
    const PlotLayout& layout;
    const AutoRange::Range* ranges;  // each pane's
    QRgb base;                       // the background
    TimeGrid grid;
};

// Draws into `picture`, whose pixel columns are used round and round by absolute column index,
// each column cols[j] that `chosen[j]` names (from j = `context` on; cols[0] is absolute column
// `first`, and the columns before `context` are only read, for what the first ones join to).
// How many it drew.
int write(QImage& picture, const Scene& scene, const std::vector<Column>& cols,
          const std::vector<char>& chosen, int context, int64_t first);

}  // namespace PlotColumns
