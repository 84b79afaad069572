#!/usr/bin/env python3
"""Views on a real terminal: a script shows faces with `view` in a tmux pane
(100x30), keys go in by send-keys and mouse reports (SGR, as the terminal
sends them once the view turned mouse reporting on) by send-keys -H; the
screen is read back by capture-pane and polled to a deadline.

Each case runs its own tmux server and kills only that server; the pane
records `stty -g` before and after kiv and its exit status (the console's
Pane), so every case checks that the terminal's mode came back.

Usage: tmux_view_test.py KIV CASE   (or --list for the case names)."""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmux_console_test as console  # noqa: E402
from tmux_console_test import Pane, shq  # noqa: E402

WIDTH, HEIGHT = 100, 30
CASES = {}


def case(fn):
    CASES[fn.__name__] = fn
    return fn


def run(name, text, before="", width=WIDTH, height=HEIGHT, stdin="", **kw):
    """A pane running [text] as a script; [before] is a shell command whose
    output is piped into kiv (none: the terminal is its input), [stdin] a
    redirection of kiv's standard input."""
    d = tempfile.mkdtemp(prefix="kiv-tmux-view-")
    path = console.script(d, text)
    command = f"{shq(console.KIV)} {shq(path)}{stdin}"
    if before:
        command = f"{before} | {command}"
    return Pane(name, command, width=width, height=height, own=[d], **kw)


def find(p, text):
    """The 0-based column and row of [text] on the screen."""
    for y, row in enumerate(p.screen()):
        x = row.find(text)
        if x >= 0:
            return x, y
    raise AssertionError(f"{text!r} not on the screen:\n" + "\n".join(p.screen()))


def click(p, x, y, button=0):
    """A press and a release at the 0-based cell x, y."""
    p.hex(f"\x1b[<{button};{x + 1};{y + 1}M".encode())
    p.hex(f"\x1b[<{button};{x + 1};{y + 1}m".encode())


def ended_with(p, status=0):
    got = p.ended()
    assert got == status, f"exit status {got}; the screen:\n" + "\n".join(p.screen())


def mouse_ready(p):
    """Mouse reports are read once the view turned them on: waits until the
    terminal has the modes."""
    p.wait("mouse reports on", lambda: p.tmux("display", "-p", "#{mouse_all_flag} #{mouse_sgr_flag}").strip() == "1 1")


@case
def field_then_button():
    with run("fb", 'view [f: field button "OK" [print f/text unview]]') as p:
        p.wait_text("OK")
        p.text("hello")
        p.wait_text("hello")
        p.keys("Tab", "Enter")
        p.wait_row("hello")
        ended_with(p)


@case
def glyphs():
    with run("gl", 'view [check "yes" radio "one" field "中文" button "B" progress 10 data 50%]') as p:
        p.wait_text("yes")
        screen = "\n".join(p.screen())
        for text in ("one", "中文", "B"):
            assert text in screen, screen
        p.keys("Escape")
        ended_with(p)


@case
def a_field_keeps_what_does_not_fit():
    # a field 10 cells wide scrolls sideways: the end shows with the caret,
    # Left goes back over the whole text, and the text is all there
    with run("ten", 'view [f: field button "OK" [print mold f/text unview]]') as p:
        p.wait_text("OK")
        p.text("Alexander Hamilton, 12 Main Street")
        p.wait_text(" in Street")
        assert not any("Alexander" in row for row in p.screen()), "\n".join(p.screen())
        p.keys(*["Left"] * 34)
        p.wait_text(" Alexander ")
        p.text(">")
        p.wait_text(" >Alexande")
        p.keys("Tab", "Enter")
        p.wait_row('">Alexander Hamilton, 12 Main Street"')
        ended_with(p)


@case
def a_paste_goes_into_the_focused_field():
    # one row of a spreadsheet: its tabs move no focus and its line feed
    # presses no button; the terminal's paste mode is off again afterwards.
    # So too with standard input the terminal opened read-only, as
    # `kiv 0</dev/tty` and `xargs -o` open it
    text = ('view [f1: field 30 f2: field 30 button "Delete all" [print "deleted" unview] '
            'button "show" [print ["got" mold f1/text mold f2/text] unview]]')
    for name, stdin in (("", ""), ("ro", " 0</dev/tty")):
        with run(f"paste{name}", text, after="cat -v", stdin=stdin) as p:
            p.wait_text("Delete all")
            p.paste("Ann\tSmith\tann@example.com\n")
            p.wait_text("Ann Smith ann@example.com")
            time.sleep(0.2)
            assert not any("deleted" in row for row in p.screen()), "\n".join(p.screen())
            p.keys("Tab", "Tab", "Tab", "Enter")
            p.wait_row('got "Ann Smith ann@example.com" ""')
            ended_with(p)
            console.assert_paste_mode_off(p)


def mouse_flag(p):
    return p.tmux("display", "-p", "#{mouse_any_flag}").strip()


def modes_off(p):
    assert p.tmux("display", "-p", "#{alternate_on}#{mouse_any_flag}#{mouse_sgr_flag}").strip() == "000"


@case
def ask_from_an_actor():
    # the question shows below the view with the mouse reports off; after the
    # answer the view takes its keys at once, drawn again below the question
    text = ('print "above" view [button "ask" [a: ask "Name? " print ["hi" a]] button "close" [unview]] '
            'print "after"')
    with run("ask", text) as p:
        p.wait_text("close")
        p.wait("mouse reporting on", lambda: mouse_flag(p) == "1")
        p.keys("Enter")
        p.wait_text("Name?")
        assert find(p, "Name?")[1] > find(p, "close")[1], "\n".join(p.screen())
        assert mouse_flag(p) == "0"
        p.text("Bo")
        p.keys("Enter")
        p.wait_row("hi Bo")
        p.wait("the view drawn below", lambda: any("close" in row for row in p.screen()[find(p, "hi Bo")[1]:]))
        p.wait("mouse reporting on again", lambda: mouse_flag(p) == "1")
        p.keys("Tab", "Enter")
        p.wait_row("after")
        ended_with(p)
        rows = [row.strip() for row in p.screen() if row.strip()]
        assert rows == ["above", "Name? Bo", "hi Bo", "ask   close", "after"], "\n".join(p.screen())


@case
def keys_typed_past_an_answer_reach_the_view():
    # the question's reader takes them with the answer: it hands them on
    text = ('view [button "ask" [a: ask "Name? " print ["hi" a]] button "close" [unview]] '
            'print "after"')
    with run("ahead", text) as p:
        p.wait_text("close")
        p.keys("Enter")
        p.wait_text("Name?")
        p.tmux("send-keys", "-l", "Bo", ";", "send-keys", "Enter", "Tab", "Enter")
        p.wait_row("after")
        ended_with(p)


@case
def ctrl_c_at_an_actors_question():
    # halts the actor and closes the view: the script ends with 130; also
    # when the SIGINT comes with the answer's keys, before the question's
    # reader has taken them (it used to wait on with the interrupt pending)
    text = 'view [button "ask" [print ["got" ask "Name? "]]] print "not reached"'
    for together in (False, True):
        with run(f"askc{int(together)}", text) as p:
            p.wait_text("ask")
            p.keys("Enter")
            p.wait_text("Name?")
            if together:
                p.tmux("send-keys", "-l", "Bo", ";", "send-keys", "C-c")
            else:
                p.text("Bo")
                p.keys("C-c")
            ended_with(p, 130)
            modes_off(p)
            screen = "\n".join(p.screen())
            assert "got" not in screen and "not reached" not in screen, screen


@case
def a_long_alert_wraps():
    message = ("We could not save the file because the disk is full. Free some space on the disk "
               "and then try it again.")
    for width, height in ((80, 24), (40, 12)):
        d = tempfile.mkdtemp(prefix="kiv-tmux-view-")
        command = f"{shq(console.KIV)} {shq(console.script(d, f'alert {{{message}}} print {{closed}}'))}"
        with Pane(f"alert{width}", command, width=width, height=height, own=[d]) as p:
            p.wait_text("OK")
            rows = [row.strip() for row in p.screen() if row.strip()]
            assert " ".join(rows[:-1]) == message and rows[-1] == "OK", "\n".join(p.screen())
            assert all(len(row) <= width - 4 for row in rows), "\n".join(p.screen())
            p.keys("Enter")
            p.wait_row("closed")
            ended_with(p)


@case
def tab_wraps_around():
    with run("tab", 'view [a: field b: field c: field button "Go" [print [a/text b/text c/text] unview]]') as p:
        p.wait_text("Go")
        p.text("1")
        p.keys("Tab")
        p.text("2")
        p.keys("Tab")
        p.text("3")
        p.keys("Tab", "Tab")  # the button, then round to the first field
        p.text("4")
        p.wait_text("14")
        p.keys("Tab", "Tab", "Tab", "BTab")  # on to the button, back to the third field
        p.text("5")
        p.wait_text("35")
        p.keys("Tab", "Enter")
        p.wait_row("14 2 35")
        ended_with(p)


@case
def shift_tab_goes_back_round():
    # tmux's BTab and the raw ESC [ Z alike; from the first face round to the last
    with run("btab", 'view [a: field b: field button "Go" [print ["got" a/text b/text] unview]]') as p:
        p.wait_text("Go")
        p.text("1")
        p.keys("BTab", "BTab")
        p.text("2")
        p.hex(b"\x1b[Z")
        p.text("3")
        p.wait_text("13")
        p.hex(b"\x1b[Z")
        p.keys("Enter")
        p.wait_row("got 13 2")
        ended_with(p)


def inverse_rows(p):
    """The rows of the screen with the text shown in inverse video only."""
    rows = []
    for row in p.tmux("capture-pane", "-p", "-e").split("\n"):
        parts = row.split("\x1b[7m")
        rows.append("".join(part.split("\x1b[")[0] for part in parts[1:]))
    return rows


@case
def text_list_draws_its_entries_only():
    with run("tl", 'view [tl: text-list 15x4 data ["one" "two" "three" "four" "five" "six"]]') as p:
        p.wait_text("four")
        p.keys("Tab", "Down", "Down", "Down")
        p.wait("three selected", lambda: "three" in inverse_rows(p))
        rows = [row.strip() for row in p.screen() if row.strip()]
        assert rows == ["one", "two", "three", "four"], "\n".join(p.screen())
        p.keys("Down", "Down")
        p.wait("five selected, the list scrolled", lambda: "five" in inverse_rows(p))
        rows = [row.strip() for row in p.screen() if row.strip()]
        assert rows == ["two", "three", "four", "five"], "\n".join(p.screen())
        p.keys("Escape")
        ended_with(p)


@case
def choosing_a_radio_redraws_the_one_it_clears():
    with run("radio", 'view [radio "Red" radio "Blue" radio "Green" button "End" [unview]]') as p:
        p.wait_text("Green")
        mouse_ready(p)
        click(p, *find(p, "Red"))
        p.wait_text("\u25c9 Red \u25cb Blue")
        click(p, *find(p, "Blue"))
        p.wait_text("\u25cb Red \u25c9 Blue \u25cb Green")
        p.keys("Tab", " ")
        p.wait_text("\u25cb Red \u25cb Blue \u25c9 Green")
        p.keys("Escape")
        ended_with(p)


@case
def a_view_taller_than_the_terminal_scrolls_to_its_focus():
    # request-file is 29 rows tall: at 24 its buttons start below the last
    # row; Tab scrolls them into view, and a click there reaches them.
    d = tempfile.mkdtemp(prefix="kiv-tmux-view-")
    command = f"{shq(console.KIV)} {shq(console.script(d, 'print mold request-file'))}"
    with Pane("tall", command, width=80, height=24, own=[d]) as p:
        p.wait_text("Folders")
        mouse_ready(p)
        assert not any("Cancel" in row for row in p.screen()), "\n".join(p.screen())
        for _ in range(6):
            if any("Cancel" in row for row in p.screen()):
                break
            p.keys("Tab")
            time.sleep(0.2)
        x, y = find(p, "Cancel")
        assert y < 24
        click(p, x, y)
        p.wait_row("none")
        ended_with(p)


@case
def list_selection():
    with run("list", 'view [t: text-list data ["ant" "bee" "cat"] on-change [print ["picked" pick face/data face/selected]]]') as p:
        p.wait_text("bee")
        mouse_ready(p)
        x, y = find(p, "bee")
        click(p, x, y)
        p.wait_text("picked bee")
        p.keys("Down")
        p.wait_text("picked cat")
        p.keys("Escape")
        ended_with(p)


@case
def double_click():
    with run("dbl", 'n: 0 view [base 12x3 "Target" on-click [n: n + 1] on-dbl-click [print ["double after" n] unview]]') as p:
        p.wait_text("Target")
        mouse_ready(p)
        x, y = find(p, "Target")
        click(p, x, y)
        click(p, x, y)
        p.wait_row("double after 2")
        ended_with(p)


@case
def wheel_reaches_the_actors():
    # a wheel report is an event for the face under the pointer; the actor
    # prints and closes the view at once: the terminal's reply to the query
    # the print made is read, not echoed after the view
    with run("wheel", 'view [base 10x3 "W" on-wheel [print ["wheel" event/picked] unview]]') as p:
        p.wait_text("W")
        mouse_ready(p)
        x, y = find(p, "W")
        p.hex(f"\x1b[<65;{x + 1};{y + 1}M".encode())
        ended_with(p)
        rows = [row for row in p.screen() if row.strip()]
        assert rows == ["wheel -1.0"], "\n".join(p.screen())


@case
def escape_closes():
    with run("esc", 'view [button "Stay"] print "after"') as p:
        p.wait_text("Stay")
        p.keys("Escape")
        p.wait_row("after")
        ended_with(p)


@case
def resize_reaches_windows():
    with run("rs", 'view/options [text "R"] [actors: object [on-resize: func [f e][print ["size" e/offset] unview]]]') as p:
        p.wait_text("R")
        p.tmux("resize-window", "-x", "90", "-y", "25")
        p.wait_text("size 90x25")
        ended_with(p)


@case
def inline_below_the_text():
    with run("inl", 'print "line above" view [button "Here"]') as p:
        p.wait_text("Here")
        _, above = find(p, "line above")
        _, here = find(p, "Here")
        assert here > above, "\n".join(p.screen())
        p.keys("Escape")
        ended_with(p)
        assert any(row.startswith("line above") for row in p.screen())


@case
def fullscreen_on_the_alternate_screen():
    with run("full", 'print "line above" view/flags [button "Full"] [fullscreen] print "back"') as p:
        p.wait_text("Full")
        screen = "\n".join(p.screen())
        assert "line above" not in screen, screen
        p.keys("Escape")
        p.wait_row("back")
        screen = "\n".join(p.screen())
        assert "line above" in screen and "Full" not in screen, screen
        ended_with(p)


@case
def print_during_a_view():
    with run("pr", 'view [button "Say" [print "said"] button "End" [unview]]') as p:
        p.wait_text("Say")
        p.keys("Enter")
        p.wait_row("said")
        p.wait("the view drawn below the printed line",
               lambda: find(p, "Say")[1] > find(p, "said")[1] and sum("Say" in r for r in p.screen()) == 1)
        assert sum(row.strip() == "said" for row in p.screen()) == 1, "Enter clicked once"
        p.keys("Tab", "Enter")
        ended_with(p)


@case
def piped_stdin_is_left_alone():
    text = 'n: 0 view [base "tick" rate 20 on-time [n: n + 1 if n = 3 [unview]]] print ["ticks" n] print ["read" mold input]'
    with run("pipe", text, before="echo piped-line") as p:
        p.wait_row("read \"piped-line\"")
        assert any(row.strip() == "ticks 3" for row in p.screen()), "\n".join(p.screen())
        ended_with(p)


@case
def data_after_unview():
    with run("data", 'view [c: check "Tick me" f: field] print ["check" c/data "field" mold f/text]') as p:
        p.wait_text("Tick me")
        mouse_ready(p)
        x, y = find(p, "Tick me")
        click(p, x, y)
        p.keys("Tab")
        p.text("typed")
        p.wait_text("typed")
        p.keys("Escape")
        p.wait_row('check true field "typed"')
        ended_with(p)


@case
def nested_view_from_an_actor():
    with run("nest", 'view [button "Outer" [view [button "Inner" [unview]] print "inner done"] button "Quit" [unview]]') as p:
        p.wait_text("Outer")
        p.keys("Enter")
        p.wait_text("Inner")
        p.keys("Enter")
        p.wait_row("inner done")
        p.wait_text("Outer")
        p.keys("Tab", "Enter")
        ended_with(p)


@case
def wait_runs_frames():
    text = ('view [t: text "0" rate 20 on-time [t/text: form 1 + to integer! t/text] '
            'button "W" [a: t/text wait 0.5 print ["ticked meanwhile" a <> t/text] unview]]')
    with run("wait", text) as p:
        p.wait_text("W")
        p.keys("Tab", " ")
        p.wait_row("ticked meanwhile true")
        ended_with(p)


@case
def help_of_an_image():
    with run("img", 'img: make image! 6x4 img/1: 255.0.0 help img print "closed"') as p:
        p.wait_text("\u2584\u2584\u2584\u2584\u2584\u2584")
        colours = p.tmux("capture-pane", "-p", "-e")
        assert "\x1b[" in colours, colours
        p.keys("Escape")
        p.wait_row("closed")
        ended_with(p)


@case
def quit_from_an_actor():
    with run("quit", 'view/flags [button "Q" [quit/return 3]] [fullscreen]') as p:
        p.wait_text("Q")
        p.keys(" ")
        ended_with(p, 3)
        modes_off(p)


def below(p, text):
    """The cursor at the start of a row below the one [text] was drawn on:
    what comes next (the shell's prompt) has a row of its own."""
    _, row = find(p, text)
    x, y = p.cursor()
    assert x == 0 and y > row, f"cursor at {x},{y}, {text!r} on row {row}:\n" + "\n".join(p.screen())


@case
def ctrl_c_stops_a_runaway_actor():
    with run("cc", 'print "above" view [button "loop" [forever []] button "other"] print "not reached"') as p:
        p.wait_text("loop")
        p.keys("Space")
        time.sleep(0.3)
        p.keys("C-c")
        ended_with(p, 130)
        modes_off(p)
        below(p, "loop")
        assert not any("not reached" in row for row in p.screen()), "\n".join(p.screen())


@case
def ctrl_c_ends_an_idle_fullscreen_view():
    with run("ccf", 'view/flags [text "idle"] [fullscreen]') as p:
        p.wait_text("idle")
        p.keys("C-c")
        ended_with(p, 130)
        modes_off(p)


@case
def ctrl_c_halts_a_view_at_the_console():
    with console.console("ccv", width=WIDTH, height=HEIGHT) as p:
        p.text('view [button "loop" [forever []]]')
        p.keys("Enter")
        p.wait_row(" loop")
        p.keys("Space")
        time.sleep(0.3)
        p.keys("C-c")
        p.wait_row("(halted)")
        p.wait_prompt(2)
        modes_off(p)
        # the windows went with the halt: the next view shows its own alone
        p.text('view [button "again"]')
        p.keys("Enter")
        p.wait_row(" again")
        screen = p.screen()
        since = next(i for i, row in enumerate(screen) if "again" in row)
        assert not any("loop" in row for row in screen[since:]), "\n".join(screen)
        p.keys("Escape")
        p.wait_prompt(3)
        p.text("q")
        p.keys("Enter")
        ended_with(p, 0)


@case
def halted_right_below_a_view_closed_by_ctrl_c():
    # the view left the cursor at the start of the row below it: no blank
    # row before "(halted)", though the text printed before the view had no
    # line end
    with console.console("ccvrow", width=WIDTH, height=HEIGHT) as p:
        p.text('prin "abc" view [button "B"]')
        p.keys("Enter")
        p.wait_row(" B")
        p.keys("C-c")
        p.wait_row("(halted)")
        rows = [row.rstrip() for row in p.screen()]
        assert rows[rows.index("(halted)") - 1] == " B", "\n".join(rows)


@case
def quit_from_an_inline_actor_leaves_a_row_below():
    with run("quiti", 'view [button "Q" [quit/return 3] button "R"]') as p:
        p.wait_text("Q")
        p.keys(" ")
        ended_with(p, 3)
        modes_off(p)
        below(p, "Q")


@case
def interrupted_by_sigterm():
    with run("term", 'view/flags [button "Wait"] [fullscreen]', after="cat -v") as p:
        p.wait_text("Wait")
        p.wait("mouse reporting on", lambda: mouse_flag(p) == "1")
        shell = p.pid()
        children = subprocess.run(["ps", "-o", "pid=", "--ppid", str(shell)], capture_output=True,
                                  text=True).stdout.split()
        for child in children:
            os.kill(int(child), signal.SIGTERM)
        status = p.ended()
        assert status == 128 + 15, status
        modes_off(p)
        console.assert_paste_mode_off(p)


@case
def ctrl_c_stops_an_actor_that_printed_much():
    # every print while the view runs asks the terminal where the cursor is:
    # replies left unread would fill the terminal's input queue, and the
    # Ctrl-C typed after them would never reach the line discipline
    text = ('view [button "go" [loop 2000 [print "x"] print "printed" forever []] button "close" [unview]] '
            'print "not reached"')
    with run("ccp", text, width=80, height=24) as p:
        p.wait_text("close")
        p.keys("Enter")
        p.wait_row("printed")
        p.keys("C-c")
        ended_with(p, 130)
        modes_off(p)
        assert not any("not reached" in row for row in p.screen()), "\n".join(p.screen())


@case
def keys_typed_ahead_of_a_question_answer_it():
    # Tab, Space and the answer arrive in one read: the keys after the Space
    # that opened the question are the question's, and its Enter clicks
    # nothing in the view afterwards
    text = ('view [button "close" [unview] button "ask" [print ["hi" ask "Name? "]]] print "after"')
    with run("ahead", text, width=80, height=24) as p:
        p.wait_text("close")
        p.hex(b"\t Bob\r")
        p.wait_row("hi Bob")
        p.wait("the view drawn below", lambda: any("close" in row for row in p.screen()[find(p, "hi Bob")[1]:]))
        p.keys("BTab", "Enter")
        p.wait_row("after")
        ended_with(p)
        rows = [row.strip() for row in p.screen() if row.strip()]
        assert rows == ["Name? Bob", "hi Bob", "close ask", "after"], "\n".join(p.screen())


@case
def a_tall_alert_shows_its_message_from_the_top():
    # the message from its first row, the focus on OK below the last row shown
    tall = 'm: copy "" repeat i 40 [append m rejoin ["line " i newline]] alert trim m print "closed"'
    short = 'alert "one two three four five six seven eight nine ten" print "closed"'
    for name, text, width, height, first in (("tall", tall, 80, 24, "line 1"),
                                             ("short", short, 20, 5, "one two three")):
        with run(name, text, width=width, height=height) as p:
            p.wait_text(first)
            assert p.screen()[1].strip() == first, "\n".join(p.screen())
            p.keys("Enter")
            p.wait_row("closed")
            ended_with(p)


@case
def a_tall_alert_scrolls_by_its_keys():
    # Down and Up move a row with the focus on OK; PageDown shows the end of
    # the message with OK (no further), PageUp its start again; a click lands
    # on OK there
    text = 'msg: copy "" repeat i 40 [append msg rejoin ["line " i newline]] alert msg print "done"'
    with run("scroll", text, width=80, height=24) as p:
        p.wait_text("line 1")
        mouse_ready(p)
        p.keys("Down")
        p.wait("a row down", lambda: p.screen()[0].strip() == "line 1")
        p.keys("Up")
        p.wait("a row up", lambda: p.screen()[1].strip() == "line 1")
        p.keys("PageDown")
        p.wait_text("OK")
        rows = [row.strip() for row in p.screen()]
        assert rows[0] == "line 20" and rows[20] == "line 40" and rows[-1] == "OK", "\n".join(p.screen())
        p.keys("PageUp")
        p.wait("the start again", lambda: p.screen()[1].strip() == "line 1")
        p.keys("PageDown")
        p.wait_text("OK")
        click(p, *find(p, "OK"))
        p.wait_row("done")
        ended_with(p)


@case
def combining_marks_show_in_views():
    # e + U+0301 is one cell in a text and a field; Left steps over the mark
    text = ('view [text "cafe\u0301" f: field button "OK" [print mold f/text unview]]')
    with run("marks", text, width=80, height=24) as p:
        p.wait_text("OK")
        assert find(p, "cafe\u0301")[1] == find(p, "OK")[1], "\n".join(p.screen())
        p.text("cafe\u0301")
        p.wait("the field's text", lambda: p.screen()[find(p, "OK")[1]].count("cafe\u0301") == 2)
        p.keys("Left")
        p.text("X")
        p.keys("Tab", "Enter")
        p.wait_row('"cafXe\u0301"')
        ended_with(p)


@case
def a_fullscreen_views_prints_show_after_it():
    # nothing is drawn onto the view; what its actors printed follows it, in
    # order, on the normal screen, however the view ends
    for how, status, after in (("unview", 0, ["after"]), ("quit/return 3", 3, [])):
        text = (f'print "before" view/flags [button "Say" [print "one" print "two" face/text: "Said"] '
                f'button "End" [{how}]] [fullscreen] print "after"')
        with run(f"fullpr{status}", text, width=80, height=24) as p:
            p.wait_text("Say")
            p.keys("Space")
            p.wait_text("Said")
            screen = "\n".join(p.screen())
            assert "one" not in screen and "two" not in screen, screen
            p.keys("Tab", "Enter")
            ended_with(p, status)
            modes_off(p)
            rows = [row.strip() for row in p.screen() if row.strip()]
            assert rows == ["before", "one", "two", *after], "\n".join(p.screen())


@case
def tab_passes_faces_text_mode_cannot_edit():
    # area, toggle, slider, drop-down and drop-list take no focus: the field
    # has it first, and Tab goes from it to the button
    text = ('view [area 5x2 toggle slider 5x1 drop-down 5x1 drop-list 5x1 f: field '
            'button "Go" [print ["got" f/text] unview]]')
    with run("nofocus", text, width=80, height=24) as p:
        p.wait_text("Go")
        p.text("hi")
        p.keys("Tab", "Enter")
        p.wait_row("got hi")
        ended_with(p)


def held_prints_pane(name, text, folder, file_limit):
    """A pane running [text] with $TMPDIR [folder] and the file-size limit
    [file_limit] (KiB, None: none) for kiv alone, its standard error in the
    file err; the pane writes END-OF-RUN once kiv ended. The folder of err,
    and the pane."""
    d = tempfile.mkdtemp(prefix="kiv-tmux-view-")
    command = f"TMPDIR={shq(folder)} exec {shq(console.KIV)} {shq(console.script(d, text))}"
    if file_limit is not None:
        command = f"ulimit -f {file_limit}; {command}"
    command = f"sh -c {shq(command)} 2>{shq(os.path.join(d, 'err'))}"
    return d, Pane(name, command, width=80, height=24, own=[d],
                   after="sh -c 'echo END-OF-RUN; exec sleep 300'")


def pipe_output(p, d):
    """From now on, the pane's output stream goes to the file out in [d]."""
    p.tmux("pipe-pane", "-o", f"cat >> {shq(os.path.join(d, 'out'))}")


def shown_after_the_view(p, d):
    """The line numbers written on the main screen once the view closed."""
    out = os.path.join(d, "out")
    p.wait("the whole output piped", lambda: b"END-OF-RUN" in open(out, "rb").read())
    with open(out, "rb") as f:
        stream = f.read()
    shown = re.sub(rb"\x1b\[[?0-9;]*[A-Za-z]", b"", stream[stream.rindex(b"\x1b[?1049l"):])
    rows = [row.strip(b"\r") for row in shown.split(b"\n") if row.strip(b"\r")]
    glued = [row for row in rows if not re.fullmatch(rb"line \d+|after|END-OF-RUN", row)]
    assert not glued, f"rows not printed as such: {glued[:3]}"
    return [int(row[5:]) for row in rows if row.startswith(b"line ")]


@case
def a_fullscreen_views_prints_all_come_out():
    # 100,000 lines (past the megabyte memory holds at first) reach the
    # terminal whole and in order once the view closes, read from the pane's
    # output stream, whatever becomes of the temporary file: none made in a
    # missing $TMPDIR (one in /tmp then), none taking a byte under a file-size
    # limit of 0 (memory then), or one that stops taking them inside a line
    # at 8 KiB (its whole lines kept, the rest in memory)
    text = 'view/flags [button "Go" [repeat i 100000 [print ["line" i]] unview]] [fullscreen] print "after"'
    full = tempfile.mkdtemp(prefix="kiv-tmux-tmp-")
    try:
        for folder, file_limit in (("/nonexistent-kiv-tmp", None), ("/nonexistent-kiv-tmp", 0), (full, 8)):
            d, pane = held_prints_pane(f"held{file_limit}", text, folder, file_limit)
            with pane as p:
                p.wait_text("Go")
                pipe_output(p, d)
                p.keys("Enter")
                ended_with(p)
                numbers = shown_after_the_view(p, d)
                assert numbers == list(range(1, 100001)), (file_limit, numbers[:3], numbers[-3:], len(numbers))
                with open(os.path.join(d, "err")) as f:
                    assert f.read() == ""
    finally:
        os.rmdir(full)


@case
def a_fullscreen_views_prints_come_out_at_sigterm():
    # SIGTERM once the temporary file took what it could under a file-size
    # limit: what the file holds, then what memory holds, each line once
    text = 'view/flags [button "Go" [i: 0 forever [print ["line" i: i + 1]]]] [fullscreen]'
    full = tempfile.mkdtemp(prefix="kiv-tmux-tmp-")
    try:
        d, pane = held_prints_pane("heldterm", text, full, 8)
        with pane as p:
            p.wait_text("Go")
            pipe_output(p, d)
            p.keys("Enter")
            kiv = p.kiv_pid()

            def file_made():
                folder = f"/proc/{kiv}/fd"
                try:
                    return any(os.readlink(os.path.join(folder, fd)).startswith(full) for fd in os.listdir(folder))
                except FileNotFoundError:
                    return False

            p.wait("the temporary file made", file_made)
            time.sleep(0.3)
            os.kill(kiv, signal.SIGTERM)
            ended_with(p, 128 + signal.SIGTERM)
            numbers = shown_after_the_view(p, d)
            assert numbers == list(range(1, len(numbers) + 1)) and len(numbers) > 1000, (numbers[:3], numbers[-3:])
    finally:
        os.rmdir(full)


@case
def ctrl_c_while_a_fullscreen_views_prints_come_out():
    # three quick presses while 300,000 held prints (60 MB: no terminal takes
    # them before the first press) are written out: every line comes out,
    # once and in order, then the command halts before its next word, and
    # the session keeps its words
    d = tempfile.mkdtemp(prefix="kiv-tmux-view-")
    out = os.path.join(d, "out")
    pad = "x" * 200
    text = (f'view/flags [button "Go" [repeat i 300000 [print ["line" i "{pad}"]] unview]] [fullscreen] '
            f'print "after"')
    with console.console("heldcc", width=80, height=24, own=[d]) as p:
        p.text("x: 42")
        p.keys("Enter")
        p.wait_prompt(2)
        p.text(text)
        p.keys("Enter")
        p.wait("the view", lambda: p.tmux("display", "-p", "#{alternate_on}").strip() == "1")
        p.tmux("pipe-pane", "-o", f"cat >> {shq(out)}")
        p.keys("Enter")
        # on the main screen: the view has closed
        p.wait("the held prints", lambda: any(row.startswith("line ") for row in p.screen()))
        for _ in range(3):
            p.keys("C-c")
            time.sleep(0.2)
        console.wait_halted(p, deadline=4 * console.DEADLINE)  # 60 MB through a loaded terminal
        console.words_kept(p)
        with open(out, "rb") as f:
            stream = f.read()
        shown = stream[stream.rindex(b"\x1b[?1049l"):]
        numbers = [int(n) for n in re.findall(rb"line (\d+) x", shown)]
        assert numbers == list(range(1, 300001)), (numbers[:3], numbers[-3:], len(numbers))
        assert b"after" not in shown


@case
def a_fullscreen_actors_question_shows_below_its_prints():
    # while the question is open the lines printed before it stand above it,
    # as many as the screen holds; they come out once more after the view
    text = ('view/flags [button "Delete" [repeat i 40 [print ["file" i]] a: ask "Delete them? " '
            'print ["answer" a] unview]] [fullscreen] print "after"')
    with run("fullask", text, width=80, height=24) as p:
        p.wait_text("Delete")
        p.keys("Enter")
        p.wait_text("Delete them?")
        rows = [row.rstrip() for row in p.screen()]
        assert rows == [f"file {i}" for i in range(18, 41)] + ["Delete them?"], "\n".join(p.screen())
        p.text("y")
        p.keys("Enter")
        ended_with(p)
        modes_off(p)
        rows = [row.strip() for row in p.screen() if row.strip()]
        assert rows[-3:] == ["file 40", "answer y", "after"], "\n".join(p.screen())
        assert sum(row.startswith("file") for row in rows) == len(rows) - 2, "\n".join(p.screen())


@case
def a_fullscreen_view_over_an_inline_one():
    # when it closes, the inline view is back on the main screen in its place,
    # below what the full-screen one printed, each line on a row of its own
    text = ('print "above" view [button "Full" [view/flags [button "Say" [print "one" print "two"] '
            'button "Close" [unview]] [fullscreen]] button "End" [unview]] print "after"')
    with run("over", text, width=80, height=24) as p:
        p.wait_text("Full")
        p.keys("Enter")
        p.wait_text("Say")
        p.keys("Enter", "Tab", "Enter")
        p.wait("the main screen again", lambda: p.tmux("display", "-p", "#{alternate_on}").strip() == "0")
        p.wait_text("Full")
        rows = [row.split() for row in p.screen() if row.strip()]
        assert rows == [["above"], ["one"], ["two"], ["Full", "End"]], "\n".join(p.screen())
        p.keys("Tab", "Enter")
        p.wait_row("after")
        ended_with(p)
        rows = [row.split() for row in p.screen() if row.strip()]
        assert rows == [["above"], ["one"], ["two"], ["Full", "End"], ["after"]], "\n".join(p.screen())


def inverse_text(p):
    """The text of each row shown in inverse video, by the SGR codes capture-pane -e writes."""
    rows = []
    for row in p.tmux("capture-pane", "-p", "-e").split("\n"):
        on, text = False, ""
        for sgr, char in re.findall(r"\x1b\[([\d;]*)m|(.)", row):
            if char:
                text += char if on else ""
                continue
            codes = (sgr or "0").split(";")
            while codes:
                code = codes.pop(0)
                if code in ("38", "48"):
                    del codes[:2 if codes[:1] == ["5"] else 4]
                on = True if code == "7" else False if code in ("0", "27") else on
        rows.append(text)
    return [row for row in rows if row]


@case
def names_with_control_characters_show_as_data():
    # in request-file's lists a name's control characters show in their caret
    # form: none starts a sequence (inverse video, the title), a row or a
    # return; the field shows the name so too, and the answer is the name as
    # it is
    d = tempfile.mkdtemp(prefix="kiv-tmux-view-")
    for name in ("a.txt", "b-\x1b[7mesc.txt", "cr\rback.txt", "d-two\nlines.txt", "g-\x1b]0;PWNED\x07t.txt", "z.txt"):
        open(os.path.join(d, name), "w").close()
    text = 'f: request-file print [mold second split-path f exists? f]'
    command = f"{shq(console.KIV)} {shq(console.script(d, text))}"
    with Pane("names", command, width=80, height=30, own=[d]) as p:
        p.wait_text("z.txt")
        files = [row.split("\u2502")[3].strip() for row in p.screen() if row.count("\u2502") == 4]
        assert files[:7] == ["a.txt", "b-^[[7mesc.txt", "cr^Mback.txt", "d-two^/lines.txt", "g-^[]0;PWNED^Gt.txt",
                             "t.kiv", "z.txt"], "\n".join(p.screen())
        assert inverse_text(p) == [], inverse_text(p)
        p.keys("Right")
        p.wait("the file list's selection alone in inverse video", lambda: inverse_text(p) == ["a.txt"])
        p.keys("Down")
        p.wait("the name selected", lambda: inverse_text(p) == ["b-^[[7mesc.txt"])
        p.keys("Enter")
        p.wait("the name in the field", lambda: any(row.split()[:2] == ["\u2502Selected:", "b-^[[7mesc.txt"] for row in p.screen()))
        assert inverse_text(p) == ["b-^[[7mesc.txt"], inverse_text(p)
        assert p.tmux("display", "-p", "#{pane_title}").strip() == "Kiv Console"
        p.keys("Tab", "Tab", "Enter")
        p.wait_row('%"b-^[[7mesc.txt" true')
        ended_with(p)


@case
def a_field_parses_sgr_and_shows_other_controls_in_caret_form():
    # an SGR sequence in a field's text colours what follows and takes no
    # cell; every other control shows in caret form; the caret stands right
    # over the text, steps over the sequence, and what is typed after it
    # takes its colours; the text keeps the sequence
    text = 'view [f: field 40 "x^[[7minv^[[27m^/y^[]0;PWNED^Gz" button "OK" [print mold f/text unview]]'
    with run("sgrfield", text) as p:
        p.wait_text("OK")
        x, y = find(p, "xinv^/y^[]0;PWNED^Gz")
        assert inverse_text(p) == ["inv"], inverse_text(p)
        p.wait_cursor(x, y)
        p.keys("Right", "Right")
        p.wait_cursor(x + 2, y)
        p.text("Q")
        p.wait_text("xiQnv^/y")
        assert inverse_text(p) == ["iQnv"], inverse_text(p)
        p.wait_cursor(x + 3, y)
        assert p.tmux("display", "-p", "#{pane_title}").strip() == "Kiv Console"
        p.keys("Tab", "Enter")
        p.wait_row('"x^[[7miQnv^[[27m^/y^[]0;PWNED^Gz"')
        ended_with(p)


@case
def shift_f3_is_a_key_and_moves_no_view():
    # xterm and tmux send Shift+F3 as CSI 1;2R and Ctrl+F3 as CSI 1;5R, the
    # look of a cursor position report: the view took them for the answer
    # to its query and moved its origin to row 1, so a click on the button
    # missed it. They reach the actors as F3 with its modifier.
    text = ('keys: copy [] loop 6 [print "above"] '
            'view [button "press" [print ["pressed" mold keys] unview] '
            'on-key [append keys reduce [event/key event/shift? event/ctrl?]]]')
    with run("shiftf3", text) as p:
        p.wait_text("press")
        mouse_ready(p)
        p.hex(b"\x1b[1;2R")
        p.hex(b"\x1b[1;5R")
        time.sleep(0.2)
        x, y = find(p, "press")
        click(p, x + 1, y)
        p.wait_row("pressed [F3 true false F3 false true]")
        ended_with(p)


@case
def a_paste_while_a_command_runs_clicks_nothing():
    # pasted before the view shows, by itself or behind a child the command
    # waited for: it reaches the view as a paste (into the field: the tab a
    # blank, the line breaks gone), no tab moves the focus to "danger" nor
    # a line break presses it, and nothing of it shows before the view
    text = ('view [f: field 30 button "danger" [print "DANGER" unview] '
            'button "ok" [print ["ok" mold f/text] unview]]')
    for name, child in (("alone", ""), ("child", 'call/wait/console "true" ')):
        d = tempfile.mkdtemp(prefix="kiv-tmux-view-")
        with console.Pane(f"pasteview{name}", shq(console.KIV), cwd=d, own=[d], after="cat -v") as p:
            p.wait_prompt()
            p.text(f'print "busy" {console.UNTIL_GO} {child}{text}')
            p.keys("Enter")
            p.wait_row("busy")
            console.pasted(p, "abc\tdef\nghi\n")
            open(os.path.join(d, "go"), "w").close()
            p.wait_text("abc defghi")
            rows = p.screen()
            assert sum("abc" in row for row in rows) == 1 and not any("200~" in row for row in rows), \
                name + ":\n" + "\n".join(rows)
            p.keys("Tab", "Tab", "Enter")
            p.wait_row('ok "abc defghi"')
            p.wait_prompt(2)
            assert not any(row.strip() == "DANGER" or "200~" in row for row in p.screen()), "\n".join(p.screen())
            p.keys("C-d")
            ended_with(p)
            console.assert_paste_mode_off(p)


@case
def an_actors_child_gets_the_terminal_as_found():
    # a child an actor waits for asks for a password on /dev/tty: it has the
    # terminal's own line editing and echo, no mouse reports and an unmarked
    # paste; the view has them all back after it
    text = (f'view [button "login" [call/wait {console.TTY_READER} print ["got" read %got.txt]] '
            'button "close" [unview]]')
    with run("actortty", text) as p:
        p.wait_text("login")
        mouse_ready(p)
        x, y = find(p, "login")
        click(p, x + 1, y)
        p.wait_text("Password?")
        assert mouse_flag(p) == "0"
        p.paste("hunt")
        p.text("er23")
        p.keys("BSpace")
        p.wait_text("Password? hunter2")
        p.keys("Enter")
        p.wait_text("got hunter2")
        mouse_ready(p)
        x, y = find(p, "close")
        click(p, x + 1, y)
        ended_with(p)


# An actor's child that says it started, then waits for the file "go".
UNTIL_GO_CHILD = """call/wait/console {sh -c 'echo CHILD-READY; until [ -e go ]; do sleep 0.05; done'}"""


def cursor_and_screen(p):
    """The cursor's visibility and the alternate screen, as "11"."""
    return p.tmux("display", "-p", "#{cursor_flag}#{alternate_on}").strip()


@case
def a_views_child_has_the_cursor_and_the_main_screen():
    # an actor's child has the cursor shown on the main screen, so has the
    # shell when Ctrl-Z stops both, and the view comes back drawn anew
    # when the child ends; what the actor printed before the child stays
    # held for after a full-screen view, and the reply to the view's query
    # of where the cursor stands, asked after that print, is not the child's
    for flags in ("", "fullscreen"):
        d = tempfile.mkdtemp(prefix="kiv-tmux-view-")
        path = console.script(d, f'view/flags [button "Run" [print "PRINTED" {UNTIL_GO_CHILD} print "RAN"] '
                                 f'button "Quit" [unview]] [{flags}]')
        with console.job_shell(f"viewchild{flags}", d) as p:
            p.text(f"{shq(console.KIV)} {shq(path)}")
            p.keys("Enter")
            p.wait_text("Quit")
            p.keys("Enter")
            kiv, _ = console.started(p, "sh -c echo CHILD-READY; until [ -e go ]; do sleep 0.05; done")
            p.wait_text("CHILD-READY")
            assert cursor_and_screen(p) == "10", flags + ":\n" + "\n".join(p.screen())
            console.stopped(p, kiv)
            assert cursor_and_screen(p) == "10", flags + ":\n" + "\n".join(p.screen())
            p.text("fg")
            p.keys("Enter")
            p.wait("kiv in the foreground", lambda: console.foreground(kiv))
            open(os.path.join(d, "go"), "w").close()
            if flags:
                p.wait("the view again", lambda: cursor_and_screen(p)[1] == "1" and any("Quit" in row for row in
                                                                                    p.screen()))
                assert not any("CHILD-READY" in row or "RAN" in row for row in p.screen()), "\n".join(p.screen())
            else:
                p.wait_row("RAN")
                p.wait("the view below", lambda: find(p, "Quit")[1] > find(p, "RAN")[1])
            mouse_ready(p)
            x, y = find(p, "Quit")
            click(p, x + 1, y)
            p.wait("the shell", lambda: console.shell_asks(p))
            rows = [row.strip() for row in p.screen()]
            assert rows.index("CHILD-READY") < rows.index("RAN"), flags + ":\n" + "\n".join(p.screen())
            # no reply to a query of the view's reached the child
            assert not any("^[" in row for row in rows), flags + ":\n" + "\n".join(p.screen())
            if flags:
                assert rows.index("CHILD-READY") < rows.index("PRINTED"), "\n".join(p.screen())
            assert console.shell_status(p) == 0
            console.leave_shell(p)


@case
def an_end_under_a_views_child_leaves_what_the_child_set():
    # a full-screen view's child that entered the alternate screen itself,
    # with mouse reporting, bracketed paste and a hidden cursor: kiv ended
    # meanwhile leaves the terminal with none of them
    child = """call/wait/console {sh -c 'printf "\\033[?1049h\\033[?1000h\\033[?1006h\\033[?25l\\033[?2004h"; exec sleep 30'}"""
    text = f'view/flags [button "Run" [{child}]] [fullscreen]'
    with run("childscreen", text, after="cat -v") as p:
        p.wait_text("Run")
        p.keys("Enter")
        kiv, _ = console.started(p, "sleep 30")
        os.kill(kiv, signal.SIGTERM)
        ended_with(p, 143)
        modes_off(p)
        assert cursor_and_screen(p) == "10"
        console.assert_paste_mode_off(p)


@case
def a_view_put_in_the_background_stops_and_comes_back_at_fg():
    # stopped from outside, then bg: the view stops again at once, as a
    # reader does; fg draws it anew and it takes keys
    d = tempfile.mkdtemp(prefix="kiv-tmux-view-")
    path = console.script(d, 'view/flags [f: field 20 button "ok" [print ["got" f/text] unview]] [fullscreen]')
    with console.job_shell("viewbg", d) as p:
        p.text(f"{shq(console.KIV)} {shq(path)}")
        p.keys("Enter")
        p.wait_text("ok")
        kiv = p.kiv_pid()
        count = console.shell_prompts(p)
        os.kill(kiv, signal.SIGTSTP)
        p.wait("kiv stopped and the shell's prompt",
               lambda: console.state(kiv) == "T" and console.shell_prompts(p) > count)
        assert cursor_and_screen(p) == "10"
        console.in_shell(p, "bg")
        p.wait("kiv stopped again", lambda: console.state(kiv) == "T")
        p.text("fg")
        p.keys("Enter")
        p.wait("the view again", lambda: cursor_and_screen(p)[1] == "1" and any(" ok" in row for row in p.screen()))
        p.text("abc")
        p.wait_text("abc")
        p.keys("Tab", "Enter")
        p.wait_row("got abc")
        assert console.shell_status(p) == 0
        console.leave_shell(p)


@case
def a_paste_while_a_views_child_runs_presses_nothing():
    # pasted while an actor's child runs, and left unread by it: the view
    # cannot tell it from keys, so it is dropped, and no line break in it
    # presses the focused button again
    d = tempfile.mkdtemp(prefix="kiv-tmux-view-")
    path = console.script(d, f'n: 0 view [button "Run" [n: n + 1 {UNTIL_GO_CHILD} print ["RAN" n]] '
                             'button "Quit" [unview]] print ["N" n]')
    with Pane("viewchildpaste", f"{shq(console.KIV)} {shq(path)}", own=[d]) as p:
        p.wait_text("Quit")
        p.keys("Enter")
        p.wait_text("CHILD-READY")
        console.landed(p, lambda: p.paste("hello\n"), len("hello\n"))
        open(os.path.join(d, "go"), "w").close()
        p.wait_row("RAN 1")
        mouse_ready(p)
        x, y = find(p, "Quit")
        click(p, x + 1, y)
        p.wait_row("N 1")
        assert not any("RAN 2" in row for row in p.screen()), "\n".join(p.screen())
        ended_with(p)


if __name__ == "__main__":
    sys.exit(console.main(CASES))
