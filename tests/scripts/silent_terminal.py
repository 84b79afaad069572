"""Runs kiv's console on an 80-column pseudo-terminal that never answers a
query for the cursor, as a terminal too busy to answer in time: types the
line given, presses Ctrl-C once the line's output shows the text given, ends
the console with Ctrl-D at the next prompt, and prints the rows the terminal
shows, as a terminal that wraps at its edge lays them out.

    silent_terminal.py KIV LINE SHOWN"""
import fcntl
import os
import pty
import re
import select
import struct
import sys
import termios
import time

WIDTH = 80


def run(kiv, line, shown):
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm"
        os.execv(kiv, [kiv])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, WIDTH, 0, 0))
    seen = b""

    def until(found):
        nonlocal seen
        deadline = time.monotonic() + 30
        while not found(seen) and time.monotonic() < deadline:
            if select.select([fd], [], [], 0.1)[0]:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    return
                if not chunk:
                    return
                seen += chunk

    until(lambda s: b">> " in s)
    os.write(fd, line.encode() + b"\r")
    start = len(seen)
    until(lambda s: shown.encode() in s[start:])
    os.write(fd, b"\x03")
    until(lambda s: b"(halted)" in s and b">> " in s[s.index(b"(halted)"):])
    os.write(fd, b"\x04")
    until(lambda s: False)
    os.waitpid(pid, 0)
    return seen.decode("utf-8", "replace")


def screen(text):
    """The rows [text] leaves: text, CR, LF, CSI K, J and the cursor moves
    A, B, C; every other sequence shows nothing."""
    rows = [[]]
    row = col = 0

    def reach():
        while len(rows) <= row:
            rows.append([])

    def put(c):
        nonlocal row, col
        if col == WIDTH:  # the wrap waits for the next character
            row, col = row + 1, 0
        reach()
        cells = rows[row]
        cells.extend(" " * (col + 1 - len(cells)))
        cells[col] = c
        col += 1

    for token in re.findall(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\x1b.|.", text, re.S):
        if token == "\r":
            col = 0
        elif token == "\n":
            row += 1
            reach()
        elif token.startswith("\x1b["):
            n = int(re.sub(r"\D", "", token) or 1)
            kind = token[-1]
            reach()
            if kind in "KJ":
                del rows[row][col:]
                if kind == "J":
                    del rows[row + 1:]
            elif kind == "A":
                row = max(row - n, 0)
            elif kind == "B":
                row += n
            elif kind == "C":
                col = min(col + n, WIDTH - 1)
        elif token >= " ":
            put(token)
    return ["".join(cells).rstrip() for cells in rows]


if __name__ == "__main__":
    kiv, line, shown = sys.argv[1:4]
    for row in screen(run(kiv, line, shown)):
        print(row)
