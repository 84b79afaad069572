// url! values of other schemes than http(s) as ports (url_port.h).
#include "services/url_port.h"

#include "datatypes/actions.h"
#include "datatypes/logic.h"
#include "datatypes/port.h"
#include "datatypes/registry.h"
#include "evaluator/library_calls.h"
#include "runtime/errors.h"
#include "runtime/stack.h"

namespace kiv {

namespace {

// MAY ALLOCATE, MAY RUN KIV CODE. Pushes the port of [url] (stable): the
// spec is what parse-url finds in it, and the errors of making the port
// name the URL.
Cell* port_of_url(const Cell* url) {
  Cell* parts = stack_push_value(kNoneCell);
  {
    Cell* arg = stack_push_value(*url);
    call_library(LibraryCall::kParseUrl, arg, 1, parts);
  }
  if (!parts->is(kTypeObject)) raise_error(kErrScriptInvalidArg, url);
  return port_make_named(parts, url);
}

// make port!: a url! spec is taken apart by parse-url first; any other
// spec is port!'s own make.
Cell* url_port_make(Cell* proto, const MakeArgs& args) {
  if (!args.spec->is(kTypeUrl)) return port_make(proto, args);
  return port_of_url(args.spec);
}

}  // namespace

Cell* url_to_port(const Cell* url, bool open) {
  Cell* port = port_of_url(url);
  // open's own answer is dropped: the port is the result.
  if (open) ActionCall(kActionOpen).arg(*port).run();
  return port;
}

Cell* url_port_read(const Cell* url, const ReadArgs& a) {
  StackSave save;
  Cell* port = url_to_port(url, false);
  ActionCall call(kActionRead);
  call.arg(*port);
  if (a.part) call.ref("part", *a.part);
  if (a.seek) call.ref("seek", *a.seek);
  if (a.binary) call.ref("binary");
  if (a.lines) call.ref("lines");
  if (a.info) call.ref("info");
  if (a.as) call.ref("as", *a.as);
  Cell result = *call.run();
  save.restore();
  return stack_push_value(result);
}

Cell* url_port_write(const Cell* url, const WriteArgs& a) {
  StackSave save;
  Cell* data = stack_push_value(*a.data);
  Cell* port = url_to_port(url, false);
  ActionCall call(kActionWrite);
  call.arg(*port).arg(*data);
  if (a.binary) call.ref("binary");
  if (a.lines) call.ref("lines");
  if (a.info) call.ref("info");
  if (a.append) call.ref("append");
  if (a.part) call.ref("part", *a.part);
  if (a.seek) call.ref("seek", *a.seek);
  if (a.allow) call.ref("allow", *a.allow);
  if (a.as) call.ref("as", *a.as);
  Cell result = *call.run();
  save.restore();
  return stack_push_value(result);
}

Cell* url_open(Cell* url, const OpenArgs&) { return url_to_port(url, true); }

void url_port_init() { registry_install(kTypePort, {.make = url_port_make}); }

}  // namespace kiv
