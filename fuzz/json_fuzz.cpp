// libFuzzer target of load-json: any text is decoded; what decodes is
// written back plain, /pretty and /ascii, and each writing must decode
// again. The codec's routines must give what its Kiv code alone gives (with
// runtime-setting 'data-routines? false), value or error, to the byte.
// Every outcome must be a value or a Kiv error: never a crash, a hang or a
// sanitizer report. tests/unit/fuzz_seeds_test.cpp runs the seeds of
// fuzz/corpus/json_fuzz/ as ordinary tests.
#include "fuzz/library_call.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kiv::fuzz::call_on_text(R"(func [text /local value same][
    same: func [f x /local a b][
        a: try [f :x]
        runtime-setting 'data-routines? false
        b: try [f :x]
        runtime-setting 'data-routines? true
        either error? :a [
            all [error? :b equal? reduce [a/id a/arg1 a/near a/where] reduce [b/id b/arg1 b/near b/where]]
        ][
            equal? save/as none :a 'kivbin save/as none :b 'kivbin
        ]
    ]
    value: load-json text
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
])",
                          data, size);
  return 0;
}
