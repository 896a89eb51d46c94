#pragma once

#include <vector>

#include "Decimator.h"
#include "MotionState.h"

// A run of columns with the same motion state: the bands behind the traces.
struct Band {
    MotionState state;
    int first;  // column index
    int last;   // inclusive
};
std::vector<Band> bands(const std::vector<Column>& columns);
