// read and write of http(s) URLs: whole kiv runs against tests/http/server.py
// (started for each test on a free port of 127.0.0.1, stopped by its pid),
// and the request and header-splitting functions on their own.
#include "services/http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "http_test_server.h"
#include "run_kiv.h"
#include "temp_dir.h"

namespace kiv {
namespace {

using Server = test::HttpTestServer;

// Runs [body] as a script in which u is the server's base URL [base], with
// the environment's [env] ("NAME=value").
test::KivRun run(const std::string& base, const std::string& body, const std::vector<std::string>& env = {}) {
  test::TempDir dir("kiv-http-");
  std::ofstream(dir.path() + "/t.kiv") << "Kiv []\nu: " << base << "\n" << body;
  return test::run_kiv({dir.path() + "/t.kiv"}, dir.path(), env);
}

// A Kiv function that prints what [code] raises, by its fields, or else
// what it gives.
constexpr const char* kShowRaised = R"(
show: func [code /local e] [
  e: try code
  print either error? e [mold reduce [e/type e/id e/arg1 e/arg2 e/arg3]] [mold e]
]
)";

test::KivRun run_local(const Server& server, const std::string& body,
                       const std::vector<std::string>& env = {}) {
  return run("http://127.0.0.1:" + server.port(), body, env);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(HttpClient, Answers) {
  Server server;
  ASSERT_FALSE(server.port().empty());
  auto r = run_local(server, R"(
info: read/info u/cookies
print [integer? first info  map? second info  mold select second info 'set-cookie  mold third info]
print mold select second read/info u/raw 'X-Raw
info: read/info/binary u/missing
print mold reduce [first info  select second info 'content-length  third info]
info: read/info u/redirect
print [first info  none? select second info 'X-Hop  mold select second info 'Content-Type]
print copy/part to string! read/binary u/redirect 9
print mold read u/crlf
print mold read/lines u/crlf
print mold read/binary u/crlf
print mold reduce [read/lines u/big?n=0  read/lines/binary u/big?n=0  read u/big?n=0]
info: write/info u/echo [head [] "no body goes"]
print mold reduce [first info  third info]
print mold length? read/binary u/big?n=52428800
print mold length? read u/big?n=52428800
info: read/info u/bad-header
print mold reduce [select second info 'X-Bad  length? second info  third info]
)");
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output,
            "true true [\"a=1\" \"b=2\"] \"ok\"\n"
            "\"value\"\n"
            "[404 \"8\" #{6E6F742068657265}]\n"
            "200 true \"text/plain\"\n"
            "GET /echo\n"
            "\"one^/two^/\"\n"
            "[\"one\" \"two\"]\n"
            "#{6F6E650D0A74776F0D0A}\n"
            "[[] #{} \"\"]\n"
            "[200 \"\"]\n"
            "52428800\n"
            "52428800\n"
            "[\"a\xEF\xBF\xBD"
            "b\" 5 \"kept\"]\n");
}

TEST(HttpClient, RequestsCarryTheirMethodHeadersAndBody) {
  Server server;
  ASSERT_FALSE(server.port().empty());
  const std::string host = "Host: 127.0.0.1:" + server.port() + "\nAccept: */*\n";
  const std::string defaults =
      "Content-Type: application/x-www-form-urlencoded\nAccept-Charset: UTF-8\n"
      "User-Agent: Mozilla/5.0 (Windows NT 6.1; Win64; x64)\n";
  struct Case {
    const char* code;
    std::string echo;
  } cases[] = {
      {"read u/echo", "GET /echo\n" + host + defaults + "\n"},
      {"write u/echo []", "GET /echo\n" + host + defaults + "\n"},
      {"write u/echo \"a é\"", "POST /echo\n" + host + defaults + "Content-Length: 4\n\na é"},
      {"write u/echo next #{004142}", "POST /echo\n" + host + defaults + "Content-Length: 2\n\nAB"},
      {"write u/echo [put [X-One: \"1\" \"X-Two\" 2 x-three: <t>] \"é\"]",
       "PUT /echo\n" + host + "X-One: 1\nX-Two: 2\nx-three: <t>\nContent-Length: 2\n\né"},
      {"write u/echo [patch [] [a \"b\" 3]]", "PATCH /echo\n" + host + "Content-Length: 9\n\n[a \"b\" 3]"},
      {"write u/echo [post [Content-Type: \"text/plain\"]]",
       "POST /echo\n" + host + "Content-Type: text/plain\nContent-Length: 0\n\n"},
      {"write u/echo [delete]", "DELETE /echo\n" + host + defaults + "\n"},
      {"write u/echo [get [] \"ignored\"]", "GET /echo\n" + host + "\n"},
      {"write u/echo reduce ['post [X-Empty: \"\"] none]",
       "POST /echo\n" + host + "X-Empty: \nContent-Length: 0\n\n"},
  };
  for (const Case& c : cases) {
    auto r = run_local(server, std::string("prin ") + c.code);
    EXPECT_EQ(r.status, 0) << c.code << r.errors;
    EXPECT_EQ(r.output, c.echo) << c.code;
  }
  // A large body: libcurl would ask the server to expect it, and no longer does.
  auto big = run_local(server, "x: append/dup copy #{} #{41} 2097152\nprint take/part write u/echo x 200");
  EXPECT_EQ(big.status, 0) << big.errors;
  EXPECT_FALSE(has(big.output, "Expect")) << big.output;
  EXPECT_TRUE(has(big.output, "Content-Length: 2097152")) << big.output;
}

TEST(HttpClient, DoAndLoadOfServedText) {
  Server server;
  ASSERT_FALSE(server.port().empty());
  auto r = run_local(server, "do u/script\nprint mold load u/data\nprint mold load u/missing\n");
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output, "served script ran\n[1 two [3 4]]\nnone\n");
}

// An answer read as lines keeps a U+FEFF that starts a line: it is a
// character of that line, not a mark of the data's start.
TEST(HttpClient, LinesKeepAMarkThatStartsThem) {
  Server server;
  ASSERT_FALSE(server.port().empty());
  auto r = run_local(server,
                     "lines: write/lines u/echo [post [] #{610AEFBBBF62}]\n"
                     "print equal? copy skip tail lines -2 [\"a\" \"^(FEFF)b\"]\n");
  EXPECT_EQ(r.output, "true\n");
  EXPECT_EQ(r.errors, "");
}

// An image answer goes to the codec its MIME type names; without the type,
// the signature names it.
TEST(HttpClient, LoadOfServedPictures) {
  Server server;
  ASSERT_FALSE(server.port().empty());
  auto r = run_local(server,
                     "img: make image! [2x1 #{FF000000FF00} #{007F}]\n"
                     "print [equal? img load u/picture  equal? img load u/picture-untyped]\n"
                     "print equal? img load/as u/picture 'jpeg\n");
  EXPECT_EQ(r.output, "true true\ntrue\n");
  EXPECT_EQ(r.errors, "");
}

TEST(HttpClient, Errors) {
  Server server;
  ASSERT_FALSE(server.port().empty());
  struct Case {
    const char* code;
    const char* error;
  } cases[] = {
      {"read u/bad-utf8", "access invalid-utf8 #{FF62}"},
      {"read/lines u/bad-utf8", "access invalid-utf8 #{FF62}"},
      {"write u/echo [post [a]]", "script invalid-arg [a]"},
      {"write u/echo [post [a \"x^/y\"]]", "script invalid-arg \"x^/y\""},
      {"write u/echo [post [a \"x^My\"]]", "script invalid-arg \"x^My\""},
      {"write u/echo [post [\"a^@b\" \"x\"]]", "script invalid-arg \"a^@b\""},
      {"read append copy u \"/echo^@x\"", "script invalid-arg"},
      {"write u/echo [post [\"X-A: b\" \"v\"]]", "script invalid-arg \"X-A: b\""},
      {"write u/echo [post [\"X A\" \"v\"]]", "script invalid-arg \"X A\""},
      {"write u/echo [post [\"X-A^-\" \"v\"]]", "script invalid-arg \"X-A^-\""},
      {"write u/echo [post [\"\" \"v\"]]", "script invalid-arg \"\""},
      {"write u/echo [post [\"X-é\" \"v\"]]", "script invalid-arg \"X-é\""},
      {"write u/echo [post [X-A: \"a: b\"]]", "none"},
      {"read append copy u \"/x%zz\"", "script invalid-arg"},
      {"read append copy u \"/x%4\"", "script invalid-arg"},
      {"read append copy u \"/x%\"", "script invalid-arg"},
      {"read/info append copy u \"/x%41%2f\"", "none"},
      {"read to url! \"http://[::1/x\"", "script invalid-arg"},
      {"write u/echo [1]", "script invalid-arg 1"},
      {"write u/echo [post 2]", "script invalid-arg 2"},
      {"write u/echo [post [] 3]", "script invalid-arg 3"},
      {"write u/echo 12", "script invalid-arg 12"},
      {"read/part u/echo 1", "internal not-done"},
      {"read/seek u/echo 1", "internal not-done"},
      {"read/as u/echo 'utf-8", "internal not-done"},
      {"write/part u/echo \"x\" 1", "internal not-done"},
      {"write/seek u/echo \"x\" 1", "internal not-done"},
      {"write/allow u/echo \"x\" [read]", "internal not-done"},
      {"write/as u/echo \"x\" 'utf-8", "internal not-done"},
  };
  std::string script =
      "show: func [code /local e] [\n"
      "  e: try code\n"
      "  print either error? e [form reduce [e/type e/id either e/arg1 [mold e/arg1][{}]]][{none}]\n"
      "]\n";
  for (const Case& c : cases) script += std::string("show [") + c.code + "]\n";
  // Only the two bad-utf8 reads and the two cases that answer none went out.
  script += "print read u/hits\n";
  auto r = run_local(server, script);
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_TRUE(r.output.size() > 2 && r.output.compare(r.output.size() - 2, 2, "4\n") == 0) << r.output;
  size_t at = 0;
  for (const Case& c : cases) {
    size_t end = r.output.find('\n', at);
    ASSERT_NE(end, std::string::npos) << c.code;
    EXPECT_EQ(r.output.substr(at, end - at).substr(0, std::string(c.error).size()), c.error) << c.code;
    at = end + 1;
  }
}

// Without /info, a final status of 400 or more is access cannot-open with
// the URL, the status and the reason phrase (none where the status line
// gives none, with or without a blank after the status), in write too;
// read/info gives the answer for every status. The report names the URL,
// the status and a phrase the answer gave. A script that stores what it
// reads stores no error page.
TEST(HttpClient, ErrorStatusesAreErrorsUnlessInfoAsks) {
  Server server;
  ASSERT_FALSE(server.port().empty());
  auto r = run_local(server, std::string(kShowRaised) + R"(
show [read u/missing]
show [read/binary u/status?n=500]
show [read/lines u/status?n=599]
show [write u/status?n=403 "x"]
show [write/binary u/status?n=400 [put [] "x"]]
show [read u/status?n=399]
show [read u/bare-status?n=404]
a: read/info u/missing  print mold reduce [a/1 a/3]
a: write/info u/status?n=500 "x"  print mold reduce [a/1 a/3]
a: read/info u/bare-status?n=404  print mold reduce [a/1 a/3]
print copy/part f: form try [read u/missing] find f newline
print copy/part f: form try [read u/bare-status?n=404] find f newline
)");
  const std::string u = "http://127.0.0.1:" + server.port();
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output, "[access cannot-open " + u + "/missing 404 \"Not Found\"]\n" + "[access cannot-open " +
                          u + "/status?n=500 500 \"Internal Server Error\"]\n" + "[access cannot-open " + u +
                          "/status?n=599 599 none]\n" + "[access cannot-open " + u +
                          "/status?n=403 403 \"Forbidden\"]\n" + "[access cannot-open " + u +
                          "/status?n=400 400 \"Bad Request\"]\n" + "\"status 399\"\n" +
                          "[access cannot-open " + u + "/bare-status?n=404 404 none]\n" +
                          "[404 \"not here\"]\n"
                          "[500 \"status 500\"]\n"
                          "[404 \"body\"]\n"
                          "*** Access Error: cannot open: " +
                          u + "/missing 404 \"Not Found\"\n" + "*** Access Error: cannot open: " + u +
                          "/bare-status?n=404 404\n");

  // Uncaught, the error ends the script before the page is written anywhere.
  test::TempDir dir("kiv-http-");
  std::ofstream(dir.path() + "/t.kiv")
      << "Kiv []\nwrite/binary %x.tar read/binary http://127.0.0.1:" << server.port() << "/missing\n";
  auto w = test::run_kiv({dir.path() + "/t.kiv"}, dir.path());
  EXPECT_EQ(w.status, 1);
  EXPECT_TRUE(
      has(w.errors, "cannot open: http://127.0.0.1:" + server.port() + "/missing 404 \"Not Found\"\n"))
      << w.errors;
  EXPECT_FALSE(std::ifstream(dir.path() + "/x.tar").good());
}

// An error status raises as soon as its header lines are in: the body is
// not read, and the connection is closed. Each answer here drips its body
// for as long as the client stays, so only a client that stops at the
// header lines gets its error; the server counts the clients that went
// while the body still dripped. A redirect is followed first: the final
// status counts. /info still reads the whole body. Were the body read, the
// drip would end the transfer by the least speed, here 100000 bytes in 30 s.
TEST(HttpClient, ErrorStatusesRaiseBeforeTheBody) {
  Server server;
  ASSERT_FALSE(server.port().empty());
  auto r = run_local(server, std::string(kShowRaised) + R"(
show [read u/drip-error]
show [read/lines u/drip-error]
show [read/binary u/drip-error?n=500]
show [write u/drip-error "x"]
show [write/binary u/drip-error [put [] "x"]]
show [read u/redirect-error]
show [write u/drip-error [head []]]
print read u/gone?n=6
a: read/info u/drip-error?end=3  print mold reduce [a/1 map? a/2 a/3]
)",
                     {"KIV_HTTP_LEAST_SPEED=100000/30"});
  const std::string u = "http://127.0.0.1:" + server.port();
  auto raised = [&](const std::string& path, const std::string& status) {
    return "[access cannot-open " + u + path + " " + status + "]\n";
  };
  const std::string not_found = "404 \"Not Found\"";
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output, raised("/drip-error", not_found) + raised("/drip-error", not_found) +
                          raised("/drip-error?n=500", "500 \"Internal Server Error\"") +
                          raised("/drip-error", not_found) + raised("/drip-error", not_found) +
                          raised("/redirect-error", not_found) + raised("/drip-error", not_found) +
                          "6\n[404 true \"xxx\"]\n");
}

// A chunked body may end with trailer fields: the answer is whole, and they
// are not among its headers.
TEST(HttpClient, ChunkedAnswersWithTrailersRead) {
  Server server;
  ASSERT_FALSE(server.port().empty());
  auto r = run_local(server, R"(
print mold read u/trailer
a: read/info/binary u/trailer
print mold reduce [a/1 select a/2 'Trailer select a/2 'X-T a/3]
)");
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output, "\"abc\"\n[200 \"X-T\" none #{616263}]\n");
}

// A port nobody listens on.
std::string closed_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  close(s);
  return std::to_string(ntohs(address.sin_port));
}

// no-connect names its reason as arg2, in the report and in what forms it.
TEST(HttpClient, NoAnswerSaysWhy) {
  const std::string refused = "http://127.0.0.1:" + closed_port() + "/x";
  auto r = run(refused, "read u");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.errors, "*** Access Error: cannot connect: " + refused + " reason: refused\n"))
      << r.errors;

  Server server;
  ASSERT_FALSE(server.port().empty());
  // A name under .invalid is refused without a look-up, so no name server is asked.
  auto c = run_local(server, R"(
reason: func [url /local e] [e: try [read url] print [e/type e/id mold e/arg1 = url e/arg2]]
reason u/close
reason u/huge?n=100000
reason http://kiv-test.invalid/x
reason http://A.b.INVALID.:80/x
print read u/hits
reason u/loop
print read u/hits
e: try [read u/loop]
print copy/part f: form e find f newline
print mold e/arg2
)");
  EXPECT_EQ(c.status, 0) << c.errors;
  EXPECT_EQ(c.output,
            "access no-connect true broken\n"
            "access no-connect true broken\n"
            "access no-connect true unknown-host\n"
            "access no-connect true unknown-host\n"
            "2\n"
            "access no-connect true redirects\n"
            "24\n"  // the first request and 20 redirects, then /hits
            "*** Access Error: cannot connect: " +
                std::string("http://127.0.0.1:") + server.port() +
                "/loop reason: redirects\n"
                "redirects\n");

  // A certificate no authority signed: TLS refuses it.
  test::TempDir dir("kiv-tls-");
  const std::string cert = dir.path() + "/cert.pem", key = dir.path() + "/key.pem";
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                           key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  Server tls({"--tls", cert, key});
  ASSERT_FALSE(tls.port().empty());
  auto t = run("https://127.0.0.1:" + tls.port() + "/echo",
               "e: try [read u]\nprint [e/type e/id e/arg1 = u e/arg2]\nprint mold try [write u \"x\"]");
  EXPECT_EQ(t.status, 0) << t.errors;
  EXPECT_TRUE(has(t.output, "access no-connect true tls\n")) << t.output;
}

// Answers libcurl takes as complete are not whole: the connection closed
// inside the header lines, a Content-Length no number reads (here 2^64 - 1
// before a 3-byte body), two different ones, a header line past libcurl's
// 100 KB (which it reports as memory it lacked). Each is broken, in text and
// binary reads alike; a whole answer still reads.
TEST(HttpClient, AnswersThatAreNotWholeAreBroken) {
  Server server;
  ASSERT_FALSE(server.port().empty());
  auto r = run_local(server, R"(
reason: func [code /local e] [e: try code print either error? e [form reduce [e/type e/id e/arg2]] [mold e]]
foreach path [cut-headers max-length two-lengths long-header] [
  reason [read u/:path]
  reason [read/binary u/:path]
]
reason [read u/data]
reason [a: read/info u/drip?n=0 reduce [a/1 length? a/3]]
)");
  EXPECT_EQ(r.status, 0) << r.errors;
  std::string broken;
  for (int i = 0; i < 8; i++) broken += "access no-connect broken\n";
  EXPECT_EQ(r.output, broken + "\"1 two [3 4]\"\n[200 100]\n");
}

// An answer that brings fewer than the least bytes in a whole window ends as
// a timeout: 1,024 in a minute, here 1,024 in 2 s (KIV_HTTP_LEAST_SPEED). A
// body dripping a byte each 100 ms is cut off there; one that comes at
// once, and any answer quicker than the window, reads whole.
TEST(HttpClient, SlowAnswersTimeOut) {
  Server server;
  ASSERT_FALSE(server.port().empty());
  auto r = run_local(server, R"(
reason: func [code /local e] [e: try code print either error? e [form reduce [e/type e/id e/arg2]] [length? e]]
t: now/precise
reason [read u/drip]
print (difference now/precise t) < 0:00:05  ; the whole drip would take 10 s
reason [read/binary u/drip]
reason [read u/drip?n=1]
reason [read u/big?n=300000]
)",
                     {"KIV_HTTP_LEAST_SPEED=1024/2"});
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output, "access no-connect timeout\ntrue\naccess no-connect timeout\n100\n300000\n");
}

// The least speed counts the bytes of a header line as they arrive, not
// when the line is whole: a long line dripped faster than the least reads,
// and a line that stops coming still times out. Here the least is 100 bytes
// a second; the line comes at 640 bytes a second, and takes 2.5 s.
TEST(HttpClient, AHeaderLineCountsAsItArrives) {
  Server server;
  ASSERT_FALSE(server.port().empty());
  auto r = run_local(server, R"(
reason: func [code /local e] [e: try code print either error? e [form reduce [e/type e/id e/arg2]] [mold e]]
reason [a: read/info u/drip-header?n=25 reduce [a/1 length? select a/2 'X-Long a/3]]
reason [read u/stall-header]
)",
                     {"KIV_HTTP_LEAST_SPEED=100/1"});
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output, "[200 1600 \"ok\"]\naccess no-connect timeout\n");
}

// An endless body is too long once it reaches what a binary! holds, in text
// and binary reads alike, and neither takes more memory on the way than the
// bytes that came (text is decoded from them, and the room grows in place).
// Two transfers of 2 GB each: not in the stress builds.
TEST(HttpClient, EndlessBodiesAreTooLongWithinTheirSize) {
#if defined(__SANITIZE_ADDRESS__) || defined(KIV_GC_STRESS)
  GTEST_SKIP() << "2 GB transfers";
#endif
  Server server;
  ASSERT_FALSE(server.port().empty());
  auto r = run_local(server, R"(
peak: func [/local n] [
  foreach line read/lines %/proc/self/status [if find/match line "VmHWM:" [n: first load skip line 7]]
  either n < 2600000 [{within}] [join {peak kB } n]
]
e: try [read u/chunked-endless] print [e/type e/id peak]
recycle
e: try [read/binary u/endless] print [e/type e/id peak]
)");
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output, "script too-long within\nscript too-long within\n");
}

// Runs [body] as a script against [server] in a kiv whose address space is
// [room] bytes above what a kiv that has just started holds: a body that
// grows past that cannot be held.
test::KivRun run_within(const Server& server, uint64_t room, const std::string& body) {
  test::TempDir dir("kiv-http-");
  std::ofstream(dir.path() + "/t.kiv") << "Kiv []\nu: http://127.0.0.1:" << server.port() << "\n" << body;
  test::KivRunOptions options;
  options.dir = dir.path();
  options.address_space = test::kiv_address_space(dir.path()) + room;
  return test::run_kiv_with({"t.kiv"}, options);
}

// A body grows by what arrives: an announced length of 2 GB takes nothing
// ahead, and a body that memory cannot hold (endless, or announced huge and
// sent without end) is a no-memory error that try catches. The limit itself
// is BodyLimitStopsTheTransfer's.
TEST(HttpClient, BodiesThatCannotBeHeldAreErrors) {
  Server server;
  ASSERT_FALSE(server.port().empty());
  auto m = run_within(server, uint64_t(200) << 20, R"(
show: func [code /local e] [e: try code print either error? e [form reduce [e/type e/id]] [length? e]]
show [read u/huge]
show [read/binary u/huge]
show [read u/endless]
show [read/binary u/endless]
show [read/binary u/huge?n=100000]
print read u/data
)");
  EXPECT_EQ(m.status, 0) << m.errors;
  EXPECT_EQ(m.output,
            "internal no-memory\ninternal no-memory\ninternal no-memory\ninternal no-memory\n"
            "access no-connect\n1 two [3 4]\n");
}

// A body that grows in place counts towards the next collection as a new
// buffer of its size does: the bodies read before it are collected while it
// grows. Five reads of 16 MB, each kept until the next is read, raise the
// peak by about one body over the first, not by four.
TEST(HttpClient, BodiesReadBeforeAreCollected) {
  Server server;
  ASSERT_FALSE(server.port().empty());
  auto r = run_local(server, R"(
peak: func [/local n] [
  foreach line read/lines %/proc/self/status [if find/match line "VmHWM:" [n: first load skip line 6]]
  n
]
x: read/binary u/big?n=16000000
before: peak
loop 4 [x: read/binary u/big?n=16000000]
print either (peak - before) < 32000 [{within}] [rejoin [{peak grew kB } peak - before]]
)");
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output, "within\n");
}

TEST(HttpClient, BodyLimitStopsTheTransfer) {
  Server server;
  ASSERT_FALSE(server.port().empty());
  HttpRequest request;
  request.url = "http://127.0.0.1:" + server.port() + "/big?n=100000";
  HttpResponse whole = http_perform(request, 100001);
  EXPECT_EQ(whole.outcome, HttpOutcome::kAnswered);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body.size(), 100000u);
  HttpResponse cut = http_perform(request, 100000);
  EXPECT_EQ(cut.outcome, HttpOutcome::kTooLong);
  EXPECT_TRUE(cut.body.empty());
}

// A room the tests watch grow.
class WatchedRoom final : public HttpBodyRoom {
 public:
  uint8_t* room(uint64_t capacity) override {
    bytes.resize(capacity);
    return reinterpret_cast<uint8_t*>(bytes.data());
  }
  std::string bytes;
};

TEST(HttpClient, RoomGrowsByWhatArrives) {
  Server server;
  ASSERT_FALSE(server.port().empty());
  HttpRequest request;
  // 300000 bytes announced as 2147483000: the room keeps within twice what came.
  request.url = "http://127.0.0.1:" + server.port() + "/huge?n=300000";
  WatchedRoom cut;
  EXPECT_EQ(http_perform(request, kHttpBodyLimit, &cut).outcome, HttpOutcome::kNoConnect);
  EXPECT_GE(cut.bytes.size(), 300000u);
  EXPECT_LE(cut.bytes.size(), 600000u);
  // An honest length caps the last growth: the room is the body's size.
  request.url = "http://127.0.0.1:" + server.port() + "/big?n=300000";
  WatchedRoom whole;
  HttpResponse answer = http_perform(request, kHttpBodyLimit, &whole);
  EXPECT_EQ(answer.outcome, HttpOutcome::kAnswered);
  EXPECT_TRUE(answer.used_room);
  EXPECT_EQ(answer.room_filled, 300000u);
  EXPECT_EQ(whole.bytes, std::string(300000, 'x'));
}

TEST(HttpClient, HeaderLines) {
  using Lines = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(http_header_lines("HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n"
                              "HTTP/1.1 200 OK\r\nA:value\r\nB: \t two words \r\nnot a header\r\nC:"),
            (Lines{{"A", "value"}, {"B", "two words "}, {"C", ""}}));
  EXPECT_EQ(http_header_lines("X: 1\nY: 2"), (Lines{{"X", "1"}, {"Y", "2"}}));
  EXPECT_EQ(http_header_lines(""), Lines{});
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\nHTTP/1.1 404 Not  Found \r\nA: b\r\n", "Not  Found"},
      {"HTTP/1.1 599 \r\n\r\n", ""},
      {"HTTP/2 404\r\n", ""},
      {"HTTP/1.1 200 OK", "OK"},
      {"A: HTTP/1.1 200 OK\r\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(http_reason_phrase(c.text), c.reason) << c.text;
}

}  // namespace
}  // namespace kiv
