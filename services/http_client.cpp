// url! requests over libcurl (http_client.h).
//
// The request is gathered from the Kiv values into plain C++ strings first,
// and checked there; libcurl then runs with no Kiv value in reach, and the
// answer becomes Kiv values afterwards. Its callbacks only copy bytes and
// never throw: what cannot be held, or an error status the caller does not
// want the body of, stops the transfer with a flag, read once libcurl has
// returned. The easy and multi handles and the header list are
// owned by scope guards, so every path, a raised error included, frees them.
#include "services/http_client.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

#include "datatypes/actions.h"
#include "datatypes/binary.h"
#include "datatypes/block.h"
#include "datatypes/form.h"
#include "datatypes/integer.h"
#include "datatypes/map.h"
#include "datatypes/registry.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "evaluator/interpreter.h"
#include "platform/environment.h"
#include "platform/pages.h"
#include "platform/sockets.h"
#include "runtime/errors.h"
#include "runtime/hex.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/typesets.h"
#include "runtime/unicode.h"
#include "services/file_access.h"
#include "services/url_port.h"

namespace kiv {

namespace {

// ---------------------------------------------------------------- libcurl side

// libcurl is opened at the first request, not linked: linked, the process
// would load it and the thirty libraries it pulls in at every start-up,
// which nearly doubles the start-up time of every script. The functions
// the client calls, each curl_NAME:
#define KIV_CURL_FUNCTIONS(X) \
  X(global_init_mem)          \
  X(easy_init)                \
  X(easy_cleanup)             \
  X(easy_setopt)              \
  X(easy_getinfo)             \
  X(easy_pause)               \
  X(multi_init)               \
  X(multi_cleanup)            \
  X(multi_add_handle)         \
  X(multi_remove_handle)      \
  X(multi_perform)            \
  X(multi_poll)               \
  X(multi_info_read)          \
  X(slist_append)             \
  X(slist_free_all)
struct CurlLibrary {
#define KIV_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
  KIV_CURL_FUNCTIONS(KIV_CURL_MEMBER)
#undef KIV_CURL_MEMBER
};
CurlLibrary g_curl;

// Opens libcurl and finds its functions; false when it is not there.
bool load_curl() {
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
#define KIV_CURL_LOAD(name)                                                         \
  g_curl.name = reinterpret_cast<decltype(g_curl.name)>(dlsym(lib, "curl_" #name)); \
  if (!g_curl.name) return false;
  KIV_CURL_FUNCTIONS(KIV_CURL_LOAD)
#undef KIV_CURL_LOAD
  return true;
}

bool g_curl_ready = false;

// Set when the heap refused libcurl memory. libcurl reports its own limits
// (a header line past 100 KB) as CURLE_OUT_OF_MEMORY too: a transfer that
// ends so while this stayed clear had a broken answer, not too little memory.
std::atomic<bool> g_curl_refused{false};

// libcurl's allocation functions: the C library's, with refusals noted.
void* curl_counted_malloc(size_t n) {
  void* p = std::malloc(n);
  if (!p && n) g_curl_refused = true;
  return p;
}
void curl_counted_free(void* p) { std::free(p); }
void* curl_counted_realloc(void* p, size_t n) {
  void* q = std::realloc(p, n);
  if (!q && n) g_curl_refused = true;
  return q;
}
char* curl_counted_strdup(const char* text) {
  char* copy = strdup(text);
  if (!copy) g_curl_refused = true;
  return copy;
}
void* curl_counted_calloc(size_t n, size_t size) {
  void* p = std::calloc(n, size);
  if (!p && n && size) g_curl_refused = true;
  return p;
}

// libcurl opened and curl_global_init run, once, at the first request.
bool curl_ready() {
  if (!g_curl_ready)
    g_curl_ready =
        load_curl() &&
        g_curl.global_init_mem(CURL_GLOBAL_DEFAULT, curl_counted_malloc, curl_counted_free,
                               curl_counted_realloc, curl_counted_strdup, curl_counted_calloc) == CURLE_OK;
  return g_curl_ready;
}

struct EasyFree {
  void operator()(CURL* easy) const { g_curl.easy_cleanup(easy); }
};
struct ListFree {
  void operator()(curl_slist* list) const { g_curl.slist_free_all(list); }
};

struct MultiFree {
  void operator()(CURLM* multi) const { g_curl.multi_cleanup(multi); }
};
// The easy handle [easy] added to the multi handle [multi] while this lives.
struct Added {
  CURLM* multi;
  CURL* easy;
  bool added;
  ~Added() {
    if (added) g_curl.multi_remove_handle(multi, easy);
  }
};

// What arrives during a transfer. The body goes to a string, or to the room a
// caller gave; either grows by what has arrived. A room that is full pauses
// the transfer until it is made larger (outside the callback), and the same
// bytes come again.
struct Arrival {
  std::string* body;
  uint64_t limit;
  HttpBodyRoom* room_maker;    // null: the body goes to [body]
  bool stop_at_error_status;   // HttpRequest::stop_at_error_status
  std::string headers{};       // every response's header lines, redirects included
  bool headers_ended = false;  // the last response's header lines ended with their empty line
  long status = 0;             // the last response's status, from its status line
  bool stopped = false;        // stopped at the end of the header lines of an error status
  bool too_long = false;
  bool no_memory = false;
  uint64_t wanted = 0;      // the room needed while the transfer is paused for it
  uint8_t* room = nullptr;  // [capacity] bytes, [filled] of them written
  uint64_t capacity = 0;
  uint64_t filled = 0;
};

// The first room made, and the least a room grows by: a small body takes
// little, a large one is copied a few times as its room doubles.
constexpr uint64_t kFirstRoom = 64 * 1024;

size_t take_body(char* data, size_t size, size_t count, void* user) {
  auto* arrival = static_cast<Arrival*>(user);
  const size_t n = size * count;
  const uint64_t had = arrival->room_maker ? arrival->filled : arrival->body->size();
  if (had + n >= arrival->limit) {
    arrival->too_long = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (arrival->room_maker) {
    if (arrival->filled + n > arrival->capacity) {
      arrival->wanted = arrival->filled + n;
      return CURL_WRITEFUNC_PAUSE;
    }
    std::memcpy(arrival->room + arrival->filled, data, n);
    arrival->filled += n;
    return n;
  }
  try {
    arrival->body->append(data, n);
  } catch (...) {  // bad_alloc: nothing may unwind through libcurl
    arrival->no_memory = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// The status of the status line [data] of [n] bytes ("HTTP/1.1 404 Not
// Found"): the digits after the version, 0 when none follow it.
long status_of_line(const char* data, size_t n) {
  const char* end = data + n;
  const char* at = std::find(data, end, ' ');
  while (at < end && *at == ' ') at++;
  long status = 0;
  for (int digits = 0; at < end && digits < 3 && *at >= '0' && *at <= '9'; at++, digits++)
    status = status * 10 + (*at - '0');
  return status;
}

size_t take_header(char* data, size_t size, size_t count, void* user) {
  auto* arrival = static_cast<Arrival*>(user);
  const size_t n = size * count;
  // One line at a time: a status line starts a response's lines, and the
  // empty one ends them. What comes after that and before the next status
  // line is a trailer field of a chunked body, whose empty line libcurl
  // keeps to itself: it is no header.
  if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
    arrival->headers_ended = false;
    arrival->status = status_of_line(data, n);
  } else if (arrival->headers_ended) {
    return n;
  } else if ((n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n')) {
    arrival->headers_ended = true;
  }
  try {
    arrival->headers.append(data, n);
  } catch (...) {
    arrival->no_memory = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // A status of 400 or more is final (libcurl follows only a 3xx): once its
  // lines are in, the body is not wanted.
  if (arrival->headers_ended && arrival->stop_at_error_status && arrival->status >= 400) {
    arrival->stopped = true;
    return 0;  // any count but [n] stops the transfer
  }
  return n;
}

// The sockets of a transfer's connections, and the bytes they brought as
// the kernel counts them, which a header line still arriving shows too.
// libcurl hands each socket it makes to opened() and each it closes to
// closed(); more than kMost open at once are not counted.
class SocketCount {
 public:
  // The bytes received on every socket so far.
  uint64_t received() const {
    uint64_t total = closed_bytes_;
    for (int fd : open_)
      if (fd >= 0) total += socket_bytes_received(fd);
    return total;
  }

  static int opened(void* user, curl_socket_t fd, curlsocktype) {
    auto* count = static_cast<SocketCount*>(user);
    for (int& slot : count->open_) {
      if (slot < 0) {
        slot = fd;
        break;
      }
    }
    return CURL_SOCKOPT_OK;
  }

  static int closed(void* user, curl_socket_t fd) {
    auto* count = static_cast<SocketCount*>(user);
    for (int& slot : count->open_) {
      if (slot == fd) {
        count->closed_bytes_ += socket_bytes_received(fd);
        slot = -1;
      }
    }
    return close(fd);
  }

 private:
  static constexpr int kMost = 8;
  int open_[kMost] = {-1, -1, -1, -1, -1, -1, -1, -1};
  uint64_t closed_bytes_ = 0;
};

// The capacity of the next room, which must hold [wanted] bytes: twice the
// last, capped by the announced length [announced] (-1 when none) and the
// limit. What is announced only caps: the room never grows ahead of what came.
uint64_t next_room(uint64_t capacity, uint64_t wanted, int64_t announced, uint64_t limit) {
  uint64_t next = std::max({wanted, 2 * capacity, kFirstRoom});
  if (announced >= 0 && uint64_t(announced) >= wanted) next = std::min(next, uint64_t(announced));
  return std::max(wanted, std::min(next, limit - 1));
}

bool ascii_equal_caseless(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

// Whether one of the "Name: value" [lines] has the name [name].
bool has_header(const std::vector<std::string>& lines, const std::string& name) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    const size_t colon = line.find_first_of(":;");
    return colon != std::string::npos && ascii_equal_caseless(line.substr(0, colon), name);
  });
}

// Whether [c] may stand in a header name (an HTTP token): a letter, a digit
// or one of !#$%&'*+-.^_`|~.
bool token_char_q(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c));
}

// Whether every "%" of [text] starts an escape: two hexadecimal digits follow.
bool escapes_whole_q(const std::string& text) {
  for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1))
    if (at + 2 >= text.size() || hex_digit_value(text[at + 1]) < 0 || hex_digit_value(text[at + 2]) < 0)
      return false;
  return true;
}

// Whether the host of [url] ("scheme://[user@]host[:port]...") is "invalid"
// or a name under it: such a name never resolves, so it is not looked up.
bool reserved_invalid_host_q(const std::string& url) {
  size_t start = url.find("://");
  if (start == std::string::npos) return false;
  start += 3;
  std::string host = url.substr(start, url.find_first_of("/?#", start) - start);
  const size_t at = host.rfind('@');
  if (at != std::string::npos) host.erase(0, at + 1);
  if (host.empty() || host[0] == '[') return false;
  host = host.substr(0, host.find(':'));
  while (!host.empty() && host.back() == '.') host.pop_back();
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return host == "invalid" || (host.size() > 8 && host.compare(host.size() - 8, 8, ".invalid") == 0);
}

// [url] with the bytes a URL cannot hold as they are (controls, blanks,
// non-ASCII bytes and " < > \ ^ ` { | }) written as %XX; a "%" stays, so
// escapes already in the text keep their meaning (url_text let through only
// a "%" that starts one).
std::string escaped_url(const std::string& url) {
  std::string out;
  out.reserve(url.size());
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c)) {
      out += '%';
      out += hex_digit_char(c >> 4);
      out += hex_digit_char(c);
    } else {
      out += char(c);
    }
  }
  return out;
}

// Whether the final response of the [method] request, with [status], its
// header [lines] and a body of [received] bytes, is a whole answer: its
// lines ended with their empty line ([ended]); every Content-Length it gives
// (several, or a list in one) names the same number, in at most 18 digits;
// and a body that length governs (no Transfer-Encoding, not the
// answer to HEAD, not 1xx, 204 or 304) has that many bytes. libcurl takes
// some of these as complete: a connection closed inside the lines, a length
// it cannot read, one of two lengths.
bool whole_answer_q(bool ended, const std::vector<std::pair<std::string, std::string>>& lines,
                    const std::string& method, long status, uint64_t received) {
  if (!ended) return false;
  std::string length;  // the digits every Content-Length gives, "" while none did
  bool governed = method != "HEAD" && status >= 200 && status != 204 && status != 304;
  for (const auto& [name, value] : lines) {
    if (ascii_equal_caseless(name, "Transfer-Encoding")) governed = false;
    if (!ascii_equal_caseless(name, "Content-Length")) continue;
    size_t at = 0;
    do {
      const size_t comma = value.find(',', at);
      std::string item = value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      at = comma == std::string::npos ? comma : comma + 1;
      const size_t first = item.find_first_not_of(" \t");
      const size_t last = item.find_last_not_of(" \t");
      item = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
      const bool digits = !item.empty() && item.size() <= 18 &&
                          std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!digits || (!length.empty() && item != length)) return false;
      length = item;
    } while (at != std::string::npos);
  }
  return length.empty() || !governed || std::stoull(length) == received;
}

// An answer must bring at least [bytes] every [ms] milliseconds, or it ends
// as timed out: 1,024 in a minute, unless the environment's
// KIV_HTTP_LEAST_SPEED says "BYTES/SECONDS" (both whole numbers above 0).
struct LeastSpeed {
  uint64_t bytes = 1024;
  int64_t ms = 60000;
};

LeastSpeed least_speed() {
  LeastSpeed least;
  std::string text;
  if (!os_get_env("KIV_HTTP_LEAST_SPEED", &text)) return least;
  unsigned long long bytes = 0, seconds = 0;
  char extra = 0;
  if (text.find('-') == std::string::npos &&
      std::sscanf(text.c_str(), "%llu/%llu%c", &bytes, &seconds, &extra) == 2 && bytes > 0 && seconds > 0 &&
      seconds < 1000000)
    least = {bytes, int64_t(seconds) * 1000};
  return least;
}

// Watches what a transfer brought: samples of the bytes so far, at least
// 100 ms apart, reaching back to the one at the start of the window that
// just ended.
class SpeedWatch {
 public:
  explicit SpeedWatch(LeastSpeed least) : least_(least) { samples_.push_back({now(), 0}); }
  // False once the [total] bytes brought so far show a whole window that
  // brought fewer than the least.
  bool fast_enough(uint64_t total) {
    const int64_t t = now();
    if (t - samples_.back().first >= 100) samples_.push_back({t, total});
    const int64_t start = t - least_.ms;
    while (samples_.size() >= 2 && samples_[1].first <= start) samples_.pop_front();
    return !(samples_.front().first <= start && total - samples_.front().second < least_.bytes);
  }

 private:
  static int64_t now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  LeastSpeed least_;
  std::deque<std::pair<int64_t, uint64_t>> samples_;
};

// Why a transfer that ended with [code] got no answer.
HttpFailure failure_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpFailure::kUnknownHost;
    case CURLE_COULDNT_CONNECT: return HttpFailure::kRefused;
    case CURLE_OPERATION_TIMEDOUT: return HttpFailure::kTimeout;
    case CURLE_TOO_MANY_REDIRECTS: return HttpFailure::kRedirects;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED: return HttpFailure::kTls;
    default: return HttpFailure::kBroken;
  }
}

// ---------------------------------------------------------------- Kiv side

// A url! whose text starts with the four letters "http" (https included).
bool http_url_q(const Cell* url) {
  if (string_length(url) < 4) return false;
  const uint32_t head = uint32_t(string_head_index(url));
  return string_char_at(url, head) == 'h' && string_char_at(url, head + 1) == 't' &&
         string_char_at(url, head + 2) == 't' && string_char_at(url, head + 3) == 'p';
}

// The UTF-8 text of the url! (string_to_output_bytes); script invalid-arg
// with it when it holds NUL or a "%" that starts no escape (sent as it is, it
// would be read as one).
std::string url_text(const Cell* url) {
  std::string text = string_to_output_bytes(url);
  if (text.find('\0') != std::string::npos || !escapes_whole_q(text)) raise_error(kErrScriptInvalidArg, url);
  return text;
}

// MAY ALLOCATE. The text a header name or value stands for: a word's name
// (when [name]), a string! as it is, anything else formed, as text going out
// (string_to_output_bytes). Script invalid-arg
// with the value when the text holds CR, LF or NUL, or when a name is not an
// HTTP token (a ":" or a blank in it would make another header).
std::string header_text(const Cell* value, bool name) {
  std::string text;
  if (name && is_any_word(value->type())) {
    text = symbol_name_text(word_symbol(value));
  } else if (value->is(kTypeString)) {
    text = string_to_output_bytes(value);
  } else {
    StackSave save;
    Cell* copy = stack_push_value(*value);
    text = string_to_output_bytes(form_to_new_string(copy, 0));
  }
  if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    raise_error(kErrScriptInvalidArg, value);
  if (name && (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) {
                 return token_char_q(static_cast<unsigned char>(c));
               })))
    raise_error(kErrScriptInvalidArg, value);
  return text;
}

// MAY ALLOCATE. The "Name: value" lines of the header block [block] from its
// index; script invalid-arg with the block when it has an odd length.
std::vector<std::string> header_lines(const Cell* block) {
  const Cell held = *block;
  const uint32_t head = uint32_t(std::max(held.head(), 0));
  const uint32_t tail = series_buffer(held.node())->length();
  const uint32_t count = tail > head ? tail - head : 0;
  if (count % 2 != 0) raise_error(kErrScriptInvalidArg, block);
  std::vector<std::string> lines;
  for (uint32_t i = head; i < tail; i += 2) {
    // Copies: forming a value may allocate and move the block's buffer.
    const Cell name = series_buffer(held.node())->head_cell()[i];
    const Cell value = series_buffer(held.node())->head_cell()[i + 1];
    const std::string name_text = header_text(&name, true);
    const std::string value_text = header_text(&value, false);
    // "Name;" sends a header with an empty value ("Name:" would remove it).
    lines.push_back(value_text.empty() ? name_text + ";" : name_text + ": " + value_text);
  }
  return lines;
}

// MAY ALLOCATE. The bytes of the body [data]: a binary! from its index, a
// string!'s UTF-8, a block!'s mold (string_to_output_bytes). Script
// invalid-arg with any other value.
std::string body_bytes(const Cell* data) {
  if (data->is(kTypeBinary)) {
    Cell bin = *data;
    const int32_t n = binary_length(&bin);
    return std::string(reinterpret_cast<const char*>(binary_head_ptr(&bin)), size_t(n));
  }
  if (data->is(kTypeString)) return string_to_output_bytes(data);
  if (!data->is(kTypeBlock)) raise_error(kErrScriptInvalidArg, data);
  StackSave save;
  Cell* copy = stack_push_value(*data);
  Cell* out = string_make_at(stack_push(), 64);
  mold_whole(copy, out);
  return string_to_output_bytes(out);
}

// The method text of the word [method]: its name in upper case.
std::string method_text(const Cell* method) {
  std::string text = symbol_name_text(word_symbol(method));
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return text;
}

// MAY ALLOCATE. Pushes the map! of the header [lines]: each name a word, a
// repeated name (letter case ignored) a block of its values in order. Bytes
// that are not UTF-8 read as U+FFFD: a server's odd header costs no body.
Cell* push_header_map(const std::vector<std::pair<std::string, std::string>>& lines) {
  // Grouped first: the names in first-seen order, each with its values.
  std::vector<std::pair<std::string, std::vector<const std::string*>>> groups;
  for (const auto& [name, value] : lines) {
    auto found = std::find_if(groups.begin(), groups.end(), [&name = name](const auto& group) {
      return ascii_equal_caseless(group.first, name);
    });
    if (found == groups.end()) {
      groups.push_back({name, {}});
      found = groups.end() - 1;
    }
    found->second.push_back(&value);
  }
  Cell* pairs = block_push_only(int32_t(groups.size() * 2));
  for (const auto& [name, values] : groups) {
    StackSave save;
    Cell* key = stack_push_value(load_word(utf8_lenient(name).c_str()));
    Cell* value = nullptr;
    if (values.size() == 1) {
      value = string_make_at(stack_push(), 0);
      string_append_utf8(value, utf8_lenient(*values[0]));
    } else {
      value = block_push_only(int32_t(values.size()));
      for (const std::string* text : values) {
        StackSave inner;
        Cell* item = string_make_at(stack_push(), 0);
        string_append_utf8(item, utf8_lenient(*text));
        *block_append_cell(value) = *item;
      }
    }
    *block_append_cell(pairs) = *key;
    *block_append_cell(pairs) = *value;
  }
  Cell* map = stack_push();
  *map = make_cell(kTypeNone);
  return map_make_at(map, pairs->node(), 0);
}

// A binary! whose buffer libcurl fills in place, grown as the body arrives;
// it stays on the data stack.
class BinaryRoom final : public HttpBodyRoom {
 public:
  // MAY ALLOCATE.
  uint8_t* room(uint64_t capacity) override {
    // Below the body limit, so below 2^31.
    const auto n = uint32_t(capacity);
    if (!bin_) {
      bin_ = binary_make_at(stack_push(), n);
    }
    // No huge-page advice here: it would split the buffer's mapping, which
    // then cannot grow in place, and each growth would copy the body.
    reserve_tail(bin_->node(), n - capacity_);
    capacity_ = n;
    return binary_head_ptr(bin_);
  }
  // MAY ALLOCATE. The binary! of the [filled] bytes of the body.
  Cell* finish(uint64_t filled) {
    series_buffer(bin_->node())->tail -= uint32_t(capacity_ - filled);
    return bin_;
  }

 private:
  Cell* bin_ = nullptr;
  uint32_t capacity_ = 0;
};

// MAY ALLOCATE. Performs [request] for [url] and pushes the answer as
// [binary], [lines] and [info] ask. A binary body of announced length goes
// straight into its binary!.
Cell* answer(const Cell* url, HttpRequest request, bool binary, bool lines, bool info) {
  // Without /info an error status raises: its body is not read.
  request.stop_at_error_status = !info;
  // Every body goes to a binary! that grows by what arrives; text is decoded
  // from it, so it takes no larger peak than the bytes themselves.
  BinaryRoom room;
  HttpResponse response = http_perform(request, kHttpBodyLimit, &room);
  switch (response.outcome) {
    case HttpOutcome::kAnswered: break;
    case HttpOutcome::kTooLong: raise_error(kErrScriptTooLong);
    case HttpOutcome::kNoMemory: raise_error(kErrInternalNoMemory);
    case HttpOutcome::kBadUrl: raise_error(kErrScriptInvalidArg, url);
    case HttpOutcome::kNoConnect: {
      const Cell* reason = stack_push_value(load_word(http_failure_word(response.failure)));
      raise_error(kErrAccessNoConnect, url, reason);
    }
  }
  if (!info && response.status >= 400) {
    const Cell* status = stack_push_value(integer_cell(int32_t(response.status)));
    const Cell* reason = nullptr;
    if (!response.reason.empty()) {
      Cell* phrase = string_make_at(stack_push(), 0);
      string_append_utf8(phrase, utf8_lenient(response.reason));
      reason = phrase;
    }
    raise_error(kErrAccessCannotOpen, url, status, reason);
  }
  auto body = [&] {
    if (!response.used_room) return bytes_to_value(&response.body, binary, lines);
    Cell* bin = room.finish(response.room_filled);
    return binary ? bin : binary_to_text_value(bin, lines);
  };
  if (!info) return body();
  Cell* block = block_push_only(3);
  *block_append_cell(block) = integer_cell(int32_t(response.status));
  {
    StackSave save;
    Cell* headers = push_header_map(response.headers);
    *block_append_cell(block) = *headers;
  }
  {
    StackSave save;
    Cell* value = body();
    *block_append_cell(block) = *value;
  }
  return block;
}

// A request with the three headers sent when no header block is given.
HttpRequest default_request(const Cell* url, std::string method) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = url_text(url);
  request.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept-Charset: UTF-8",
                     "User-Agent: Mozilla/5.0 (Windows NT 6.1; Win64; x64)"};
  return request;
}

// ---------------------------------------------------------------- action handlers

Cell* url_read(Cell* url, const ReadArgs& a) {
  if (!http_url_q(url)) return url_port_read(url, a);
  if (a.part || a.seek || a.as) raise_error(kErrInternalNotDone);
  return answer(url, default_request(url, "GET"), a.binary, a.lines, a.info);
}

Cell* url_write(Cell* url, const WriteArgs& a) {
  if (!http_url_q(url)) return url_port_write(url, a);
  if (a.part || a.seek || a.allow || a.as) raise_error(kErrInternalNotDone);
  const Cell data = *a.data;
  HttpRequest request;
  Cell body = make_cell(kTypeNone);
  if (!data.is(kTypeBlock)) {
    request = default_request(url, "POST");
    body = data;
  } else if (block_tail_q(&data)) {
    request = default_request(url, "GET");
  } else {
    const Cell method = *block_cell_at(&data, data.head());
    if (!method.is(kTypeWord)) raise_error(kErrScriptInvalidArg, &method);
    request = default_request(url, method_text(&method));
    Cell counted = data;
    const int32_t length = block_length_q(&counted);
    if (length >= 2) {
      const Cell headers = *block_cell_at(&data, data.head() + 1);
      if (!headers.is(kTypeBlock)) raise_error(kErrScriptInvalidArg, &headers);
      request.headers = header_lines(&headers);
    }
    if (length >= 3) body = *block_cell_at(&data, data.head() + 2);
  }
  if (!body.is(kTypeNone) && !body.is(kTypeBlock) && !body.is(kTypeString) && !body.is(kTypeBinary))
    raise_error(kErrScriptInvalidArg, &body);
  if (request.method != "GET" && request.method != "HEAD" && !body.is(kTypeNone)) {
    request.has_body = true;
    request.body = body_bytes(&body);
  }
  return answer(url, std::move(request), a.binary, a.lines, a.info);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> http_header_lines(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos) end = text.size();
    if (end > start && text[end - 1] == '\r') end--;
    const std::string line = text.substr(start, end - start);
    start = next;
    if (line.compare(0, 5, "HTTP/") == 0) {
      lines.clear();
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    size_t value = colon + 1;
    while (value < line.size() && (line[value] == ' ' || line[value] == '\t')) value++;
    lines.emplace_back(line.substr(0, colon), line.substr(value));
  }
  return lines;
}

std::string http_reason_phrase(const std::string& text) {
  std::string status;  // the last status line
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, 5, "HTTP/") == 0) status = text.substr(start, end - start);
    start = end + 1;
  }
  // "HTTP/1.1 404 Not Found": the phrase follows the version and the status.
  size_t at = 0;
  for (int word = 0; word < 2; word++) {
    at = status.find(' ', at);
    at = status.find_first_not_of(' ', at);
  }
  const size_t last = status.find_last_not_of(" \t\r");
  if (at == std::string::npos || last == std::string::npos || last < at) return std::string();
  return status.substr(at, last - at + 1);
}

HttpResponse http_perform(const HttpRequest& request, uint64_t body_limit, HttpBodyRoom* room) {
  HttpResponse response;
  // The response of a request that ended with [code], no answer kept.
  auto failed = [&](CURLcode code) {
    response.body = std::string();
    response.outcome = code == CURLE_OUT_OF_MEMORY   ? HttpOutcome::kNoMemory
                       : code == CURLE_URL_MALFORMAT ? HttpOutcome::kBadUrl
                                                     : HttpOutcome::kNoConnect;
    response.failure = failure_of(code);
    return response;
  };
  if (!curl_ready()) return response;
  const std::string url = escaped_url(request.url);
  if (reserved_invalid_host_q(url)) return failed(CURLE_COULDNT_RESOLVE_HOST);
  // Before the handles: libcurl closes the sockets as it frees them.
  SocketCount sockets;
  std::unique_ptr<CURL, EasyFree> easy(g_curl.easy_init());
  if (!easy) return failed(CURLE_OUT_OF_MEMORY);
  CURL* e = easy.get();

  // What libcurl would add of its own is removed: Expect, and a Content-Type
  // the request does not name itself.
  std::unique_ptr<curl_slist, ListFree> list;
  auto add = [&](const std::string& line) {
    curl_slist* grown = g_curl.slist_append(list.get(), line.c_str());
    if (grown) {
      (void)list.release();
      list.reset(grown);
    }
    return grown != nullptr;
  };
  bool listed = true;
  for (const std::string& line : request.headers) listed = listed && add(line);
  if (!has_header(request.headers, "Expect")) listed = listed && add("Expect:");
  if (!has_header(request.headers, "Content-Type")) listed = listed && add("Content-Type:");
  if (!listed) return failed(CURLE_OUT_OF_MEMORY);

  Arrival arrival{.body = &response.body,
                  .limit = body_limit,
                  .room_maker = room,
                  .stop_at_error_status = request.stop_at_error_status};
  CURLcode set = CURLE_OK;  // the first option refused
  auto option = [&](CURLoption name, auto value) {
    if (set == CURLE_OK) set = g_curl.easy_setopt(e, name, value);
  };
  option(CURLOPT_URL, url.c_str());
  option(CURLOPT_PROTOCOLS_STR, "http,https");
  option(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  option(CURLOPT_FOLLOWLOCATION, 1L);
  option(CURLOPT_MAXREDIRS, 20L);
  option(CURLOPT_CONNECTTIMEOUT, 60L);
  option(CURLOPT_SSL_VERIFYPEER, 1L);
  option(CURLOPT_SSL_VERIFYHOST, 2L);
  option(CURLOPT_NOSIGNAL, 1L);
  option(CURLOPT_HTTPHEADER, list.get());
  option(CURLOPT_WRITEFUNCTION, take_body);
  option(CURLOPT_WRITEDATA, &arrival);
  option(CURLOPT_HEADERFUNCTION, take_header);
  option(CURLOPT_HEADERDATA, &arrival);
  option(CURLOPT_SOCKOPTFUNCTION, &SocketCount::opened);
  option(CURLOPT_SOCKOPTDATA, &sockets);
  option(CURLOPT_CLOSESOCKETFUNCTION, &SocketCount::closed);
  option(CURLOPT_CLOSESOCKETDATA, &sockets);
  if (request.method == "HEAD") {
    option(CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET") {
    option(CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method == "POST" || request.has_body) {
      // The body is sent from the request's own string, which outlives the call.
      option(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
      option(CURLOPT_POSTFIELDS, request.body.data());
    }
    if (request.method != "POST") option(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (set != CURLE_OK) return failed(set);

  // The transfer runs through a multi handle so that it can stop, paused,
  // for the room to grow here, outside libcurl.
  std::unique_ptr<CURLM, MultiFree> multi(g_curl.multi_init());
  if (!multi) return failed(CURLE_OUT_OF_MEMORY);
  Added added{multi.get(), e, g_curl.multi_add_handle(multi.get(), e) == CURLM_OK};
  if (!added.added) return failed(CURLE_OUT_OF_MEMORY);
  CURLcode done = CURLE_OK;
  int running = 1;
  g_curl_refused = false;
  SpeedWatch watch(least_speed());
  while (running) {
    if (g_curl.multi_perform(multi.get(), &running) != CURLM_OK) return failed(CURLE_OUT_OF_MEMORY);
    if (arrival.wanted) {
      curl_off_t announced = -1;
      if (g_curl.easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK) announced = -1;
      arrival.capacity = next_room(arrival.capacity, arrival.wanted, announced, body_limit);
      arrival.room = room->room(arrival.capacity);
      arrival.wanted = 0;
      // The paused bytes may come again inside this call, and pause it again.
      if (g_curl.easy_pause(e, CURLPAUSE_CONT) != CURLE_OK) return failed(CURLE_RECV_ERROR);
      continue;
    }
    if (running && g_curl.multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK)
      return failed(CURLE_OUT_OF_MEMORY);
    interrupt_check();  // Ctrl-C stops the transfer, within the poll's second
    curl_off_t sent = 0;
    if (g_curl.easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &sent) != CURLE_OK) sent = 0;
    // What arrived: the kernel's count, or where it keeps none, the lines
    // and body libcurl handed over.
    const uint64_t body = room ? arrival.filled : arrival.body->size();
    const uint64_t received = std::max(sockets.received(), arrival.headers.size() + body);
    if (running && !watch.fast_enough(uint64_t(sent) + received)) return failed(CURLE_OPERATION_TIMEDOUT);
  }
  int left = 0;
  while (CURLMsg* message = g_curl.multi_info_read(multi.get(), &left))
    if (message->msg == CURLMSG_DONE && message->easy_handle == e) done = message->data.result;
  if (arrival.too_long) {
    failed(done);
    response.outcome = HttpOutcome::kTooLong;
    return response;
  }
  if (arrival.no_memory) return failed(CURLE_OUT_OF_MEMORY);
  if (arrival.stopped) {
    // Its status line and header lines came whole; the body was not read.
    response.status = arrival.status;
    response.reason = http_reason_phrase(arrival.headers);
    response.headers = http_header_lines(arrival.headers);
    response.outcome = HttpOutcome::kAnswered;
    return response;
  }
  // libcurl's own limits: what the heap gave was not what was short.
  if (done == CURLE_OUT_OF_MEMORY && !g_curl_refused) done = CURLE_RECV_ERROR;
  if (done != CURLE_OK) return failed(done);
  response.used_room = arrival.room != nullptr;
  response.room_filled = arrival.filled;
  g_curl.easy_getinfo(e, CURLINFO_RESPONSE_CODE, &response.status);
  response.reason = http_reason_phrase(arrival.headers);
  response.headers = http_header_lines(arrival.headers);
  const uint64_t received = response.used_room ? response.room_filled : response.body.size();
  if (!whole_answer_q(arrival.headers_ended, response.headers, request.method, response.status, received)) {
    response.headers.clear();
    return failed(CURLE_RECV_ERROR);
  }
  response.outcome = HttpOutcome::kAnswered;
  return response;
}

const char* http_failure_word(HttpFailure failure) {
  switch (failure) {
    case HttpFailure::kRefused: return "refused";
    case HttpFailure::kUnknownHost: return "unknown-host";
    case HttpFailure::kTimeout: return "timeout";
    case HttpFailure::kTls: return "tls";
    case HttpFailure::kRedirects: return "redirects";
    case HttpFailure::kBroken: break;
  }
  return "broken";
}

void http_client_init() {
  registry_install(kTypeUrl, {.open = url_open, .read = url_read, .write = url_write});
}

}  // namespace kiv
