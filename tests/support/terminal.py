"""Runs a program with a terminal (a pseudo-terminal) as its standard input and output, as a
user at a console runs it, and gives back everything it wrote there.

  terminal.py PROGRAM [ARGS...]   writes the program's output to standard output as bytes and
                                  ends with the program's exit status
"""

import os
import pty
import select
import sys
import time


def run(argv, env=None, timeout=60):
    """Runs argv on a terminal; returns its exit status, the bytes it wrote, and the seconds it
    took. Output stops being read once nothing has come for `timeout` seconds."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execvpe(argv[0], argv, os.environ if env is None else env)
    start = time.time()
    out = b""
    while select.select([fd], [], [], timeout)[0]:
        try:
            data = os.read(fd, 4096)
        except OSError:  # the terminal closes with the program (EIO)
            break
        if not data:
            break
        out += data
    os.close(fd)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), out, time.time() - start


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    code, output, _ = run(sys.argv[1:])
    sys.stdout.buffer.write(output)
    sys.exit(code)
