// The character classes and the token state machine, built from the literal
// syntax. Each state's row starts from a default (usually "a delimiter ends
// the token, a bad byte is an error, anything else stays") and overrides the
// classes that change the token's shape. The machine only finds where a
// token ends and which kind it is; the loaders check the details.
#include "evaluator/lexer_tables.h"

#include <array>
#include <initializer_list>

#include "evaluator/lexer.h"
#include "evaluator/lexer_load.h"
#include "runtime/cell.h"

namespace kiv {

namespace {

// Maps each byte to its character class, OR'd with a lexer flag for the bytes that carry one (NUL,
// "#", "'", ":", "e" and "E", "<", ">", "%", ",", ".", signs, "^" and the UTF-8 lead bytes). Later
// assignments overwrite earlier ones, so the broad ranges come first and the single bytes after
// them.
constexpr std::array<uint32_t, 256> make_classes() {
  std::array<uint32_t, 256> t{};
  // Any byte not named below stays a letter, so "!", "?", "*", "&", "|", "_" and the like are word
  // characters.
  for (int b = 0; b < 256; b++) t[b] = kClassLetter;
  // Tab and CR are reset to blanks and LF to its own class just below, so only the other control
  // bytes remain in the control class that tokens treat as bad.
  for (int b = 1; b < 32; b++) t[b] = kClassControl;
  t[0] = uint32_t(kClassNul) | kLexNul;
  t['\t'] = t['\r'] = t[' '] = kClassBlank;
  t['\n'] = kClassLf;
  for (int b = '1'; b <= '9'; b++) t[b] = kClassDigit;
  t['0'] = kClassZero;
  t['['] = kClassBracketOpen;
  t[']'] = kClassBracketClose;
  t['('] = kClassParenOpen;
  t[')'] = kClassParenClose;
  t['{'] = kClassBraceOpen;
  t['}'] = kClassBraceClose;
  t['"'] = kClassDoubleQuote;
  t['#'] = uint32_t(kClassHash) | kLexHash;
  t['\''] = uint32_t(kClassQuote) | kLexQuote;
  t[':'] = uint32_t(kClassColon) | kLexColon;
  // Both cases of "x" separate the two numbers of a pair ("10x20", "10X20").
  t['x'] = t['X'] = kClassX;
  t['T'] = kClassT;
  t['h'] = kClassH;
  t['e'] = uint32_t(kClassLowerE) | kLexExp;
  t['E'] = uint32_t(kClassUpperE) | kLexExp;
  // Only the capitals "A"-"D" and "F", with "E" through kUpperHexLetters, are hex digits. The
  // lowercase "a"-"d" and "f" form a class that the integer and hex states refuse, and the
  // lowercase "h" is the hex suffix.
  for (int b = 'a'; b <= 'd'; b++) t[b] = kClassLowerHex;
  t['f'] = kClassLowerHex;
  for (int b = 'A'; b <= 'D'; b++) t[b] = kClassUpperHex;
  t['F'] = kClassUpperHex;
  t['/'] = kClassSlash;
  t['\\'] = kClassBackslash;
  t['<'] = uint32_t(kClassLt) | kLexLt;
  t['>'] = uint32_t(kClassGt) | kLexGt;
  t['='] = kClassEqual;
  t['%'] = uint32_t(kClassPercent) | kLexPercent;
  t[','] = uint32_t(kClassComma) | kLexComma;
  t[';'] = kClassSemicolon;
  t['@'] = kClassAt;
  t['.'] = uint32_t(kClassDot) | kLexDot;
  t['$'] = kClassDollar;
  t['+'] = uint32_t(kClassPlus) | kLexSign;
  t['-'] = uint32_t(kClassMinus) | kLexSign;
  t['^'] = uint32_t(kClassCaret) | kLexCaret;
  // DEL is grouped with the continuation bytes 0x80-0xBF. That class counts as a word character
  // but cannot start a token, because the blank state leaves it an error.
  t[0x7F] = kClassContinuation;
  for (int b = 0x80; b <= 0xBF; b++) t[b] = kClassContinuation;
  // 0xC0, 0xC1 and 0xF8-0xFF can never lead a valid UTF-8 sequence. The lead bytes 0xC2-0xEF and
  // 0xF0-0xF7 act as letters and are flagged by sequence width.
  t[0xC0] = t[0xC1] = kClassInvalid;
  for (int b = 0xC2; b <= 0xEF; b++) t[b] = uint32_t(kClassLetter) | kLexUtf8Wide;
  for (int b = 0xF0; b <= 0xF7; b++) t[b] = uint32_t(kClassLetter) | kLexUtf8Four;
  for (int b = 0xF8; b <= 0xFF; b++) t[b] = kClassInvalid;
  return t;
}

// Built at compile time, so make_classes must stay constexpr.
constexpr std::array<uint32_t, 256> kClassTable = make_classes();

using Classes = std::initializer_list<int>;

// Bytes that end most tokens: blanks, line ends, brackets, parens, braces, a
// double quote, a comma, a semicolon and the end of input.
constexpr Classes kDelimiters = {kClassBlank,       kClassLf,         kClassBracketOpen, kClassBracketClose,
                                 kClassParenOpen,   kClassParenClose, kClassBraceOpen,   kClassBraceClose,
                                 kClassDoubleQuote, kClassComma,      kClassSemicolon,   kClassNul};
// Bytes no token outside a string may hold.
constexpr Classes kBadBytes = {kClassBackslash, kClassControl, kClassInvalid};
// "0" and "1"-"9" have separate classes in the byte table, but every state here treats them alike
// through this list.
constexpr Classes kDigits = {kClassDigit, kClassZero};
// "E" counts as a hex digit wherever this list is used, which is why "1E" needs kStateExpOrHex to
// wait before choosing between float and hex.
constexpr Classes kUpperHexLetters = {kClassUpperHex, kClassUpperE};
// The characters a word is made of, besides the ones that change its kind
// (":", "/", "@", "$").
constexpr Classes kWordChars = {kClassDigit,    kClassZero, kClassHash,   kClassQuote,  kClassX,
                                kClassT,        kClassH,    kClassLowerE, kClassUpperE, kClassLowerHex,
                                kClassUpperHex, kClassLt,   kClassGt,     kClassEqual,  kClassPercent,
                                kClassDot,      kClassPlus, kClassMinus,  kClassCaret,  kClassContinuation,
                                kClassLetter};

// A row cell holds either the next state or kLexFinal plus a kind. Both pass through the uint8_t
// cast in set, so every state and every kLexFinal + kind must stay below 256.
constexpr int final_of(int kind) { return kLexFinal + kind; }

// Writes rows through references into the global tables, and every method overwrites cells. The
// last call that touches a cell decides it, so the order of calls in lexer_tables_init is part of
// the machine.
struct Builder {
  uint8_t (&rows)[kStateCount][kClassCount];
  uint8_t (&types)[kStateCount];

  void set(int state, Classes classes, int next) {
    for (int c : classes) rows[state][c] = uint8_t(next);
  }
  void all(int state, int next) {
    for (int c = 0; c < kClassCount; c++) rows[state][c] = uint8_t(next);
  }
  // The common shape: delimiters end the token as [kind], bad bytes are
  // errors, anything else stays in [state].
  void body(int state, int kind, TypeId type) {
    // Every class stays first, then delimiters and bad bytes are laid over that; the two lists
    // share no class, so their order between them does not matter.
    all(state, state);
    set(state, kDelimiters, final_of(kind));
    set(state, kBadBytes, final_of(kKindError));
    types[state] = type;
  }
  // A state that accepts nothing but what is set after it: all else is an error.
  void strict(int state, TypeId type) {
    // Unlike body, no class stays and no delimiter ends the token until a later set call allows
    // it.
    all(state, final_of(kKindError));
    types[state] = type;
  }
  // The word row: word characters stay, ":" "/" "@" "$" change the kind.
  void word(int state, TypeId type) {
    // Word characters go to kStateWord rather than back to [state], so a prefix state such as
    // kStateSign falls into a plain word on them unless its own later set calls say otherwise.
    // Backslash, control and invalid bytes stay errors from strict.
    strict(state, type);
    set(state, kWordChars, kStateWord);
    set(state, kDelimiters, final_of(kKindWord));
    set(state, {kClassColon}, kStateWordColon);
    set(state, {kClassSlash}, final_of(kKindPathStart));
    set(state, {kClassAt}, kStateEmail);
    set(state, {kClassDollar}, kStateMoney);
  }
  // The rows a double-quoted text shares: "^" escapes, LF and bad bytes are errors.
  void quoted(int state, int escape, int end, TypeId type) {
    // Inside the quotes every class except LF, NUL and invalid stays, so blanks, brackets,
    // backslashes and control bytes are text here.
    all(state, state);
    set(state, {kClassDoubleQuote}, end);
    set(state, {kClassCaret}, escape);
    set(state, {kClassLf, kClassNul, kClassInvalid}, final_of(kKindError));
    types[state] = type;
    // The escape state takes exactly one byte of any allowed class and then returns to the main
    // state, so "^"" does not close the text. Longer escapes such as "^(tab)" pass through the
    // main state and are decoded later by decode_escape.
    all(escape, state);
    set(escape, {kClassLf, kClassNul, kClassInvalid}, final_of(kKindError));
    types[escape] = type;
  }
};

}  // namespace

// Spells the constexpr table out as a plain array: sixteen ROW16 groups of sixteen give 256
// entries, and entry i is kClassTable[i].
const uint32_t kLexClasses[256] = {
#define ROW(i) kClassTable[i], kClassTable[i + 1], kClassTable[i + 2], kClassTable[i + 3]
#define ROW16(i) ROW(i), ROW(i + 4), ROW(i + 8), ROW(i + 12)
    ROW16(0),   ROW16(16),  ROW16(32),  ROW16(48),  ROW16(64),  ROW16(80),  ROW16(96),  ROW16(112),
    ROW16(128), ROW16(144), ROW16(160), ROW16(176), ROW16(192), ROW16(208), ROW16(224), ROW16(240),
#undef ROW16
#undef ROW
};

// These are zero until lexer_tables_init fills them, so it must run before any token is scanned.
uint8_t g_lex_transitions[kStateCount][kClassCount];
uint8_t g_lex_state_types[kStateCount];

// Indexed by kind. The entries are positional, so they must follow the numbering of the kinds, and
// the kinds written as 0 get no type from this table.
const uint8_t kLexKindTypes[kKindKindCount] = {0,
                                               kTypeError,
                                               0,
                                               0,
                                               0,
                                               0,
                                               0,
                                               kTypeString,
                                               0,
                                               0,
                                               0,
                                               0,
                                               0,
                                               kTypeString,
                                               kTypeWord,
                                               kTypeIssue,
                                               kTypeInteger,
                                               kTypeRefinement,
                                               kTypeChar,
                                               kTypeFile,
                                               kTypeBinary,
                                               kTypePercent,
                                               kTypeFloat,
                                               kTypeFloat,
                                               kTypeTuple,
                                               kTypeDate,
                                               kTypePair,
                                               kTypePoint2D,
                                               kTypeTime,
                                               kTypeMoney,
                                               kTypeTag,
                                               kTypeUrl,
                                               kTypeEmail,
                                               kTypeInteger,
                                               kTypeString,
                                               kTypeRef};

// Many rows start from a broad all, strict or body and are then refined by set calls. Several
// loops also rewrite a row by comparing it with what earlier calls wrote, so moving a call can
// change the machine.
void lexer_tables_init() {
  Builder b{g_lex_transitions, g_lex_state_types};
  const int error = final_of(kKindError);

  // The blank state: where every token starts.
  b.strict(kStateBlank, kTypeNil);
  // Control bytes are skipped between tokens like blanks, though inside most tokens they are
  // errors.
  b.set(kStateBlank, {kClassBlank, kClassLf, kClassControl}, kStateBlank);
  // Classes this state never sets stay errors from strict: a "}", a backslash, an invalid byte or
  // a continuation byte cannot start a token.
  b.set(kStateBlank, {kClassNul}, final_of(kKindEnd));
  // A bracket, a paren, "{" or "," goes straight to a final kind and is a whole token by itself.
  b.set(kStateBlank, {kClassBracketOpen}, final_of(kKindBlockOpen));
  b.set(kStateBlank, {kClassBracketClose}, final_of(kKindBlockClose));
  b.set(kStateBlank, {kClassParenOpen}, final_of(kKindParenOpen));
  b.set(kStateBlank, {kClassParenClose}, final_of(kKindParenClose));
  b.set(kStateBlank, {kClassBraceOpen}, final_of(kKindBraceOpen));
  b.set(kStateBlank, {kClassComma}, final_of(kKindComma));
  // A token starting with a digit is a number until a later byte reshapes it (see kStateNumber).
  b.set(kStateBlank, kDigits, kStateNumber);
  b.set(kStateBlank, {kClassDoubleQuote}, kStateString);
  b.set(kStateBlank, {kClassSemicolon}, kStateComment);
  b.set(kStateBlank, {kClassHash}, kStateHash);
  b.set(kStateBlank, {kClassPercent}, kStateFileStart);
  b.set(kStateBlank, {kClassLt}, kStateLt);
  b.set(kStateBlank, {kClassAt}, kStateRef);
  b.set(kStateBlank, {kClassDollar}, kStateMoney);
  b.set(kStateBlank, {kClassPlus, kClassMinus}, kStateSign);
  b.set(kStateBlank, {kClassDot}, kStateDot);
  b.set(kStateBlank, {kClassQuote}, kStateLitStart);
  b.set(kStateBlank, {kClassColon}, kStateGetStart);
  b.set(kStateBlank, {kClassSlash}, kStateSlash);
  // Lowercase letters, non-hex capitals, ">", "=", "^" and all other letter-class bytes start a
  // plain word; this is how ">=" or "=" become words.
  b.set(kStateBlank,
        {kClassX, kClassT, kClassH, kClassLowerE, kClassLowerHex, kClassGt, kClassEqual, kClassCaret,
         kClassLetter},
        kStateWord);
  // A capital hex letter may begin a hex integer written with no leading digit, such as "FFh".
  b.set(kStateBlank, kUpperHexLetters, kStateWordHex);

  // Words and their prefixes.
  b.word(kStateWord, kTypeWord);
  b.word(kStateWordHex, kTypeWord);
  // word() sent digits and capital hex letters to kStateWord, and these sets send them back here.
  // Trace of "FFh ": "F" and "F" stay here, "h" goes to kStateWordHexH, and the blank ends a hex
  // integer. In "FFG", the "G" leaves for kStateWord.
  b.set(kStateWordHex, kDigits, kStateWordHex);
  b.set(kStateWordHex, kUpperHexLetters, kStateWordHex);
  b.set(kStateWordHex, {kClassH}, kStateWordHexH);
  b.word(kStateWordHexH, kTypeWord);
  // Only a delimiter right after the "h" makes a hex integer; a word character after it continues
  // a plain word.
  b.set(kStateWordHexH, kDelimiters, final_of(kKindHex));
  // "a:" then a delimiter is a set-word; anything else makes a url.
  b.body(kStateWordColon, kKindWord, kTypeUrl);
  for (int c = 0; c < kClassCount; c++)
    if (b.rows[kStateWordColon][c] == kStateWordColon) b.rows[kStateWordColon][c] = kStateUrl;
  // "'" or ":" then slashes alone is the word / or // with that prefix; with
  // anything after them it is a refinement, which takes no prefix.
  b.word(kStateLitStart, kTypeLitWord);
  // After the prefix, a slash enters the shared slash states, and another ":" continues as a plain
  // word.
  b.set(kStateLitStart, {kClassSlash}, kStateSlash);
  b.set(kStateLitStart, {kClassColon}, kStateWord);
  b.word(kStateGetStart, kTypeGetWord);
  b.set(kStateGetStart, {kClassSlash}, kStateSlash);
  b.set(kStateGetStart, {kClassColon}, kStateWord);
  b.word(kStateSign, kTypeWord);
  // In "-12", the "-" comes here and "1" moves to kStateNumber. A lone "-" ends as a word, and
  // "-$5" reaches kStateMoney through word().
  b.set(kStateSign, kDigits, kStateNumber);
  // "-.5" passes through kStateSignDot to kStateFraction; "-." followed by a delimiter or letters
  // is a word.
  b.set(kStateSign, {kClassDot}, kStateSignDot);
  b.word(kStateSignDot, kTypeWord);
  b.set(kStateSignDot, kDigits, kStateFraction);
  b.word(kStateDot, kTypeWord);
  // ".5" is a fraction; "." alone or followed by letters is a word.
  b.set(kStateDot, kDigits, kStateFraction);
  // Slashes alone are a word; with ":" after them and then a delimiter, its
  // set-word. After one slash anything else makes a refinement.
  b.strict(kStateSlash, kTypeRefinement);
  b.set(kStateSlash, kDelimiters, final_of(kKindWord));
  b.set(kStateSlash, {kClassSlash}, kStateSlashes);
  b.set(kStateSlash, kWordChars, kStateRefinement);
  b.set(kStateSlash, {kClassColon}, kStateSlashSet);
  b.strict(kStateSlashSet, kTypeRefinement);
  b.set(kStateSlashSet, kDelimiters, final_of(kKindWord));
  b.set(kStateSlashSet, kWordChars, kStateRefinement);
  b.set(kStateSlashSet, {kClassColon, kClassAt, kClassDollar}, kStateRefinement);
  b.strict(kStateSlashes, kTypeWord);
  b.set(kStateSlashes, kDelimiters, final_of(kKindWord));
  b.set(kStateSlashes, {kClassSlash}, kStateSlashes);
  b.set(kStateSlashes, {kClassColon}, kStateSlashesSet);
  b.strict(kStateSlashesSet, kTypeWord);
  b.set(kStateSlashesSet, kDelimiters, final_of(kKindWord));
  // A refinement takes word characters, ":", "@" and "$", but a further "/" is an error rather
  // than a new path element.
  b.strict(kStateRefinement, kTypeRefinement);
  b.set(kStateRefinement, kDelimiters, final_of(kKindRefinement));
  b.set(kStateRefinement, kWordChars, kStateRefinement);
  b.set(kStateRefinement, {kClassColon, kClassAt, kClassDollar}, kStateRefinement);

  // "<": a word ("<", "<=", "<>", "<<") or a tag.
  b.strict(kStateLt, kTypeTag);
  b.set(kStateLt, kDelimiters, final_of(kKindWord));
  b.all(kStateTag, kStateTag);
  // Each class the blank row does not refuse turns "<x" into a tag. This also overwrites the
  // delimiters set above, so they are set back below. Control bytes are restored to errors too,
  // since the blank row skips them rather than refusing them.
  for (int c = 0; c < kClassCount; c++)
    if (b.rows[kStateBlank][c] != error) b.rows[kStateLt][c] = kStateTag;
  b.set(kStateLt, kDelimiters, final_of(kKindWord));
  // "<=", "<>" and "<<" continue in kStateWord, so "<=x" is a single word as well.
  b.set(kStateLt, {kClassEqual, kClassLt, kClassGt}, kStateWord);
  b.set(kStateLt, kBadBytes, error);
  b.types[kStateTag] = kTypeTag;
  // A ">" inside single or double quotes does not close the tag.
  b.set(kStateTag, {kClassGt}, kStateTagEnd);
  b.set(kStateTag, {kClassDoubleQuote}, kStateTagDouble);
  b.set(kStateTag, {kClassQuote}, kStateTagSingle);
  b.set(kStateTag, {kClassLf, kClassNul, kClassInvalid}, error);
  b.all(kStateTagDouble, kStateTagDouble);
  b.set(kStateTagDouble, {kClassDoubleQuote}, kStateTag);
  b.set(kStateTagDouble, {kClassLf, kClassNul, kClassInvalid}, error);
  b.types[kStateTagDouble] = kTypeTag;
  b.all(kStateTagSingle, kStateTagSingle);
  b.set(kStateTagSingle, {kClassQuote}, kStateTag);
  b.set(kStateTagSingle, {kClassLf, kClassNul, kClassInvalid}, error);
  b.types[kStateTagSingle] = kTypeTag;
  // After ">" only a delimiter may follow, so "<a>b" is an error.
  b.strict(kStateTagEnd, kTypeTag);
  b.set(kStateTagEnd, kDelimiters, final_of(kKindTag));

  // Numbers: integers, then what the next character turns them into.
  b.strict(kStateNumber, kTypeInteger);
  b.set(kStateNumber, kDelimiters, final_of(kKindInteger));
  b.set(kStateNumber, kDigits, kStateNumber);
  b.set(kStateNumber, {kClassQuote}, kStateNumber);
  b.set(kStateNumber, {kClassDot}, kStateNumberDot);
  // After digits a comma is a decimal mark, not a comma token: "1,5" is one float, and "1,"
  // followed by a delimiter is a float too.
  b.set(kStateNumber, {kClassComma}, kStateNumberComma);
  b.set(kStateNumber, {kClassLowerE}, kStateExponent);
  b.set(kStateNumber, {kClassUpperE}, kStateExpOrHex);
  b.set(kStateNumber, {kClassUpperHex}, kStateHexNumber);
  b.set(kStateNumber, {kClassH}, kStateHexH);
  b.set(kStateNumber, {kClassX}, kStatePairX);
  b.set(kStateNumber, {kClassColon}, kStateTime);
  b.set(kStateNumber, {kClassMinus, kClassSlash, kClassT}, kStateDate);
  b.set(kStateNumber, {kClassPercent}, kStatePercentEnd);
  // Only "{" may follow, making a binary with a base; load_binary reads the digits before "#{" as
  // that base and accepts 16, 2 or 64.
  b.set(kStateNumber, {kClassHash}, kStateNumberHash);
  b.set(kStateNumber, {kClassAt}, kStateEmail);

  b.strict(kStateNumberDot, kTypeFloat);
  b.set(kStateNumberDot, kDelimiters, final_of(kKindFloat));
  b.set(kStateNumberDot, kDigits, kStateFraction);
  // "1.#" leads to kStateSpecial, which takes word characters up to a delimiter.
  b.set(kStateNumberDot, {kClassHash}, kStateSpecial);
  b.set(kStateNumberDot, {kClassLowerE, kClassUpperE}, kStateExponent);
  b.set(kStateNumberDot, {kClassPercent}, kStatePercentEnd);
  b.set(kStateNumberDot, {kClassX}, kStatePairX);
  b.set(kStateNumberDot, {kClassDot}, kStateTuple);

  b.strict(kStateNumberComma, kTypeFloat);
  b.set(kStateNumberComma, kDelimiters, final_of(kKindFloat));
  b.set(kStateNumberComma, kDigits, kStateFraction);

  b.strict(kStateFraction, kTypeFloat);
  b.set(kStateFraction, kDelimiters, final_of(kKindFloat));
  b.set(kStateFraction, kDigits, kStateFraction);
  b.set(kStateFraction, {kClassQuote}, kStateFraction);
  // A second dot makes a tuple, so "1.2.3" leaves here at its second dot.
  b.set(kStateFraction, {kClassDot}, kStateTuple);
  b.set(kStateFraction, {kClassLowerE, kClassUpperE}, kStateExponent);
  b.set(kStateFraction, {kClassPercent}, kStatePercentEnd);
  b.set(kStateFraction, {kClassX}, kStatePairX);

  // "e" must be followed by digits, optionally after one sign; "1e" or "1e+" followed by a
  // delimiter is an error because these rows are strict.
  b.strict(kStateExponent, kTypeFloat);
  b.set(kStateExponent, kDigits, kStateExpDigits);
  b.set(kStateExponent, {kClassPlus, kClassMinus}, kStateExpSign);
  b.strict(kStateExpSign, kTypeFloat);
  b.set(kStateExpSign, kDigits, kStateExpDigits);
  b.strict(kStateExpDigits, kTypeFloat);
  b.set(kStateExpDigits, kDelimiters, final_of(kKindFloat));
  b.set(kStateExpDigits, kDigits, kStateExpDigits);
  // "1e2%" is a percent.
  b.set(kStateExpDigits, {kClassPercent}, kStatePercentEnd);

  // "1E": an exponent ("1E5") or a hex integer ("1E5h", "1EFh").
  b.strict(kStateExpOrHex, kTypeFloat);
  // After "1E" the choice waits. "1E5" then a delimiter is a float, "1E5h" becomes hex at the "h",
  // and "1EF" turns into kStateHexNumber at the "F". A sign, as in "1E+5", commits to the
  // exponent.
  b.set(kStateExpOrHex, kDigits, kStateExpOrHexDigits);
  b.set(kStateExpOrHex, {kClassPlus, kClassMinus}, kStateExpSign);
  b.set(kStateExpOrHex, kUpperHexLetters, kStateHexNumber);
  b.set(kStateExpOrHex, {kClassH}, kStateHexH);
  b.strict(kStateExpOrHexDigits, kTypeFloat);
  b.set(kStateExpOrHexDigits, kDelimiters, final_of(kKindFloat));
  b.set(kStateExpOrHexDigits, kDigits, kStateExpOrHexDigits);
  b.set(kStateExpOrHexDigits, kUpperHexLetters, kStateHexNumber);
  b.set(kStateExpOrHexDigits, {kClassH}, kStateHexH);
  b.set(kStateExpOrHexDigits, {kClassPercent}, kStatePercentEnd);

  // There is no delimiter exit: hex digits must end with "h", so "0FF" followed by a blank is an
  // error.
  b.strict(kStateHexNumber, kTypeInteger);
  b.set(kStateHexNumber, kDigits, kStateHexNumber);
  b.set(kStateHexNumber, kUpperHexLetters, kStateHexNumber);
  b.set(kStateHexNumber, {kClassH}, kStateHexH);
  b.strict(kStateHexH, kTypeInteger);
  b.set(kStateHexH, kDelimiters, final_of(kKindHex));

  // Trace of "10x-5": "x" comes here, "-" goes to kStatePairSign, and "5" to kStatePair. The
  // second number may hold dots, quotes and exponent letters, but a sign only at its start.
  b.strict(kStatePairX, kTypePair);
  b.set(kStatePairX, kDigits, kStatePair);
  b.set(kStatePairX, {kClassPlus, kClassMinus}, kStatePairSign);
  b.strict(kStatePairSign, kTypePair);
  b.set(kStatePairSign, kDigits, kStatePair);
  b.strict(kStatePair, kTypePair);
  b.set(kStatePair, kDelimiters, final_of(kKindPair));
  b.set(kStatePair, kDigits, kStatePair);
  b.set(kStatePair, {kClassDot, kClassQuote, kClassLowerE, kClassUpperE}, kStatePair);

  // Only digits and dots may follow; any other byte before a delimiter is an error.
  b.strict(kStateTuple, kTypeTuple);
  b.set(kStateTuple, kDelimiters, final_of(kKindTuple));
  b.set(kStateTuple, kDigits, kStateTuple);
  b.set(kStateTuple, {kClassDot}, kStateTuple);

  b.strict(kStateSpecial, kTypeFloat);
  b.set(kStateSpecial, kDelimiters, final_of(kKindSpecialFloat));
  b.set(kStateSpecial, kWordChars, kStateSpecial);

  // Only a delimiter may follow "%".
  b.strict(kStatePercentEnd, kTypePercent);
  b.set(kStatePercentEnd, kDelimiters, final_of(kKindPercent));

  b.strict(kStateTime, kTypeTime);
  b.set(kStateTime, kDelimiters, final_of(kKindTime));
  b.set(kStateTime, kDigits, kStateTime);
  b.set(kStateTime, {kClassColon, kClassDot, kClassQuote, kClassLowerE, kClassUpperE}, kStateTime);
  // A comma inside a time is its decimal mark only when a digit follows;
  // the loader sees the whole text either way.
  b.set(kStateTime, {kClassComma}, kStateTime);

  // A date takes anything up to a delimiter except the bytes set to errors below, and the loader
  // checks its shape.
  b.body(kStateDate, kKindDate, kTypeDate);
  b.set(kStateDate, {kClassQuote, kClassHash, kClassAt, kClassDollar, kClassCaret, kClassPercent}, error);

  // "16#" followed by anything but "{" is an error.
  b.strict(kStateNumberHash, kTypeBinary);
  b.set(kStateNumberHash, {kClassBraceOpen}, kStateBinary);

  // Digits, "'", "." and "," stay. No sign may follow "$", so a negative amount must be written
  // "-$5".
  b.strict(kStateMoney, kTypeMoney);
  b.set(kStateMoney, kDelimiters, final_of(kKindMoney));
  b.set(kStateMoney, kDigits, kStateMoney);
  b.set(kStateMoney, {kClassQuote, kClassDot}, kStateMoney);
  b.set(kStateMoney, {kClassComma}, kStateMoney);

  // Texts that run to the next delimiter.
  b.body(kStateEmail, kKindEmail, kTypeEmail);
  b.body(kStateUrl, kKindUrl, kTypeUrl);
  b.body(kStateRef, kKindRef, kTypeRef);
  b.body(kStateIssue, kKindIssue, kTypeIssue);
  b.body(kStateFile, kKindFile, kTypeFile);
  // A file may hold backslashes, which body had made errors.
  b.set(kStateFile, {kClassBackslash}, kStateFile);

  // "#": issue, char, binary, construction or map.
  b.body(kStateHash, kKindIssue, kTypeIssue);
  b.set(kStateHash, kDelimiters, final_of(kKindIssue));
  // "#" then a delimiter is an issue; every other class body left in this state now leads to
  // kStateIssue, so "#abc" runs to a delimiter.
  for (int c = 0; c < kClassCount; c++)
    if (b.rows[kStateHash][c] == kStateHash) b.rows[kStateHash][c] = kStateIssue;
  // These four classes are delimiters, so their sets come after the loop and override the issue
  // ending.
  b.set(kStateHash, {kClassDoubleQuote}, kStateChar);
  b.set(kStateHash, {kClassBraceOpen}, kStateBinary);
  b.set(kStateHash, {kClassParenOpen}, kStateConstruct);
  b.set(kStateHash, {kClassBracketOpen}, kStateMapOpen);
  b.quoted(kStateChar, kStateCharEscape, kStateCharEnd, kTypeChar);
  // The token ends as a char on whatever byte follows the closing quote; load_char then requires
  // exactly one decoded code point.
  b.all(kStateCharEnd, final_of(kKindChar));
  b.types[kStateCharEnd] = kTypeChar;

  b.all(kStateBinary, kStateBinary);
  // A ";" comment runs to the line end, so a "}" inside it does not close the binary;
  // binary_digits drops the same comments when decoding. NUL, an invalid byte or a nested "{" is
  // an error.
  b.set(kStateBinary, {kClassBraceClose}, kStateBinaryEnd);
  b.set(kStateBinary, {kClassSemicolon}, kStateBinaryComment);
  b.set(kStateBinary, {kClassNul, kClassInvalid, kClassBraceOpen}, error);
  b.types[kStateBinary] = kTypeBinary;
  b.all(kStateBinaryComment, kStateBinaryComment);
  b.set(kStateBinaryComment, {kClassLf}, kStateBinary);
  b.set(kStateBinaryComment, {kClassNul}, error);
  b.types[kStateBinaryComment] = kTypeBinary;
  b.strict(kStateBinaryEnd, kTypeBinary);
  // Only a delimiter may follow the closing "}".
  b.set(kStateBinaryEnd, kDelimiters, final_of(kKindBinary));

  // "#(" name ")": the handler checks the name; a line end or the end of
  // input before ")" ends the token as it is, for the handler to refuse.
  b.all(kStateConstruct, kStateConstruct);
  b.set(kStateConstruct, {kClassParenClose}, kStateConstructEnd);
  b.set(kStateConstruct, {kClassLf, kClassNul}, final_of(kKindConstruct));
  b.types[kStateConstruct] = kTypeNil;
  b.all(kStateConstructEnd, final_of(kKindConstruct));
  // "#[" is a whole token; the next byte of any class ends it.
  b.all(kStateMapOpen, final_of(kKindMapOpen));

  b.quoted(kStateString, kStateStringEscape, kStateStringEnd, kTypeString);
  // The string ends on whatever byte follows its closing quote. A "{" in the blank state is a
  // brace-open token, so braced strings do not pass through these rows.
  b.all(kStateStringEnd, final_of(kKindString));
  b.types[kStateStringEnd] = kTypeString;

  // "%": a file, a quoted file, or the "%{" / "%%{" opening of a raw string
  // (whose content the raw-string handler finds). A "%" or "%:" that a
  // delimiter ends is the word "%" (the remainder operator) or its set-word;
  // the empty file is written %"".
  b.body(kStateFileStart, kKindFile, kTypeFile);
  for (int c = 0; c < kClassCount; c++)
    if (b.rows[kStateFileStart][c] == kStateFileStart) b.rows[kStateFileStart][c] = kStateFile;
  b.set(kStateFileStart, {kClassBackslash}, kStateFile);
  // This overrides body's file ending, so "%" alone is a word. The double quote and "{" are
  // delimiters too, so their own sets must come after this line.
  b.set(kStateFileStart, kDelimiters, final_of(kKindWord));
  b.set(kStateFileStart, {kClassColon}, kStatePercentColon);
  b.body(kStatePercentColon, kKindWord, kTypeFile);
  for (int c = 0; c < kClassCount; c++)
    if (b.rows[kStatePercentColon][c] == kStatePercentColon) b.rows[kStatePercentColon][c] = kStateFile;
  b.set(kStatePercentColon, {kClassBackslash}, kStateFile);
  b.set(kStateFileStart, {kClassDoubleQuote}, kStateFileQuoted);
  b.set(kStateFileStart, {kClassBraceOpen}, final_of(kKindRawString));
  // "%%" then a delimiter is a file, and "%%x" is a file too. Any run of "%" then "{" opens a raw
  // string; load_raw_string counts the "%" signs and finds the matching close.
  b.set(kStateFileStart, {kClassPercent}, kStatePercents);
  b.body(kStatePercents, kKindFile, kTypeFile);
  for (int c = 0; c < kClassCount; c++)
    if (b.rows[kStatePercents][c] == kStatePercents) b.rows[kStatePercents][c] = kStateFile;
  b.set(kStatePercents, {kClassPercent}, kStatePercents);
  b.set(kStatePercents, {kClassBraceOpen}, final_of(kKindRawString));
  b.quoted(kStateFileQuoted, kStateFileQuotedEscape, kStateFileQuotedEnd, kTypeFile);
  // A quoted file ends like a string, on the byte after its closing quote.
  b.all(kStateFileQuotedEnd, final_of(kKindFile));
  b.types[kStateFileQuotedEnd] = kTypeFile;

  b.all(kStateComment, kStateComment);
  // A comment runs to a line end or the end of input.
  b.set(kStateComment, {kClassLf, kClassNul}, final_of(kKindComment));
  b.types[kStateComment] = kTypeNil;

  // Path elements, after a "/": words, get-words, integers, parens and strings.
  b.strict(kStatePath, kTypePath);
  b.set(kStatePath, kWordChars, kStatePathWord);
  // Digits are word characters, so this set overrides the one above: an element starting with a
  // digit is an integer, while one starting with a letter may hold digits later.
  b.set(kStatePath, kDigits, kStatePathNumber);
  b.set(kStatePath, {kClassColon}, kStatePathGet);
  // "(" ends at once as a paren-open token, and a double quote starts a string element.
  b.set(kStatePath, {kClassParenOpen}, final_of(kKindParenOpen));
  b.set(kStatePath, {kClassDoubleQuote}, kStateString);
  b.set(kStatePath, {kClassAt, kClassDollar}, kStatePathWord);
  b.strict(kStatePathWord, kTypeWord);
  b.set(kStatePathWord, kWordChars, kStatePathWord);
  b.set(kStatePathWord, {kClassAt, kClassDollar}, kStatePathWord);
  b.set(kStatePathWord, kDelimiters, final_of(kKindWord));
  // A ":" or "/" ends a path word just as a delimiter does.
  b.set(kStatePathWord, {kClassColon, kClassSlash}, final_of(kKindWord));
  b.strict(kStatePathGet, kTypeGetWord);
  b.set(kStatePathGet, kWordChars, kStatePathWord);
  b.strict(kStatePathNumber, kTypeInteger);
  b.set(kStatePathNumber, kDigits, kStatePathNumber);
  b.set(kStatePathNumber, {kClassQuote}, kStatePathNumber);
  b.set(kStatePathNumber, kDelimiters, final_of(kKindInteger));
  // An integer element ends the same way, so in "a/1/b" the "1" ends at the next "/".
  b.set(kStatePathNumber, {kClassColon, kClassSlash}, final_of(kKindInteger));
}

}  // namespace kiv
