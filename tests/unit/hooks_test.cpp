// The core's hooks: start-up fills every one in one place.
#include "runtime/hooks.h"

#include <gtest/gtest.h>

#include "platform/terminal_lend.h"

namespace kiv {
namespace {

TEST(CoreHooks, StartUpAnswersEveryHook) {
  const CoreHooks& h = g_hooks;
  EXPECT_EQ(h.before_exit, &terminal_restore_for_exit) << "every exit puts the terminal's mode back";
  // Every field but before_exit; a hook added to the struct is added here.
  constexpr size_t kAnswered = 26;
  // The size check turns a forgotten hook into a build failure: 26 listed pointers plus
  // before_exit must fill the struct exactly, so a new pointer-sized field raises the size to 28
  // pointers and stops compilation until it is listed here. The three context_ops members count as
  // three of the 26.
  static_assert(sizeof(CoreHooks) == sizeof(void*) * (kAnswered + 1));
  // Each pointer is cast to const void* so that hooks of different signatures fit one array and
  // can be compared with nullptr alike.
  const void* answered[kAnswered] = {
      reinterpret_cast<const void*>(h.release_runtime_memory),
      reinterpret_cast<const void*>(h.compare_values),
      reinterpret_cast<const void*>(h.make_raised_error),
      reinterpret_cast<const void*>(h.current_code),
      reinterpret_cast<const void*>(h.owner_check),
      reinterpret_cast<const void*>(h.symbol_entry_hash),
      reinterpret_cast<const void*>(h.map_key_hash),
      reinterpret_cast<const void*>(h.map_key_match),
      reinterpret_cast<const void*>(h.context_ops.values),
      reinterpret_cast<const void*>(h.context_ops.set_values),
      reinterpret_cast<const void*>(h.context_ops.heap_values_q),
      reinterpret_cast<const void*>(h.no_secure_random),
      reinterpret_cast<const void*>(h.call_value),
      reinterpret_cast<const void*>(h.object_eval_block),
      reinterpret_cast<const void*>(h.object_invoke_handler),
      reinterpret_cast<const void*>(h.object_on_change),
      reinterpret_cast<const void*>(h.text_load_block),
      reinterpret_cast<const void*>(h.text_load_one_value),
      reinterpret_cast<const void*>(h.face_to_image),
      reinterpret_cast<const void*>(h.decode_waiting_body),
      reinterpret_cast<const void*>(h.print_output),
      reinterpret_cast<const void*>(h.view_wait),
      reinterpret_cast<const void*>(h.before_print),
      reinterpret_cast<const void*>(h.after_print),
      reinterpret_cast<const void*>(h.before_question),
      reinterpret_cast<const void*>(h.after_question),
  };
  // The message gives the list position, not the name: hook #0 is release_runtime_memory, and hook
  // #25 is after_question.
  for (size_t i = 0; i < kAnswered; i++) EXPECT_NE(answered[i], nullptr) << "hook #" << i;
}

}  // namespace
}  // namespace kiv
