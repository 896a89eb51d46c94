#pragma once

#include "Request.h"

// The commands over the device link: each composes its exchanges with the panel's command set
// and throws Exit with the tool's status when it cannot finish.
namespace zrctl {

// Runs the request; the controller, when one was opened, is still open on return.
void run(const Request& r);

// What each command and each setting does, on the controller run() has opened (list opens
// none). The command table names which runs which.
namespace action {
void list(const Request& r);
void status(const Request& r);
void get(const Request& r);
void send(const Request& r);
void move(const Request& r);
void jog(const Request& r);
void home(const Request& r);
void stop(const Request& r);
void abort(const Request& r);
void setPosition(const Request& r);
void clear(const Request& r);
void set(const Request& r);
void wait(const Request& r);
void session(const Request& r);
void settings(const Request& r);
}  // namespace action

// Says why the tool cannot go on: "zrctl: why" on standard error, or with --json one object
// with kind, command, reply, motionSent and message; in a session it is kept for the line's
// answer. `command` and `reply` are the exchange concerned, when there is one.
void report(int status, const QString& why, const QString* command = nullptr,
            const QString* reply = nullptr);
// From now on errors are JSON objects.
void setJsonErrors(bool on);

// The link lost a reply and is ending the tool: reports it, naming the command that got none
// and whether a motion had gone out, and returns the status to end with.
int lostReply(const QString& linkText);

// True while a controller is open: the way out must close it.
bool controllerOpen();

// Told once the library has answered a call: from then on a forced end is a lost reply, before
// it the library could not be loaded.
bool libraryLoaded();

}  // namespace zrctl
