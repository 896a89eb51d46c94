#pragma once

#include <QString>
#include <optional>

#include "Exit.h"
#include "Request.h"

// The commands over the device link: each composes its exchanges with the panel's command set
// and throws Exit with the tool's status when it cannot finish.
namespace zrctl {

// One run of zrctl: the controller it opened and what went out to it, and how its errors are told
// (plain or JSON, on their own or kept for a session's line). main() makes one; every command
// runs in it.
struct Tool {
    bool opened = false;  // a controller is open: the way out must close it
    QString openProduct;  // its product text, as the list showed it
    // The exchange under way and whether a motion command has gone out: a lost reply names both.
    QString lastCommand;
    bool motionSent = false;
    bool linkLost = false;    // a reply did not come, and the controller has been closed
    bool jsonErrors = false;  // errors go out as one JSON object each
    // A session answers each line with one object: what the line printed and its error are kept
    // for it instead of going out on their own.
    bool inSession = false;
    std::optional<QString> sessionResult, sessionError;
    QString sessionInput;
    bool sessionAnswered = false;  // the line has had an answer already (a watch streams)
    // The session sent a motion, which may still run: it counts for every later line too.
    bool sessionMotion = false;

    // A motion went out that may still run: in this command, or earlier in its session.
    bool afterMotion() const { return motionSent || sessionMotion; }

    // Runs the request; the controller, when one was opened, is still open on return.
    void run(const Request& r);
    // Says why the tool cannot go on: "zrctl: why" on standard error, or with JSON errors one
    // object with kind, command, reply, motionSent (afterMotion) and message; in a session it is
    // kept for the line's answer.
    void report(const Exit& e);
};

// A settings file's refusal to be saved as zrctl says it: one that exists says how to write over
// it.
QString forceHint(const QString& why);

// What each command does, on the controller Tool::run has opened (list opens none). The command
// table names which runs which.
namespace action {
void list(Tool& t, const Request& r);
void status(Tool& t, const Request& r);
void get(Tool& t, const Request& r);
void send(Tool& t, const Request& r);
void move(Tool& t, const Request& r);
void jog(Tool& t, const Request& r);
void home(Tool& t, const Request& r);
void stop(Tool& t, const Request& r);
void abort(Tool& t, const Request& r);
void setPosition(Tool& t, const Request& r);
void clear(Tool& t, const Request& r);
void set(Tool& t, const Request& r);
void wait(Tool& t, const Request& r);
void session(Tool& t, const Request& r);
void settings(Tool& t, const Request& r);
}  // namespace action

}  // namespace zrctl
