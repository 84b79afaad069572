// The natives call and browse (process_call.h).
#include "services/process_call.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "datatypes/actions.h"
#include "datatypes/binary.h"
#include "datatypes/file.h"
#include "datatypes/integer.h"
#include "datatypes/string.h"
#include "evaluator/interpreter.h"
#include "evaluator/natives.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/stdio.h"
#include "runtime/errors.h"
#include "runtime/ownership.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"
#include "services/console_output.h"

namespace kiv {

namespace {

// MAY ALLOCATE. Adds what the child wrote to [target]: a binary! gets the
// bytes inserted at its head; a string! gets the text appended, decoded
// leniently or strictly (access invalid-utf8), CR LF and lone CR as LF.
void deliver(Cell* target, const ChildBytes& bytes, bool lenient) {
  if (bytes.size() == 0) return;
  StackSave save;
  if (target->is(kTypeBinary)) {
    auto n = int32_t(bytes.size());
    if (binary_at_tail_q(target)) {
      // At its tail (the usual empty target) the bytes are copied once.
      int32_t index = series_total_length(target);
      SeriesChange change(target, kOwnerInsert, index, n);
      index = series_total_length(target);
      binary_append_bytes(target, bytes.data(), uint32_t(n));
      change.done(index, n);
      return;
    }
    Cell* made = binary_load_push(bytes.data(), uint32_t(n));
    ActionCall(kActionInsert).arg(*target).arg(*made).run();
    return;
  }
  const uint8_t* text = bytes.data();
  size_t size = bytes.size();
  std::string fixed;
  if (lenient) {
    fixed = utf8_lenient(std::string_view(reinterpret_cast<const char*>(text), size));
    text = reinterpret_cast<const uint8_t*>(fixed.data());
    size = fixed.size();
  }
  if (size > kChildCaptureMax) raise_error(kErrScriptTooLong);
  uint32_t cut_off = 0;
  Node node = load_utf8(ByteSource(text), uint32_t(size), 0, &cut_off, true);
  Cell* made = stack_push_value(series_cell(kTypeString, node));
  if (cut_off) raise_invalid_utf8(text + size - cut_off, cut_off);
  ActionCall(kActionAppend).arg(*target).arg(*made).run();
}

// [path] as a program to start, never read as options (a script's
// interpreter is given the path it was started by as its first argument):
// from "./" when it starts as options do.
std::string program_path(const std::string& path) { return option_like_q(path) ? "./" + path : path; }

// [path] as one command word for the shell: between single quotes, and
// from "./" when it names no folder (the shell would search PATH for it) or
// starts as options do.
std::string shell_quoted(const std::string& path) {
  std::string out = path.find('/') == std::string::npos || option_like_q(path) ? "'./" : "'";
  for (char c : path) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// The text of a string-like [value] from its head as the OS takes it (UTF-8,
// U+DC80..U+DCFF as their bytes); one holding NUL raises script invalid-arg
// with it.
std::string text_without_nul(const Cell* value) {
  std::string text = string_to_os_text(value);
  if (text.find('\0') != std::string::npos) raise_error(kErrScriptInvalidArg, value);
  return text;
}

// Where an output or error [target] (null when absent) sends the stream.
ChildStream output_stream(const Cell* target, ChildStream otherwise, std::string* path) {
  if (!target) return otherwise;
  if (!target->is(kTypeFile)) return ChildStream::kPipe;
  *path = file_to_os_path(target);
  return ChildStream::kFile;
}

// True when [text] starts with a URL scheme: a letter, then letters, digits,
// "+", "-" or ".", then ":". Nothing else may reach xdg-open as a URL: it
// would read a leading "-" as an option of its own.
bool starts_with_scheme(std::string_view text) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !letter(text[0])) return false;
  for (size_t i = 1; i < text.size(); i++) {
    char c = text[i];
    if (c == ':') return true;
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// True when a waited child of [request] may have left text where kiv's own
// output goes: its standard output is kiv's, or its standard error reaches
// the same place; or that place is the terminal, which the child had as
// found (what was typed echoed, a Ctrl-C as "^C"; what it wrote on /dev/tty).
bool reaches_output(const ChildRequest& request) {
  const int fd = conout_fd();
  if (request.out == ChildStream::kInherit || fd_is_terminal(fd)) return true;
  return request.err == ChildStream::kInherit && os_same_file_q(2, fd);
}

}  // namespace

std::optional<std::vector<std::string>> command_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;  // a quote or escape makes a word even when it adds nothing
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  auto escapable_in_quotes = [](char c) {
    return c == '"' || c == '\\' || c == '$' || c == '`' || c == '\n';
  };
  size_t i = 0, n = text.size();
  while (i < n) {
    char c = text[i];
    if (blank(c)) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      i++;
    } else if (c == '\'') {
      size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(text.substr(i + 1, close - i - 1));
      in_word = true;
      i = close + 1;
    } else if (c == '"') {
      in_word = true;
      for (i++;; i++) {
        if (i >= n) return std::nullopt;
        char d = text[i];
        if (d == '"') break;
        if (d == '\\' && i + 1 < n && escapable_in_quotes(text[i + 1])) {
          d = text[++i];
          if (d == '\n') continue;  // joins the lines
        }
        word += d;
      }
      i++;
    } else if (c == '\\' && i + 1 < n) {
      // A backslash before a line feed joins the lines: it makes no word.
      if (text[i + 1] != '\n') {
        word += text[i + 1];
        in_word = true;
      }
      i += 2;
    } else {
      word += c;
      in_word = true;
      i++;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

KIV_NATIVE(Call) {
  // An empty command names no program, as a missing one: -1.
  if (string_length(a.cmd) == 0) return native_result(integer_cell(-1));
  // Everything that can raise comes before anything is opened or started.
  ChildRequest request;
  ChildStream own = a.console ? ChildStream::kInherit : ChildStream::kNull;
  bool file_command = a.cmd->is(kTypeFile);
  std::string command = file_command ? file_to_os_path(a.cmd) : text_without_nul(a.cmd);
  std::string input;
  request.in = own;
  if (a.input) {
    if (a.input->is(kTypeFile)) {
      request.in = ChildStream::kFile;
      request.in_path = file_to_os_path(a.input);
    } else {
      request.in = ChildStream::kPipe;
      if (a.input->is(kTypeBinary)) {
        int32_t length = binary_length(a.input);
        const uint8_t* bytes = binary_head_ptr(a.input);
        input.assign(reinterpret_cast<const char*>(bytes), size_t(length));
      } else {
        input = string_to_output_bytes(a.input);
      }
      request.in_bytes = input;
    }
  }
  request.out = output_stream(a.output, own, &request.out_path);
  request.err = output_stream(a.error, own, &request.err_path);
  if (a.shell) {
    std::string line = file_command ? shell_quoted(command) : command;
    request.argv = {"/bin/sh", "-c"};
    // After "--" a line that starts as options do is no option of the shell's.
    if (option_like_q(line)) request.argv.push_back("--");
    request.argv.push_back(std::move(line));
    request.search_path = false;
  } else if (file_command) {
    request.argv = {program_path(command)};
    request.search_path = false;
  } else {
    std::optional<std::vector<std::string>> words = command_words(command);
    if (!words) raise_error(kErrScriptInvalidArg, a.cmd);
    if (words->empty()) return native_result(integer_cell(-1));  // blanks only: no program
    request.argv = std::move(*words);
    // A plain name is looked up in PATH (child_run); a path is run as it is.
    if (request.argv[0].find('/') != std::string::npos) request.argv[0] = program_path(request.argv[0]);
  }
  request.wait = a.wait || a.console;
  request.interruptible = interrupt_armed_q();

  // A child kiv waits for gets the terminal as it was found until it ends:
  // it may read it through /dev/tty (a password prompt) even when its
  // streams go elsewhere.
  std::optional<ConsoleLent> lent;
  if (child_waited_q(request)) lent.emplace();
  ChildResult result = child_run(request);
  lent.reset();
  if (result.started && child_waited_q(request) && reaches_output(request)) conout_row_unknown();
  // Ctrl-C stopped the wait, and the child with it: the run halts here.
  if (result.interrupted) interrupt_check();
  if (!result.started) return native_result(integer_cell(-1));
  if (result.out.short_of_memory() || result.err.short_of_memory()) raise_error(kErrInternalNoMemory);
  if (result.out.cut() || result.err.cut()) raise_error(kErrScriptTooLong);
  bool lenient = a.console || a.shell;
  if (request.out == ChildStream::kPipe) deliver(a.output, result.out, lenient);
  if (request.err == ChildStream::kPipe) deliver(a.error, result.err, lenient);
  return native_result(integer_cell(result.status));
}

KIV_NATIVE(Browse) {
  std::string target;
  if (a.url->is(kTypeFile)) {
    file_to_os_path(a.url);  // raises for a path holding NUL
    StackSave save;
    Cell* absolute = string_make_at(stack_push(), 0);
    file_write_os_path(a.url, absolute, true);
    target = string_to_os_text(absolute);
  } else {
    target = text_without_nul(a.url);
    if (!starts_with_scheme(target)) raise_error(kErrScriptInvalidArg, a.url);
  }
  if (child_start({"xdg-open", target}) != 0) raise_error(kErrAccessCannotOpen, a.url);
  return native_result(make_cell(kTypeUnset));
}

void process_call_init() {
  KIV_INSTALL(Call);
  KIV_INSTALL(Browse);
}

}  // namespace kiv
