#!/usr/bin/env python3
"""The console on a real terminal: kiv runs in a tmux pane (80x24), keys go
in by send-keys, the screen and cursor are read back by capture-pane and
polled to a deadline.

Each case runs its own tmux server (-L, no configuration), with HOME a fresh
directory, and kills only that server. The pane runs kiv through a small
shell line that records `stty -g` before and after and kiv's exit status, so
every case can check that the terminal's mode came back.

Usage: tmux_console_test.py KIV CASE   (or --list for the case names)."""
import fcntl
import itertools
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unicodedata

# Long enough for a loaded machine: a wait ends as soon as what it waits for shows.
DEADLINE = 30.0
KIV = None


PANES = itertools.count()


class Pane:
    """A tmux pane running [command]; a context manager that kills its server
    and removes its folders, [own] among them, when the case ends."""

    def __init__(self, name, command, width=80, height=24, env=None, home=None, cwd=None, after="sleep 300",
                 own=()):
        # A server of its own per pane, even for panes of one name in a row:
        # kill-server returns before the old server has gone, and a new
        # session asked of it then fails.
        self.server = f"kivt-{os.getpid()}-{next(PANES)}-{name}"
        self.own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="kiv-tmux-")
        self.dir = tempfile.mkdtemp(prefix="kiv-tmux-run-")
        self.own = list(own)
        self.width = width
        env_text = " ".join(f"{k}={shq(v)}" for k, v in (env or {}).items())
        script = (
            # The shell outlives a Ctrl-C that reaches its whole process group; a
            # trap (not an ignore) leaves kiv the default disposition.
            f"trap : INT QUIT; stty -g > {self.dir}/before; "
            f"HOME={shq(self.home)} {env_text} {command}; "
            f"s=$?; stty -g > {self.dir}/after; echo $s > {self.dir}/status.new; "
            f"mv {self.dir}/status.new {self.dir}/status; exec {after}"
        )
        where = ["-c", cwd] if cwd else []
        self.tmux("new-session", "-d", *where, "-x", str(width), "-y", str(height), "sh", "-c", script)

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.server, "-f", "/dev/null", *args], check=check,
                              capture_output=True, text=True).stdout

    def keys(self, *keys):
        self.tmux("send-keys", *keys)

    def text(self, text):
        self.tmux("send-keys", "-l", text)

    def hex(self, data):
        self.tmux("send-keys", "-H", *(f"{b:02x}" for b in data))

    def paste(self, text, bracketed=True):
        """Pastes [text] as a terminal does: line feeds become CR, and the
        markers of bracketed paste surround it when kiv asked for them."""
        self.tmux("set-buffer", "--", text)
        self.tmux("paste-buffer", "-d", *(["-p"] if bracketed else []))

    def kiv_pid(self):
        """kiv's pid: the process under the pane's shell, nearest to it, that
        runs KIV (what kiv starts runs it too until it runs its own program)."""
        procs = processes()
        level = {self.pid()}
        while level:
            level = {pid for pid, (parent, _) in procs.items() if parent in level}
            runs = [pid for pid in level if procs[pid][1][:1] == [KIV]]
            if runs:
                return runs[0]
        raise AssertionError("no kiv under the pane; the screen:\n" + "\n".join(self.screen()))

    def screen(self):
        return self.tmux("capture-pane", "-p").rstrip("\n").split("\n")

    def cursor(self):
        x, y = self.tmux("display", "-p", "#{cursor_x} #{cursor_y}").split()
        return int(x), int(y)

    def cursor_row(self):
        """The text of the cursor's row: "" below the last row with text,
        which a capture leaves out."""
        y = self.cursor()[1]
        rows = self.screen()
        return rows[y] if y < len(rows) else ""

    def pid(self):
        return int(self.tmux("display", "-p", "#{pane_pid}"))

    def wait(self, what, predicate, deadline=DEADLINE):
        end = time.monotonic() + deadline
        while True:
            if predicate():
                return
            if time.monotonic() > end:
                raise AssertionError(f"waited for {what}; the screen:\n" + "\n".join(self.screen()))
            time.sleep(0.02)

    def wait_text(self, text):
        self.wait(repr(text), lambda: any(text in row for row in self.screen()))

    def wait_row(self, text):
        self.wait(repr(text), lambda: any(row.rstrip() == text for row in self.screen()))

    def wait_cursor(self, x, y=None):
        self.wait(f"the cursor at {x},{y}", lambda: self.cursor()[0] == x and (y is None or self.cursor()[1] == y))

    def wait_prompt(self, count=1):
        self.wait(f"prompt {count}", lambda: sum(row.startswith(">>") for row in self.screen()) >= count)

    def ended(self):
        self.wait("kiv's end", lambda: os.path.exists(f"{self.dir}/status"))
        with open(f"{self.dir}/status") as f:
            status = int(f.read())
        with open(f"{self.dir}/before") as f:
            before = f.read()
        with open(f"{self.dir}/after") as f:
            after = f.read()
        assert before == after, f"stty -g changed:\n{before}{after}"
        return status

    def close(self):
        self.tmux("kill-server", check=False)
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)
        for d in [self.dir, *self.own]:
            shutil.rmtree(d, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def shq(s):
    return "'" + str(s).replace("'", "'\\''") + "'"


def script(pane_dir, text):
    path = os.path.join(pane_dir, "t.kiv")
    with open(path, "w", encoding="utf-8") as f:
        f.write("Kiv []\n" + text + "\n")
    return path


CASES = {}


def case(fn):
    CASES[fn.__name__] = fn
    return fn


def console(name, **kw):
    p = Pane(name, shq(KIV), **kw)
    try:
        p.wait_prompt()
    except BaseException:
        p.close()
        raise
    return p


def with_script(name, text, **kw):
    d = tempfile.mkdtemp(prefix="kiv-tmux-script-")
    return Pane(name, f"{shq(KIV)} {shq(script(d, text))}", own=[d], **kw)


@case
def editing_keys():
    with with_script("keys", 'print mold ask ">> "') as p:
        p.wait_prompt()
        p.text("abc")
        p.keys("Left", "Left", "X", "Home", "Y", "End", "Z", "BSpace", "C-a", "Right", "Delete")
        p.wait_cursor(4)
        p.keys("C-e", "Q", "C-b", "C-b", "C-k")
        p.wait_row(">> YXb")
        p.keys("Enter")
        p.wait_row('"YXb"')
        assert p.ended() == 0


@case
def quit_by_q():
    with console("q") as p:
        p.text("1 + 2")
        p.keys("Enter")
        p.wait_text("== 3")
        p.text("q")
        p.keys("Enter")
        assert p.ended() == 0
        assert os.path.exists(os.path.join(p.home, ".kiv/Kiv-Console/console-cfg.kiv"))


@case
def ctrl_c_at_the_prompt_drops_the_line():
    # Ctrl-C twice to stop a runaway command: the first halts it, the second
    # meets the prompt, which drops what was typed (a whole pending entry in
    # multi-line input) and asks again; the console and its words stay.
    with console("cc") as p:
        p.text("important: [1 2 3]")
        p.keys("Enter")
        p.wait_prompt(2)
        p.text('print "running" forever [wait 0.1]')
        p.keys("Enter")
        p.wait_row("running")
        p.keys("C-c")
        p.wait_row("(halted)")
        p.wait_prompt(3)
        p.keys("C-c")
        p.wait_row(">> ^C")
        p.text("with text")
        p.keys("C-c")
        p.wait_row(">> with text^C")
        p.text("f: func [x] [")
        p.keys("Enter")
        p.wait_row("[")
        p.text("x +")
        p.keys("C-c")
        p.wait_row("[    x +^C")
        p.text("important")
        p.keys("Enter")
        p.wait_row("== [1 2 3]")
        rows = [row.rstrip() for row in p.screen()]
        assert rows[rows.index("[    x +^C") + 1] == ">> important", "\n".join(rows)
        assert "(halted)" in rows and "*** " not in "\n".join(rows), "\n".join(rows)
        p.text("q")
        p.keys("Enter")
        assert p.ended() == 0


@case
def halted_on_a_row_of_its_own():
    # whatever the command printed last, and the "^C" the terminal echoed
    with console("hrow") as p:
        p.text('prin "partial" forever [wait 0.1]')
        p.keys("Enter")
        p.wait_row("partial")
        p.keys("C-c")
        p.wait_row("(halted)")
        p.wait_prompt(2)
        p.text('print "whole" forever [wait 0.1]')
        p.keys("Enter")
        p.wait_row("whole")
        p.keys("C-c")
        count_rows(p, "(halted)", 2)
        p.keys("C-d")
        assert p.ended() == 0


def row_above(p, text, nth=1):
    """The row above the [nth] row that reads [text]."""
    rows = [row.rstrip() for row in p.screen()]
    at = [i for i, row in enumerate(rows) if row == text][nth - 1]
    return rows[at - 1] if at > 0 else None


def echoing(p):
    """Whether the pane's terminal echoes what is typed (kiv lent it as found)."""
    tty = p.tmux("display", "-p", "#{pane_tty}").strip()
    fd = os.open(tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return bool(termios.tcgetattr(fd)[3] & termios.ECHO)
    finally:
        os.close(fd)


@case
def halted_erases_nothing_the_row_holds():
    # "(halted)" goes below the row the command left and erases none of it:
    # a progress row that a child, or kiv itself, came back to by CR; the
    # "^C" the terminal echoed (over the child's row, after a read of the
    # terminal as found); text on standard error, the same terminal; no
    # blank row after a command that printed nothing; a row wider than kiv
    # was told (the kernel's size unset: kiv takes 80, the pane has 100); a
    # log kiv's output goes to through a pipe.
    d = tempfile.mkdtemp(prefix="kiv-tmux-rows-")
    with console("hkeep", cwd=d, own=[d]) as p:
        def progress():
            p.wait_row("progress 50%")

        def lent():
            p.wait("the terminal lent", lambda: echoing(p))

        def wrote():
            p.wait("the file written", lambda: os.path.exists(os.path.join(d, "ran")))

        def on_stderr():
            p.wait_row("err-text")

        steps = (
            ("""call/wait/console {sh -c "printf 'progress 50%%\\r'; sleep 30"}""", progress, "^Cogress 50%"),
            ('prin "progress 50%^M" wait 30', progress, "progress 50%"),
            ('print "x" input-stdin', lent, "^C"),
            ('write-stderr "err-text" wait 30', on_stderr, "err-text"),
            # after a command that left its row without a line end, where
            # the prompt went; it prints nothing
            ('write %ran "" wait 30', wrote, 'no line end>> write %ran "" wait 30'),
        )
        for n, (line, running, above) in enumerate(steps, 1):
            p.wait_prompt(n)
            if running == wrote:
                p.text('prin "no line end"')
                p.keys("Enter")
                p.wait_text("no line end>>")
            p.text(line)
            p.keys("Enter")
            running()
            p.keys("C-c")
            count_rows(p, "(halted)", n)
            assert row_above(p, "(halted)", n) == above, "\n".join(p.screen())
    with Pane("hcols", f"stty cols 0 rows 0; {shq(KIV)}", width=100) as p:
        p.wait_prompt()
        p.text('prin "0123456789" wait 30')
        p.keys("Enter")
        p.wait_row("0123456789")
        p.keys("C-c")
        wait_halted(p)
        assert row_above(p, "(halted)") == "0123456789", "\n".join(p.screen())
    d = tempfile.mkdtemp(prefix="kiv-tmux-log-")
    log = os.path.join(d, "log")
    with Pane("hlog", f"{shq(KIV)} | (trap '' INT; tee {shq(log)})", own=[d]) as p:
        p.wait_prompt()
        p.text('prin "abc" wait 30')
        p.keys("Enter")
        p.wait_row("abc")
        p.keys("C-c")
        wait_halted(p)
        p.keys("C-d")
        assert p.ended() == 0
        with open(log, "rb") as f:
            out = f.read()
        assert b"\n>> abc\n(halted)\n>> " in out, out


@case
def catch_console_keeps_running_after_ctrl_c():
    d = tempfile.mkdtemp(prefix="kiv-tmux-script-")
    path = script(d, 'print "in script" forever [wait 0.1]')
    with Pane("catch", f"{shq(KIV)} --catch {shq(path)}", own=[d]) as p:
        p.wait_row("in script")
        p.keys("C-c")
        p.wait_row("(halted)")
        p.wait_prompt()
        p.keys("C-c")
        p.wait_row(">> ^C")
        p.text("1 + 1")
        p.keys("Enter")
        p.wait_row("== 2")
        p.keys("C-d")
        assert p.ended() == 0


@case
def history_keeps_the_line_being_typed():
    # Up stops at the oldest entry; Down comes back to the line being typed,
    # as it was, and stops there.
    with console("histk") as p:
        for command in ("a: 1", "b: 2"):
            p.text(command)
            p.keys("Enter")
        p.wait_prompt(3)
        p.text("a +")
        p.keys("Up")
        p.wait_row(">> b: 2")
        p.keys("Down")
        p.wait_row(">> a +")
        p.keys("Down", "Up", "Up", "Up")
        p.wait_row(">> a: 1")
        p.keys("Down", "Down", "Down")
        p.wait_row(">> a +")
        p.text(" b")
        p.keys("Enter")
        p.wait_row("== 3")
        p.text("q")
        p.keys("Enter")
        assert p.ended() == 0


@case
def quit_by_ctrl_d_on_an_empty_line():
    with console("cd") as p:
        p.text("x")
        p.keys("C-d")
        time.sleep(0.1)
        assert not os.path.exists(f"{p.dir}/status"), "Ctrl-D on a line with text does not quit"
        p.keys("BSpace", "C-d")
        assert p.ended() == 0


def halted(p, command, count, ready=None):
    """Runs [command] at the console, Ctrl-C once it runs (it prints a row
    first to show that) and [ready] holds: "(halted)", and the [count]th
    prompt."""
    p.text(f'print "running {count}" {command}')
    p.keys("Enter")
    p.wait_row(f"running {count}")
    if ready:
        p.wait(f"{command!r} to wait", ready)
    p.keys("C-c")
    p.wait("(halted) and the next prompt",
           lambda: sum(row.endswith("(halted)") for row in p.screen()) >= count - 2 and
           sum(row.startswith(">>") for row in p.screen()) >= count)


@case
def ctrl_c_while_code_runs():
    # Ctrl-C halts the command, through try, attempt and catch and out of a
    # wait; the console, its words and its history stay.
    with console("forever") as p:
        p.text("n: 0")
        p.keys("Enter")
        p.wait_prompt(2)
        halted(p, "forever [n: n + 1]", 3)
        halted(p, "forever [attempt/safer [catch [try [wait 10]]]]", 4)
        halted(p, "loop 3 [print \"nap\" wait 10]", 5)
        assert sum(row.strip() == "nap" for row in p.screen()) == 1, "\n".join(p.screen())
        p.text("n > 1000")
        p.keys("Enter")
        p.wait_text("== true")
        p.keys("Up", "Up", "Up", "Up", "Up")
        p.wait_row(">> n: 0")
        p.keys("C-u", "C-e", "C-k", "C-a", "C-k")
        p.text("q")
        p.keys("Enter")
        assert p.ended() == 0
        with open(os.path.join(p.home, ".kiv/Kiv-Console/console-cfg.kiv")) as f:
            assert "forever [n: n + 1]" in f.read()


def wait_halted(p, deadline=DEADLINE):
    """Waits for "(halted)" and a prompt below it; kiv ending instead fails at once."""
    def seen():
        if os.path.exists(f"{p.dir}/status"):
            with open(f"{p.dir}/status") as f:
                status = f.read().strip()
            raise AssertionError(f"kiv ended, status {status}; the screen:\n" + "\n".join(p.screen()))
        rows = [row.rstrip() for row in p.screen()]
        return "(halted)" in rows and any(row.startswith(">>") for row in rows[rows.index("(halted)"):])
    p.wait("(halted) and a prompt", seen, deadline)


def words_kept(p):
    """x, set to 42 before the halt, is still there."""
    p.text("print x + 1")
    p.keys("Enter")
    p.wait_row("43")


# A text of 110 MB that ends in THE-END (made, so that the line typed does
# not show it): no terminal takes it all before the Ctrl-C.
LONG_PRINT = 's: append append/dup copy "" "0123456789^/" 10000000 rejoin ["THE-" "END"] print s'


@case
def ctrl_c_stops_a_long_print():
    # the print stops at its next piece, so a second press 0.2 s later meets
    # a halted command, not a Ctrl-C still pending: the session keeps its
    # words, and the text's end never shows; a script still ends with 130
    with console("longprint") as p:
        p.text("x: 42")
        p.keys("Enter")
        p.wait_prompt(2)
        p.text(LONG_PRINT)
        p.keys("Enter")
        p.wait_row("0123456789")
        p.keys("C-c")
        time.sleep(0.2)
        p.keys("C-c")
        wait_halted(p)
        words_kept(p)
        assert not any("THE-END" in row for row in p.screen()), "\n".join(p.screen())
    with with_script("longprint130", LONG_PRINT) as p:
        p.wait_row("0123456789")
        p.keys("C-c")
        assert p.ended() == 130
        assert not any("THE-END" in row for row in p.screen()), "\n".join(p.screen())


@case
def ctrl_c_stops_a_print_its_reader_holds_up():
    # standard output a pipe whose reader took a little and then stopped
    # reading (ignoring Ctrl-C): the print waits on the full pipe, and
    # Ctrl-C still ends the script, with 130
    d = tempfile.mkdtemp(prefix="kiv-tmux-script-")
    path = script(d, 'print append/dup copy "" "0123456789^/" 1000000')
    status = os.path.join(d, "kiv-status")
    reader = "trap '' INT; head -c 100 > /dev/null; echo reader-stopped; exec sleep 300"
    # the shell that records kiv's status outlives the Ctrl-C by a trap,
    # which leaves kiv SIGINT's default
    pipeline = f"{{ trap : INT; {shq(KIV)} {shq(path)}; echo $? > {shq(status)}; }} | sh -c {shq(reader)}"
    with Pane("heldup", f"sh -c {shq(pipeline)}", own=[d]) as p:
        p.wait_row("reader-stopped")
        p.keys("C-c")
        p.wait("kiv's end", lambda: os.path.exists(status) and open(status).read().strip())
        with open(status) as f:
            assert f.read().strip() == "130"


@case
def ctrl_c_drops_the_keys_typed_ahead():
    # a line typed or pasted behind a command goes with it when Ctrl-C halts
    # it, as the terminal's own pending input goes
    for how in ("typed", "pasted"):
        with console(f"ahead{how}") as p:
            p.text("x: 42")
            p.keys("Enter")
            p.wait_prompt(2)
            lines = 'print "waiting" wait 30\nprint "SHOULD-NOT-RUN"\n'
            if how == "typed":
                p.hex(lines.replace("\n", "\r").encode())  # one burst
            else:
                p.paste(lines)
            p.wait_row("waiting")
            p.keys("C-c")
            wait_halted(p)
            words_kept(p)
            rows = [row.rstrip() for row in p.screen()]
            assert not any(row == "SHOULD-NOT-RUN" or row.startswith('>> print "SHOULD') for row in rows), \
                how + ":\n" + "\n".join(rows)


@case
def ctrl_c_in_a_script_run_by_do():
    # the folder and the source files come back as after a halt in it
    d = tempfile.mkdtemp(prefix="kiv-tmux-do-")
    os.mkdir(os.path.join(d, "sub"))
    with open(os.path.join(d, "sub", "s.kiv"), "w") as f:
        f.write('Kiv []\nprint "in sub"\nforever [wait 1]\n')
    with Pane("do", f"cd {shq(d)} && {shq(KIV)}", own=[d]) as p:
        p.wait_prompt()
        p.text("do %sub/s.kiv")
        p.keys("Enter")
        p.wait_row("in sub")
        p.keys("C-c")
        p.wait_prompt(2)
        p.text('print [last split-path what-dir length? system/state/source-files]')
        p.keys("Enter")
        p.wait_row(f"{os.path.basename(d)}/ 0")


@case
def ctrl_c_ends_a_script_with_130():
    with with_script("s130", 'prin "partial" print " line" forever []') as p:
        p.wait_row("partial line")
        p.keys("C-c")
        assert p.ended() == 130
        assert p.screen()[0] == "partial line", "\n".join(p.screen())


@case
def ctrl_c_with_piped_input_ends_a_script_with_130():
    d = tempfile.mkdtemp(prefix="kiv-tmux-script-")
    path = script(d, 'print ["read" input] forever [wait 1]')
    with Pane("p130", f"sh -c 'echo piped; sleep 30' | {shq(KIV)} {shq(path)}", own=[d]) as p:
        p.wait_row("read piped")
        p.keys("C-c")
        assert p.ended() == 130


@case
def ctrl_c_during_call_console_leaves_the_child_to_decide():
    # Ctrl-C at the terminal reaches the child too: one that takes it and
    # goes on is waited for (not killed), and the script halts once it ends.
    child = ("python3 -c \"import signal, sys; "
             "signal.signal(signal.SIGINT, lambda *a: print('caught', flush=True)); "
             "print('ready', flush=True); print('got', sys.stdin.readline().strip(), flush=True)\"")
    with with_script("callc", "print call/console {" + child + "} print {not reached}") as p:
        p.wait_row("ready")
        p.keys("C-c")
        p.wait_text("caught")
        time.sleep(2.5)  # past the grace a child gets when kiv alone is interrupted
        p.text("hello")
        p.keys("Enter")
        p.wait_row("got hello")
        assert p.ended() == 130
        assert not any("not reached" in row for row in p.screen()), "\n".join(p.screen())


def python_prompts(p):
    """How many rows hold python3's prompt."""
    return sum(row.startswith(">>>") for row in p.screen())


def count_rows(p, text, count):
    p.wait(f"{count} rows {text!r}", lambda: sum(row.rstrip() == text for row in p.screen()) >= count)


@case
def a_childs_ctrl_c_is_the_childs():
    # Ctrl-C at the terminal while kiv waits for a child in its process
    # group reached the child too: however often it is pressed, the child
    # decides and kiv stays; the command halts once the child ends
    with console("childc", height=40) as p:
        p.text("x: 42")
        p.keys("Enter")
        p.wait_prompt(2)
        # an interactive child that takes Ctrl-C and goes on
        p.text('call/wait/console "python3 -q" print "not reached"')
        p.keys("Enter")
        p.wait("python3's prompt", lambda: python_prompts(p) >= 1)
        p.text("y = 5")
        p.keys("Enter")
        for count in (1, 2):
            p.wait("python3's prompt", lambda: python_prompts(p) >= count + 1)
            p.keys("C-c")
            count_rows(p, "KeyboardInterrupt", count)
            time.sleep(0.5)
        p.text("print(y + 1)")
        p.keys("Enter")
        p.wait_row("6")
        p.keys("C-d")
        wait_halted(p)
        words_kept(p)
        # a shell that traps it: every press runs its trap, and it ends of its own
        p.text("""call/wait/console {sh -c 'n=0; trap "n=\\$((n+1)); echo TRAPPED" INT; echo READY; """
               """while [ $n -lt 3 ]; do sleep 0.1; done; echo CHILD-DONE'} print "not reached" """)
        p.keys("Enter")
        p.wait_row("READY")
        for count in (1, 2, 3):
            p.keys("C-c")
            count_rows(p, "^CTRAPPED", count)
        p.wait_row("CHILD-DONE")
        count_rows(p, "(halted)", 2)
        # a SIGINT sent to kiv alone after the presses stops the wait: the
        # child gets SIGINT too, and SIGKILL once its grace is over
        before = python_prompts(p)
        p.text('call/wait/console "python3 -q" print "not reached"')
        p.keys("Enter")
        p.wait("python3's prompt", lambda: python_prompts(p) > before)
        p.keys("C-c")
        count_rows(p, "KeyboardInterrupt", 3)
        # the press reached kiv too: the kill comes once kiv took it, or the
        # two would be one signal
        kiv = p.kiv_pid()
        delivered(kiv, signal.SIGINT)
        os.kill(kiv, signal.SIGINT)
        count_rows(p, "(halted)", 3)
        words_kept(p)
        assert not any(row.rstrip() == "not reached" for row in p.screen()), "\n".join(p.screen())
        p.keys("C-d")
        assert p.ended() == 0


@case
def ctrl_c_stops_a_wait_for_a_child_that_left_the_group():
    # the child is in a session of its own: the terminal's Ctrl-C reached
    # kiv alone, and the first press halts the command and ends the child
    with console("setsidc") as p:
        p.text("x: 42")
        p.keys("Enter")
        p.wait_prompt(2)
        p.text("""call/wait/console {setsid -w sh -c 'echo LEFT-THE-GROUP; exec sleep 877'} print "not reached" """)
        p.keys("Enter")
        p.wait_row("LEFT-THE-GROUP")
        _, child = started(p, "sleep 877")
        p.keys("C-c")
        wait_halted(p)
        words_kept(p)
        p.wait("the child's end", lambda: not alive(child))
        p.keys("C-d")
        assert p.ended() == 0


def delivered(pid, signo):
    """Waits until [signo], sent to [pid], is no longer pending there: its
    handler has taken it, so one sent after it is another."""
    bit = 1 << (signo - 1)

    def taken():
        try:
            with open(f"/proc/{pid}/status") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
        except FileNotFoundError:
            raise AssertionError("kiv ended") from None
        return not (int(fields["ShdPnd"], 16) | int(fields["SigPnd"], 16)) & bit
    end = time.monotonic() + DEADLINE
    while not taken():
        assert time.monotonic() < end, "the signal stayed pending"
        time.sleep(0.01)


def processes():
    """The processes now, zombies left out: {pid: (parent's pid, arguments)}."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
            with open(f"/proc/{name}/cmdline", "rb") as f:
                line = f.read()
        except OSError:
            continue
        state, parent = stat[stat.rindex(")") + 2:].split()[:2]
        if state != "Z":
            found[int(name)] = (int(parent), line.decode(errors="replace").split("\0")[:-1])
    return found


def tree(pid):
    """What runs under [pid], its children and theirs: {pid: command line}.
    Only kiv's own are looked at, never a name machine-wide: another run of
    these cases may go on beside this one."""
    procs = processes()
    found, level = {}, {pid}
    while level:
        level = {child for child, (parent, _) in procs.items() if parent in level}
        found.update((child, " ".join(procs[child][1])) for child in level)
    return found


def state(pid):
    """The state letter of [pid] (R, S, T, ...), or "" once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return ""
    return stat[stat.rindex(")") + 2]


def alive(pid):
    """Whether [pid] runs: a zombie has ended."""
    return state(pid) not in ("", "Z")


def started(p, command):
    """Waits until [command] (a whole command line) runs under the pane's kiv:
    kiv's pid and its."""
    p.wait(f"{command!r} under kiv", lambda: command in tree(p.pid()).values())
    kiv = p.kiv_pid()
    return kiv, next(pid for pid, line in tree(kiv).items() if line == command)


# kiv run by a parent in its process group that notes each SIGINT the
# terminal sends the group, a line in the file its first argument names (and
# outlives a Ctrl-\ as the pane's shell does): once a press's line is there,
# kiv has that press pending or taken. Its status is kiv's, as a shell gives it.
PRESS_NOTER = ("import signal, subprocess, sys\n"
               "signal.signal(signal.SIGINT, lambda *_: open(sys.argv[1], 'a').write('press\\n'))\n"
               "signal.signal(signal.SIGQUIT, lambda *_: None)\n"
               "status = subprocess.run(sys.argv[2:]).returncode\n"
               "sys.exit(128 - status if status < 0 else status)\n")


def noting_presses(notes, *command):
    """A pane's command: [command] under PRESS_NOTER, which notes presses in [notes]."""
    return " ".join(shq(word) for word in ("python3", "-c", PRESS_NOTER, notes, *command))


def pressed(p, notes, count):
    """Waits until the [count]th press has reached the terminal's foreground
    group and kiv has taken it: a press after this is another, never one
    signal with it."""
    def noted():
        try:
            with open(notes) as f:
                return len(f.readlines()) >= count
        except FileNotFoundError:
            return False
    p.wait(f"press {count} noted", noted)
    delivered(p.kiv_pid(), signal.SIGINT)


@case
def sigints_after_a_halt_are_its_ctrl_c():
    # from a halt until the next prompt every SIGINT is that same Ctrl-C: a
    # burst that outlasts the halt never ends kiv; the prompt held back by a
    # prompt function of the user's, so that the signals come inside the time
    d = tempfile.mkdtemp(prefix="kiv-tmux-halted-")
    with Pane("haltburst", shq(KIV), cwd=d, own=[d]) as p:
        p.wait_prompt()
        p.text('x: 42 system/console/prompt: func [] [if exists? %halted [delete %halted write %window "" '
               'until [wait 0.01 exists? %go]] ">> "]')
        p.keys("Enter")
        p.wait_prompt(2)
        p.text('write %halted "" print "running" forever []')
        p.keys("Enter")
        p.wait_row("running")
        p.keys("C-c")
        p.wait("the prompt held back", lambda: os.path.exists(os.path.join(d, "window")))
        kiv = p.kiv_pid()
        for _ in range(3):
            os.kill(kiv, signal.SIGINT)
            delivered(kiv, signal.SIGINT)
        open(os.path.join(d, "go"), "w").close()
        wait_halted(p)
        words_kept(p)
        p.keys("C-d")
        assert p.ended() == 0


@case
def presses_once_the_waited_child_ended_halt_the_command():
    # the child ended of the first press, but for a job of its own that
    # ignores Ctrl-C, or it left the group and ignores it: the wait is over
    # but for the tree's grace, and until the halt every press is that same
    # Ctrl-C: the command halts, kiv and its words stay, and what held the
    # grace is gone
    for name, call, holder, ended in (
            ("wait", "call/wait {sh -c 'sleep 931 & wait'}", "sleep 931", "sh -c sleep 931 & wait"),
            ("console", "call/wait/console {sh -c 'sleep 932 & wait'}", "sleep 932", "sh -c sleep 932 & wait"),
            ("setsid", """call/wait {setsid -w sh -c 'trap "" INT; exec sleep 933'}""", "sleep 933", None)):
        d = tempfile.mkdtemp(prefix="kiv-tmux-grace-")
        notes = os.path.join(d, "presses")
        left = []
        try:
            with Pane(f"grace{name}", noting_presses(notes, KIV), cwd=d, own=[d]) as p:
                p.wait_prompt()
                p.text("x: 42")
                p.keys("Enter")
                p.wait_prompt(2)
                p.text(f'{call} print "not reached"')
                p.keys("Enter")
                kiv, sleeper = started(p, holder)  # SIGINT ignored by then
                left.append(sleeper)
                child = [pid for pid, line in tree(kiv).items() if line == ended]
                assert len(child) == (1 if ended else 0), tree(kiv)
                p.keys("C-c")
                pressed(p, notes, 1)
                p.wait("the child's end", lambda: not any(alive(pid) for pid in child))
                # within the grace, as fast as it comes: a press that comes late
                # meets the next prompt, which proves less but fails nothing
                p.keys("C-c")
                wait_halted(p)
                words_kept(p)
                p.wait(f"the end of {holder}", lambda: not alive(sleeper))
                assert not any(row.rstrip() == "not reached" for row in p.screen()), "\n".join(p.screen())
                p.keys("C-d")
                assert p.ended() == 0, name
        finally:
            for pid in left:
                if alive(pid):
                    os.kill(pid, signal.SIGKILL)


@case
def ctrl_c_stops_a_call_output_that_waits_for_what_its_child_left():
    # the child ended and left a job of its own holding its output pipe: the
    # press is kiv's, the command halts long before that job ends, which
    # runs on, as it ran before the press
    d = tempfile.mkdtemp(prefix="kiv-tmux-heldpipe-")
    left = []
    try:
        with console("heldpipe", cwd=d, own=[d]) as p:
            p.text("x: 42")
            p.keys("Enter")
            p.wait_prompt(2)
            p.text("o: copy {} call/output {sh -c 'sleep 60 & echo started'} o print {RETURNED}")
            p.keys("Enter")
            kiv, sleeper = started(p, "sleep 60")
            left.append(sleeper)
            p.wait("the child's end", lambda: not any(line.startswith("sh ") for line in tree(kiv).values()))
            p.keys("C-c")
            wait_halted(p)
            words_kept(p)
            assert alive(sleeper), "what the child left runs on"
            assert not any(row.rstrip() == "RETURNED" for row in p.screen()), "\n".join(p.screen())
            p.keys("C-d")
            assert p.ended() == 0
    finally:
        for pid in left:
            if alive(pid):
                os.kill(pid, signal.SIGKILL)


@case
def ctrl_backslash_after_ctrl_c_ends_kiv_quietly():
    # a child that ignores Ctrl-C keeps kiv waiting after a press; Ctrl-\
    # ends kiv as its default action would, with no report, and the child
    # with it; the terminal has its mode back
    d = tempfile.mkdtemp(prefix="kiv-tmux-quit-")
    notes = os.path.join(d, "presses")
    path = script(d, """call/wait {sh -c 'trap "" INT; echo READY > /dev/tty; exec sleep 934'}""")
    left = []
    try:
        with Pane("quitkey", noting_presses(notes, KIV, path), cwd=d, own=[d]) as p:
            p.wait_row("READY")
            _, sleeper = started(p, "sleep 934")
            left.append(sleeper)
            p.keys("C-c")
            pressed(p, notes, 1)
            p.keys("C-\\")
            p.wait("kiv's end", lambda: os.path.exists(f"{p.dir}/status"))
            assert not any("***" in row for row in p.screen()), "a report:\n" + "\n".join(p.screen())
            assert p.ended() == 131
            p.wait("the child's end", lambda: not alive(sleeper))
    finally:
        for pid in left:
            if alive(pid):
                os.kill(pid, signal.SIGKILL)


def asleep(pid):
    """Whether every thread of [pid] sleeps in the kernel (state S): what it
    runs has reached the call it waits in, not a step before it."""
    try:
        threads = os.listdir(f"/proc/{pid}/task")
        states = []
        for tid in threads:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
            states.append(stat[stat.rindex(")") + 2])
    except FileNotFoundError:
        return False
    return all(s == "S" for s in states)


@case
def a_catch_of_the_interrupt_ends_the_halts_hold():
    # the script catches the halt and goes on: the halt's hold on later
    # presses ends there, whatever names the catch has beside interrupt
    # (console too: only the console's own catch holds them until its
    # prompt), and two presses while it blocks where no safe point comes (a
    # write into a FIFO whose reader reads nothing) end it, with 130
    for names in ("'interrupt", "[console interrupt]", "[interrupt console]"):
        d = tempfile.mkdtemp(prefix="kiv-tmux-caught-")
        notes = os.path.join(d, "presses")
        fifo = os.path.join(d, "fifo1")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        path = script(d, f"print \"WAITING\"\ncatch/name [wait 10] {names}\nprint \"CAUGHT\"\n"
                         "write %fifo1 append/dup copy \"\" \"x\" 1000000")
        try:
            with Pane("caught", noting_presses(notes, KIV, path), cwd=d, own=[d]) as p:
                p.wait_row("WAITING")
                kiv = p.kiv_pid()
                p.wait("the wait", lambda: asleep(kiv))
                p.keys("C-c")
                p.wait_text("CAUGHT")
                p.wait("the write into the full FIFO", lambda: asleep(kiv))
                p.keys("C-c")
                pressed(p, notes, 2)
                p.keys("C-c")
                assert p.ended() == 130, names
        finally:
            os.close(reader)


@case
def ctrl_c_stops_a_read_or_an_open_that_blocks():
    # a read that waits for a FIFO's writer or data, or for a device, and an
    # open for writing that waits for a FIFO's reader: the first press halts
    # the command, and the session keeps its words
    d = tempfile.mkdtemp(prefix="kiv-tmux-blocked-")
    fifo = os.path.join(d, "fifo1")
    os.mkfifo(fifo)
    with console("blocked", cwd=d, own=[d]) as p:
        p.text("x: 42")
        p.keys("Enter")
        p.wait_prompt(2)
        kiv = p.kiv_pid()
        for count, (command, silent_writer) in enumerate((
                ("read %fifo1", False),
                ('write %fifo1 "x"', False),
                ("read %fifo1", True),
                ("read %/dev/tty", False)), 3):
            writer = os.open(fifo, os.O_RDWR) if silent_writer else None
            try:
                halted(p, command, count, ready=lambda: asleep(kiv))
            finally:
                if writer is not None:
                    os.close(writer)
        words_kept(p)
        p.keys("C-d")
        assert p.ended() == 0


@case
def ctrl_c_ends_a_script_blocked_in_a_read_with_130():
    # a FIFO no one writes, and standard input a pipe whose writer ignores
    # Ctrl-C and sends a byte now and then: the first press ends the script
    for name, command in (
            ("fifo", "read %fifo1"),
            ("pipe", "read %/dev/stdin")):
        d = tempfile.mkdtemp(prefix="kiv-tmux-blocked-")
        os.mkfifo(os.path.join(d, "fifo1"))
        path = script(d, f'print "READY" {command}')
        run = f"{shq(KIV)} {shq(path)}"
        if name == "pipe":
            run = f"""sh -c 'trap "" INT; while printf x; do sleep 0.1; done' | {run}"""
        with Pane(f"blocked{name}", run, cwd=d, own=[d]) as p:
            p.wait_row("READY")
            kiv = p.kiv_pid()
            p.wait("the read", lambda: asleep(kiv))
            p.keys("C-c")
            assert p.ended() == 130, name


@case
def the_terminal_comes_back_when_kiv_ends_under_a_child():
    # kiv under a parent that puts nothing back, ended by a signal while an
    # interactive child has the terminal in a mode of its own: the child's
    # tree ends, and the terminal has the mode kiv found, paste mode off
    wrapper = f"python3 -c {shq('import subprocess, sys; subprocess.run(sys.argv[1:])')} {shq(KIV)}"
    for signo in (signal.SIGTERM, signal.SIGHUP):
        with Pane(f"under{int(signo)}", wrapper, after="cat -v") as p:
            p.wait_prompt()
            p.text('call/wait/console "python3 -q"')
            p.keys("Enter")
            p.wait("python3's prompt", lambda: python_prompts(p) >= 1)
            kiv = int(subprocess.run(["pgrep", "-x", "kiv", "-s", str(p.pid())], capture_output=True,
                                     text=True).stdout.split()[0])
            os.kill(kiv, signo)
            assert p.ended() == 0, signo
            assert_paste_mode_off(p)


@case
def ask_never_answers_for_the_user():
    # Esc drops what was typed and asks again; Ctrl-D on an empty line is the
    # end of the input; Ctrl-C stops the script (status 130), never "q".
    with with_script("askq", 'print mold ask "A? " print mold ask "B? " print mold ask "C? " print "not reached"') as p:
        p.wait_text("A?")
        p.text("typed")
        p.keys("Escape")
        p.wait("A? asked again", lambda: sum(row.startswith("A?") for row in p.screen()) == 2)
        p.text("yes")
        p.keys("Enter")
        p.wait_row('"yes"')
        p.wait_text("B?")
        p.keys("C-d")
        p.wait_row('""')
        p.wait_text("C?")
        p.text("no")
        p.keys("C-c")
        assert p.ended() == 130
        screen = "\n".join(p.screen())
        assert '"q"' not in screen and "not reached" not in screen and "\x1b" not in screen, screen


@case
def ask_in_a_command_is_halted_by_ctrl_c():
    with console("askc") as p:
        p.text('print ["got" ask "Really? "]')
        p.keys("Enter")
        p.wait_row("Really?")
        p.keys("C-c")
        p.wait_row("(halted)")
        p.wait_prompt(2)
        assert not any(row.startswith("got") for row in p.screen()), "\n".join(p.screen())
        p.keys("C-c")  # at the prompt: the line dropped, no end
        p.wait_row(">> ^C")
        p.keys("C-d")
        assert p.ended() == 0


@case
def kill_term_at_the_prompt():
    with console("term") as p:
        p.text("abc")
        p.wait_cursor(6)
        before = p.screen()
        kiv = int(subprocess.run(["pgrep", "-P", str(p.pid()), "-x", "kiv"], capture_output=True,
                                 text=True).stdout.split()[0])
        os.kill(kiv, 15)
        assert p.ended() == 143
        # The shell says "Terminated" of a child a signal ended; kiv says nothing.
        after = [row.replace("Terminated", "").rstrip() for row in p.screen()]
        after = after[:len(after) - 1] if after and not after[-1] else after
        before = [row.rstrip() for row in before]
        assert after == before, "nothing printed:\n" + "\n".join(after)


@case
def kill_segv_at_the_prompt():
    with console("segv") as p:
        kiv = int(subprocess.run(["pgrep", "-P", str(p.pid()), "-x", "kiv"], capture_output=True,
                                 text=True).stdout.split()[0])
        os.kill(kiv, 11)
        assert p.ended() == 1
        p.wait_text("*** Runtime Error 1: access violation")


@case
def history_across_runs():
    home = tempfile.mkdtemp(prefix="kiv-tmux-home-")
    try:
        for run in range(2):
            with Pane(f"hist{run}", shq(KIV), home=home) as p:
                p.wait_prompt()
                if run == 0:
                    p.text("1 + 41")
                    p.keys("Enter")
                    p.wait_text("== 42")
                    p.keys("C-d")
                    assert p.ended() == 0
                else:
                    p.keys("Up")
                    p.wait_text(">> 1 + 41")
                    p.keys("Enter")
                    p.wait_text("== 42")
                    p.keys("C-d")
                    assert p.ended() == 0
    finally:
        shutil.rmtree(home, ignore_errors=True)


@case
def tab_completion():
    with console("tab") as p:
        p.text("x: pri")
        p.keys("Tab")
        p.wait_text("print")
        p.wait_text(">> x: prin")
        p.text("t 7")
        p.keys("Enter")
        p.wait_row("7")
        p.text("append/on")
        p.keys("Tab")
        p.wait_text(">> append/only")
        p.keys("C-c", "C-d")
        assert p.ended() == 0


@case
def ctrl_c_drops_the_text_a_listing_carried():
    # the completed text a listing carries into the next prompt goes with
    # the first Ctrl-C, as typed text does
    with console("tabcc") as p:
        p.text("pri")
        p.keys("Tab")
        p.wait_row(">> prin")
        p.keys("C-c")
        p.wait_row(">> prin^C")
        p.keys("C-c")
        p.wait_row(">> ^C")
        p.text("x: 1")
        p.keys("Enter")
        p.wait_row("== 1")
        p.keys("C-d")
        assert p.ended() == 0


@case
def tab_in_a_question_lists_and_goes_on():
    # Only Enter answers a question that running code asks: Tab with several
    # candidates lists them on rows of their own, and the edit goes on below
    # with the text as typed; nothing of it reaches the next question.
    with with_script("askt", 'print mold ask "A? " print mold ask "B? "') as p:
        p.wait_text("A?")
        p.text("pri")
        p.keys("Tab")
        p.wait("the question again", lambda: sum(row.rstrip() == "A? pri" for row in p.screen()) == 2)
        p.text("nt")
        p.keys("Enter")
        p.wait_row("B?")
        p.keys("Enter")
        assert p.ended() == 0
        rows = [row.rstrip() for row in p.screen() if row.strip()]
        assert rows == ["A? pri", "prin print", "A? print", '"print"', "B?", '""'], "\n".join(rows)


@case
def tab_in_an_actors_question():
    # the same below a view: the listing's rows count among the question's,
    # so the view comes back below them, and the actor gets the answer typed
    text = 'view [button "ask" [a: ask "Name? " print ["hi" a]] button "close" [unview]] print "after"'
    with with_script("askv", text) as p:
        p.wait_text("close")
        p.keys("Enter")
        p.wait_text("Name?")
        p.text("pri")
        p.keys("Tab")
        p.wait("the question again", lambda: sum(row.rstrip() == "Name? pri" for row in p.screen()) == 2)
        p.text("nt")
        p.keys("Enter")
        p.wait_row("hi print")

        def view_below():
            rows = [row.strip() for row in p.screen()]
            return "hi print" in rows and any("close" in row for row in rows[rows.index("hi print") + 1:])

        p.wait("the view drawn below", view_below)
        p.keys("Tab", "Enter")
        p.wait_row("after")
        assert p.ended() == 0
        rows = [row.strip() for row in p.screen() if row.strip()]
        assert rows == ["Name? pri", "prin print", "Name? print", "hi print", "ask   close", "after"], "\n".join(rows)


@case
def ctrl_d_drops_a_pending_entry():
    # On the empty line of an entry left open, Ctrl-D drops the entry as
    # Ctrl-C does and the prompt comes back; on an empty first line it leaves.
    with console("cdpend") as p:
        for count, opener in enumerate(("b: [", "s: {"), 2):
            p.text(opener)
            p.keys("Enter")
            p.text("1 2")
            p.keys("Enter", "C-d")
            p.wait_prompt(count)
        p.text("reduce [value? 'b value? 's]")
        p.keys("Enter")
        p.wait_row("== [false false]")
        p.keys("C-d")
        assert p.ended() == 0


@case
def wide_and_combining_characters():
    with with_script("wide", 'print mold ask ">> "') as p:
        p.wait_prompt()
        p.text("\u4e2d\u6587\U0001F600e\u0301x")
        p.wait_cursor(3 + 4 + 2 + 1 + 1)
        p.keys("Left", "Left", "Left")
        p.wait_cursor(3 + 4 + 2)
        p.keys("Enter")
        p.wait_text('"\u4e2d\u6587\U0001F600e\u0301x"')
        assert p.ended() == 0


@case
def a_line_as_wide_as_the_terminal():
    with with_script("wide80", 'print length? ask ">> "') as p:
        p.wait_prompt()
        _, y = p.cursor()
        p.text("a" * 77)
        p.wait_cursor(0, y + 1)
        p.keys("Left")
        p.wait_cursor(79, y)
        p.keys("End", "b")
        p.wait_cursor(1, y + 1)
        p.keys("Enter")
        p.wait_text("78")
        assert p.ended() == 0


def resize(p, width, height):
    p.tmux("resize-window", "-x", str(width), "-y", str(height))
    # tmux may set the pane's terminal size a moment after the command
    # returns; the kernel signals kiv when it does.
    tty = p.tmux("display", "-p", "#{pane_tty}").strip()
    p.wait(f"the pane's terminal at {width}x{height}", lambda: subprocess.run(
        ["stty", "-F", tty, "size"], capture_output=True, text=True).stdout.split() == [str(height), str(width)])


@case
def resize_window():
    with with_script("resize", 'ask ">> " print system/console/size s: ask ">> " print length? s') as p:
        p.wait_prompt()
        resize(p, 40, 20)
        p.keys("Enter")
        p.wait_text("40x20")
        _, y = p.cursor()
        p.text("c" * 40)
        p.wait_cursor(3, y + 1)
        p.keys("Enter")
        p.wait_text("40")
        assert p.ended() == 0


@case
def narrowing_redraws_the_line_being_edited():
    # The terminal reflows the wrapped line to its new width: the next edit
    # draws it anew from the row its start went to, over none of the rows
    # printed before it and leaving none of its old rows behind.
    with with_script("narrow", 'repeat i 10 [print ["line" i]] print mold ask ">> "') as p:
        p.wait_prompt()
        p.text("a" * 50 + "b" * 50)
        p.wait_row("b" * 23)
        resize(p, 60, 24)
        p.keys("Home", "X")

        def rows_below_the_output():
            rows = [row.rstrip() for row in p.screen()]
            return rows[rows.index("line 10") + 1:]

        want = [">> X" + "a" * 50 + "b" * 6, "b" * 44]
        p.wait("the line drawn at 60 columns", lambda: rows_below_the_output() == want)
        p.keys("Enter")
        p.wait_text("{X" + "a" * 50)
        assert p.ended() == 0


@case
def hidden_input():
    # masked, kept out of the history, and never completed: Tab is a tab
    with with_script("hide", 'print ["got" mold ask/hide "pw: "] print mold system/console/history') as p:
        p.wait_text("pw:")
        p.text("sec")
        p.keys("Tab")
        p.text("ret")
        p.wait_row("pw: *******")
        p.keys("Enter")
        p.wait_text('got "sec^-ret"')
        p.wait_text("[]")
        assert p.ended() == 0


@case
def stdout_a_pipe():
    with Pane("pipe", f"{shq(KIV)} | cat -v") as p:
        p.wait_text("Type HELP")
        p.wait_prompt()
        p.text("1 + 2")
        p.keys("Enter")
        p.wait_text("== 3")
        p.keys("C-d")
        assert p.ended() == 0
        assert not any("^[" in row for row in p.screen()), "no escape sequence reaches the pipe"
        assert any(row.rstrip() == ">> 1 + 2" for row in p.screen()), "the prompt, plain, and the line the terminal echoed"


@case
def screen_report_prints_nothing():
    with with_script("report", 'print "a^[[?b" print "end"') as p:
        p.wait_text("end")
        assert p.ended() == 0
        assert p.screen()[0] == "ab"


# help and what at the width of the pane: 60 columns, so what's lines are cut
# to 59 with "..."; the function display is never cut.
@case
def help_and_what_in_a_narrow_pane():
    with console("help", width=60, height=40) as p:
        p.text("? append")
        p.keys("Enter")
        p.wait_prompt(2)
        rows = [row.rstrip() for row in p.screen()]
        start = rows.index(">> ? append") + 1
        assert rows[start:start + 20] == [
            "USAGE:",
            "     APPEND series value",
            "",
            "DESCRIPTION:",
            "     APPEND is an action! value.",
            "",
            "ARGUMENTS:",
            "     series       [series! bitset! port!]",
            "     value        [any-type!]",
            "",
            "REFINEMENTS:",
            "     /part        =>",
            "        length       [number! series!]",
            "     /only        =>",
            "     /dup         =>",
            "        count        [integer!]",
            "",
            "RETURNS:",
            "     [series! port! bitset!]",
            "",
        ], "\n".join(rows)
        p.text("what")
        p.keys("Enter")
        p.wait("the prompt after the listing",
               lambda: any(row.startswith("     zero?") for row in p.screen()) and p.screen()[-1].startswith(">>"))
        # the whole listing, scrolled off the screen included
        rows = p.tmux("capture-pane", "-p", "-S", "-").rstrip("\n").split("\n")
        listing = rows[rows.index(">> what") + 1:]
        listing = listing[:next(i for i, row in enumerate(listing) if row.startswith(">>"))]
        assert len(listing) > 100, "\n".join(listing)
        lines = [row for row in listing if row]
        assert all(len(row) <= 59 for row in lines), [row for row in lines if len(row) > 59]
        assert "     a-an            function!     Returns the appropria..." in lines
        assert sum(len(row) == 59 and row.endswith("...") for row in lines) > 50


@case
def completion_keeps_words_and_names_loadable():
    d = tempfile.mkdtemp(prefix="kiv-tmux-files-")
    os.mkdir(os.path.join(d, "my dir"))
    with open(os.path.join(d, "my dir", "a file.txt"), "w") as f:
        f.write("hi")
    with console("files", cwd=d, own=[d]) as p:
        p.text("read %my")
        p.keys("Tab")
        p.wait_row('>> read %"my dir/"')
        p.keys("Tab")
        p.wait_row('>> read %"my dir/a file.txt"')
        p.keys("Enter")
        p.wait_row('== "hi"')
        p.text("prin")
        p.keys("Tab")
        p.wait_row(">> prin print")
        p.wait_prompt(3)
        p.keys("BSpace", "BSpace", "BSpace", "BSpace")
        p.text("reduce [value? 'd value? 'w value? 'name]")
        p.keys("Enter")
        p.wait_row("== [false false false]")
        p.text("q")
        p.keys("Enter")
        assert p.ended() == 0


# After kiv, cat -v shows what a paste sends: the markers of bracketed paste
# would show as ^[[200~.
def assert_paste_mode_off(p):
    p.paste("after\n")
    p.wait_row("after")
    assert not any("200~" in row for row in p.screen()), "\n".join(p.screen())


def waiting_bytes(p):
    """How many bytes wait, unread, in the pane's terminal."""
    tty = p.tmux("display", "-p", "#{pane_tty}").strip()
    fd = os.open(tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]
    finally:
        os.close(fd)


def landed(p, send, size):
    """Sends [size] bytes to the pane by [send] while a command runs that
    reads nothing of the terminal, and waits until they all wait in it: tmux
    writes to the terminal after its command has returned, so only then is
    what the command does next sure to come after them."""
    before = waiting_bytes(p)
    send()
    p.wait(f"{size} more bytes in the terminal", lambda: waiting_bytes(p) >= before + size)


def pasted(p, text):
    """A paste while a command runs (kiv's command mode asks for bracketed
    paste: its markers come with it), landed in the terminal."""
    landed(p, lambda: p.paste(text), len(text.encode()) + len("\x1b[200~\x1b[201~"))


# A command's wait for the test: until the file "go" is in its folder.
UNTIL_GO = "until [wait 0.01 exists? %go]"


@case
def pasted_text_arrives_as_pasted():
    with Pane("paste", shq(KIV), after="cat -v") as p:
        p.wait_prompt()
        p.paste("m: [a\tb\tc]\nprint length? m\nf: func [x] [\nx + 1\n]\nf 2\n")
        p.wait_row("== 3")
        rows = [row.rstrip() for row in p.screen()]
        start = rows.index(">> m: [a    b    c]")
        assert rows[start:start + 13] == [
            ">> m: [a    b    c]",
            "== [a b c]",
            ">> print length? m",
            "3",
            ">> f: func [x] [",
            "[    x + 1",
            "[    ]",
            "== func [x][",
            "    x + 1",
            "]",
            ">> f 2",
            "== 3",
            ">>",
        ], "\n".join(rows)
        p.keys("C-d")
        assert p.ended() == 0
        assert_paste_mode_off(p)


@case
def paste_mode_off_after_a_signal():
    with Pane("pasteterm", shq(KIV), after="cat -v") as p:
        p.wait_prompt()
        p.text("abc")
        p.wait_cursor(6)
        os.kill(p.kiv_pid(), 15)
        assert p.ended() == 143
        assert_paste_mode_off(p)


@case
def what_puts_the_terminal_back_never_goes_to_redirected_output():
    # kiv ended while a child it waits for runs, its standard output a file:
    # paste mode goes off on the terminal itself, so the file holds what the
    # code printed and nothing more, however kiv ends; so does the log of a
    # console piped into tee. And the terminal has it, even after a child
    # that turned paste mode on.
    # its sleep runs once paste mode is on
    paste_on = """{sh -c 'printf "\\033[?2004h" > /dev/tty; sleep 30'}"""
    for name, child, end, status in (("term", '"sleep 30"', signal.SIGTERM, 143),
                                     ("hup", '"sleep 30"', signal.SIGHUP, 129),
                                     ("quitkey", '"sleep 30"', "C-\\", 131),
                                     ("pastechild", paste_on, signal.SIGTERM, 143)):
        d = tempfile.mkdtemp(prefix="kiv-tmux-redirect-")
        path = script(d, f'print "LINE-ONE"\ncall/wait {child}')
        with Pane(f"redirect{name}", f"{shq(KIV)} {shq(path)} > out.txt", cwd=d, own=[d], after="cat -v") as p:
            kiv, _ = started(p, "sleep 30")
            if isinstance(end, str):
                p.keys(end)
            else:
                os.kill(kiv, end)
            p.wait("kiv's end", lambda: os.path.exists(f"{p.dir}/status"))
            with open(os.path.join(d, "out.txt"), "rb") as f:
                out = f.read()
            assert out == b"LINE-ONE\n", f"{name}: {out!r}"
            assert p.ended() == status, name
            assert_paste_mode_off(p)
    d = tempfile.mkdtemp(prefix="kiv-tmux-redirect-")
    with Pane("redirecttee", f"{shq(KIV)} | tee log.txt", cwd=d, own=[d], after="cat -v") as p:
        p.wait_prompt()
        p.text('call/wait "sleep 30"')
        p.keys("Enter")
        kiv, _ = started(p, "sleep 30")
        os.kill(kiv, signal.SIGTERM)
        assert p.ended() == 0  # tee's
        with open(os.path.join(d, "log.txt"), "rb") as f:
            log = f.read()
        assert b"\x1b" not in log and b">> " in log, log
        assert_paste_mode_off(p)


@case
def a_childs_paste_mode_never_outlives_kiv():
    # a child that turned bracketed paste on, then kiv's end, however it
    # comes and with standard input the terminal opened read-only too: the
    # program after kiv reads a paste without its markers
    paste_on = """{sh -c 'printf "\\033[?2004h" > /dev/tty'}"""
    paste_on_then_wait = """call/wait/console {sh -c 'printf "\\033[?2004h" > /dev/tty; sleep 30'}"""
    # the console's rows type their line; the others run it as a script
    for name, stdin, text, end, status in (
            ("console", "", paste_on_then_wait, signal.SIGTERM, 143),
            ("consolero", " 0</dev/tty", paste_on_then_wait, signal.SIGTERM, 143),
            ("scriptro", " 0</dev/tty", paste_on_then_wait, signal.SIGTERM, 143),
            ("quit", "", f"call/wait {paste_on} quit", None, 0),
            ("quitro", " 0</dev/tty", f"call/wait {paste_on} quit", None, 0),
            ("error", "", f"call/wait {paste_on} do make error! {{oops}}", None, 1)):
        d = tempfile.mkdtemp(prefix="kiv-tmux-pasteon-")
        at_console = name.startswith("console")
        run = shq(KIV) if at_console else f"{shq(KIV)} {shq(script(d, text))}"
        with Pane(f"pasteon{name}", run + stdin, own=[d], after="cat -v") as p:
            if at_console:
                p.wait_prompt()
                p.text(text)
                p.keys("Enter")
            if end:
                kiv, _ = started(p, "sleep 30")
                os.kill(kiv, end)
            assert p.ended() == status, name
            assert_paste_mode_off(p)


def job_shell(name, d, **kw):
    """A pane running an interactive bash, job control on, in the folder [d]
    (removed with the pane), once it shows its prompt "JOB$"; a bash started
    under it shows that prompt too. No history is saved: a bash that the
    end of the pane ends would write it after its home is gone."""
    p = Pane(name, "bash --norc --noprofile -i", cwd=d, own=[d], env={"PS1": "JOB$ ", "HISTFILE": ""}, height=40,
             **kw)
    try:
        p.wait("bash's prompt", lambda: shell_prompts(p) >= 1)
    except BaseException:
        p.close()
        raise
    return p


def shell_prompts(p):
    return sum(row.startswith("JOB$") for row in p.screen())


def shell_asks(p):
    """Whether the job shell waits for a line: its prompt is the last row shown."""
    rows = [row.rstrip() for row in p.screen() if row.strip()]
    return bool(rows) and rows[-1].endswith("JOB$")


def in_shell(p, line):
    """Runs [line] in the job shell, once it asks: types it, and waits until
    it asks again."""
    p.wait("the shell's prompt", lambda: shell_asks(p))
    count = shell_prompts(p)
    p.text(line)
    p.keys("Enter")
    p.wait(f"the prompt after {line!r}", lambda: shell_prompts(p) > count and shell_asks(p))


def shell_status(p):
    """$? in the job shell: the status of the job that ended last."""
    in_shell(p, "echo STATUS=$?")
    return int(next(row for row in reversed(p.screen()) if row.startswith("STATUS="))[len("STATUS="):])


def leave_shell(p, *lines):
    """Runs [lines] and leaves the job shell; the terminal's mode is the one it found."""
    for line in lines:
        in_shell(p, line)
    p.text("exit")
    p.keys("Enter")
    assert p.ended() == 0


@case
def sigterm_under_tostop_while_a_child_holds_the_foreground():
    # under `stty tostop`, kiv a job of a shell, and an interactive child kiv
    # waits for took the terminal's foreground: SIGTERM ends kiv (the child,
    # which ignores it, once its grace is over) with nothing written nor set
    # that would stop kiv in the background, and the terminal has the mode
    # kiv found. Its parent, in its group, reads the mode before the job
    # shell puts its own back; a shell there would say "Terminated", and be
    # stopped for it.
    parent = ("import os, subprocess, sys\n"
              "status = subprocess.run(sys.argv[1:]).returncode\n"
              "mode = subprocess.run(['stty', '-g'], capture_output=True, text=True).stdout\n"
              "open('left.new', 'w').write(f'{128 - status if status < 0 else status}\\n{mode}')\n"
              "os.rename('left.new', 'left')\n")
    d = tempfile.mkdtemp(prefix="kiv-tmux-tostop-")
    with open(os.path.join(d, "parent.py"), "w") as f:
        f.write(parent)
    left = os.path.join(d, "left")
    with job_shell("tostopterm", d) as p:
        in_shell(p, "stty tostop; stty -g > found")
        p.text(f"python3 parent.py {shq(KIV)}")
        p.keys("Enter")
        p.wait_prompt()
        p.text('call/wait/console {bash --norc --noprofile -i}')
        p.keys("Enter")
        p.wait("the child bash's prompt", lambda: shell_prompts(p) >= 3)
        kiv = p.kiv_pid()
        job = processes()[kiv][0]
        os.kill(kiv, signal.SIGTERM)
        p.wait("kiv's end", lambda: "T" in (state(kiv), state(job)) or os.path.exists(left))
        assert "T" not in (state(kiv), state(job)), \
            f"kiv's job stopped (kiv {state(kiv) or 'gone'}):\n" + "\n".join(p.screen())
        with open(os.path.join(d, "found")) as f, open(left) as g:
            found, (status, now) = f.read(), g.read().split("\n", 1)
        assert status == "143", status
        assert found == now, f"stty -g changed:\n{found}{now}"
        leave_shell(p, "stty -tostop")


@case
def an_end_from_the_background_leaves_the_shells_terminal_alone():
    # a console waiting for a child, stopped, put in the background and
    # ended there, by SIGTERM or SIGHUP: the shell holds the terminal in
    # its own mode by then, and kiv sets nothing over it, so the shell's
    # line editing still takes the arrows
    d = tempfile.mkdtemp(prefix="kiv-tmux-jobs-")
    with job_shell("bgkill", d) as p:
        for kill in ("kill", "kill -HUP"):
            in_shell(p, "printf '\\033]2;SHELL\\007'")
            kiv_runs(p, 'call/wait "sleep 60"')
            kiv, _ = started(p, "sleep 60")
            stopped(p, kiv)
            in_shell(p, "bg")
            in_shell(p, f"{kill} %1")
            p.wait("kiv's end", lambda: not alive(kiv))
            count = shell_prompts(p)
            p.text("echo ab")
            p.keys("Left")
            p.text("X")
            p.keys("Enter")
            p.wait("the line run", lambda: shell_prompts(p) > count and shell_asks(p))
            rows = p.screen()
            assert not any("^[" in row for row in rows) and any(row.strip() == "aXb" for row in rows), \
                kill + ":\n" + "\n".join(rows)
            # the title kiv set went at the stop
            assert p.tmux("display", "-p", "#{pane_title}").strip() == "SHELL", kill
            p.keys("C-l")
            p.wait("the screen cleared", lambda: shell_prompts(p) == 1)
        leave_shell(p)


@case
def a_reader_in_the_background_stops_and_writes_nothing():
    # a console started with &, and one whose command ends after Ctrl-Z and
    # bg: kiv stops before its prompt, as a background reader does, writes
    # nothing meanwhile (no query whose reply the shell would read as typed),
    # and the prompt works at fg
    d = tempfile.mkdtemp(prefix="kiv-tmux-jobs-")
    with job_shell("bgreader", d) as p:
        for how in ("amp", "bg"):
            if how == "amp":
                p.wait("the shell's prompt", lambda: shell_asks(p))
                p.text(f"{shq(KIV)} &")
                p.keys("Enter")
                p.wait("kiv", lambda: any(row.startswith("Type HELP") for row in p.screen()))
            else:
                kiv_runs(p, 'print "BUSY" wait 1', "BUSY")
                stopped(p, p.kiv_pid())
                in_shell(p, "bg")
            kiv = p.kiv_pid()
            p.wait("kiv stopped", lambda: state(kiv) == "T")
            p.text("echo HELLO")
            p.keys("Enter")
            p.wait_row("HELLO")
            prompts = sum(row.startswith(">>") for row in p.screen())
            p.text("fg")
            p.keys("Enter")
            p.wait("the prompt at fg", lambda: sum(row.startswith(">>") for row in p.screen()) > prompts)
            p.text("1 + 2")
            p.keys("Enter")
            p.wait_row("== 3")
            p.keys("C-d")
            assert shell_status(p) == 0
            p.keys("C-l")
            p.wait("the screen cleared", lambda: shell_prompts(p) == 1 and len(p.screen()) == 1)
        leave_shell(p)


@case
def the_title_comes_back_at_fg_while_a_command_runs():
    # Ctrl-Z gives the shell its own title; bg, then fg while the command
    # still runs (a running job gets no SIGCONT at fg): the title is kiv's
    # again by the next prompt
    d = tempfile.mkdtemp(prefix="kiv-tmux-jobs-")
    with job_shell("titlefg", d) as p:
        in_shell(p, "printf '\\033]2;SHELL\\007'")
        kiv_runs(p, f'print "BUSY" {UNTIL_GO} print "DONE"', "BUSY")
        stopped(p, p.kiv_pid())
        assert p.tmux("display", "-p", "#{pane_title}").strip() == "SHELL"
        in_shell(p, "bg")
        p.text("fg")
        p.keys("Enter")
        p.wait("kiv in the foreground", lambda: foreground(p.kiv_pid()))
        open(os.path.join(d, "go"), "w").close()
        p.wait_row("DONE")
        p.wait_prompt(2)
        assert p.tmux("display", "-p", "#{pane_title}").strip() == "Kiv Console"
        p.keys("C-d")
        assert shell_status(p) == 0
        leave_shell(p)


@case
def a_terminal_that_is_not_kivs_controlling_one_is_kivs_to_set():
    # under setsid kiv has no controlling terminal, and so no foreground to
    # wait for: its line editor and a hidden answer work there as anywhere
    d = tempfile.mkdtemp(prefix="kiv-tmux-setsid-")
    path = script(d, 'a: ask/hide "Password: " print ["LENGTH" length? a]')
    with Pane("setsid", f"setsid -w {shq(KIV)} {shq(path)}", own=[d]) as p:
        p.wait_text("Password:")
        p.text("hunter2")
        p.keys("Enter")
        p.wait_row("LENGTH 7")
        rows = p.screen()
        assert not any("hunter2" in row or "^[" in row for row in rows), "\n".join(rows)
        assert p.ended() == 0


# Alt and a character (ESC and the character in one burst) is no text; a lone
# Esc drops the line once the escape wait is over.
@case
def alt_keys_insert_nothing():
    with console("alt") as p:
        p.text("1 + 2")
        p.keys("M-b")
        p.hex(b"\x1bq")  # Esc and q in one write
        time.sleep(0.2)
        p.wait_row(">> 1 + 2")
        p.keys("Enter")
        p.wait_row("== 3")
        p.text("xyz")
        p.keys("Escape")
        p.wait_row("(escape)")
        p.keys("C-d")
        assert p.ended() == 0


@case
def keys_typed_with_the_line_reach_the_view_it_shows():
    # the line that shows a view and the keys for that view in one read:
    # they fill its field and press its button, and none runs at the prompt
    with console("aheadc") as p:
        p.hex(b'view [f: field 20 button "OK" [print ["got" mold f/text] unview]]\rtext\t\r')
        p.wait_row('got "text"')
        p.wait_prompt(2)
        p.text("1 + 2")
        p.keys("Enter")
        p.wait_row("== 3")
        p.keys("C-d")
        assert p.ended() == 0
        rows = [row.rstrip() for row in p.screen()]
        assert rows[rows.index('got "text"') + 1:rows.index("== 3")] == ["== true", ">> 1 + 2"], "\n".join(rows)


@case
def keys_typed_ahead_reach_a_child():
    # one burst: a line that starts a child and the keys typed for it, at the
    # prompt and while a command runs; the child reads them (none runs as Kiv
    # code afterwards), and what the console prints shows nothing of them
    for name, before, burst, row in (
            ("head", "", b'call/wait/console "head -1"\rtyped-for-head\r', "typed-for-head"),
            ("sh", 'print "busy" wait 1', b'call/wait/console "sh"\recho from-$((20+1))\rexit\r', "from-21")):
        with console(f"ahead{name}") as p:
            if before:
                p.text(before)
                p.keys("Enter")
                p.wait_row("busy")
            p.hex(burst)
            p.wait_text(row)
            p.wait_text("== 0")  # after the shell's prompt, as the typed exit is not echoed
            p.wait_prompt(3 if before else 2)
            p.text("1 + 2")
            p.keys("Enter")
            p.wait_row("== 3")
            rows = [r.rstrip() for r in p.screen()]
            assert not any("***" in r for r in rows), "\n".join(rows)
            assert sum(row in r for r in rows) == 1, "\n".join(rows)
            p.keys("C-d")
            assert p.ended() == 0, name


@case
def pastes_while_a_command_runs():
    # pasted while a command runs, before the reader that takes it starts:
    # ask and input-stdin get its text, nothing shows the paste's markers,
    # and after kiv the terminal's paste mode is off
    for name, command, got in (("ask", 'print mold ask "? "', '"abc"'),
                               ("stdin", "print mold input-stdin", '"abc"')):
        with Pane(f"pastecmd{name}", shq(KIV), after="cat -v") as p:
            p.wait_prompt()
            p.text(f'print "busy" wait 1 {command}')
            p.keys("Enter")
            p.wait_row("busy")
            p.paste("abc\n")
            p.wait_row(got)
            p.wait_prompt(2)
            assert not any("200~" in r or "201~" in r for r in p.screen()), "\n".join(p.screen())
            p.keys("C-d")
            assert p.ended() == 0
            assert_paste_mode_off(p)


@case
def a_paste_while_a_command_runs_reaches_a_child_unmarked():
    # pasted while a command runs, before it starts a child that reads the
    # terminal: kiv's next prompt takes it, as a paste; the child starts
    # with none of it, and no marker shows anywhere
    d = tempfile.mkdtemp(prefix="kiv-tmux-childpaste-")
    got = os.path.join(d, "got")
    with Pane("childpaste", shq(KIV), cwd=d, own=[d]) as p:
        p.wait_prompt()
        p.text(f'print "busy" {UNTIL_GO} call/wait/console/shell "echo HEAD-READY; head -2 > got" print "after"')
        p.keys("Enter")
        p.wait_row("busy")
        pasted(p, "pasted-one\npasted-two\n")
        open(os.path.join(d, "go"), "w").close()
        p.wait_row("HEAD-READY")
        p.keys("C-d")
        p.wait_row("after")
        p.wait_text("pasted-one has no value")
        p.wait_text("pasted-two has no value")
        with open(got, "rb") as f:
            assert f.read() == b""
        assert not any("200~" in r or "201~" in r for r in p.screen()), "\n".join(p.screen())


# A child that asks for a password on /dev/tty (as ssh, sudo and gpg do),
# whatever its standard streams: it writes what it read into got.txt.
TTY_READER = """{sh -c 'printf "Password? " > /dev/tty; read n < /dev/tty; printf "%s" "$n" > got.txt'}"""


@case
def a_waited_child_gets_the_terminal_as_found():
    # with /console or not, a child kiv waits for has the terminal's own
    # line editing and echo, and a paste comes to it unmarked
    d = tempfile.mkdtemp(prefix="kiv-tmux-ttychild-")
    got = os.path.join(d, "got.txt")
    with Pane("ttychild", shq(KIV), cwd=d, own=[d], height=40) as p:
        p.wait_prompt()
        count = 1
        for call in ("call/wait", "call/output", "call/wait/console"):
            command = f"{call} {TTY_READER}" + (" out: copy {}" if call == "call/output" else "")
            for how in ("pasted", "typed"):
                if os.path.exists(got):
                    os.remove(got)
                p.text(command)
                p.keys("Enter")
                p.wait("the question", lambda: p.cursor_row().startswith("Password?"))
                if how == "pasted":
                    p.paste("hunter2")
                    p.keys("Enter")
                    wanted = "hunter2"
                else:
                    p.text("abcd")
                    p.keys("BSpace", "BSpace")
                    p.text("XY")
                    p.wait_row("Password? abXY")  # echoed by the terminal
                    p.keys("Enter")
                    wanted = "abXY"
                count += 1
                p.wait_prompt(count)
                with open(got, "rb") as f:
                    assert f.read() == wanted.encode(), f"{call} {how}"
        assert not any("200~" in r for r in p.screen()), "\n".join(p.screen())
        p.keys("C-d")
        assert p.ended() == 0


@case
def a_paste_kiv_kept_never_reaches_the_shell():
    # pasted while code runs that then starts a child: kiv keeps it, and
    # drops it when it ends; nothing of it is typed into what runs after kiv
    d = tempfile.mkdtemp(prefix="kiv-tmux-keptpaste-")
    path = script(d, f'a: ask "Deploy? " print "waiting" {UNTIL_GO} call/wait/console "true"')
    for name, command, go in (("console", shq(KIV), f'print "waiting" {UNTIL_GO} call/wait/console "true" quit'),
                              ("script", f"{shq(KIV)} {shq(path)}", "yes")):
        if os.path.exists(os.path.join(d, "go")):
            os.remove(os.path.join(d, "go"))
        with Pane(f"kept{name}", command, cwd=d, after="cat -v") as p:
            p.wait_text("Deploy?" if name == "script" else ">>")
            p.text(go)
            p.keys("Enter")
            p.wait_row("waiting")
            pasted(p, "echo PASTE-RAN-IN-SHELL > pwned.txt\n")
            open(os.path.join(d, "go"), "w").close()
            assert p.ended() == 0
            p.text("typed-after")
            p.keys("Enter")
            p.wait_row("typed-after")
            assert not any("PASTE-RAN" in r for r in p.screen()), name + ":\n" + "\n".join(p.screen())
    shutil.rmtree(d, ignore_errors=True)


@case
def what_comes_while_a_command_runs_is_kivs():
    # whatever its size, and typed or pasted: what came while the code ran
    # goes to kiv's prompt after the child, and the child starts with none of
    # it; keys typed ahead of the command come first then, as they were typed
    long_line = 'print "PASTE-RAN-AS-KIV" comment {' + "x" * 2400 + "}"
    child = """call/wait/console {sh -c 'echo HEAD-READY; head -1'}"""
    for name, ahead, during, rows in (
            ("paste200", "", ("paste", 'print "PASTE-RAN-AS-KIV" comment {' + "x" * 160 + "}\n"),
             ["PASTE-RAN-AS-KIV"]),
            ("paste2400", "", ("paste", long_line + "\n"), ["PASTE-RAN-AS-KIV"]),
            ("typed", "", ("typed", "typed-during\r"), ["*** Script Error: typed-during has no value"]),
            ("mixed", "typed-ahead\r", ("paste", "pasted\n"),
             ["*** Script Error: typed-ahead has no value", "*** Script Error: pasted has no value"])):
        d = tempfile.mkdtemp(prefix="kiv-tmux-came-")
        with console(f"came{name}", height=60, cwd=d, own=[d]) as p:
            p.hex(f'print "busy" {UNTIL_GO} {child}\r{ahead}'.encode())
            p.wait_row("busy")
            if during[0] == "paste":
                pasted(p, during[1])
            else:
                landed(p, lambda: p.hex(during[1].encode()), len(during[1].encode()))
            open(os.path.join(d, "go"), "w").close()
            p.wait_row("HEAD-READY")
            p.text("for-head")
            p.keys("Enter")
            p.wait_row("== 0")
            for row in rows:
                p.wait_row(row)
            p.text("1 + 2")
            p.keys("Enter")
            p.wait_row("== 3")
            screen = [r.rstrip() for r in p.screen()]
            # head echoed what it read and printed it: for-head twice, nothing else
            at = screen.index("HEAD-READY")
            assert screen[at + 1:at + 4] == ["for-head", "for-head", "== 0"], name + ":\n" + "\n".join(screen)
            shown = [r for r in screen if r in rows]
            assert shown == rows, name + ":\n" + "\n".join(screen)
            p.keys("C-d")
            assert p.ended() == 0, name


@case
def a_question_shows_when_standard_output_is_a_pipe():
    # the question and the prompt go through the pipe as plain text, the
    # terminal echoes the answer (not a hidden one); no escape sequence in
    # what the pipe carried, not even a title
    d = tempfile.mkdtemp(prefix="kiv-tmux-tee-")
    path = script(d, 'a: ask "Continue? (y/n) " print ["got" a] b: ask/hide "Secret: " print ["length" length? b]')
    log = os.path.join(d, "log")
    with Pane("teeask", f"{shq(KIV)} {shq(path)} | tee {shq(log)}", own=[d]) as p:
        p.wait_text("Continue? (y/n)")
        p.text("y")
        p.keys("Enter")
        p.wait_row("got y")
        p.wait_text("Secret:")
        p.text("abc")
        p.keys("Enter")
        p.wait_row("length 3")
        assert p.ended() == 0
        rows = [row.rstrip() for row in p.screen() if row.strip()]
        assert rows == ["Continue? (y/n) y", "got y", "Secret:", "length 3"], "\n".join(rows)
        with open(log, "rb") as f:
            out = f.read()
        assert out == b"Continue? (y/n) got y\nSecret: length 3\n", out
    # the console the same; a view cannot draw there and returns false; the
    # end of the input ends the prompt's row
    d = tempfile.mkdtemp(prefix="kiv-tmux-tee-")
    log = os.path.join(d, "log")
    with Pane("teecon", f"{shq(KIV)} | tee {shq(log)}", own=[d]) as p:
        p.wait_prompt()
        p.text("1 + 2")
        p.keys("Enter")
        p.wait_row("== 3")
        p.wait_prompt(2)
        p.text('view [button "B"]')
        p.keys("Enter")
        p.wait_row("== false")
        p.wait_prompt(3)
        p.keys("C-d")
        assert p.ended() == 0
        with open(log, "rb") as f:
            out = f.read()
        assert b"\x1b" not in out and out.endswith(b"\n>> == 3\n>> == false\n>> \n"), out


@case
def the_terminal_gets_its_title_back():
    # the title while kiv runs, and the terminal's own after it, however
    # kiv ends; with standard input the terminal opened as /dev/tty too
    for name, tail, how, status, stdin in (("end", "", "Enter", 0, ""), ("error", "1 / 0", "Enter", 1, ""),
                                           ("ctrlc", "", "C-c", 130, ""), ("term", "", None, 143, ""),
                                           ("quit", "quit/return 3", "Enter", 3, ""),
                                           ("devtty", "", "Enter", 0, " 0</dev/tty")):
        set_title = f"printf '\\033]2;before\\007'; exec \"$@\"{stdin}"
        d = tempfile.mkdtemp(prefix="kiv-tmux-title-")
        path = script(d, f'ask "go? " {tail}')
        command = f"sh -c {shq(set_title)} sh {shq(KIV)} {shq(path)}"
        with Pane(f"title{name}", command, own=[d]) as p:
            p.wait_text("go?")
            title = p.tmux("display", "-p", "#{pane_title}").strip()
            assert title == "Kiv Console", f"{name}: {title}"
            if how:
                p.keys(how)
            else:
                os.kill(p.kiv_pid(), 15)
            assert p.ended() == status, name
            title = p.tmux("display", "-p", "#{pane_title}").strip()
            assert title == "before", f"{name}: {title}"


def cells(text):
    """The columns a terminal gives [text]: two for a wide character."""
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def listing_row(names, width):
    """A row of list-dir as the screen shows it: a tab, each name padded to
    [width] columns, a blank."""
    row = ""
    for name in names:
        row += " " * (8 - cells(row) % 8) + name + " " * (width - cells(name)) + " "
    return row.rstrip()


@case
def listings_write_names_as_data():
    # ls, dir, list-dir and ll write a name as data: its control characters
    # in caret form, so none sets the title, turns what follows inverse or
    # breaks a row, and each column by the cells its names take
    d = tempfile.mkdtemp(prefix="kiv-tmux-names-")
    folder = os.path.join(d, "hostile").encode()
    os.mkdir(folder)
    for name in (b"b-\x1b[7mesc.txt", "c中文名字测试.txt".encode(), b"d-two\nlines.txt", b"g-\x1b]0;PWNED\x07t.txt",
                 b"n\x9b.txt", b"z.txt"):
        open(os.path.join(folder, name), "w").close()
    shown = ["b-^[[7mesc.txt", "c中文名字测试.txt", "d-two^/lines.txt", "g-^[]0;PWNED^Gt.txt", "n^(DC9B).txt", "z.txt"]
    columns = [name if cells(name) < 18 else name[:14] + "..." for name in shown]
    wanted = {
        "ls hostile": [listing_row(columns[:3], 18), listing_row(columns[3:], 18)],
        "ll hostile": [listing_row([name], 66) for name in shown],
    }
    wanted["dir hostile"] = wanted["list-dir %hostile"] = wanted["ls hostile"]
    with Pane("names", shq(KIV), cwd=d, own=[d], height=40) as p:
        p.wait_prompt()
        for count, command in enumerate(wanted, 2):
            p.text(command)
            p.keys("Enter")
            p.wait_prompt(count)
            screen = p.screen()
            at = screen.index(">> " + command)
            assert [row.rstrip() for row in screen[at + 1:at + 1 + len(wanted[command])]] == wanted[command], \
                "\n".join(screen)
        title = p.tmux("display", "-p", "#{pane_title}").strip()
        assert title == "Kiv Console", title
        # no name left the terminal an attribute or a colour (tmux writes an inverse as colours)
        assert "\x1b[" not in p.tmux("capture-pane", "-p", "-e"), p.tmux("capture-pane", "-p", "-e")


def foreground(pid):
    """Whether [pid]'s group is the terminal's foreground, and [pid] runs (not stopped)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except FileNotFoundError:
        return False
    fields = stat[stat.rindex(")") + 2:].split()
    return fields[0] not in "TZ" and fields[2] == fields[5]  # state, pgrp, tpgid


def kiv_runs(p, command, row=None):
    """Starts kiv's console from the job shell and gives it [command]; waits
    for [row] when given."""
    p.text(shq(KIV))
    p.keys("Enter")
    p.wait_prompt()
    p.text(command)
    p.keys("Enter")
    if row:
        p.wait_row(row)


def stopped(p, kiv):
    """Ctrl-Z: waits until kiv is stopped and its shell asks again."""
    count = shell_prompts(p)
    p.keys("C-z")
    p.wait("kiv stopped and the shell's prompt", lambda: state(kiv) == "T" and shell_prompts(p) > count)


@case
def a_child_started_after_bg_has_the_terminal_as_found_at_fg():
    # Ctrl-Z, bg and fg while a command runs: the child it then waits for
    # (started in the background) has the terminal's own line editing and
    # echo once in the foreground, and the console its own after it
    d = tempfile.mkdtemp(prefix="kiv-tmux-jobs-")
    with job_shell("bgfg", d) as p:
        in_shell(p, "stty -g > found")
        kiv_runs(p, f"print {{busy}} {UNTIL_GO} call/wait {TTY_READER}", "busy")
        kiv = p.kiv_pid()
        stopped(p, kiv)
        p.text("bg")
        p.keys("Enter")
        p.wait("kiv running again", lambda: state(kiv) not in ("T", ""))
        open(os.path.join(d, "go"), "w").close()
        p.wait_text("Password?")
        p.text("fg")
        p.keys("Enter")
        # in the foreground, and its own SIGCONT handled: the mode is what
        # it will be when the keys come
        p.wait("kiv in the foreground", lambda: foreground(kiv))
        delivered(kiv, signal.SIGCONT)
        p.text("abcd")
        p.keys("BSpace", "BSpace")
        p.text("XY")
        p.keys("Enter")
        p.wait_prompt(2)
        with open(os.path.join(d, "got.txt"), "rb") as f:
            got = f.read()
        assert got == b"abXY", got
        assert any(row.rstrip() == "abXY" for row in p.screen()), "echoed:\n" + "\n".join(p.screen())
        p.text("1 + 2")
        p.keys("Enter")
        p.wait_row("== 3")
        p.keys("C-d")
        assert shell_status(p) == 0
        in_shell(p, "stty -g > left")
        with open(os.path.join(d, "found")) as f, open(os.path.join(d, "left")) as g:
            assert f.read() == g.read(), "stty -g changed"
        leave_shell(p)


@case
def a_console_in_the_background_runs_its_children_under_tostop():
    # under `stty tostop` a console put in the background goes on with the
    # command, children and all, as long as it writes nothing to the
    # terminal: nothing of kiv's own goes there from the background
    d = tempfile.mkdtemp(prefix="kiv-tmux-jobs-")
    rounds = os.path.join(d, "rounds.txt")

    def done():
        try:
            with open(rounds) as f:
                return int(f.read() or 0)
        except FileNotFoundError:
            return 0

    with job_shell("bgloop", d) as p:
        in_shell(p, "stty tostop; stty -g > found")
        kiv_runs(p, "o: copy {} n: 0 until [call/output {true} o n: n + 1 write %rounds.txt mold n wait 0.05 "
                    'exists? %stop] print "LOOP-DONE"')
        p.wait("the loop's first round", lambda: done() > 0)
        kiv = p.kiv_pid()
        stopped(p, kiv)
        in_shell(p, "bg")
        start = done()

        def twenty_more():
            assert state(kiv) != "T", "kiv stopped in the background:\n" + "\n".join(p.screen())
            return done() >= start + 20
        p.wait("20 rounds in the background", twenty_more)
        p.text("fg")
        p.keys("Enter")
        p.wait("kiv in the foreground", lambda: foreground(kiv))
        open(os.path.join(d, "stop"), "w").close()
        p.wait_row("LOOP-DONE")
        p.wait_prompt(2)
        p.keys("C-d")
        assert shell_status(p) == 0
        in_shell(p, "stty -g > left")
        with open(os.path.join(d, "found")) as f, open(os.path.join(d, "left")) as g:
            assert f.read() == g.read(), "stty -g changed"
        leave_shell(p, "stty -tostop")


@case
def a_script_started_in_the_background_under_tostop_runs_to_its_end():
    # under `stty tostop` a script started with & writes no title nor any
    # other sequence of its own to the terminal: it runs to its end
    d = tempfile.mkdtemp(prefix="kiv-tmux-jobs-")
    path = script(d, 'write %done.txt "x"')
    with job_shell("bgscript", d) as p:
        in_shell(p, "stty tostop")
        in_shell(p, f"{shq(KIV)} {shq(path)} &")
        p.wait("done.txt", lambda: os.path.exists(os.path.join(d, "done.txt")))
        in_shell(p, "wait $!; echo WAITED=$?")
        p.wait_row("WAITED=0")
        leave_shell(p, "stty -tostop")


def main(cases=CASES):
    """Lists [cases], or runs those the command line names (all by default)."""
    global KIV
    if sys.argv[1:] == ["--list"]:
        print(" ".join(cases))
        return 0
    KIV = os.path.abspath(sys.argv[1])
    names = sys.argv[2:] or list(cases)
    failed = 0
    for name in names:
        try:
            cases[name]()
            print(f"ok {name}")
        except AssertionError as e:
            failed += 1
            print(f"FAILED {name}: {e}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
