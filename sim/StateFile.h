#pragma once

#include <optional>
#include <string>

#include "Controller.h"

namespace sim {

// The format of a controller's kept state: JSON text, with the run of the machine it was written
// in, so that a state kept across a restart can be told apart.

// The state as text, and back; empty with the reason in `error` when the text is not a state.
std::string encodeState(const Controller::State& state);
std::optional<Controller::State> decodeState(const std::string& text, std::string& error);

// The run of the machine a state text was written in; empty when the text names none.
std::string keptBoot(const std::string& text);

// Names this run of the machine, where the system says: a state from another run was kept
// across a restart, which powers a controller off.
const std::string& bootId();

}  // namespace sim
