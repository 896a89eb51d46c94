#pragma once

#include <QString>
#include <optional>

// How zrctl ends: its exit statuses, each with the kind a JSON error names and what it means
// (the help and the man page list them from here), and the exception that carries one out to
// main().
namespace zrctl {

// Exit statuses: the tool's interface for scripts. Each one is a case a rig acts on
// differently; the JSON error's "kind" tells the finer story.
enum Status : int {
    kDone = 0,
    kRefused = 1,
    kUsage = 2,
    kNoDevice = 3,
    kNoReply = 4,
    kNoLibrary = 5,
    kBusy = 6,
    kLimit = 7,
    kTimeout = 8,
    kCannotOpen = 9,
    kNoReplyAfterMotion = 10,
    kDamaged = 11,
    kInterrupted = 130,
};

struct ExitStatus {
    Status value;
    const char* kind;     // the "kind" of a JSON error
    const char* meaning;  // as the help shows it, with its line breaks
};

inline constexpr ExitStatus kExitStatuses[] = {
    {kDone, "done", "done"},
    {kRefused, "failed",
     "failed: the controller refused (a reply starting with '?' other than\n"
     "?BUSY and ?LIMIT), a reply that is not the number asked for, a motion\n"
     "that ended away from its target or off the home input, or output that\n"
     "could not be written (a full disk, a closed pipe); settings: a file not\n"
     "overwritten, a setting that did not take, the motor moving, or (diff)\n"
     "a controller that differs from the file"},
    {kUsage, "usage",
     "usage: unknown command or option, a number that cannot be read, a command\n"
     "over 64 characters or with a character that has no single-byte code, a\n"
     "settings file that cannot be read or breaks a rule (nothing is sent)"},
    {kNoDevice, "noController",
     "no controller: none attached, several without -d, --id or\n"
     "--device-number, an index out of range, or none that answers the --id or\n"
     "--device-number"},
    {kNoReply, "noReply",
     "no reply before any motion went out: the controller was closed (check\n"
     "the cable and the power)"},
    {kNoLibrary, "noLibrary", "the library could not be loaded, or lacks a function"},
    {kBusy, "busy", "busy: the controller answered ?BUSY (a motion is running)"},
    {kLimit, "limit", "limit: a limit error ended the motion, or the controller answered ?LIMIT"},
    {kTimeout, "timeout", "timeout: --timeout ran out; a motion zrctl started was sent STOP"},
    {kCannotOpen, "cannotOpen",
     "the controller could not be opened: in use by another program (after\n"
     "--lock-wait, if given), or opening failed; the library does not say which"},
    {kNoReplyAfterMotion, "noReplyAfterMotion",
     "no reply after a motion went out: the motor may still be moving; the\n"
     "controller was closed"},
    {kDamaged, "damaged",
     "replay: the recording breaks off at a line cut short (a crash, a power\n"
     "loss) or one that is not a recording's; every session before it was\n"
     "shown, and the line is named"},
#if defined(_WIN32)
    // Windows tells a caller no signal, only the status: 130 whichever key it was.
    {kInterrupted, "interrupted",
     "interrupted (Ctrl-C or Ctrl-Break): during a wait for a motion zrctl\n"
     "started, STOP was sent, or the motion was not sent yet; a watch or a wait\n"
     "for another's motion sends nothing; at any other time zrctl ends at once"},
#else
    {kInterrupted, "interrupted",
     "interrupted (Ctrl-C, SIGTERM, SIGHUP or SIGQUIT): during a wait for a\n"
     "motion zrctl started, STOP was sent, or the motion was not sent yet; a\n"
     "watch or a wait for another's motion sends nothing; zrctl ends by the\n"
     "same signal, which a shell shows as 130 (SIGINT), 143 (SIGTERM), 129\n"
     "(SIGHUP) or 131 (SIGQUIT, without a core file)"},
#endif
};

// The JSON error's kind for a status.
inline const char* kindOf(int status) {
    for (const ExitStatus& s : kExitStatuses) {
        if (s.value == status) return s.kind;
    }
    return "failed";
}

// Leaves the tool (or a session's line) with a status and what is to be said about it: the
// exchange concerned, when there is one. Told where it is caught, as the tool tells errors then
// (Tool::report); `told` when it has been already. main() closes the controller on the way out.
struct Exit {
    int status;
    QString why = {};
    std::optional<QString> command = {}, reply = {};
    bool told = false;
};

}  // namespace zrctl
