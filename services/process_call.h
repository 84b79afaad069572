// Other programs from Kiv: the natives call and browse, over
// platform/child_process.h.
//
// call runs a command. A string! splits into words as a shell would split
// it (command_words), the first naming the program, looked up in PATH; no
// shell runs it, so its other syntax (pipes, ";", "$", wildcards) is plain
// text, and a program that cannot be found gives -1. /shell runs the text
// through `/bin/sh -c` instead. An empty command, or one of blanks alone,
// runs nothing and gives 0. A file! is one path, run as it is. A relative
// path that starts with "-" or "+" runs from "./", whatever names it, and
// /shell's text that does comes after "--": no shell, nor a script's
// interpreter given the path, takes it for options. The
// child's streams not redirected go to /dev/null, or with /console stay this
// process's own. /input gives it a string! (as UTF-8), the bytes of a binary!
// from its head, or a file! to read; /output and /error append to a file!
// (created when missing) or collect into a string! (the text appended, CR LF
// and lone CR as LF) or a binary! (the bytes inserted at its head). Captured
// text must be UTF-8: in plain mode a bad sequence raises access
// invalid-utf8; with /console or /shell each bad byte becomes U+FFFD. A
// captured stream longer than one series holds is cut: the child's pipes are
// closed, it is waited for, and script too-long is raised with both targets
// untouched; one that memory cannot hold is cut the same way, and raises
// internal no-memory. Any redirection, and /console, make call wait: the result is
// then the exit status (128 + n after death by signal n), else the child's
// process id; -1 when a redirect file cannot be opened or the program cannot
// start (nothing runs then). /show changes nothing here. A command or a path
// holding NUL, or a command whose quote is not closed, raises script
// invalid-arg before anything is opened or started.
//
// browse hands a url! that starts with a scheme, or a file! as its absolute
// path, to `xdg-open` as its one argument, through no shell, and does not
// wait; a url! without a scheme (one that could pass for an option) raises
// script invalid-arg, and when xdg-open cannot start it raises access
// cannot-open.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// The words of the command line [text], as a shell splits them: blanks
// (space, tab, line feed) separate words; single quotes keep what they hold
// as it is; double quotes keep it too, except that a backslash there keeps a
// following `"`, `\`, `$` or backquote and drops a following line feed; a
// backslash outside quotes keeps the next character (a line feed: nothing);
// quoted and unquoted runs side by side make one word, so '' and "" give an
// empty word. No other character is special. Nothing when a quote is not
// closed.
std::optional<std::vector<std::string>> command_words(std::string_view text);

// Installs call and browse in the natives table (a start-up step).
void process_call_init();

}  // namespace kiv
