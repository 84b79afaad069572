// logic!: make, to, random, form, mold, compare and the bitwise actions; the truth tests.
#include "datatypes/logic.h"

#include "datatypes/datatype.h"
#include "datatypes/error.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/registry.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/murmur3.h"
#include "runtime/random.h"
#include "runtime/stack.h"

namespace kiv {

namespace {

// A logic! spec comes back as it is; none! gives false and any other value gives true, so 0 and
// empty series make true.
Cell* logic_to(Cell*, const MakeArgs& args) {
  if (args.spec->is(kTypeLogic)) return args.spec;
  return stack_push_value(args.spec->is(kTypeNone) ? kFalseCell : kTrueCell);
}

Cell* logic_make(Cell* proto, const MakeArgs& args) {
  switch (args.spec->type()) {
    // Only an integer! of exactly 0 gives false; a float! or percent! gives false only for 0.0,
    // and any other spec type follows logic_to.
    case kTypeInteger: return stack_push_value(logic_cell(integer_get(args.spec) != 0));
    case kTypeFloat:
    case kTypePercent:
      // A NaN is not equal to 0.0, so it gives true.
      return stack_push_value(logic_cell(!(float_get(args.spec) == 0.0)));
    default: return logic_to(proto, args);
  }
}

Cell* logic_random(Cell* value, const RandomArgs& args) {
  // With /seed, word 1 of the value (1 or 0) seeds the generator and the result is unset!;
  // otherwise a draw above 0x3FFFFFFF gives true.
  if (args.seed) {
    random_seed(value->data1);
    *value = kUnsetCell;
    return value;
  }
  int32_t draw = args.secure ? random_next_secure() : random_next();
  *value = logic_cell(draw > 0x3FFFFFFF);
  return value;
}

int32_t logic_form(Cell* value, const FormArgs& args) {
  // Returns the remaining limit: [limit] less what string_append_c_string reports appending, e.g.
  // 5 for "false".
  return args.limit - string_append_c_string(args.buffer, value->data1 == 1 ? "true" : "false");
}

int32_t logic_mold(Cell* value, const MoldArgs& args) {
  bool t = value->data1 == 1;
  // /all writes the construction form #(true) or #(false), so the value is read back as a logic!
  // and not as a word.
  return args.limit - string_append_c_string(
                          args.buffer, args.all ? (t ? "#(true)" : "#(false)") : (t ? "true" : "false"));
}

int logic_compare(Cell* value, const CompareArgs& args) {
  // Only another logic! is comparable, and only under equality or sort ops.
  if (!args.value2->is(kTypeLogic)) return kNotComparable;
  if (!equality_or_sort_op_q(args.op)) return kNotComparable;
  // Word 1 minus word 1, e.g. true against false is 1 - 0 = 1, so false sorts before true.
  int d = int(value->data1) - int(args.value2->data1);
  return d < 0 ? -1 : d > 0 ? 1 : 0;
}

Cell* logic_complement(Cell* value, const NoneArgs& args) {
  // Flipping the low bit turns 1 into 0 and 0 into 1.
  value->data1 ^= 1;
  return value;
}

// Operation codes: 5 or, 6 and, 7 xor.
Cell* logic_bitwise_op(Cell* value, Cell* other, int op) {
  // A non-logic operand raises expect-arg, naming the argument value2 and the operand's type.
  if (!other->is(kTypeLogic)) {
    Cell argument = name_word_cell("value2");
    raise_expect_arg(nullptr, other->type(), &argument);
  }
  switch (op) {
    case 5: value->data1 |= other->data1; break;
    case 6: value->data1 &= other->data1; break;
    // Op 7, and any other op, takes the xor branch.
    default: value->data1 ^= other->data1; break;
  }
  return value;
}

Cell* logic_or(Cell* a, const BinaryArgs& args) { return logic_bitwise_op(a, args.value2, 5); }
Cell* logic_and(Cell* a, const BinaryArgs& args) { return logic_bitwise_op(a, args.value2, 6); }
Cell* logic_xor(Cell* a, const BinaryArgs& args) { return logic_bitwise_op(a, args.value2, 7); }

}  // namespace

namespace {

// A logic hashes as the integer in word 1.
constexpr TypeHooks kLogicHooks{.hash = [](const Cell* v) { return hash_int32(logic_get(v)); }};

}  // namespace

void logic_datatype_init() {
  // Registers logic! with kTypeNil as its parent, its handlers and the hash hook.
  register_datatype({kTypeLogic,
                     kTypeNil,
                     "logic!",
                     kActionCount,
                     {.make = logic_make,
                      .random = logic_random,
                      .to = logic_to,
                      .form = logic_form,
                      .mold = logic_mold,
                      .compare = logic_compare,
                      .and_t = logic_and,
                      .complement = logic_complement,
                      .or_t = logic_or,
                      .xor_t = logic_xor},
                     &kLogicHooks});
}

}  // namespace kiv
