#pragma once

#include <QColor>
#include <cstdint>

#include "link/StatusWord.h"

// How the plot looks: the colours and names that its columns, marks and labels share.
namespace PlotStyle {

// The motion state's bands, by MotionState: idle has none.
inline const QColor kBandColour[] = {Qt::transparent, QColor(198, 236, 198), QColor(206, 222, 246),
                                     QColor(250, 216, 180)};
inline const char* const kBandName[] = {"idle", "accelerating", "constant", "decelerating"};
// Position, speed, current.
inline const QColor kTraceColour[] = {QColor(20, 60, 160), QColor(0, 120, 40),
                                      QColor(170, 40, 120)};
inline const char* const kPaneTitle[] = {"position (steps)", "speed (steps/s)", "current (mA)"};
// The lanes below the panes: home, -limit, +limit, limit errors, each kLane rows.
inline constexpr int kLanes = 4;
inline constexpr int kLane = 12;
inline const char* const kLaneName[] = {"home", "\u2212limit", "+limit", "lim err"};
inline const int32_t kLaneBits[] = {StatusWord::kHome, StatusWord::kMinusLimit,
                                    StatusWord::kPlusLimit, StatusWord::kLimitErrors};
inline const QColor kLaneColour[] = {QColor(0, 130, 0), QColor(200, 140, 0), QColor(200, 140, 0),
                                     QColor(210, 0, 0)};
inline const QColor kGrid(0, 0, 0, 40);
inline const QColor kLaneBack(0, 0, 0, 14);
inline const QColor kMarker(110, 0, 150);
// A command the controller refused: apart from the accepted ones at a glance, its line dashed
// (kDash rows drawn of every kDashPeriod) as well as red, for a reader who cannot tell the hues.
inline const QColor kRefusedMarker(200, 20, 20);
inline constexpr int kDash = 4;
inline constexpr int kDashPeriod = 7;

}  // namespace PlotStyle
