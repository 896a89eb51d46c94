#pragma once

// How zrctl ends: its exit statuses, each with what it means (the help and the man page list
// them from here), and the exception that carries one out to main().
namespace zrctl {

// Exit statuses: the tool's interface for scripts.
enum Status : int {
    kDone = 0,
    kRefused = 1,
    kUsage = 2,
    kNoDevice = 3,
    kNoReply = 4,
    kNoLibrary = 5,
    kInterrupted = 130,
};

struct ExitStatus {
    Status value;
    const char* meaning;  // as the help shows it, with its line breaks
};

inline constexpr ExitStatus kExitStatuses[] = {
    {kDone, "done"},
    {kRefused,
     "the controller refused (a reply other than OK to a setting or move),\n"
     "a limit error while waiting, a status word that cannot be read, or\n"
     "output that could not be written (a full disk, a closed pipe)"},
    {kUsage,
     "usage: unknown command or option, a number that cannot be read, a command\n"
     "over 64 characters or with a character that has no single-byte code"},
    {kNoDevice, "no controller, several without -d, an index out of range, or opening failed"},
    {kNoReply, "no reply: the controller was closed"},
    {kNoLibrary, "the library could not be loaded, or lacks a function"},
    {kInterrupted,
     "interrupted (Ctrl-C, SIGTERM or SIGHUP) during --wait or --watch: STOP\n"
     "was sent, or the move was not sent yet; zrctl ends by the same signal,\n"
     "which a shell shows as 130 (SIGINT), 143 (SIGTERM) or 129 (SIGHUP)"},
};

// Leaves the tool with a status; main() closes the controller on the way out.
struct Exit {
    int status;
};

}  // namespace zrctl
