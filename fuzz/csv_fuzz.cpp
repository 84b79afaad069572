// libFuzzer target of load-csv: any text is read in one of its ways, chosen
// by its first character (plain, with /header, /as-records, /flat, /trim
// and a ";" delimiter, /as-columns and a "'" quote); rows read plain are
// written by to-csv and must read back the same. The codec's routines must
// give what its Kiv code alone gives (with runtime-setting 'data-routines?
// false), value or error, to the byte. Every outcome must be a value or a
// Kiv error: never a crash, a hang or a sanitizer report.
// tests/unit/fuzz_seeds_test.cpp runs the seeds of fuzz/corpus/csv_fuzz/
// as ordinary tests.
#include <string>

#include "fuzz/library_call.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string code =
      std::string(R"(func [text /local rows same read][
)") + std::string(kiv::fuzz::kSameBothWays) +
      R"(    read: switch either empty? text [0][remainder to integer! first text 6] [
        1 [func [t][load-csv/header t]]
        2 [func [t][load-csv/as-records t]]
        3 [func [t][load-csv/flat t]]
        4 [func [t][load-csv/trim/with t ";"]]
        5 [func [t][load-csv/as-columns/quote t #"'"]]
        0 [:load-csv]
    ]
    rows: try [read text]
    all [
        same :read text
        any [
            not block? rows
            empty? rows
            not block? first rows
            all [
                same :to-csv rows
                rows == load-csv to-csv rows
            ]
        ]
    ]
])";
  kiv::fuzz::call_on_text(code.c_str(), data, size);
  return 0;
}
