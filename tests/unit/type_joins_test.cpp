// What keeps the id lists and the switches over type ids in step with their
// lines: the ids of every list run 1..N in order, and the joins column of
// types.def agrees with each generic switch outside the types' units
// (start-up's check passes on the list as it stands, and names the type and
// the switch for a case missing or a case the line does not name).
#include "boot/type_joins.h"

#include <gtest/gtest.h>

#include "library/routines.h"
#include "runtime/id_lists.h"
#include "services/kivbin.h"

namespace kiv {
namespace {

// A list whose ids skip, repeat, start past 1 or run out of order is refused.
TEST(IdLists, OnlyIdsRunningFromOneInOrderPass) {
  constexpr int kInOrder[] = {1, 2, 3};
  constexpr int kSkips[] = {1, 3};
  constexpr int kRepeats[] = {1, 2, 2};
  constexpr int kFromTwo[] = {2, 3};
  constexpr int kSwapped[] = {2, 1};
  static_assert(ids_run_in_order(kInOrder));
  static_assert(!ids_run_in_order(kSkips) && !ids_run_in_order(kRepeats));
  static_assert(!ids_run_in_order(kFromTwo) && !ids_run_in_order(kSwapped));
}

TEST(TypeJoins, TheColumnAgreesWithEverySwitch) {
  char text[320];
  for (int i = 1; i <= kMaxTypeId; i++) {
    TypeId t = TypeId(i);
    EXPECT_EQ(type_joins_mismatch(t, kivbin_encodes_q, kJoinKivbin, "kivbin", text, sizeof text), nullptr)
        << text;
    EXPECT_EQ(type_joins_mismatch(
                  t, [](TypeId u) { return kTypesWithPredicates.has(u); }, kJoinPredicate, "predicate", text,
                  sizeof text),
              nullptr)
        << text;
  }
  // What the encoder refuses and what it carries, as the column says.
  EXPECT_FALSE(kivbin_encodes_q(kTypeEvent));
  EXPECT_FALSE(kivbin_encodes_q(kTypeHandle));
  EXPECT_TRUE(kivbin_encodes_q(kTypeMap));
  EXPECT_TRUE(kivbin_encodes_q(kTypeGetWord));
}

TEST(TypeJoins, AMissingOrUnlistedCaseNamesTypeAndSwitch) {
  char text[320];
  auto without_block = [](TypeId t) { return kivbin_encodes_q(t) && t != kTypeBlock; };
  EXPECT_STREQ(type_joins_mismatch(kTypeBlock, without_block, kJoinKivbin, "S", text, sizeof text),
               "*** Datatype Error: block! joins S by its line in runtime/types.def, but the switch has no "
               "case for it\n");
  EXPECT_EQ(type_joins_mismatch(kTypeParen, without_block, kJoinKivbin, "S", text, sizeof text), nullptr);
  auto with_event = [](TypeId t) { return kivbin_encodes_q(t) || t == kTypeEvent; };
  EXPECT_STREQ(type_joins_mismatch(kTypeEvent, with_event, kJoinKivbin, "S", text, sizeof text),
               "*** Datatype Error: event! has a case in S, but its line in runtime/types.def does not join "
               "it\n");
}

}  // namespace
}  // namespace kiv
