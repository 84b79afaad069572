// The joins column of types.def against the generic switches outside the
// types' units: start-up's check passes on the list as it stands, and names
// the type and the switch for a case missing or a case the line does not
// name.
#include "boot/type_joins.h"

#include <gtest/gtest.h>

#include "library/routines.h"
#include "services/kivbin.h"

namespace kiv {
namespace {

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
