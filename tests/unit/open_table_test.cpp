// OpenTable: entries are found again across the array's growth whatever their
// hashes do (spread, all equal, only high bits, probes that wrap past the
// end), and find_or_add keeps the entry a key already has.
#include "runtime/open_table.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kiv {
namespace {

// A key with its hash chosen by the test; key -1 is a free slot.
struct Item {
  int32_t key = -1;
  size_t key_hash = 0;
  int32_t value = 0;
  bool used() const { return key >= 0; }
  size_t hash() const { return key_hash; }
};

struct HashCase {
  const char* name;
  size_t (*hash)(int32_t key);
};

TEST(OpenTable, FindsEveryEntryAcrossGrowth) {
  const HashCase cases[] = {
      {"spread", [](int32_t k) { return size_t(k) * 0x9E3779B1u; }},
      {"dense", [](int32_t k) { return size_t(k); }},
      {"all equal", [](int32_t) { return size_t(7); }},
      {"high bits only", [](int32_t k) { return size_t(k) << 40; }},
      {"at the array's end", [](int32_t k) { return ~size_t(0) - size_t(k % 3); }},
  };
  for (const HashCase& c : cases) {
    SCOPED_TRACE(c.name);
    OpenTable<Item, 4> table;
    const auto is = [](int32_t key) { return [key](const Item& i) { return i.key == key; }; };
    EXPECT_EQ(table.find(c.hash(0), is(0)), nullptr);
    for (int32_t k = 0; k < 300; k++) {
      auto [item, added] = table.find_or_add(c.hash(k), is(k), Item{k, c.hash(k), k * 10});
      ASSERT_TRUE(added);
      EXPECT_EQ(item->value, k * 10);
    }
    EXPECT_EQ(table.size(), 300u);
    for (int32_t k = 0; k < 300; k++) {
      const Item* item = table.find(c.hash(k), is(k));
      ASSERT_NE(item, nullptr) << k;
      EXPECT_EQ(item->value, k * 10);
    }
    EXPECT_EQ(table.find(c.hash(300), is(300)), nullptr);
    // A key already there keeps its entry: the fresh one is not stored.
    auto [item, added] = table.find_or_add(c.hash(42), is(42), Item{42, c.hash(42), -1});
    EXPECT_FALSE(added);
    EXPECT_EQ(item->value, 420);
    EXPECT_EQ(table.size(), 300u);
  }
}

}  // namespace
}  // namespace kiv
