/*
 * Turns expression text into a tree of nodes and computes its value as a double. A recursive
 * descent parser reads a space-free copy of the text, from sequences down through sums, products
 * and powers to numbers, constants, calls and parentheses; argument counts are checked once the
 * tree is complete. Evaluation walks the tree with a fresh Parser that points at the cells and
 * generators of the Expr, so both carry over to the next evaluation. Each visited node costs one
 * step, and an evaluation that uses up its steps yields NaN.
 */
#include "util/parse/expr.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "util/class.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/rational.h"

namespace {

constexpr int kCells = 10;
constexpr int kMaxArgs = 3;
// Deepest tree accepted. An operator chain leans left and gains a level per operator, so 1+1+...+1
// passes with 100 plus signs and fails with 101. The bound also limits the recursion of eval,
// args_valid, count_uses and free_node.
constexpr int kMaxDepth = 100;
// Parentheses add no node and so escape kMaxDepth; this limit bounds the recursion of the parser
// itself. The whole text takes one level, which leaves 99 for nested parentheses and calls.
constexpr int kNestingBudget = 100;
constexpr int kTaylorTerms = 1000;
constexpr int kRootScanEnd = 1024;
constexpr int kRootTableSteps = 255;
constexpr int kBisections = 1000;
constexpr int kSeedDiscards = 12;
constexpr double kSqrtTwoPi = 2.5066282746310002;
constexpr double kLargestBelowOne = 1.0 - 0x1p-53;

// Math is any one-argument function of <cmath>; the others are named after their operation.
enum class Kind : uint8_t {
    Number,
    Const,
    Math,
    Time,
    Func1,
    Func2,
    Squish,
    Gauss,
    Ld,
    IsNan,
    IsInf,
    Mod,
    Max,
    Min,
    Eq,
    Gt,
    Gte,
    Lte,
    Lt,
    Pow,
    Mul,
    Div,
    Add,
    Seq,
    St,
    While,
    Taylor,
    Root,
    Not,
    Random,
    RandomI,
    Hypot,
    Gcd,
    If,
    IfNot,
    Print,
    BitAnd,
    BitOr,
    Between,
    Clip,
    Atan2,
    Lerp,
    Sgn
};

using MathFn = double (*)(double);

// Allocated zeroed and released with mem_free, so it must stay a plain struct without constructor
// or destructor. A parent owns its arguments, which fill arg from the front; the first null ends
// them.
struct ExprNode {
    Kind type;
    // 0 for numbers and constants, otherwise one more than that of the deepest argument.
    uint16_t depth;
    // The number of a number node; for every other node the sign (+1 or -1) of its result.
    double value;
    int const_index; // of a caller constant or caller function
    // At most one of func1, func2 and math is set, the one that fits type.
    ExprFunc1 func1;
    ExprFunc2 func2;
    MathFn math;
    ExprNode *arg[kMaxArgs];
};

void free_node(ExprNode *node)
{
    if (!node)
        return;
    for (ExprNode *arg : node->arg)
        free_node(arg);
    mem_free(node);
}

struct NodeFree {
    void operator()(ExprNode *node) const { free_node(node); }
};
using NodePtr = std::unique_ptr<ExprNode, NodeFree>;

struct Builtin {
    const char *name;
    Kind kind;
    MathFn math;
};

// The lambda picks the double overload of the standard function, and the unary plus turns it into
// a plain function pointer that fits MathFn.
#define ZM_MATH(f) +[](double x) { return std::f(x); }

// Looked up in this order.
constexpr Builtin kBuiltins[] = {
    {"sinh", Kind::Math, ZM_MATH(sinh)},
    {"cosh", Kind::Math, ZM_MATH(cosh)},
    {"tanh", Kind::Math, ZM_MATH(tanh)},
    {"sin", Kind::Math, ZM_MATH(sin)},
    {"cos", Kind::Math, ZM_MATH(cos)},
    {"tan", Kind::Math, ZM_MATH(tan)},
    {"atan", Kind::Math, ZM_MATH(atan)},
    {"asin", Kind::Math, ZM_MATH(asin)},
    {"acos", Kind::Math, ZM_MATH(acos)},
    {"exp", Kind::Math, ZM_MATH(exp)},
    {"log", Kind::Math, ZM_MATH(log)},
    {"abs", Kind::Math, ZM_MATH(fabs)},
    {"time", Kind::Time, nullptr},
    {"squish", Kind::Squish, nullptr},
    {"gauss", Kind::Gauss, nullptr},
    {"ld", Kind::Ld, nullptr},
    {"isnan", Kind::IsNan, nullptr},
    {"isinf", Kind::IsInf, nullptr},
    {"mod", Kind::Mod, nullptr},
    {"max", Kind::Max, nullptr},
    {"min", Kind::Min, nullptr},
    {"eq", Kind::Eq, nullptr},
    {"gt", Kind::Gt, nullptr},
    {"gte", Kind::Gte, nullptr},
    {"lte", Kind::Lte, nullptr},
    {"lt", Kind::Lt, nullptr},
    {"pow", Kind::Pow, nullptr},
    {"st", Kind::St, nullptr},
    {"while", Kind::While, nullptr},
    {"taylor", Kind::Taylor, nullptr},
    {"root", Kind::Root, nullptr},
    {"floor", Kind::Math, ZM_MATH(floor)},
    {"ceil", Kind::Math, ZM_MATH(ceil)},
    {"trunc", Kind::Math, ZM_MATH(trunc)},
    {"round", Kind::Math, ZM_MATH(round)},
    {"sqrt", Kind::Math, ZM_MATH(sqrt)},
    {"not", Kind::Not, nullptr},
    {"random", Kind::Random, nullptr},
    {"randomi", Kind::RandomI, nullptr},
    {"hypot", Kind::Hypot, nullptr},
    {"gcd", Kind::Gcd, nullptr},
    {"if", Kind::If, nullptr},
    {"ifnot", Kind::IfNot, nullptr},
    {"print", Kind::Print, nullptr},
    {"bitand", Kind::BitAnd, nullptr},
    {"bitor", Kind::BitOr, nullptr},
    {"between", Kind::Between, nullptr},
    {"clip", Kind::Clip, nullptr},
    {"atan2", Kind::Atan2, nullptr},
    {"lerp", Kind::Lerp, nullptr},
    {"sgn", Kind::Sgn, nullptr},
};

#undef ZM_MATH

struct NamedConstant {
    const char *name;
    double value;
};

constexpr NamedConstant kConstants[] = {
    {"E", 2.718281828459045},
    {"PI", 3.141592653589793},
    {"PHI", 1.618033988749895},
    {"QP2LAMBDA", 118},
};

struct Arity {
    int min;
    int max;
};

// The parser accepts one to three arguments for any call, so this table is what lets the
// evaluation read arg[0] to arg[2] without checks of its own. A kind not listed here needs exactly
// two.
Arity arity_of(Kind kind)
{
    switch (kind) {
    case Kind::Number:
    case Kind::Const: return {0, 0};
    case Kind::Math:
    case Kind::Time:
    case Kind::Func1:
    case Kind::Squish:
    case Kind::Gauss:
    case Kind::Ld:
    case Kind::IsNan:
    case Kind::IsInf:
    case Kind::Not:
    case Kind::Random:
    case Kind::Sgn: return {1, 1};
    case Kind::Taylor:
    case Kind::If:
    case Kind::IfNot: return {2, 3};
    case Kind::Print: return {1, 2};
    case Kind::Between:
    case Kind::Clip:
    case Kind::Lerp:
    case Kind::RandomI: return {3, 3};
    default: return {2, 2};
    }
}

// The parse and evaluation state; its class gives messages the name "Eval" under the caller's
// context and level offset.
struct Parser {
    const Class *cls;
    int log_offset;
    void *log_ctx;
    // Levels of parse_expr that may still be entered. It measures open nesting, not a total,
    // because parse_expr gives its level back.
    int nesting_left;
    const char *s;
    const char *const *const_names;
    const double *const_values;
    const char *const *func1_names;
    const ExprFunc1 *funcs1;
    const char *const *func2_names;
    const ExprFunc2 *funcs2;
    void *opaque;
    // Points into the Expr being evaluated, like prng_state, which is how cell writes outlast the
    // Parser.
    double *var;
    uint64_t (*prng_state)[4];
    // Node evaluations left for this evaluation; an exhausted one gives NaN.
    uint64_t steps_left;
};

// About half a second of evaluation: far beyond any real expression, short of a hang.
constexpr uint64_t kEvalStepBudget = 100'000'000;

// The steps left to the innermost active ExprStepScope of this thread, if any.
thread_local uint64_t *t_scope_steps = nullptr;

const Class kEvalClass = {
    "Eval",
    nullptr,
    nullptr,
    LIBUTIL_VERSION_INT,
    offsetof(Parser, log_offset),
    offsetof(Parser, log_ctx),
    CLASS_CATEGORY_NA,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
};

} // namespace

struct Expr {
    ExprNode *root;
    double var[kCells];
    uint64_t prng_state[kCells][4]; // a, b, c, counter; counter 0 = not seeded
};

namespace {

// ---- Parsing --------------------------------------------------------------------------------

bool is_name_char(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// `name` at the start of s, not running on into a longer name.
size_t match_word(const char *s, const char *name)
{
    size_t len = strlen(name);
    return strncmp(s, name, len) == 0 && !is_name_char(s[len]) ? len : 0;
}

// `name` at the start of s directly followed by "(".
size_t match_call(const char *s, const char *name)
{
    size_t len = strlen(name);
    return strncmp(s, name, len) == 0 && s[len] == '(' ? len : 0;
}

// Entry i may be read only if all earlier entries were present, so callers must walk upward from
// 0.
bool list_has(const char *const *names, int i)
{
    return names && names[i] && names[i][0];
}

int new_node(NodePtr &out, Kind kind)
{
    out.reset(static_cast<ExprNode *>(mem_allocz(sizeof(ExprNode))));
    if (!out)
        return -ENOMEM;
    out->type = kind;
    // 1 is the neutral sign; parse_factor multiplies signs into it.
    out->value = 1;
    return 0;
}

int new_number(NodePtr &out, double value)
{
    int ret = new_node(out, Kind::Number);
    if (ret >= 0)
        out->value = value;
    return ret;
}

// Hangs the arguments under `node`, keeping the depth within bounds.
int attach_args(ExprNode *node, NodePtr *args, int count)
{
    int depth = 0;
    for (int i = 0; i < count; i++) {
        if (args[i] && args[i]->depth > depth)
            depth = args[i]->depth;
    }
    // The check precedes any release, so on failure the caller's array still owns the arguments
    // and frees them.
    if (depth + 1 > kMaxDepth)
        return -EINVAL;
    node->depth = static_cast<uint16_t>(depth + 1);
    for (int i = 0; i < count; i++)
        node->arg[i] = args[i].release();
    return 0;
}

// Replaces `left` by the node kind(left, right).
int make_binary(NodePtr &left, Kind kind, NodePtr right)
{
    NodePtr node;
    int ret = new_node(node, kind);
    if (ret < 0)
        return ret;
    // This empties left. If attach_args fails, the array frees both operands and the caller holds
    // a null node, so it may touch the node only when the result is not negative.
    NodePtr args[2] = {std::move(left), std::move(right)};
    ret = attach_args(node.get(), args, 2);
    if (ret < 0)
        return ret;
    left = std::move(node);
    return 0;
}

int parse_expr(Parser &p, NodePtr &out);

// Takes at most one sign and returns it as a factor, to be multiplied in once the operand has been
// parsed.
double parse_sign(Parser &p)
{
    // -3dB is one number, the ratio of minus three decibels.
    if (*p.s == '-' && !zm::detail::starts_decibel_number(p.s)) {
        p.s++;
        return -1;
    }
    if (*p.s == '+')
        p.s++;
    return 1;
}

// Caller constants come before the built-in ones, so a caller can redefine PI. The found flag
// stays set when allocating the node fails, and the error is passed up.
int parse_constant(Parser &p, NodePtr &out, bool *found)
{
    *found = true;
    for (int i = 0; list_has(p.const_names, i); i++) {
        if (size_t len = match_word(p.s, p.const_names[i])) {
            p.s += len;
            int ret = new_node(out, Kind::Const);
            if (ret >= 0)
                out->const_index = i;
            return ret;
        }
    }
    for (const NamedConstant &constant : kConstants) {
        if (size_t len = match_word(p.s, constant.name)) {
            p.s += len;
            return new_number(out, constant.value);
        }
    }
    *found = false;
    return 0;
}

struct Callee {
    Kind kind = Kind::Number;
    MathFn math = nullptr;
    ExprFunc1 func1 = nullptr;
    ExprFunc2 func2 = nullptr;
    int index = 0;
    size_t name_len = 0; // 0 when the name is unknown
};

// Tries built-ins, then one-argument and then two-argument caller functions; the first match wins,
// so a caller function named max is not reached. As the name must be followed directly by "(", sin
// does not match "sinh(". Entries with a null function pointer are passed over.
Callee find_function(const Parser &p)
{
    Callee callee;
    for (const Builtin &builtin : kBuiltins) {
        if ((callee.name_len = match_call(p.s, builtin.name))) {
            callee.kind = builtin.kind;
            callee.math = builtin.math;
            return callee;
        }
    }
    for (int i = 0; p.funcs1 && list_has(p.func1_names, i); i++) {
        if (p.funcs1[i] && (callee.name_len = match_call(p.s, p.func1_names[i]))) {
            callee.kind = Kind::Func1;
            callee.func1 = p.funcs1[i];
            callee.index = i;
            return callee;
        }
    }
    for (int i = 0; p.funcs2 && list_has(p.func2_names, i); i++) {
        if (p.funcs2[i] && (callee.name_len = match_call(p.s, p.func2_names[i]))) {
            callee.kind = Kind::Func2;
            callee.func2 = p.funcs2[i];
            callee.index = i;
            return callee;
        }
    }
    return callee;
}

// Length of a word directly followed by "(", else 0.
size_t call_shaped_word(const char *s)
{
    size_t len = 0;
    while (is_name_char(s[len]))
        len++;
    return s[len] == '(' ? len : 0;
}

int parse_call(Parser &p, NodePtr &out, const char *start, const Callee &callee, size_t name_len)
{
    // Skips the name and the "(". The first argument is parsed unconditionally, so an empty list
    // is an error and even a function that ignores its value needs one, as in time(0).
    p.s += name_len + 1;
    NodePtr args[kMaxArgs];
    int count = 0;
    int ret = parse_expr(p, args[count++]);
    // A fourth argument is not read; the cursor then rests on a comma and the test for ")" fails.
    while (ret >= 0 && count < kMaxArgs && *p.s == ',') {
        p.s++;
        ret = parse_expr(p, args[count++]);
    }
    if (ret < 0)
        return ret;
    if (*p.s != ')') {
        log_message(&p, LOG_ERROR, "Missing ')' or too many args in '%s'\n", start);
        return -EINVAL;
    }
    p.s++;
    NodePtr node;
    if ((ret = new_node(node, callee.kind)) < 0 || (ret = attach_args(node.get(), args, count)) < 0)
        return ret;
    // An unknown name is reported only after its arguments have parsed, so a syntax error inside
    // them is met first.
    if (!callee.name_len) {
        log_message(&p, LOG_ERROR, "Unknown function in '%s'\n", start);
        return -EINVAL;
    }
    node->math = callee.math;
    node->func1 = callee.func1;
    node->func2 = callee.func2;
    node->const_index = callee.index;
    out = std::move(node);
    return 0;
}

// Tries a number, a constant, a parenthesis and a call, in that order. Constants precede calls, so
// a caller constant named max would claim the start of max(1,2) and the rest would be rejected.
int parse_primary(Parser &p, NodePtr &out)
{
    const char *start = p.s;
    char *next = nullptr;
    double number = strtod_si(p.s, &next);
    if (next != p.s) {
        p.s = next;
        return new_number(out, number);
    }
    bool found = false;
    int ret = parse_constant(p, out, &found);
    if (found || ret < 0)
        return ret;
    if (*p.s == '(') {
        p.s++;
        if ((ret = parse_expr(p, out)) < 0)
            return ret;
        if (*p.s != ')') {
            log_message(&p, LOG_ERROR, "Missing ')' in '%s'\n", start);
            return -EINVAL;
        }
        p.s++;
        return 0;
    }
    Callee callee = find_function(p);
    size_t name_len = callee.name_len ? callee.name_len : call_shaped_word(p.s);
    if (!name_len) {
        log_message(&p, LOG_ERROR, "Undefined constant or missing '(' in '%s'\n", start);
        return -EINVAL;
    }
    return parse_call(p, out, start, callee, name_len);
}

// The leading sign covers the whole power, so -2^2 is -(2^2) = -4, while an exponent has its own
// sign: 2^-1 is 0.5. Powers group to the left: 2^3^2 is (2^3)^2 = 64.
int parse_factor(Parser &p, NodePtr &out)
{
    double sign = parse_sign(p);
    int ret = parse_primary(p, out);
    while (ret >= 0 && *p.s == '^') {
        p.s++;
        double exponent_sign = parse_sign(p);
        NodePtr exponent;
        if ((ret = parse_primary(p, exponent)) < 0)
            return ret;
        exponent->value *= exponent_sign;
        ret = make_binary(out, Kind::Pow, std::move(exponent));
    }
    // Multiplied, not assigned: in -(-a) the inner node already holds -1 and has to become +1.
    if (ret >= 0)
        out->value *= sign;
    return ret;
}

// Groups to the left, so 8/4/2 is (8/4)/2 = 1.
int parse_term(Parser &p, NodePtr &out)
{
    int ret = parse_factor(p, out);
    while (ret >= 0 && (*p.s == '*' || *p.s == '/')) {
        Kind kind = *p.s++ == '*' ? Kind::Mul : Kind::Div;
        NodePtr right;
        if ((ret = parse_factor(p, right)) < 0)
            return ret;
        ret = make_binary(out, kind, std::move(right));
    }
    return ret;
}

// The sign of each further term is its own: a-b is a+(-b).
int parse_subexpr(Parser &p, NodePtr &out)
{
    int ret = parse_term(p, out);
    // The operator is not skipped here, since parse_factor takes it as the sign of the next term:
    // 5-3*2 becomes Add(5, Mul(-3, 2)) = -1.
    while (ret >= 0 && (*p.s == '+' || *p.s == '-')) {
        NodePtr right;
        if ((ret = parse_term(p, right)) < 0)
            return ret;
        ret = make_binary(out, Kind::Add, std::move(right));
    }
    return ret;
}

// Entered for the whole text, for each argument and for each parenthesis. Parts joined by ";" run
// in order and the last gives the value, so st(0,3);ld(0)*2 is 6.
int parse_expr(Parser &p, NodePtr &out)
{
    if (p.nesting_left <= 0)
        return -EINVAL;
    p.nesting_left--;
    int ret = parse_subexpr(p, out);
    while (ret >= 0 && *p.s == ';') {
        p.s++;
        NodePtr right;
        // Leaves the loop instead of returning, so that the nesting level is still given back
        // below.
        if ((ret = parse_subexpr(p, right)) < 0)
            break;
        ret = make_binary(out, Kind::Seq, std::move(right));
    }
    p.nesting_left++;
    return ret;
}

bool args_valid(const ExprNode *node)
{
    Arity arity = arity_of(node->type);
    int count = 0;
    while (count < kMaxArgs && node->arg[count])
        count++;
    // Evaluation chooses its path by the first null argument, so an argument behind a gap would be
    // ignored.
    for (int i = count; i < kMaxArgs; i++) {
        if (node->arg[i])
            return false;
    }
    if (count < arity.min || count > arity.max)
        return false;
    for (int i = 0; i < count; i++) {
        if (!args_valid(node->arg[i]))
            return false;
    }
    return true;
}

// Drops whitespace everywhere, even inside names and numbers, so "1 2" is read as "12".
char *copy_without_spaces(const char *text)
{
    char *copy = static_cast<char *>(mem_alloc(strlen(text) + 1));
    if (!copy)
        return nullptr;
    char *end = copy;
    for (const char *c = text; *c; c++) {
        if (!is_space(*c))
            *end++ = *c;
    }
    *end = '\0';
    return copy;
}

struct TextFree {
    void operator()(char *text) const { mem_free(text); }
};

// ---- Evaluation -----------------------------------------------------------------------------

int to_cell(double x)
{
    // Written as a negation so that NaN lands in cell 0 along with zero and negatives. Other
    // values are truncated and capped: 3.7 selects cell 3, 42 selects cell 9.
    if (!(x > 0))
        return 0;
    return x >= kCells - 1 ? kCells - 1 : static_cast<int>(x);
}

// Saturates, because casting an out-of-range double is undefined. The upper bound is 2^63 since
// INT64_MAX has no exact double; -2^63 itself fits and goes through the cast.
int64_t to_int64(double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= 0x1p63)
        return INT64_MAX;
    if (x < -0x1p63)
        return INT64_MIN;
    return static_cast<int64_t>(x);
}

// NaN and negatives become 0, so a cell holding -5 seeds its generator just like one holding 0.
uint64_t to_uint64(double x)
{
    if (!(x > 0))
        return 0;
    return x >= 0x1p64 ? UINT64_MAX : static_cast<uint64_t>(x);
}

int to_int(double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= INT_MAX)
        return INT_MAX;
    return x <= INT_MIN ? INT_MIN : static_cast<int>(x);
}

// Comparisons with NaN are false, so this and min_of return y when either operand is NaN: max(NaN,
// 1) is 1, but max(1, NaN) is NaN.
double max_of(double x, double y)
{
    return y < x ? x : y;
}
double min_of(double x, double y)
{
    return x < y ? x : y;
}

double wall_clock_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t micros = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    return static_cast<double>(micros) * 1e-6;
}

// The order of the assignments matters: out comes from the state before the step, a from the old
// b, b from the old c, and c from its old value and out.
uint64_t prng_step(uint64_t state[4])
{
    uint64_t &a = state[0], &b = state[1], &c = state[2], &counter = state[3];
    uint64_t out = a + b + counter;
    counter++;
    a = b ^ (b >> 11);
    b = c + (c << 3);
    c = std::rotl(c, 24) + out;
    return out;
}

// The next output of the cell's generator as a fraction in [0, 1); the raw output is left in
// the cell. An unseeded generator is seeded from the cell first.
double next_random(Parser &p, int cell)
{
    uint64_t *state = p.prng_state[cell];
    // Counter 0 marks an unseeded generator: a new Expr starts that way and st brings it back.
    // Seeding sets the counter to 1 and throws away 12 outputs. Equal seeds give equal sequences.
    if (state[3] == 0) {
        uint64_t seed = to_uint64(p.var[cell]);
        state[0] = state[1] = state[2] = seed;
        state[3] = 1;
        for (int i = 0; i < kSeedDiscards; i++)
            prng_step(state);
    }
    uint64_t out = prng_step(state);
    // Written directly, not in the way of st, which would clear the counter and cause a new
    // seeding on the next draw.
    p.var[cell] = static_cast<double>(out);
    // Outputs within 2^10 of 2^64 round up to 2^64 as doubles; keep the fraction below one.
    double fraction = static_cast<double>(out) * 0x1p-64;
    return fraction < 1 ? fraction : kLargestBelowOne;
}

constexpr uint8_t reverse_bits(unsigned b)
{
    unsigned r = 0;
    for (int i = 0; i < 8; i++)
        r |= ((b >> i) & 1) << (7 - i);
    return static_cast<uint8_t>(r);
}

// Orders 0 to 255 from coarse to fine: 0, 128, 64, 192 and so on, so that early entries already
// spread over the range.
constexpr auto kBitReverse = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; b++)
        table[b] = reverse_bits(b);
    return table;
}();

double eval(Parser &p, const ExprNode *node);

// Adds up arg[0] * x^i / i! for i = 0, 1, 2 and so on; the expression reads i from the chosen
// cell, by default cell 0. For taylor(1,1) the parts are 1, 1, 0.5, 0.1667, ..., which approach e.
double eval_taylor(Parser &p, const ExprNode *node)
{
    double x = eval(p, node->arg[1]);
    int cell = node->arg[2] ? to_cell(eval(p, node->arg[2])) : 0;
    double saved = p.var[cell];
    double sum = 0, factor = 1, result = 0;
    for (int i = 0;;) {
        p.var[cell] = i;
        double term = eval(p, node->arg[0]);
        result = sum + term * factor;
        // A zero term must not end the sum, because a series like that of the sine has zeros
        // between its other coefficients. Otherwise the sum is finished once a part is too small
        // to change it.
        if (term != 0 && result == sum)
            break;
        i++;
        factor = factor * x / i;
        if (i >= kTaylorTerms)
            break;
        sum = result;
    }
    // Puts back what the loop counter overwrote, so the rest of the expression sees the cell
    // unchanged.
    p.var[cell] = saved;
    return result;
}

// lo is a point whose value is at most 0, hi one whose value is at least 0, and -1 means not found
// yet. The names refer to the values, so lo may lie to the right of hi.
struct Bracket {
    double lo = -1, lo_value = -DBL_MAX;
    double hi = -1, hi_value = DBL_MAX;
};

// Halves the interval until no double lies between its ends. An exact zero moves both ends to the
// same point, and the next midpoint then stops the loop.
void bisect(Parser &p, const ExprNode *expr, Bracket &b)
{
    for (int i = 0; i < kBisections; i++) {
        double mid = (b.lo + b.hi) / 2;
        if (mid == b.lo || mid == b.hi)
            return;
        p.var[0] = mid;
        double value = eval(p, expr);
        if (value <= 0) {
            b.lo = mid;
            b.lo_value = value;
        }
        if (value >= 0) {
            b.hi = mid;
            b.hi_value = value;
        }
        // NaN does not tell which half to keep. Both ends become NaN, so eval_root returns NaN
        // whichever it picks.
        if (std::isnan(value)) {
            b.lo = b.hi = NAN;
            return;
        }
    }
}

// Scans [0, max] in bit-reversed order, then widening steps around the best points, until the
// expression changes sign; then bisects.
double eval_root(Parser &p, const ExprNode *node)
{
    const ExprNode *expr = node->arg[0];
    // For root(ld(0)-2,5) the scan tries 5, whose value 3 sets hi, then 0, whose value -2 sets lo;
    // bisect then narrows 0 to 5 down to 2.
    double max = eval(p, node->arg[1]);
    double saved = p.var[0];
    Bracket b;
    for (int i = -1; i < kRootScanEnd; i++) {
        if (i < kRootTableSteps) {
            // The index -1 wraps to entry 255, so max itself is tried first, then 0, then 128/255
            // of max.
            p.var[0] = kBitReverse[i & 255] * max / 255;
        } else {
            // The step starts at max and loses a tenth per round. Bit 0 of i chooses the
            // direction, bit 1 the end to step from.
            double step = max * std::pow(0.9, i - kRootTableSteps);
            if (i & 1)
                step = -step;
            p.var[0] = (i & 2) ? b.lo + step : b.hi + step;
        }
        double value = eval(p, expr);
        if (value <= 0 && value > b.lo_value) {
            b.lo = p.var[0];
            b.lo_value = value;
        }
        if (value >= 0 && value < b.hi_value) {
            b.hi = p.var[0];
            b.hi_value = value;
        }
        if (b.lo >= 0 && b.hi >= 0) {
            bisect(p, expr, b);
            break;
        }
    }
    p.var[0] = saved;
    // Picks the end whose value is nearer to zero. If only one sign was seen, that is the best
    // point of that sign; if neither end was found, the result is -1.
    return -b.lo_value < b.hi_value ? b.lo : b.hi;
}

double eval_clip(Parser &p, const ExprNode *node, double sign)
{
    double x = eval(p, node->arg[0]);
    double lo = eval(p, node->arg[1]);
    double hi = eval(p, node->arg[2]);
    if (std::isnan(x) || std::isnan(lo) || std::isnan(hi) || lo > hi)
        return NAN;
    // Evaluates the first argument again, so its side effects, such as a random draw, happen
    // twice.
    return min_of(max_of(lo, eval(p, node->arg[0])), hi) * sign;
}

// Logs the value before the sign is applied: -print(3) logs 3 and yields -3.
double eval_print(Parser &p, const ExprNode *node, double sign)
{
    double x = eval(p, node->arg[0]);
    int level = node->arg[1] ? to_int(eval(p, node->arg[1])) : LOG_INFO;
    log_message(&p, level, "%f\n", x);
    return x * sign;
}

// Runs only the chosen branch, so an st in the other one has no effect. NaN is unequal to 0 and
// counts as nonzero; a missing third argument gives 0.
double eval_condition(Parser &p, const ExprNode *node, bool when_nonzero, double sign)
{
    bool nonzero = eval(p, node->arg[0]) != 0;
    if (nonzero == when_nonzero)
        return eval(p, node->arg[1]) * sign;
    return node->arg[2] ? eval(p, node->arg[2]) * sign : 0;
}

// Kinds that take their arguments one by one or not at all.
bool eval_special(Parser &p, const ExprNode *node, double *result)
{
    double sign = node->value;
    const ExprNode *const *arg = node->arg;
    switch (node->type) {
    case Kind::Number: *result = node->value; return true;
    case Kind::Const:
        *result = p.const_values ? p.const_values[node->const_index] * sign : NAN;
        return true;
    case Kind::While: {
        // Stays NaN if the body never runs.
        double r = NAN;
        // The step test is essential: with no steps left eval returns NaN, which is unequal to 0,
        // so the condition alone would loop forever.
        while (p.steps_left && eval(p, arg[0]) != 0)
            r = eval(p, arg[1]);
        if (!p.steps_left)
            r = NAN;
        *result = r;
        return true;
    }
    case Kind::Taylor: *result = eval_taylor(p, node); return true;
    case Kind::Root: *result = eval_root(p, node); return true;
    case Kind::If: *result = eval_condition(p, node, true, sign); return true;
    case Kind::IfNot: *result = eval_condition(p, node, false, sign); return true;
    case Kind::Clip: *result = eval_clip(p, node, sign); return true;
    case Kind::Print: *result = eval_print(p, node, sign); return true;
    case Kind::Sgn: {
        bool positive = eval(p, arg[0]) > 0;
        bool negative = eval(p, arg[0]) < 0;
        *result = (static_cast<int>(positive) - static_cast<int>(negative)) * sign;
        return true;
    }
    default: return false;
    }
}

double eval_one(Parser &p, const ExprNode *node, double x)
{
    switch (node->type) {
    case Kind::Math: return node->math(x);
    case Kind::Time: return wall_clock_seconds();
    case Kind::Func1: return node->func1(p.opaque, x);
    // Falls from 1 towards 0 as x grows and is 0.5 at 0.
    case Kind::Squish: return 1 / (1 + std::exp(4 * x));
    case Kind::Gauss: return std::exp(-x * x / 2) / kSqrtTwoPi;
    case Kind::Ld: return p.var[to_cell(x)];
    case Kind::IsNan: return std::isnan(x) ? 1 : 0;
    // A comparison with NaN is false, so NaN does not count as infinite.
    case Kind::IsInf: return std::fabs(x) > DBL_MAX ? 1 : 0;
    case Kind::Not: return x == 0 ? 1 : 0;
    default: return NAN;
    }
}

double eval_two(Parser &p, const ExprNode *node, double x, double y)
{
    switch (node->type) {
    case Kind::Func2: return node->func2(p.opaque, x, y);
    // Rounds the quotient down, so the result follows the sign of y: mod(-1,3) is -1 - (-1)*3 = 2.
    case Kind::Mod: return x - std::floor(x / y) * y;
    case Kind::Max: return max_of(x, y);
    case Kind::Min: return min_of(x, y);
    case Kind::Eq: return x == y ? 1 : 0;
    case Kind::Gt: return x > y ? 1 : 0;
    case Kind::Gte: return x >= y ? 1 : 0;
    case Kind::Lte: return x <= y ? 1 : 0;
    case Kind::Lt: return x < y ? 1 : 0;
    case Kind::Pow: return std::pow(x, y);
    case Kind::Mul: return x * y;
    // A zero divisor of either sign gives infinity with the sign of x, and 0/0 gives NaN.
    case Kind::Div: return y != 0 ? x / y : x * INFINITY;
    case Kind::Add: return x + y;
    // x was already evaluated for its side effects; only the last value counts.
    case Kind::Seq: return y;
    case Kind::St: {
        int cell = to_cell(x);
        p.var[cell] = y;
        // Marks the generator as unseeded, so the next draw from this cell takes y as its seed.
        p.prng_state[cell][3] = 0;
        return y;
    }
    case Kind::Hypot: return std::hypot(x, y);
    case Kind::Gcd: return static_cast<double>(gcd64(to_int64(x), to_int64(y)));
    case Kind::BitAnd:
    case Kind::BitOr: {
        // Tested first because to_int64 would turn NaN into an ordinary 0.
        if (std::isnan(x) || std::isnan(y))
            return NAN;
        int64_t a = to_int64(x), b = to_int64(y);
        return static_cast<double>(node->type == Kind::BitAnd ? a & b : a | b);
    }
    case Kind::Atan2: return std::atan2(x, y);
    default: return NAN;
    }
}

double eval_three(const ExprNode *node, double x, double y, double z)
{
    switch (node->type) {
    case Kind::Between: return y <= x && x <= z ? 1 : 0;
    // lerp(2,6,0.25) is 2 + 4*0.25 = 3.
    case Kind::Lerp: return x + (y - x) * z;
    default: return NAN;
    }
}

// Kinds that decide for themselves what to run go to eval_special. The others get their arguments
// evaluated left to right in separate statements, so st(0,5)+ld(0) is reliably 10. Relies on
// args_valid for arg[0] to exist here.
double eval(Parser &p, const ExprNode *node)
{
    // Loops and nested iterating functions would otherwise let a text run without end.
    if (p.steps_left == 0)
        return NAN;
    p.steps_left--;
    double result = 0;
    if (eval_special(p, node, &result))
        return result;
    double sign = node->value;
    double x = eval(p, node->arg[0]);
    switch (node->type) {
    case Kind::Random: return next_random(p, to_cell(x));
    case Kind::RandomI: {
        double lo = eval(p, node->arg[1]);
        double hi = eval(p, node->arg[2]);
        // The draw happens after both limits are evaluated. With a fraction of 0.25,
        // randomi(0,10,20) is 12.5; nothing rounds it to a whole number.
        return lo + (hi - lo) * next_random(p, to_cell(x));
    }
    default: break;
    }
    if (!node->arg[1])
        return eval_one(p, node, x) * sign;
    double y = eval(p, node->arg[1]);
    if (!node->arg[2])
        return eval_two(p, node, x, y) * sign;
    return eval_three(node, x, y, eval(p, node->arg[2])) * sign;
}

Parser make_parser(int log_offset, void *log_ctx)
{
    Parser p{};
    p.cls = &kEvalClass;
    p.log_offset = log_offset;
    p.log_ctx = log_ctx;
    p.nesting_left = kNestingBudget;
    p.steps_left = kEvalStepBudget;
    return p;
}

// Built-in nodes also hold const_index 0, so the kind must match before the index means anything.
// For a+a*b the counter of a grows by 2 and that of b by 1.
void count_uses(const ExprNode *node, Kind kind, unsigned *counters, int count)
{
    if (node->type == kind && node->const_index >= 0 && node->const_index < count)
        counters[node->const_index]++;
    for (const ExprNode *arg : node->arg) {
        if (arg)
            count_uses(arg, kind, counters, count);
    }
}

} // namespace

int expr_parse(Expr **expr, const char *text, const char *const *const_names,
               const char *const *func1_names, const ExprFunc1 *funcs1,
               const char *const *func2_names, const ExprFunc2 *funcs2, int log_offset,
               void *log_ctx)
{
    if (!expr)
        return -EINVAL;
    *expr = nullptr;
    if (!text)
        return -EINVAL;
    // Nodes hold indices and function pointers but nothing that points into the text or the name
    // lists, so the copy can go when parsing ends.
    std::unique_ptr<char, TextFree> copy(copy_without_spaces(text));
    if (!copy)
        return -ENOMEM;

    Parser p = make_parser(log_offset, log_ctx);
    p.s = copy.get();
    p.const_names = const_names;
    p.func1_names = func1_names;
    p.funcs1 = funcs1;
    p.func2_names = func2_names;
    p.funcs2 = funcs2;

    NodePtr root;
    int ret = parse_expr(p, root);
    if (ret < 0)
        return ret;
    // parse_expr stops at the first character it cannot use, so "1+2)" arrives here with ")" left
    // over.
    if (*p.s) {
        log_message(&p, LOG_ERROR, "Invalid chars '%s' at the end of expression '%s'\n", p.s, text);
        return -EINVAL;
    }
    if (!args_valid(root.get()))
        return -EINVAL;

    // Zeroed memory is the required starting state: all cells 0 and all generators unseeded.
    Expr *result = static_cast<Expr *>(mem_allocz(sizeof(Expr)));
    if (!result)
        return -ENOMEM;
    result->root = root.release();
    *expr = result;
    return 0;
}

double expr_eval(Expr *expr, const double *const_values, void *opaque)
{
    if (!expr)
        return NAN;
    Parser p = make_parser(0, nullptr);
    p.const_values = const_values;
    p.opaque = opaque;
    p.var = expr->var;
    p.prng_state = expr->prng_state;
    // The smaller budget applies. In a scope of 250 million steps, two runaway evaluations use 100
    // million each and a third gets the remaining 50 million.
    if (t_scope_steps)
        p.steps_left = std::min(p.steps_left, *t_scope_steps);
    const uint64_t budget = p.steps_left;
    const double result = eval(p, expr->root);
    if (t_scope_steps)
        *t_scope_steps -= budget - p.steps_left;
    // Once the steps run out, subexpressions turn into NaN, which a comparison or isnan could turn
    // back into a plausible number, so the result is discarded.
    return p.steps_left ? result : NAN;
}

// Only the outermost scope on a thread registers; a nested one leaves its own count unused. The
// thread pointer holds the address of a member, so the object must not move.
ExprStepScope::ExprStepScope(uint64_t steps) : steps_left_(steps), active_(!t_scope_steps)
{
    if (active_)
        t_scope_steps = &steps_left_;
}

// A nested scope leaves the pointer alone, so the outer budget goes on counting after it ends.
ExprStepScope::~ExprStepScope()
{
    if (active_)
        t_scope_steps = nullptr;
}

int expr_parse_and_eval(double *result, const char *text, const char *const *const_names,
                        const double *const_values, const char *const *func1_names,
                        const ExprFunc1 *funcs1, const char *const *func2_names,
                        const ExprFunc2 *funcs2, void *opaque, int log_offset, void *log_ctx)
{
    if (!result)
        return -EINVAL;
    *result = NAN;
    Expr *expr = nullptr;
    int ret = expr_parse(&expr, text, const_names, func1_names, funcs1, func2_names, funcs2,
                         log_offset, log_ctx);
    if (ret < 0)
        return ret;
    *result = expr_eval(expr, const_values, opaque);
    expr_free(expr);
    return std::isnan(*result) ? -EINVAL : 0;
}

void expr_free(Expr *expr)
{
    if (!expr)
        return;
    free_node(expr->root);
    mem_free(expr);
}

// Counts places in the tree, not evaluations: a use in a loop body or an untaken branch adds
// exactly one.
int expr_count_vars(const Expr *expr, unsigned *counters, int count)
{
    if (!expr || !counters)
        return -EINVAL;
    count_uses(expr->root, Kind::Const, counters, count);
    return 0;
}

int expr_count_funcs(const Expr *expr, unsigned *counters, int count, int kind)
{
    if (!expr || !counters || (kind != 1 && kind != 2))
        return -EINVAL;
    count_uses(expr->root, kind == 1 ? Kind::Func1 : Kind::Func2, counters, count);
    return 0;
}
