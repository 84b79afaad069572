// Generated programs for comparing the optimiser with the general path: a
// seed gives one Kiv script whose output, run with KIV_FAST=off and with the
// optimiser on, must be the same byte for byte. Each script is a run of
// scenes, each built to change, while it runs, what compiled code, loop
// rounds, flat programs and PARSE rule plans took for granted the first
// time: functions redefined midway (even from inside themselves), words
// rebound with set and bind, operators made with `make op!` after the code
// first ran, objects replaced under a path, loop bodies that change their
// own block or the loop word, recursion deeper than calls without frames
// go, PARSE rules changed inside their own parens, calls through paths with
// refinements whose callee, path or path's word changes. Every scene runs
// its code several times, so that the optimiser has compiled it before the
// change comes, and reports what it computed (or the error) as it goes.
//
// The scenes of calls through refinement paths come after the others, drawn
// from a stream of their own: the scenes before them are those a seed gave
// without them, so seeds kept for those scenes keep what they test.
//
// Header-only and without Kiv headers: the unit test (tests/unit/
// eval_diff_test.cpp) runs its seeds through the kiv executable.
// Design: docs/testing.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::eval_diff {

// A small seeded generator (splitmix64): the same seed, the same script.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [0, n).
  int below(int n) { return int(next() % uint64_t(n)); }
  int between(int lo, int hi) { return lo + below(hi - lo + 1); }
  bool chance(int percent) { return below(100) < percent; }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[size_t(below(int(v.size())))];
  }

 private:
  uint64_t state_;
};

inline std::string num(int64_t n) { return std::to_string(n); }

class ProgramGen {
 public:
  explicit ProgramGen(uint64_t seed) : r_(seed), calls_(seed ^ 0x5EED0F0CA11500ull) {}

  std::string program() {
    out_ =
        "Kiv [Title: \"generated\"]\n"
        "report: func [code /local r] [\n"
        "    set/any 'r try code\n"
        "    either error? :r [print [\"error:\" r/type r/id]] [print [\"=\" mold :r]]\n"
        "]\n"
        "tried: func [code /local r] [either error? set/any 'r try code [r/id] [:r]]\n"
        "saved-either: :either saved-if: :if saved-any: :any\n";
    const int scenes = r_.between(4, 9);
    for (int k = 0; k < scenes; k++) {
      out_ += "; scene " + num(k) + "\n";
      switch (r_.below(12)) {
        case 0: arithmetic(); break;
        case 1: redefined(); break;
        case 2: rebound(); break;
        case 3: made_op(); break;
        case 4: replaced_path(); break;
        case 5: changed_loop(); break;
        case 6: recursion(); break;
        case 7: changed_rules(); break;
        case 8: changed_choices(); break;
        case 9: nested_calls(); break;
        case 10: unset_stores(); break;
        default: changed_code(); break;
      }
    }
    const int refined = calls_.below(3);
    for (int k = 0; k < refined; k++) {
      out_ += "; refined " + num(k) + "\n";
      refined_calls(calls_);
    }
    return out_;
  }

 private:
  // ------------------------------------------------ values and expressions

  std::string int_literal() {
    static const std::vector<std::string> kInts = {"0",     "1",          "2",           "3",   "7",
                                                   "-5",    "100",        "46341",       "-1",  "65536",
                                                   "12345", "2147483647", "-2147483647", "1.5", "-0.25"};
    return r_.pick(kInts);
  }

  // An operand: a literal, one of the words a b c, a field path, or a paren.
  std::string operand(int depth) {
    switch (r_.below(depth > 0 ? 6 : 4)) {
      case 0: return int_literal();
      case 1: return r_.pick(std::vector<std::string>{"a", "b", "c"});
      case 2: return r_.pick(std::vector<std::string>{"a", "b", "pt/x", "pt/y"});
      case 3: return r_.pick(std::vector<std::string>{"c", "pt/x"});
      case 4: return "(" + expression(depth - 1) + ")";
      default: return prefix_call(depth - 1);
    }
  }

  std::string prefix_call(int depth) {
    static const std::vector<std::string> kTwo = {
        "add", "subtract", "multiply", "remainder",         "divide", "max",
        "min", "equal?",   "lesser?",  "greater-or-equal?", "modulo"};
    static const std::vector<std::string> kOne = {"negate", "abs", "even?", "zero?"};
    if (r_.chance(25)) return r_.pick(kOne) + " " + operand(depth);
    return r_.pick(kTwo) + " " + operand(depth) + " " + operand(depth);
  }

  std::string expression(int depth) {
    static const std::vector<std::string> kOps = {"+", "-", "*", "/", "//", "%", "=", "<>", "<", ">=", "and"};
    std::string e = operand(depth);
    const int ops = r_.below(4);
    for (int k = 0; k < ops; k++) e += " " + r_.pick(kOps) + " " + operand(depth);
    return e;
  }

  // Values a, b, c take in turn.
  std::string value_block() {
    std::string s = "[";
    for (int k = 0; k < 6; k++) s += (k ? " " : "") + int_literal();
    return s + "]";
  }

  // ------------------------------------------------ scenes

  // Expressions over integers near the edges (overflow, zero divisors,
  // floats), prefix built-ins and operators nested, run round after round
  // with the words changing under them.
  void arithmetic() {
    const std::string va = value_block(), vb = value_block(), vc = value_block();
    out_ += "pt: object [x: " + int_literal() + " y: " + int_literal() + "]\n";
    const int exprs = r_.between(1, 3);
    for (int k = 0; k < exprs; k++) {
      const std::string e = expression(2);
      out_ += "out: copy []\nreport [repeat i 6 [a: pick " + va + " i b: pick " + vb + " i c: pick " + vc +
              " i pt/x: a append out " + e + "] out]\nprint mold out\n";
    }
    if (r_.chance(50)) {
      // The same as a condition: choices over flat conditions.
      out_ += "out: copy []\nreport [repeat i 6 [a: pick " + va + " i b: pick " + vb +
              " i append out either " + expression(1) + " < " + operand(0) +
              " [a + 1] [b - 1]]]\nprint mold out\n";
    }
  }

  // A function redefined while the code calling it runs, from outside and
  // from inside its own body, by another function, a native, an operator, a
  // value, or a function of another arity.
  void redefined() {
    static const std::vector<std::string> kBodies = {"[a + b]", "[a * b - 1]", "[either a > b [a] [b]]",
                                                     "[remainder a + 7 b + 1]", "[a]"};
    static const std::vector<std::string> kNew = {
        "func [a b] [a - b]",      ":multiply", "func [a] [a * 100]", "func [a b c] [a + b + c]",
        "make op! :add",           "42",        "does [7]",           "func [a b /local t] [t: a t + b]",
        "func [a [string!] b] [a]"};
    const int n = r_.between(4, 12), k = r_.between(1, n);
    out_ += "f: func [a b] " + r_.pick(kBodies) + "\n";
    const std::string change = r_.pick(kNew);
    if (r_.chance(30)) {
      out_ += "g: func [a b] [if a = " + num(k) + " [f: " + change + "] a + b]\n";
      out_ += "s: 0 report [repeat i " + num(n) + " [s: s + g i 2 s: s + f i 3] s]\nprint s\n";
      return;
    }
    const std::string call = r_.chance(50) ? "s: s + f i 3" : "s: s + (f i 3) + (f 2 i)";
    out_ += "s: 0 report [repeat i " + num(n) + " [" + call + " if i = " + num(k) + " [f: " + change +
            "]] s]\nprint s\n";
    // A call site compiled while f was the first function, run after the change too.
    out_ += "h: func [x] [f x 1]\nf: func [a b] " + r_.pick(kBodies) +
            "\nreport [h 5]\nreport [h 6]\nf: " + r_.pick(kNew) + "\nreport [h 7]\n";
  }

  // Words rebound with bind and set while a block reading them runs again
  // and again.
  void rebound() {
    out_ += "x: " + int_literal() + " y: 3\no1: object [x: 10 y: 20]\no2: object [y: 5 x: 1.5]\n";
    out_ += "b: [x * 2 + y]\nout: copy []\n";
    const int n = r_.between(4, 10);
    std::string body = "append out do b";
    const int changes = r_.between(1, 3);
    for (int c = 0; c < changes; c++) {
      const std::string at = num(r_.between(1, n));
      switch (r_.below(6)) {
        case 0: body += " if i = " + at + " [bind b o1]"; break;
        case 1: body += " if i = " + at + " [bind b o2]"; break;
        case 2: body += " if i = " + at + " [set 'x " + int_literal() + "]"; break;
        case 3: body += " if i = " + at + " [set in o1 'x " + int_literal() + "]"; break;
        case 4: body += " if i = " + at + " [set [x y] [" + int_literal() + " " + int_literal() + "]]"; break;
        default: body += " if i = " + at + " [x: \"text\"]"; break;
      }
    }
    out_ += "report [repeat i " + num(n) + " [" + body + "] out]\nprint mold out\n";
    if (r_.chance(50)) {
      // A function's body bound to an object after it ran.
      out_ += "fb: func [] [x + y]\nreport [fb]\nreport [fb]\nbind body-of :fb o1\nreport [fb]\n";
    }
  }

  // A word made an operator after code naming it ran as a prefix call (or
  // as a plain value), and an operator made a prefix function again.
  void made_op() {
    static const std::vector<std::string> kFns = {"func [a b] [a * 10 + b]", ":subtract", ":max",
                                                  "func [a b] [either a < b [a] [b]]"};
    const std::string fn = r_.pick(kFns);
    out_ += "g: " + fn + "\nc: [3 g 4 + 1]\nd: [g 3 4 + 1]\n";
    const int n = r_.between(4, 9), k = r_.between(1, n);
    out_ += "out: copy []\nreport [repeat i " + num(n) +
            " [append out tried c append out tried d if i = " + num(k) +
            " [g: make op! :g]] out]\nprint mold out\n";
    if (r_.chance(50)) {
      const int m = r_.between(1, n);
      out_ += "g: " + fn + "\nv: 2\ne: [1 v 2]\nout: copy []\nreport [repeat i " + num(n) +
              " [append out tried e if i = " + num(m) + " [v: make op! :g]] out]\nprint mold out\n";
    }
    if (r_.chance(40)) {
      // An operator redefined under its own name, then put back.
      out_ +=
          "plus-code: [1 + 2 * 3]\nreport [loop 3 [do plus-code]]\n+: make op! :multiply\nreport "
          "[do plus-code]\n+: make op! :add\nreport [do plus-code]\n";
    }
  }

  // Objects replaced under a path while code reads and stores through it.
  void replaced_path() {
    out_ += "o: object [p: object [x: 1 v: 2]]\n";
    const int n = r_.between(4, 12);
    std::string body = "o/p/x: o/p/x + o/p/v append out o/p/x";
    const int changes = r_.between(1, 3);
    static const std::vector<std::string> kChanges = {"o/p: object [v: 5 x: 100]",
                                                      "o: make o [p: object [q: 1 x: 3 v: 1]]",
                                                      "o/p: [x 1 v 2]",
                                                      "o/p: 7",
                                                      "o/p: make o/p [w: 0]",
                                                      "o: object [p: none]",
                                                      "o/p/v: 1.5",
                                                      "o/p/v: \"a\""};
    for (int c = 0; c < changes; c++)
      body += " if i = " + num(r_.between(1, n)) + " [" + r_.pick(kChanges) + "]";
    out_ += "out: copy []\nreport [repeat i " + num(n) + " [" + body + "] out]\nprint mold out\n";
    if (r_.chance(50)) {
      out_ += "q: object [x: 1 f: func [a] [a + x]]\nout: copy []\nreport [repeat i " + num(n) +
              " [append out q/f i if i = " + num(r_.between(1, n)) +
              " [q: make q [x: 10 f: func [a] [a * x]]]] out]\nprint mold out\n";
    }
  }

  // Loops whose bodies change their own block, the series they walk, the
  // loop word, or the condition.
  void changed_loop() {
    const int n = r_.between(4, 12), k = r_.between(1, n);
    switch (r_.below(7)) {
      case 0:
        out_ += "s: 0 b: [s: s + i if i = " + num(k) + " [append b [s: s * 2]]]\nreport [repeat i " + num(n) +
                " b]\nprint s\n";
        break;
      case 1:
        out_ += "s: 0\nreport [repeat i " + num(n) + " [s: s + i if i = " + num(k) + " [i: i + " +
                num(r_.between(1, 5)) + "] s: s + i]]\nprint s\n";
        break;
      case 2:
        out_ += "s: 0 added: false blk: [1 2 3 4 5 6]\nreport [foreach x blk [s: s + x if all [x = " +
                num(r_.between(1, 6)) +
                " not added] [added: true append blk [100 200]] if x = " + num(r_.between(1, 8)) +
                " [clear skip blk 5]]]\nprint [s mold blk]\n";
        break;
      case 3:
        out_ += "i: 0 s: 0 c: [i < " + num(n) + "]\nreport [while c [i: i + 1 s: s + i if i = " + num(k) +
                " [change next next c " + num(r_.between(n, n + 5)) + "]]]\nprint [i s mold c]\n";
        break;
      case 4:
        out_ += "s: 0 b: [s: s + 1 s: s * 2 s: s - 1]\nreport [loop " + num(n) + " [do b if s > " +
                num(r_.between(5, 200)) + " [change b [s: s + 1000]]]]\nprint [s mold b]\n";
        break;
      case 5:
        out_ += "s: 0 b: [s: s + i if i = " + num(k) + " [clear b] s: s + 1]\nreport [repeat i " + num(n) +
                " b]\nprint [s mold b]\n";
        break;
      default:
        out_ += "s: 0\nreport [repeat i " + num(n) + " [if i = " + num(k) + " [continue] s: s + i if s > " +
                num(r_.between(10, 60)) + " [break/return s]]]\nprint s\n";
        break;
    }
  }

  // Recursion past the depth calls without frames go to, with the function
  // redefined midway through a descent.
  void recursion() {
    static const std::vector<int> kDepths = {10, 100, 4095, 4097, 5000, 9000};
    const int d = r_.pick(kDepths);
    out_ += "f: func [n] [either n = 0 [0] [1 + f n - 1]]\nreport [f " + num(d) + "]\nreport [f " + num(d) +
            "]\nreport [f " + num(d) + "]\n";
    if (r_.chance(60)) {
      out_ += "saved: :f\nf: func [n] [if n = " + num(d / 2) +
              " [f: func [n] [either n = 0 [0] [2 + f n - 1]]] either n = 0 [0] [1 + f n - 1]]\nreport [f " +
              num(d) + "]\nreport [f " + num(d) + "]\n";
    }
    if (r_.chance(40)) {
      out_ += "fib: func [n] [either n < 2 [n] [(fib n - 1) + (fib n - 2)]]\nreport [fib 12]\nreport [fib " +
              num(r_.between(5, 15)) + "]\n";
    }
  }

  // PARSE rules changed, and words they name rebound, inside their own
  // parens, over inputs long enough for the rules to be planned.
  void changed_rules() {
    std::string text;
    const int len = r_.between(80, 300);
    for (int k = 0; k < len; k++) text += "abcd  e"[r_.below(7)];
    const int k = r_.between(1, 40);
    static const std::vector<std::string> kActions = {"append r/2 [| \"e\" (n: n + 100)]",
                                                      "letter: charset \"d\"",
                                                      "change r/2 [some \"a\"]",
                                                      "clear r/2",
                                                      "letter: \"ab\"",
                                                      "insert r/2 [end |]",
                                                      "r/2/1: 'skip",
                                                      "remove r/2",
                                                      "poke r/2 4 'letter"};
    out_ += "n: 0 letter: charset \"abc\"\nr: [some [copy w some letter (n: n + 1 if n = " + num(k) + " [" +
            r_.pick(kActions) + "]) | skip]]\nreport [parse \"" + text + "\" r]\nprint [n mold r]\n";
    if (r_.chance(50)) {
      out_ += "n: 0 rule: [integer! (n: n + 1 if n = " + num(r_.between(1, 20)) +
              " [rule: [word!]]) | word!]\nreport [parse [";
      for (int i = 0; i < 60; i++) out_ += (i % 3 ? "w " : num(i) + " ");
      out_ += "] [some rule]]\nprint n\n";
    }
  }

  // Loops of choices whose bodies become programs: the condition's words
  // change type, overflow, or the choice natives themselves are rebound
  // midway (and put back).
  void changed_choices() {
    const int n = r_.between(6, 20), k = r_.between(1, n);
    static const std::vector<std::string> kChanges = {"c: \"x\"",
                                                      "i: i + 1.5",
                                                      "s: 2147483600",
                                                      "either: :if",
                                                      "if: func [c b] [7]",
                                                      "s: none",
                                                      "any: func [b] [true]",
                                                      "c: make op! :add",
                                                      "i: 2147483647 - " + num(n)};
    const std::string change = r_.pick(kChanges);
    out_ += "s: 0 c: 0 i: 0\nreport [while [i < " + num(n) +
            "] [i: i + 1 either 0 = remainder i 3 [c: c + 1] [s: s + i]"
            " if any [i = " +
            num(k) + " i = " + num(k + 100) + "] [" + change + "]] reduce [s c i]]\n";
    out_ += "either: :saved-either if: :saved-if any: :saved-any\nprint mold reduce [s c i]\n";
  }

  // Calls without frames from a program, the callee of the callee
  // redefined midway, and a refinement used at one call site.
  void nested_calls() {
    const int n = r_.between(4, 12), k = r_.between(1, n);
    static const std::vector<std::string> kNew = {"func [n] [n - 1]", "func [n] [n * 1.5]", ":negate",
                                                  "func [n /twice] [either twice [n * 2] [n]]", "none"};
    out_ += "g: func [n] [n * 2]\nf: func [n] [(g n) + 1]\nh: func [n /twice] [either twice [f f n] [f n]]\n";
    out_ += "s: 0 report [repeat i " + num(n) + " [s: s + f i s: s + h/twice i if i = " + num(k) +
            " [g: " + r_.pick(kNew) + "]] s]\nprint s\n";
  }

  // Set-words given unset! after the code storing through them ran
  // compiled: a function that comes to return nothing, a map's value or a
  // block's item made unset, stored through a plain set-word, a chain, a
  // paren, a function's local, an object's spec or an `if` condition. Each
  // store is refused (need-value) and leaves its words as they were.
  void unset_stores() {
    static const std::vector<std::string> kChanges = {
        "f: func [n] []", "f: func [n] [()]", "f: func [n] [if n > 0 [()]]", "put m 'k ()", "blk/2: ()"};
    static const std::vector<std::string> kStores = {"v: f i",
                                                     "v: w: f i",
                                                     "w: (f i)",
                                                     "v: g i",
                                                     "o: make object! [x: f i] v: o/x",
                                                     "v: select m key",
                                                     "w: m/k",
                                                     "if v: select m key [w: v + i]",
                                                     "v: pick blk 2",
                                                     "w: blk/2"};
    const int n = r_.between(4, 10), k = r_.between(1, n);
    out_ += "f: func [n] [n * 2]\ng: func [n /local t] [t: f n t]\nm: make map! [k 1] key: 'k blk: [1 2 3]\n";
    std::string body = "append out tried [" + r_.pick(kStores) + "]";
    if (r_.chance(50)) body += " append out tried [" + r_.pick(kStores) + "]";
    out_ += "v: 0 w: 0 out: copy []\nreport [repeat i " + num(n) + " [" + body +
            " append out reduce [v w] if i = " + num(k) + " [" + r_.pick(kChanges) +
            "]] out]\nprint mold out\n";
  }

  // A block run again and again by do while its cells change between runs,
  // and a function whose body changes itself.
  void changed_code() {
    const int n = r_.between(4, 10);
    out_ += "a: 2 b: 3 c: 4\ncode: [a + b * c]\nout: copy []\nreport [repeat i " + num(n) +
            " [append out do code";
    const int changes = r_.between(1, 3);
    static const std::vector<std::string> kChanges = {
        "poke code 2 '-", "change code [b]", "insert code [a:]", "append code [+ 1]",
        "code/3: 'a",     "reverse code",    "clear next code",  "poke code 1 first [(a)]"};
    for (int c = 0; c < changes; c++)
      out_ += " if i = " + num(r_.between(1, n)) + " [" + r_.pick(kChanges) + "]";
    out_ += "] out]\nprint mold out\n";
    if (r_.chance(50)) {
      out_ += "t: 0 sf: func [] [t: t + 1 if t = " + num(r_.between(2, 5)) +
              " [change body-of :sf [t: t + 100]] t]\nout: copy []\nreport [loop " + num(n) +
              " [append out sf] out]\nprint mold out\n";
    }
  }

  // Calls through paths with refinements (a function's, and an action's or a
  // native's under a word of the scene's own), run round after round while
  // the callee is redefined with another refinement list or as no function,
  // the path's first word is bound elsewhere, or an element of the path is
  // changed or the path replaced: between two rounds, or from inside the
  // call's own argument. The calls either give values (their errors
  // reported round by round) or sum numbers, where a function whose body
  // is one choice is called without a frame.
  void refined_calls(Random& r) {
    static const std::vector<std::string> kValueBodies = {
        "[reduce [a b x y c]]", "[either x [a + b] [a - b]]", "[either y [reduce [a c]] [a + b]]",
        "[if x [a: a * 2] a + b]"};
    static const std::vector<std::string> kSumBodies = {
        "[either x [a + b] [a - b]]", "[either y [a * c] [a + b]]", "[if x [a: a * 2] a + b]"};
    // A call's path, and its arguments after the first.
    struct Site {
      std::string path, rest;
    };
    static const std::vector<Site> kSites = {{"rf/x", "2"},         {"rf/y", "2 3"}, {"rf/y/x", "2 i"},
                                             {"rf/x/y", "2 i * 2"}, {"rf", "2"},     {"rf/x", "i + 1"},
                                             {"rf/y", "2 (i - 1)"}, {"rf/y", "v v"}, {"rf/x/y", "v i"}};
    // P stands for the path, B for the block that holds it; the changes
    // before "poke P ..." fit a call without a path too.
    static const std::vector<std::string> kChanges = {"rf: func [a b /y c /x] [reduce [a b x y c]]",
                                                      "rf: func [a b /x d /y c] [reduce [a b x d y c]]",
                                                      "rf: func [a b] [a - b]",
                                                      "rf: func [a b /x /y c] [a * 100]",
                                                      "rf: 7",
                                                      "rf: :add",
                                                      "bind B o",
                                                      "v: \"t\"",
                                                      "v: 1.5",
                                                      "poke P 1 in o 'rf",
                                                      "poke P 2 'y",
                                                      "append P 'x",
                                                      "clear next P",
                                                      "change next P 'z",
                                                      "insert next P 'y"};
    static const std::vector<Site> kBuiltinSites = {{"cp/part", "i"},
                                                    {"cp/part/deep", "2"},
                                                    {"fd/case", "\"c\""},
                                                    {"fd/case/last", "\"a\""},
                                                    {"ap/dup", "i 2"}};
    // W stands for the word the path starts with.
    static const std::vector<std::string> kBuiltinChanges = {
        "W: :fd",         "W: :cp",         "W: func [v x /part n /dup m] [reduce [x n m]]",
        "poke P 2 'only", "poke P 2 'part", "append P 'last",
        "bind B o2"};
    const int n = r.between(4, 10), k = r.between(2, n - 1);
    // An error's id and the function that raised it: which call refused what.
    out_ +=
        "tried-at: func [code /local r] [either error? set/any 'r try code [reduce [r/id r/where]] [:r]]\n";
    const std::string when = "if i = " + num(k) + " [";
    auto fill = [](std::string c, const std::string& path, const std::string& block,
                   const std::string& word) {
      for (size_t at; (at = c.find('P')) != std::string::npos;) c.replace(at, 1, path);
      for (size_t at; (at = c.find('B')) != std::string::npos;) c.replace(at, 1, block);
      for (size_t at; (at = c.find('W')) != std::string::npos;) c.replace(at, 1, word);
      return c;
    };
    if (r.chance(30)) {
      // An action's or a native's refinements, under words of the scene's own.
      out_ +=
          "cp: :copy fd: :find ap: :append s: \"abcabc\"\n"
          "o2: object [cp: func [v /part n] [n] fd: :cp ap: func [v x /dup n] [n]]\n";
      const Site& site = r.pick(kBuiltinSites);
      const std::string word = site.path.substr(0, 2);
      const std::string first = word == "ap" ? "copy []" : "s";
      out_ += "cs: [" + site.path + " " + first + " " + site.rest + "]\nout: copy []\nreport [repeat i " +
              num(n) + " [append/only out tried-at cs " + when +
              fill(r.pick(kBuiltinChanges), "cs/1", "cs", word) + "]] out]\nprint mold out\n";
      return;
    }
    const bool sums = r.chance(40);
    const std::string body = sums ? r.pick(kSumBodies) : r.pick(kValueBodies);
    out_ += "v: 3 rf: func [a b /x /y c [integer!]] " + body +
            "\no: object [rf: func [a b /x /y c] [reduce ['o a b x y c]]]\n";
    const Site& site = r.pick(kSites);
    const bool path = site.path.find('/') != std::string::npos;
    const std::string change = kChanges[size_t(r.below(path ? int(kChanges.size()) : 9))];
    if (sums) {
      // The path is the body's fourth value (s: s + path ...).
      out_ += "body: [s: s + " + site.path + " i " + site.rest + " " + when +
              fill(change, "body/4", "body", "rf") + "]]\ns: 0 report [repeat i " + num(n) +
              " body s]\nprint s\n";
      return;
    }
    if (r.chance(30)) {
      // From inside the call's own first argument.
      out_ += "cs: [" + site.path + " (" + when + fill(change, "cs/1", "cs", "rf") + "] i) " + site.rest +
              "]\nout: copy []\nreport [repeat i " + num(n) +
              " [append/only out tried-at cs] out]\nprint mold out\n";
      return;
    }
    out_ += "cs: [" + site.path + " i " + site.rest + "]\nout: copy []\nreport [repeat i " + num(n) +
            " [append/only out tried-at cs " + when + fill(change, "cs/1", "cs", "rf") +
            "]] out]\nprint mold out\n";
  }

  Random r_;
  Random calls_;  // the stream of the scenes of calls through refinement paths
  std::string out_;
};

// The script of [seed].
inline std::string program_of_seed(uint64_t seed) { return ProgramGen(seed).program(); }

}  // namespace kiv::eval_diff
