// The help texts: the tool's, with the exit statuses, and one per command.
#include <QMap>

#include "Request.h"

namespace zrctl {

namespace {

const char* const kTool = R"(Usage: zrctl [-d INDEX] COMMAND [ARGUMENTS] [OPTIONS]

Talks to a ZR stepper controller through the TravenoldCom library, for scripts and test rigs.
Without -d the only ZR controller attached is used.

Commands:
  list [--all] [--json]                 the controllers attached
  status [--json] [--watch]             position, current, state, inputs, status word
  get [--json]                          identity and settings
  send COMMAND...                       raw commands in order, one reply per line
  move abs|inc|inc-home N [PROFILE] [--wait]
  jog +|- [PROFILE]
  home +|- [PROFILE] [--wait]
  stop [--wait] | abort | set-position N | clear
  set microstep 1|2|4|8 | power on|off | current MA | idle-current MA
      | direction high|low | limit-polarity high|low | device-number TEXT
  help [COMMAND]                        this text, or a command's

PROFILE: --high H, --low L, --accel A send HSPD=, LSPD=, ACC= before the motion.
Options: -d, --device INDEX   the controller's index as 'zrctl list' shows it
         -h, --help           help; 'zrctl COMMAND --help' for a command
         --version            the version

Exit status:
  0    done
  1    the controller refused (a reply other than OK to a setting or move),
       a limit error while waiting, or a status word that cannot be read
  2    usage: unknown command or option, a number that cannot be read, a command
       over 64 characters or with a character that has no single-byte code
  3    no controller, several without -d, an index out of range, or opening failed
  4    no reply: the controller was closed
  5    the library could not be loaded, or lacks a function
  130  interrupted (Ctrl-C) during --wait or --watch: STOP was sent, or the
       move was not sent yet; zrctl ends by SIGINT, which a shell shows as 130

The simulated controller keeps its state in the folder named by TRAVENOLDCOM_STATE;
deleting that folder while no program has a controller open is a power cycle.
See zrctl(1).
)";

const QMap<QString, const char*>& commandHelp() {
    static const QMap<QString, const char*> help{
        {QStringLiteral("list"), R"(Usage: zrctl list [--all] [--json]

Lists the controllers attached, one a line: index, then product text. Only ZR controllers
unless --all. --json prints an array of {"index", "product", "zr"}.
Exit status 3 when there is none to list.
)"},
        {QStringLiteral("status"), R"(Usage: zrctl [-d INDEX] status [--json] [--watch]

Asks CCR, PX and MST, and prints the position, the current (mA), the state as the panel shows
it (IDLE, ACCEL, DECEL, CONSTANT, +LIM ERR, -LIM ERR), the home and limit inputs and the raw
status word. --json prints one object. --watch repeats ten times a second until Ctrl-C, which
sends STOP and exits with 130; with --json, one object a line. An MST reply that is not a
number shows the state and inputs as unknown and the reply as it came (in JSON: null, and
the reply text as "status"); status then exits with 1.
)"},
        {QStringLiteral("get"), R"(Usage: zrctl [-d INDEX] get [--json]

Asks ID, VER, DN, MX, POL, EO, HSPD, LSPD, ACC, CUR, ACR and TMP, in that order, and prints
each with its reply. --json prints one object, numbers as numbers.
)"},
        {QStringLiteral("send"), R"(Usage: zrctl [-d INDEX] send COMMAND...

Sends each COMMAND as it stands, in order, and prints each reply on a line of its own. Every
word after 'send' is a command, even one that starts with '-'. A command longer than 64
characters, or with a character that has no single-byte code, sends nothing (status 2).
)"},
        {QStringLiteral("move"),
         R"(Usage: zrctl [-d INDEX] move abs|inc|inc-home N [--high H] [--low L] [--accel A] [--wait]

abs N moves to position N (XN); inc N moves by N steps (+N or -N); inc-home N moves by N
steps but stops at the home input (>N or <N). --high, --low and --accel send HSPD=, LSPD= and
ACC= first; without them the controller keeps its own profile. A reply other than OK ends with
status 1 and sends nothing more.

--wait polls MST and PX until the motion ends. On a terminal one progress line shows
position, target and state; on a pipe only the final position is printed. A limit error
during the wait ends it with status 1; so do 10 polls in a row whose MST reply is not a
number (the motor may still be moving). Ctrl-C sends STOP and exits with 130; before the
move has gone out, it is not sent. With --wait,
MST is asked first, so a limit error latched before the move (moving away from a limit) is
not taken for the move's; inc and inc-home then ask PX, to know the target.
)"},
        {QStringLiteral("jog"), R"(Usage: zrctl [-d INDEX] jog +|- [--high H] [--low L] [--accel A]

Runs at high speed in one direction (J+ or J-) until 'zrctl stop' or 'zrctl abort'.
)"},
        {QStringLiteral("home"),
         R"(Usage: zrctl [-d INDEX] home +|- [--high H] [--low L] [--accel A] [--wait]

Runs toward the home input (H+ or H-) and stops on it; the position counter becomes 0 there.
--wait as for move.
)"},
        {QStringLiteral("stop"), R"(Usage: zrctl [-d INDEX] stop [--wait]

Decelerates and stops (STOP). --wait polls until the motor stands still.
)"},
        {QStringLiteral("abort"), R"(Usage: zrctl [-d INDEX] abort

Stops at once, without deceleration (ABORT).
)"},
        {QStringLiteral("set-position"), R"(Usage: zrctl [-d INDEX] set-position N

Sets the position counter to N without moving (PX=N).
)"},
        {QStringLiteral("clear"), R"(Usage: zrctl [-d INDEX] clear

Clears latched limit errors (CLR).
)"},
        {QStringLiteral("set"), R"(Usage: zrctl [-d INDEX] set SETTING VALUE

  microstep 1|2|4|8         MX=
  power on|off              EO=1, EO=0
  current MA                CUR=, the running current in mA
  idle-current MA           ACR=, the idle current in mA
  direction high|low        the direction bit of POL; the other bits are kept
  limit-polarity high|low   the limit bit of POL; the other bits are kept
  device-number TEXT        DN=TEXT

A reply other than OK ends with status 1. A POL reply that is not a number within 24 bits
changes nothing and ends with status 1.
)"},
        {QStringLiteral("help"), R"(Usage: zrctl help [COMMAND]

The tool's help, or a command's.
)"},
    };
    return help;
}

}  // namespace

QString helpText(const QString& command) {
    if (command.isEmpty()) return QString::fromUtf8(kTool);
    const auto it = commandHelp().find(command);
    return it == commandHelp().end() ? QString() : QString::fromUtf8(it.value());
}

}  // namespace zrctl
