// libFuzzer target of load-json: any text is decoded; what decodes is
// written back plain, /pretty and /ascii, and each writing must decode
// again. The codec's routines must give what its Kiv code alone gives (with
// runtime-setting 'data-routines? false), value or error, to the byte.
// Every outcome must be a value or a Kiv error: never a crash, a hang or a
// sanitizer report. tests/unit/fuzz_seeds_test.cpp runs the seeds of
// fuzz/corpus/json_fuzz/ as ordinary tests.
#include <string>

#include "fuzz/library_call.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string code = std::string(R"(func [text /local value same][
)") + std::string(kiv::fuzz::kSameBothWays) +
                                  R"(    value: load-json text
    all [
        same :load-json text
        any [
            error? :value
            all [
                same :to-json :value
                same func [x][to-json/pretty :x "^-"] :value
                same func [x][to-json/ascii :x] :value
                not error? load-json to-json :value
                not error? load-json to-json/pretty :value "^-"
                not error? load-json to-json/ascii :value
            ]
        ]
    ]
])";
  kiv::fuzz::call_on_text(code.c_str(), data, size);
  return 0;
}
