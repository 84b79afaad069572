// The HTTP client: read and write of url! values whose text starts "http"
// (http and https), one synchronous request each through libcurl.
//
// read asks for GET; write sends, for a non-empty block [method headers
// data], that method (GET, HEAD, POST, else the word's name in upper case),
// that header block and that data, for an empty block a GET, and for any
// other value a POST of that value. Without a header block a request carries
// Content-Type: application/x-www-form-urlencoded, Accept-Charset: UTF-8 and
// a User-Agent; with one, exactly its pairs (a name from a word's name, any
// other value formed; a value a string! as it is, else formed). libcurl adds
// Host, Accept and Content-Length, nothing else. A body goes only with
// methods other than GET and HEAD: a binary!'s bytes from its index, a
// string!'s UTF-8, a block!'s mold; none sends no body.
//
// The answer is the final response's body (redirects are followed, at most
// 20, between http and https only): a string! decoded from UTF-8 with CR LF
// as LF, a binary! with /binary, a block of string! lines with /lines, and
// with /info the block [status headers body], the headers a map! of the final
// response's lines keyed by words, a repeated name giving a block of its
// values in order, bytes that are not UTF-8 read as U+FFFD; the trailer
// fields of a chunked body are not among them. A final status of 400 or more
// raises access cannot-open with the URL, the status (an integer!) and the
// reason phrase (none when the status line gives none), unless /info asks
// for the answer, which is then the block as for any other status. It
// raises as soon as that response's header lines are in: its body is not
// read, and the transfer stops there. A redirect's status is not final: the
// redirect is followed first.
//
// A body grows by what arrives, never by what the response announces, into
// a binary! (text is decoded from it); one of kHttpBodyLimit bytes (2 GiB) or
// more stops the transfer. Nothing raised inside libcurl's callbacks: a body
// that cannot be held stops the transfer, and the request raises after it.
//
// Errors: no answer at all raises access no-connect with the URL and, as
// arg2, the reason word: refused (nobody listens there, or the network is
// unreachable), unknown-host (the name does not resolve; a URL's name under
// ".invalid" never does, and is not looked up), timeout (60 s without a
// connection, or an answer that brings fewer than 1,024 bytes in a minute,
// counted as they arrive on the connection, those of a header line too;
// the environment variable KIV_HTTP_LEAST_SPEED="BYTES/SECONDS" sets other
// figures), tls (a certificate that does not verify, a failed handshake),
// redirects (more than 20), broken (the connection broke off, or what came
// is not a whole HTTP answer: its header lines cut off or one past libcurl's
// 100 KB, Content-Lengths that differ or that no number reads, a body
// shorter or longer than its length). A body of kHttpBodyLimit bytes or more
// raises script too-long, one that memory cannot hold internal no-memory;
// text that is not UTF-8 access invalid-utf8. Script invalid-arg,
// before anything is sent: a malformed request block, a header block of odd
// length, a header holding CR, LF or NUL, a header name that is not an HTTP
// token (empty, or holding ":", blanks, controls, separators or non-ASCII), a
// URL holding NUL, a "%" not followed by two hexadecimal digits, or a URL
// libcurl cannot parse. /part, /seek, /as and /allow raise internal not-done.
// Every request frees what it made on every path, and nothing is kept
// between requests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/memory.h"

namespace kiv {

// A request as libcurl gets it.
struct HttpRequest {
  std::string method = "GET";        // sent as it stands
  std::string url;                   // UTF-8, no NUL
  std::vector<std::string> headers;  // "Name: value" lines, no CR, LF or NUL
  bool has_body = false;
  std::string body;
  // The transfer stops at the end of the final response's header lines when
  // its status is 400 or more; that answer then has no body.
  bool stop_at_error_status = false;
};

// The bytes at which a body is too long: one more than a binary! can hold.
// A body that memory cannot hold before that is a no-memory error, as is
// text whose decoded string! would not fit.
inline constexpr uint64_t kHttpBodyLimit = uint64_t(kMaxCapacity) + 1;

enum class HttpOutcome {
  kAnswered,   // a response came (any status)
  kNoConnect,  // none came; [failure] says why
  kTooLong,    // the body reached the limit; the transfer was stopped
  kNoMemory,   // memory could not hold the body or the request's pieces
  kBadUrl,     // libcurl cannot parse the URL; nothing was sent
};

// Why no answer came; each has its reason word (http_failure_word).
enum class HttpFailure { kRefused, kUnknownHost, kTimeout, kTls, kRedirects, kBroken };

struct HttpResponse {
  HttpOutcome outcome = HttpOutcome::kNoConnect;
  HttpFailure failure = HttpFailure::kBroken;
  long status = 0;
  std::string reason;  // the final response's reason phrase, "" when it gives none
  // The final response's header lines as name and value, in order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;          // the body, unless it went to an HttpBodyRoom
  uint64_t room_filled = 0;  // the bytes written to the room it gave
  bool used_room = false;    // the body went to that room (and none to [body])
};

// Where a body may go instead of a string. room() is called outside
// libcurl's callbacks (it may raise) each time the body outgrows the room,
// with a larger [capacity] each time: it answers that many writable bytes
// that begin with what the room held before and stay valid until the next
// call or until http_perform returns.
class HttpBodyRoom {
 public:
  virtual uint8_t* room(uint64_t capacity) = 0;

 protected:
  ~HttpBodyRoom() = default;
};

// Performs [request]. No Kiv value is touched and nothing is raised, except
// by [room] (when given), asked for room for the body. A body of
// [body_limit] bytes or more stops the transfer with kTooLong.
HttpResponse http_perform(const HttpRequest& request, uint64_t body_limit = kHttpBodyLimit,
                          HttpBodyRoom* room = nullptr);

// The reason word of [failure] ("refused", "unknown-host", "timeout", "tls",
// "redirects", "broken").
const char* http_failure_word(HttpFailure failure);

// Splits the header text [text] (lines ended by CR LF, LF, or the text's end)
// into name and value pairs: the value starts after the ":" and any blanks
// after it; a status line ("HTTP/...") starts the list afresh, so only the
// last response's lines stay; a line without ":" is skipped.
std::vector<std::pair<std::string, std::string>> http_header_lines(const std::string& text);

// The reason phrase of the last status line ("HTTP/...") in the header text
// [text], without the blanks around it; "" when there is none.
std::string http_reason_phrase(const std::string& text);

// Installs url!'s read and write handlers (registry_install); a start-up step.
void http_client_init();

}  // namespace kiv
