// port!: making ports from schemes, mold, and the forwarders that hand every
// series and I/O action to the port's actor.
#include "datatypes/port.h"

#include <initializer_list>
#include <type_traits>

#include "datatypes/actions.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/object.h"
#include "datatypes/registry.h"
#include "datatypes/word.h"
#include "runtime/errors.h"
#include "runtime/hooks.h"
#include "runtime/stack.h"

namespace kiv {

namespace {

// The fields of a port, in order.
constexpr const char* kPortFields[] = {"spec", "scheme", "actor", "awake", "state", "data", "extra"};

// MAY ALLOCATE. The slot of field [name] in [object] (stable), or -1.
int32_t field_slot(const Cell* object, const char* name) {
  Cell word = load_word(name);
  return object_field_index(object, &word);
}

// MAY ALLOCATE. Pushes a new port, a copy of system/standard/port when that
// is an object with every port field, else one made here with them all none.
Cell* push_new_port() {
  Cell* port = stack_push();
  StackSave save;
  Cell* proto = push_system_value({"standard", "port"});
  bool usable = proto->is(kTypeObject);
  for (const char* name : kPortFields)
    if (usable && field_slot(proto, name) < 0) usable = false;
  if (usable) {
    object_copy_core(proto, port, false, nullptr);
  } else {
    object_init_cell(port, 8);
    for (const char* name : kPortFields) {
      Cell* word = stack_push_value(load_word(name));
      context_add_word(object_context(port), word, &kNoneCell);
    }
  }
  port->set_type(kTypePort);
  *context_self_cell(object_context(port)) = *port;
  return port;
}

// MAY ALLOCATE. Sets field [name] of the port (stable) to [value] (stable),
// without change events: the port is being built.
void set_port_field(const Cell* port, const char* name, const Cell* value) {
  int32_t slot = field_slot(port, name);
  if (slot >= 0) object_get_values(port)[slot] = *value;
}

// MAY ALLOCATE. The word of action [id] (a word! of the global context).
Cell action_word(ActionId id) { return load_word(g_actions_table[id].word); }

// One call of a port's actor for an action: resolves the actor and its
// function, opens the call frame named by the action's word and pushes the
// port; the forwarded values follow, then run() calls and closes the frame.
class ActorCall {
 public:
  // MAY ALLOCATE. Access invalid-port when the port's actor is not an
  // object!; access no-port-action with the action's word when the actor
  // object has no function of that name.
  ActorCall(ActionId id, const Cell* port) {
    word_ = stack_push_value(action_word(id));
    actor_ = stack_push_value(kNoneCell);
    int32_t slot = field_slot(port, "actor");
    if (slot >= 0) *actor_ = object_get_values(port)[slot];
    if (!actor_->is(kTypeObject)) raise_error(kErrAccessInvalidPort);
    int32_t at = object_field_index(actor_, word_);
    if (at < 0 || !object_get_values(actor_)[at].is(kTypeFunction))
      raise_error(kErrAccessNoPortAction, word_);
    *actor_ = object_get_values(actor_)[at];
    open_function_frame(frame_name_of(word_), function_context(actor_));
    stack_push_cell(port);
  }

  // A plain argument, or none for null.
  ActorCall& value(const Cell* v) {
    stack_push_value(v ? *v : kNoneCell);
    return *this;
  }
  // A refinement without an argument.
  ActorCall& flag(bool on) {
    stack_push_value(logic_cell(on));
    return *this;
  }
  // A refinement with its argument: its use, then the argument or none.
  ActorCall& ref(const Cell* arg) { return flag(arg != nullptr).value(arg); }

  // MAY RUN KIV CODE. Calls the actor and returns its result, left as the
  // last pushed value.
  Cell* run() {
    Cell* base = g_stack.arguments;
    // The function's frame: its parameters and refinements, then its locals.
    Node spec = function_spec(actor_);
    const int32_t locals = function_count_locals(spec, 0, false);
    const int32_t params = int32_t(context_word_count(function_context(actor_))) - locals;
    while (g_stack.top - base > params) g_stack.top--;
    while (g_stack.top - base < params) stack_push_value(kNoneCell);
    init_locals(locals);
    if (!g_hooks.object_invoke_handler) raise_error(kErrInternalNotDone);
    g_hooks.object_invoke_handler(actor_, 0, word_, 0);
    stack_unwind_function();
    return g_stack.top - 1;
  }

 private:
  Cell* word_;
  Cell* actor_;  // the actor, then the function called
};

// ---------------------------------------------------------------- forwarders

// The cell a refinement's argument field holds: the field itself, or the
// argument a PartLimit or RecordSize keeps (null when not given).
template <class T>
const Cell* refinement_cell(const T& field) {
  if constexpr (std::is_same_v<T, Cell*>)
    return field;
  else
    return field.arg;
}

// push_args(call, args): the actor's arguments after the port, in spec order
// (an argument as itself, a refinement as its use, then its argument or none),
// one overload for each argument struct of actions.def.
#define ARG(name) call.value(a.name);
#define REF(member, word) call.flag(a.member);
#define REF_ARG(member, word, argument, Type) call.ref(refinement_cell(a.member));
#define ARGS(Name, ...)                                                                                     \
  [[maybe_unused]] void push_args([[maybe_unused]] ActorCall& call, [[maybe_unused]] const Name##Args& a) { \
    __VA_ARGS__                                                                                             \
  }
#include "datatypes/actions.def"

// MAY RUN KIV CODE. Hands action [Id] with its arguments to the port's actor.
template <ActionId Id, class Args>
Cell* forward(Cell* port, const Args& a) {
  ActorCall call(Id, port);
  push_args(call, a);
  return call.run();
}

// length? gives the integer the actor answers; none for anything else.
int32_t forward_length_q(Cell* port, const NoneArgs& a) {
  Cell* n = forward<kActionLengthQ>(port, a);
  return n->is(kTypeInteger) && integer_get(n) >= 0 ? integer_get(n) : -1;
}

// MAY RUN KIV CODE. Calls open on [port] with only /seek as given.
void open_for(Cell* port, bool seek) {
  StackSave save;
  OpenArgs open;
  open.seek = seek;
  forward<kActionOpen>(port, open);
}

// MAY RUN KIV CODE. Calls close on [port].
void close_port(Cell* port) {
  StackSave save;
  forward<kActionClose>(port, NoneArgs{});
}

// read: open, copy (with read's /part), close; the copy is the result.
Cell* port_read(Cell* port, const ReadArgs& a) {
  Cell* result = stack_push();
  open_for(port, a.seek != nullptr);
  {
    StackSave save;
    CopyArgs copy;
    copy.part.arg = a.part;
    *result = *forward<kActionCopy>(port, copy);
  }
  close_port(port);
  return result;
}

// write: open (with write's /seek), insert the data (with an integer /part),
// copy, close; the copy is the result.
Cell* port_write(Cell* port, const WriteArgs& a) {
  Cell* result = stack_push();
  open_for(port, a.seek != nullptr);
  {
    StackSave save;
    InsertArgs insert;
    insert.value = a.data;
    insert.part.arg = a.part && a.part->is(kTypeInteger) ? a.part : nullptr;
    forward<kActionInsert>(port, insert);
  }
  {
    StackSave save;
    *result = *forward<kActionCopy>(port, CopyArgs{});
  }
  close_port(port);
  return result;
}

}  // namespace

Cell* port_make(Cell*, const MakeArgs& args) { return port_make_named(args.spec, args.spec); }

Cell* port_make_named(const Cell* spec, const Cell* named) {
  Cell* spec_object = stack_push_value(kNoneCell);
  if (spec->is(kTypeObject)) {
    *spec_object = *spec;
  } else if (spec->is(kTypeBlock)) {
    Cell* proto = push_system_value({"standard", "port-spec"});
    if (!proto->is(kTypeObject)) *proto = datatype_cell(kTypeObject);
    MakeArgs make;
    make.spec = stack_push_value(*spec);
    *spec_object = *object_make(proto, make);
  } else {
    raise_error(kErrAccessNoScheme, named);
  }
  Cell* scheme = stack_push_value(kNoneCell);
  if (object_field_count(spec_object) > 0) *scheme = object_get_values(spec_object)[0];
  if (!scheme->is(kTypeWord)) raise_error(kErrAccessNoScheme, named);

  // The scheme object: the value after the first entry of system/schemes
  // equal to the scheme word.
  Cell* schemes = push_system_value({"schemes"});
  Cell* scheme_object = stack_push_value(kNoneCell);
  if (schemes->is(kTypeBlock)) *scheme_object = block_select_word(schemes, scheme, false);
  if (!scheme_object->is(kTypeObject)) raise_error(kErrAccessUnknownScheme, named);
  Cell* actor = stack_push_value(kNoneCell);
  if (object_field_count(scheme_object) >= 4) *actor = object_get_values(scheme_object)[3];
  if (!actor->is(kTypeObject) && !actor->is(kTypeHandle)) raise_error(kErrAccessInvalidActor, named);

  Cell* port = push_new_port();
  set_port_field(port, "spec", spec_object);
  set_port_field(port, "scheme", scheme);
  set_port_field(port, "actor", actor);
  return port;
}

int32_t port_mold(Cell* port, const MoldArgs& args) { return object_mold_as(port, args, "make port! ["); }

int32_t port_form(Cell* port, const FormArgs& args) {
  MoldArgs mold;
  mold.part = args.part;
  mold.buffer = args.buffer;
  mold.limit = args.limit;
  return port_mold(port, mold);
}

void port_datatype_init() {
  ActionSlots row;
  row.make = port_make;
  row.reflect = kInherit;
  row.form = port_form;
  row.mold = port_mold;
  row.eval_path = kInherit;
  row.compare = kInherit;
  row.append = forward<kActionAppend>;
  row.at = forward<kActionAt>;
  row.back = forward<kActionBack>;
  row.change = forward<kActionChange>;
  row.clear = forward<kActionClear>;
  row.copy = forward<kActionCopy>;
  row.find = forward<kActionFind>;
  row.head = forward<kActionHead>;
  row.head_q = forward<kActionHeadQ>;
  row.index_q = forward<kActionIndexQ>;
  row.insert = forward<kActionInsert>;
  row.length_q = forward_length_q;
  row.move = forward<kActionMove>;
  row.next = forward<kActionNext>;
  row.pick = forward<kActionPick>;
  row.poke = forward<kActionPoke>;
  row.put = forward<kActionPut>;
  row.remove = forward<kActionRemove>;
  row.reverse = forward<kActionReverse>;
  row.select = forward<kActionSelect>;
  row.sort = forward<kActionSort>;
  row.skip = forward<kActionSkip>;
  row.swap = forward<kActionSwap>;
  row.tail = forward<kActionTail>;
  row.tail_q = forward<kActionTailQ>;
  row.take = forward<kActionTake>;
  row.trim = forward<kActionTrim>;
  row.create = forward<kActionCreate>;
  row.close = forward<kActionClose>;
  row.delete_ = forward<kActionDelete>;
  row.modify = forward<kActionModify>;
  row.open = forward<kActionOpen>;
  row.query = forward<kActionQuery>;
  row.read = port_read;
  row.rename = forward<kActionRename>;
  row.update = forward<kActionUpdate>;
  row.write = port_write;
  register_datatype({kTypePort, kTypeObject, "port!", kActionCount, row});
}

}  // namespace kiv
