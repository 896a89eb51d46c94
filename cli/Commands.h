#pragma once

#include "Request.h"

// The commands over the device link: each composes its exchanges with the panel's command set
// and throws Exit with the tool's status when it cannot finish.
namespace zrctl {

// Runs the request; the controller, when one was opened, is still open on return.
void run(const Request& r);

// True while a controller is open: the way out must close it.
bool controllerOpen();

// Told once the library has answered a call: from then on a forced end is a lost reply, before
// it the library could not be loaded.
bool libraryLoaded();

}  // namespace zrctl
