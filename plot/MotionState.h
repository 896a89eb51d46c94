#pragma once

#include <cstdint>

// The motion state a status word shows, in the panel's precedence: decelerating over
// accelerating over constant.
enum class MotionState : uint8_t { Idle, Accelerating, Constant, Decelerating };
MotionState motionState(int32_t status);
