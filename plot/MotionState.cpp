/*
 * Returns at the first test that holds, so kAccel with kConstant gives Accelerating, and none of
 * the three gives Idle.
 */
#include "MotionState.h"

#include "link/StatusWord.h"

MotionState motionState(int32_t status) {
    using namespace StatusWord;
    if (has(status, kDecel)) return MotionState::Decelerating;
    if (has(status, kAccel)) return MotionState::Accelerating;
    if (has(status, kConstant)) return MotionState::Constant;
    return MotionState::Idle;
}
