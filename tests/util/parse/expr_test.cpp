/*
 * Exercises the expression parser and evaluator and the number reader strtod_si. Most tests run
 * tables of texts through a fixture that parses with a fixed set of names, evaluates once and
 * frees the tree. Others keep an Expr to check what persists between evaluations, or watch the
 * captured log for the exact messages. The remainder cover the bounds on nesting, evaluation steps
 * and memory, and input that is random or very long.
 */
#include "util/parse/expr.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "util/class.h"
#include "util/log.h"
#include "util/mem.h"

namespace {

// The names end with a null and pair up with kValues by index, so w is 640 and h is 360.
const char *const kNames[] = {"w", "h", nullptr};
const double kValues[] = {640, 360};

// The opaque pointer, when given, points to a double that is added to the result; this makes it
// visible whether the evaluator passes it on.
double twice(void *opaque, double x)
{
    return x * 2 + (opaque ? *static_cast<double *>(opaque) : 0);
}
double sum(void *, double x, double y)
{
    return x + y;
}

// Names and functions pair up by index. Only the name list has a terminator, so every name needs
// an entry in the function array.
const char *const kFunc1Names[] = {"twice", nullptr};
const ExprFunc1 kFuncs1[] = {twice};
const char *const kFunc2Names[] = {"sum", nullptr};
const ExprFunc2 kFuncs2[] = {sum};

class ExprTest : public ::testing::Test {
  protected:
    // Belongs to the fixture, so each test starts with an empty log.
    zm::test::LogCapture log_{{.max_level = zm::test::LogCaptureOptions::kEveryLevel}};

    // Parses with the constants w, h and the functions twice, sum; returns the parse result.
    static int parse(Expr **expr, const char *text, int offset = 0, void *log_ctx = nullptr)
    {
        return expr_parse(expr, text, kNames, kFunc1Names, kFuncs1, kFunc2Names, kFuncs2, offset,
                          log_ctx);
    }

    // Every call parses anew, so the cells used by st and ld start at 0 and nothing leaks from one
    // case into the next. After a failed parse there is no tree to evaluate; the odd return value
    // then makes the caller's comparison fail as well.
    static double value_of(const char *text)
    {
        Expr *expr = nullptr;
        int ret = parse(&expr, text);
        EXPECT_EQ(ret, 0) << text;
        if (ret < 0)
            return -12345;
        double v = expr_eval(expr, kValues, nullptr);
        expr_free(expr);
        return v;
    }
};

struct Case {
    const char *text;
    double expected;
};

constexpr double kE = 2.718281828459045;
constexpr double kPi = 3.141592653589793;

// Computes 10^(db/20) as a power of two, the factor being log2(10). For 6 dB that is 2^0.9966,
// about 1.9953.
double decibels(double db)
{
    return std::exp2(db / 20 * 3.321928094887362);
}

TEST_F(ExprTest, OperatorsSignsAndPrecedence)
{
    // Powers group from the left, so 2^3^2 is 8^2 = 64, and a leading minus applies after the
    // power, so -2^2 is -4. ";" yields its right side. Whitespace is dropped even inside numbers
    // and names: "1 2" is 12.
    const Case cases[] = {
        {"1+2*3", 7},
        {"2^3^2", 64},
        {"-2^2", -4},
        {"2^-1", 0.5},
        {"(1+2)*3", 9},
        {"3-2-1", 0},
        {"8/2/2", 2},
        {"2*3+4*5", 26},
        {"-(-2)", 2},
        {"--2", 2},
        {"+2", 2},
        {"2+-3", -1},
        {"1;2", 2},
        {"1 2", 12},
        {" 1 +\t2\n", 3},
        {"-(1;2)", -2},
        {"2^-(1+1)", 0.25},
        {"-2*-3", 6},
        {"1/0", INFINITY},
        {"-1/0", -INFINITY},
        {"s i n(0)", 0},
        {"mod (7, 3)", 1},
        // The sign of a decibel number is part of it: 1-6dB adds the ratio of -6 dB.
        {"1-6dB", 1 + decibels(-6)},
        {"-w", -640},
        {"w*h", 230400},
        {"-(w)^2", -409600},
        {"(w)", 640},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(value_of(c.text), c.expected) << c.text;
}

TEST_F(ExprTest, NumbersConstantsAndSuffixes)
{
    // A following "i" switches a prefix to powers of two, also below one: 1mi is 2^-10. "B"
    // multiplies by 8, so 1KiB is 1024 * 8 = 8192. Suffixes work after hexadecimal digits too:
    // 0x10k is 16 * 1000.
    const Case cases[] = {
        {"10k", 10000},
        {"1Ki", 1024},
        {"1KiB", 8192},
        {"1B", 8},
        {"2M", 2e6},
        {"1Mi", 1048576},
        {"1Gi", 1073741824},
        {"5m", 0.005},
        {"1mi", 1.0 / 1024},
        {"0x1F", 31},
        {"0x10k", 16000},
        {"1.5e3", 1500},
        {"6dB", decibels(6)},
        {"-3dB", decibels(-3)},
        {"2*-3dB", 2 * decibels(-3)},
        {"E", kE},
        {"-PI", -kPi},
        {"PHI", 1.618033988749895},
        {"QP2LAMBDA", 118},
        {"2*PI", 2 * kPi},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(value_of(c.text), c.expected) << c.text;
    // A literal value, independent of decibels(), so a mistake in that helper cannot hide one in
    // the parser.
    EXPECT_NEAR(value_of("6dB"), 1.9953, 1e-4);
}

TEST_F(ExprTest, BuiltinFunctions)
{
    // Cell numbers are clamped to 0..9: st(12,4) lands in cell 9, and -3 and NaN both select cell
    // 0. The branch of if that is not chosen is not evaluated, so its st leaves cell 0 alone.
    // mod(-1,3) is 2, not -1, and round moves halves away from zero.
    const Case cases[] = {
        {"sinh(0)", 0},
        {"cosh(0)", 1},
        {"tanh(0)", 0},
        {"sin(PI/2)", 1},
        {"cos(0)", 1},
        {"tan(0)", 0},
        {"atan(1)", kPi / 4},
        {"asin(1)", kPi / 2},
        {"acos(1)", 0},
        {"exp(1)", kE},
        {"log(E)", 1},
        {"abs(-3)", 3},
        {"-abs(-3)", -3},
        {"squish(0)", 0.5},
        {"gauss(0)", 1 / 2.5066282746310002},
        {"isnan(0/0)", 1},
        {"isnan(1)", 0},
        {"isinf(-1/0)", 1},
        {"isinf(1e308)", 0},
        {"mod(7,3)", 1},
        {"mod(-1,3)", 2},
        {"-mod(7,3)", -1},
        {"max(1,2)", 2},
        {"min(1,2)", 1},
        {"max(0/0,1)", 1},
        {"min(0/0,1)", 1},
        {"eq(1,1)", 1},
        {"gt(2,1)", 1},
        {"gte(1,1)", 1},
        {"lte(2,1)", 0},
        {"lt(2,1)", 0},
        {"pow(2,10)", 1024},
        {"floor(-1.5)", -2},
        {"ceil(1.2)", 2},
        {"trunc(-1.7)", -1},
        {"round(2.5)", 3},
        {"round(-2.5)", -3},
        {"sqrt(16)", 4},
        {"not(0)", 1},
        {"not(3)", 0},
        {"hypot(3,4)", 5},
        {"gcd(12,18)", 6},
        {"gcd(-12,18)", 6},
        {"gcd(0,-4)", -4},
        {"bitand(12,10)", 8},
        {"bitor(12,10)", 14},
        {"bitand(-1,255)", 255},
        {"between(5,1,10)", 1},
        {"between(0,1,10)", 0},
        {"clip(15,0,10)", 10},
        {"clip(-5,0,10)", 0},
        {"-clip(5,0,10)", -5},
        {"atan2(1,1)", kPi / 4},
        {"lerp(0,10,0.25)", 2.5},
        {"sgn(-3)", -1},
        {"sgn(0)", 0},
        {"-sgn(2)", -1},
        {"if(0,1)", 0},
        {"if(1,2,3)", 2},
        {"-if(0,2,3)", -3},
        {"ifnot(0,1)", 1},
        {"ifnot(1,2)", 0},
        {"ifnot(1,2,3)", 3},
        {"if(1,2,st(0,7));ld(0)", 0},
        {"st(0,5);ld(0)*2", 10},
        {"-st(0,5)", -5},
        {"st(12,4);ld(9)", 4},
        {"st(-3,4);ld(0)", 4},
        {"st(0/0,4);ld(0)", 4},
        {"twice(3)", 6},
        {"-twice(3)", -6},
        {"sum(w,h)", 1000},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(value_of(c.text), c.expected) << c.text;
    // For max and bitor the result depends on where the NaN stands: max(0/0,1) above gives 1, but
    // max(1,0/0) gives NaN. clip needs ordered bounds without NaN, and a while whose body never
    // runs has no value to return.
    const char *const nan_cases[] = {"mod(7,0)",     "max(1,0/0)",    "bitor(0/0,1)",
                                     "clip(1,10,0)", "clip(0/0,0,1)", "clip(1,0,0/0)",
                                     "while(0,1)"};
    for (const char *text : nan_cases)
        EXPECT_TRUE(std::isnan(value_of(text))) << text;
    double now = static_cast<double>(std::time(nullptr));
    // The clock is read twice, so a few seconds of difference are allowed.
    EXPECT_NEAR(value_of("time(0)"), now, 5);
}

TEST_F(ExprTest, LoopsSeriesAndRoots)
{
    // while returns the last value of its body, here 5. taylor(1,1) sums a series whose
    // derivatives are all 1, which is e, and taylor(1,2) is e^2. taylor and root borrow a cell for
    // their running variable, cell 0 unless a third argument to taylor names another, and put the
    // old value back: the cell set to 7 still reads 7.
    const Case cases[] = {
        {"while(lt(ld(0),5),st(0,ld(0)+1))", 5},
        // Loops, series and roots return their results unsigned.
        {"-while(lt(ld(0),3),st(0,ld(0)+1))", 3},
        {"taylor(1,1)", kE},
        {"-taylor(1,1)", kE},
        {"taylor(1,2)", kE * kE},
        {"st(3,7);taylor(1,1,3);ld(3)", 7},
        {"st(0,7);taylor(ld(0),1);ld(0)", 7},
        {"root(ld(0)*ld(0)-4,10)", 2},
        {"-root(ld(0)*ld(0)-4,10)", 2},
        {"root(ld(0)-7.5,10)", 7.5},
        {"st(0,3);root(ld(0)-1,10);ld(0)", 3},
    };
    // Series and roots are approximations, hence a tolerance instead of exact equality.
    for (const Case &c : cases)
        EXPECT_NEAR(value_of(c.text), c.expected, 1e-12) << c.text;
    // This root must be accurate to the last few bits, which is stricter than the tolerance above.
    EXPECT_DOUBLE_EQ(value_of("root(ld(0)*ld(0)-4,10)"), 2);
}

// Endless loops and exponential nestings end with NaN once their evaluation budget is spent,
// so no text can hang its caller; real expressions stay far below the budget.
TEST_F(ExprTest, RunawayEvaluationsEndWithNan)
{
    EXPECT_TRUE(std::isnan(value_of("while(1,0)")));
    std::string doubling;
    // Sixty levels are within the nesting limit of 100, so the text parses and the NaN comes from
    // evaluating it.
    for (int i = 0; i < 60; i++)
        doubling += "sgn(";
    doubling += "1" + std::string(60, ')');
    EXPECT_TRUE(std::isnan(value_of(doubling.c_str())));
    // The counterpart: a loop of 100000 rounds must still finish with its exact result.
    EXPECT_NEAR(value_of("while(lt(ld(0),100000),st(0,ld(0)+1))"), 100000, 0);
}

// Evaluations inside a scope share its budget: a list of values that each stay within their own
// budget still ends once the list as a whole has spent its share.
TEST_F(ExprTest, ScopedEvaluationsShareOneBudget)
{
    const char *count_to_1000 = "while(lt(ld(0),1000),st(0,ld(0)+1))";
    {
        // Enough steps for counting to 1000 once, but not twice.
        ExprStepScope scope(15000);
        EXPECT_NEAR(value_of(count_to_1000), 1000, 0);
        EXPECT_TRUE(std::isnan(value_of(count_to_1000)));
        // A spent budget does not recover within the scope, so even a trivial sum gives NaN.
        EXPECT_TRUE(std::isnan(value_of("1+1")));
        ExprStepScope inner; // leaves the spent outer budget in force
        EXPECT_TRUE(std::isnan(value_of("1+1")));
    }
    // With the scope gone, each evaluation has a budget of its own again.
    EXPECT_NEAR(value_of(count_to_1000), 1000, 0);
    EXPECT_DOUBLE_EQ(value_of("1+1"), 2);
}

// Compares with ==, since the generator must give the same bits everywhere. The constants are
// 64-bit integers scaled by 2^-64, which puts the results between 0 and 1.
TEST_F(ExprTest, RandomGeneratorsFollowTheirExactSequence)
{
    Expr *expr = nullptr;
    ASSERT_EQ(parse(&expr, "random(0)"), 0);
    // A fresh cell 0 seeds the generator with 0; the state persists between evaluations.
    EXPECT_EQ(expr_eval(expr, kValues, nullptr), 0x3acfa029e3cc6041p-64);
    // Evaluating the same tree again continues the sequence instead of restarting it.
    EXPECT_EQ(expr_eval(expr, kValues, nullptr), 0xf5b6515bf2ee419cp-64);
    EXPECT_EQ(expr_eval(expr, kValues, nullptr), 0x1259635894a29b61p-64);
    expr_free(expr);

    // After a draw the cell holds the 64-bit integer itself, converted to double. Each cell has
    // its own sequence: random(1) after random(0) gives the first number again, while two draws
    // from cell 5 give the second. randomi(0,10,20) maps the draw to 10 + 10 * r. A minus sign in
    // front of either function has no effect on the result.
    const Case cases[] = {
        {"random(0);ld(0)", static_cast<double>(0x3acfa029e3cc6041u)},
        {"st(0,42);random(0)", 0x8523e80b9315250fp-64},
        {"random(5);random(5)", 0xf5b6515bf2ee419cp-64},
        {"random(0);random(1)", 0x3acfa029e3cc6041p-64},
        {"randomi(0,10,20)", 10 + 10 * 0x3acfa029e3cc6041p-64},
        // Storing into a cell reseeds its generator from the stored value on the next use.
        {"random(0);st(0,ld(0));random(0)", 0x9e4e68a90abf48edp-64},
        {"-random(0)", 0x3acfa029e3cc6041p-64},
        {"-randomi(0,10,20)", 10 + 10 * 0x3acfa029e3cc6041p-64},
    };
    for (const Case &c : cases)
        EXPECT_EQ(value_of(c.text), c.expected) << c.text;
    // Both draws use cell 0, so they must differ; the cells 1 and 2 only hold them for the
    // comparison.
    EXPECT_NE(value_of("st(1,random(0));st(2,random(0));ld(1)-ld(2)"), 0);
}

TEST_F(ExprTest, CallerFunctionsGetTheOpaquePointer)
{
    Expr *expr = nullptr;
    ASSERT_EQ(parse(&expr, "twice(w)"), 0);
    // 640 * 2 + 0.5 = 1280.5.
    double extra = 0.5;
    EXPECT_EQ(expr_eval(expr, kValues, &extra), 1280.5);
    // Values and opaque pointer are supplied at evaluation, so one parsed tree serves different
    // inputs: w is now 1 and the result 2.
    const double other[] = {1, 2};
    EXPECT_EQ(expr_eval(expr, other, nullptr), 2);
    expr_free(expr);
}

TEST_F(ExprTest, NamesWithoutAFunctionAreUnknown)
{
    // A listed name whose function is null counts as unknown at parse time, and so does a name
    // list passed without a function array.
    const ExprFunc1 missing[] = {nullptr};
    Expr *expr = nullptr;
    EXPECT_EQ(
        expr_parse(&expr, "twice(1)", nullptr, kFunc1Names, missing, nullptr, nullptr, 0, nullptr),
        -EINVAL);
    EXPECT_EQ(
        expr_parse(&expr, "twice(1)", nullptr, kFunc1Names, nullptr, nullptr, nullptr, 0, nullptr),
        -EINVAL);
    ASSERT_EQ(log_.lines().size(), 2u);
    EXPECT_EQ(log_.lines()[1].text, "Unknown function in 'twice(1)'\n");
    EXPECT_EQ(expr, nullptr);
}

TEST_F(ExprTest, CountsUsesOfConstantsAndFunctions)
{
    Expr *expr = nullptr;
    // Uses w three times and h twice, including those inside function arguments; twice occurs two
    // times and sum once.
    ASSERT_EQ(parse(&expr, "w+w*h+twice(w)+sum(1,twice(h))"), 0);
    unsigned vars[2] = {0, 0};
    ASSERT_EQ(expr_count_vars(expr, vars, 2), 0);
    EXPECT_EQ(vars[0], 3u);
    EXPECT_EQ(vars[1], 2u);
    // With room for one counter the uses of h are ignored, not written past the end.
    unsigned only_first[1] = {0};
    ASSERT_EQ(expr_count_vars(expr, only_first, 1), 0);
    EXPECT_EQ(only_first[0], 3u);
    unsigned funcs[1] = {0};
    // The last argument selects functions by their number of parameters, 1 for twice and 2 for
    // sum. Other numbers, such as 3 below, are refused.
    ASSERT_EQ(expr_count_funcs(expr, funcs, 1, 1), 0);
    EXPECT_EQ(funcs[0], 2u);
    // Cleared so that the count of 2 from above cannot influence the next check.
    funcs[0] = 0;
    ASSERT_EQ(expr_count_funcs(expr, funcs, 1, 2), 0);
    EXPECT_EQ(funcs[0], 1u);
    EXPECT_EQ(expr_count_funcs(expr, funcs, 1, 3), -EINVAL);
    EXPECT_EQ(expr_count_vars(expr, nullptr, 1), -EINVAL);
    EXPECT_EQ(expr_count_vars(nullptr, vars, 2), -EINVAL);
    EXPECT_EQ(expr_count_funcs(nullptr, funcs, 1, 1), -EINVAL);
    expr_free(expr);
    // Freeing a null tree is allowed.
    expr_free(nullptr);
}

struct ErrorCase {
    const char *text;
    const char *message; // null: fails without a message
};

TEST_F(ExprTest, SyntaxErrorsLogTheirMessages)
{
    // The quoted text begins where parsing stopped, not at the start of the input: "2*(1+2" is
    // reported as '(1+2'. A known function with the wrong number of arguments fails without a
    // message, which the null entries stand for.
    const ErrorCase cases[] = {
        {"(1+2", "Missing ')' in '(1+2'\n"},
        {"2*(1+2", "Missing ')' in '(1+2'\n"},
        {"foo(1)", "Unknown function in 'foo(1)'\n"},
        {"width", "Undefined constant or missing '(' in 'width'\n"},
        {"w_", "Undefined constant or missing '(' in 'w_'\n"},
        {"1+", "Undefined constant or missing '(' in ''\n"},
        {"", "Undefined constant or missing '(' in ''\n"},
        {"sin()", "Undefined constant or missing '(' in ')'\n"},
        // A function name runs directly into its "(".
        {"2*sin+(1)", "Undefined constant or missing '(' in 'sin+(1)'\n"},
        {"sin(1,2,3,4)", "Missing ')' or too many args in 'sin(1,2,3,4)'\n"},
        {"sin(1", "Missing ')' or too many args in 'sin(1'\n"},
        {"1 + 2 )", "Invalid chars ')' at the end of expression '1 + 2 )'\n"},
        {"2x", "Invalid chars 'x' at the end of expression '2x'\n"},
        {"E(1)", "Invalid chars '(1)' at the end of expression 'E(1)'\n"},
        {"sin(1,2)", nullptr},
        {"if(1)", nullptr},
        {"print(1,2,3)", nullptr},
        {"randomi(1,2)", nullptr},
        {"st(1)", nullptr},
        {"twice(1,2)", nullptr},
        {"sum(1)", nullptr},
    };
    for (const ErrorCase &c : cases) {
        log_.clear();
        // Any non-null address will do; it is never followed, and the check below shows that a
        // failed parse sets the pointer to null.
        Expr *expr = reinterpret_cast<Expr *>(&log_);
        EXPECT_EQ(parse(&expr, c.text), -EINVAL) << c.text;
        EXPECT_EQ(expr, nullptr);
        if (!c.message) {
            EXPECT_TRUE(log_.lines().empty()) << c.text;
            continue;
        }
        ASSERT_EQ(log_.lines().size(), 1u) << c.text;
        EXPECT_EQ(log_.lines()[0].text, c.message);
        EXPECT_EQ(log_.lines()[0].level, LOG_ERROR);
        EXPECT_EQ(log_.lines()[0].cls, "Eval");
    }
}

// A minimal logging context: the class pointer at the start is all it needs.
struct Owner {
    const Class *cls;
};
const Class kOwnerClass = {"owner", nullptr, nullptr,           LIBUTIL_VERSION_INT,
                             0,       0,       CLASS_CATEGORY_NA, nullptr,
                             nullptr, nullptr, nullptr,           0};

TEST_F(ExprTest, MessagesGoThroughTheCallersContextAndOffset)
{
    Owner owner{&kOwnerClass};
    Expr *expr = nullptr;
    // The offset is added to the message's level, so the error is logged at LOG_ERROR - 8. The
    // message keeps the class "Eval" and names the caller's object as its parent.
    EXPECT_EQ(parse(&expr, "foo(1)", -8, &owner), -EINVAL);
    ASSERT_EQ(log_.lines().size(), 1u);
    EXPECT_EQ(log_.lines()[0].level, LOG_ERROR - 8);
    EXPECT_EQ(log_.lines()[0].cls, "Eval");
    EXPECT_EQ(log_.lines()[0].parent, &owner);
}

TEST_F(ExprTest, PrintLogsTheValueAtTheGivenLevel)
{
    // print returns its argument, so it can be wrapped around any part of an expression.
    EXPECT_EQ(value_of("print(3)"), 3);
    // The second argument is the log level, 24 being LOG_WARNING. The minus applies to the result
    // only, so the log shows 2 and the value is -2.
    EXPECT_EQ(value_of("-print(2,24)"), -2);
    ASSERT_EQ(log_.lines().size(), 2u);
    EXPECT_EQ(log_.lines()[0].text, "3.000000\n");
    EXPECT_EQ(log_.lines()[0].level, LOG_INFO);
    EXPECT_EQ(log_.lines()[1].text, "2.000000\n");
    EXPECT_EQ(log_.lines()[1].level, LOG_WARNING);
}

std::string repeat(const char *piece, int times)
{
    std::string s;
    for (int i = 0; i < times; i++)
        s += piece;
    return s;
}

TEST_F(ExprTest, NestingAndDepthAreBounded)
{
    Expr *expr = nullptr;
    // The whole text and each parenthesis or argument take one of 100 nesting levels.
    std::string parens = repeat("(", 99) + "1" + repeat(")", 99);
    // 99 parentheses plus the whole text use exactly 100 levels; one more pair is refused.
    // Function calls follow the same count.
    EXPECT_EQ(parse(&expr, parens.c_str()), 0);
    expr_free(expr);
    parens = "(" + parens + ")";
    EXPECT_EQ(parse(&expr, parens.c_str()), -EINVAL);
    std::string calls = repeat("abs(", 99) + "1" + repeat(")", 99);
    EXPECT_EQ(parse(&expr, calls.c_str()), 0);
    expr_free(expr);
    calls = "abs(" + calls + ")";
    EXPECT_EQ(parse(&expr, calls.c_str()), -EINVAL);
    // Each operator node is one deeper than its deepest operand; 100 is the limit.
    std::string sums = "1" + repeat("+1", 100);
    // "1" has depth 0 and each "+1" adds a level on the left, so 100 additions reach the limit and
    // sum to 101.
    EXPECT_EQ(parse(&expr, sums.c_str()), 0);
    EXPECT_EQ(expr_eval(expr, kValues, nullptr), 101);
    expr_free(expr);
    sums += "+1";
    EXPECT_EQ(parse(&expr, sums.c_str()), -EINVAL);
    // A sequence joined by ";" builds up depth in the same way, here 101.
    std::string steps = "1" + repeat(";1", 101);
    EXPECT_EQ(parse(&expr, steps.c_str()), -EINVAL);
    // Texts beyond the limits are refused without a message.
    EXPECT_TRUE(log_.lines().empty());
    EXPECT_EQ(expr, nullptr);
}

TEST_F(ExprTest, AllocationFailureIsReportedAndLeaksNothing)
{
    // The limit is global, so the old value is put back before the test ends; nothing in between
    // may leave the test early.
    size_t old = get_max_alloc();
    Expr *expr = nullptr;
    set_max_alloc(32); // the text copy fits, a node does not
    EXPECT_EQ(parse(&expr, "1+2"), -ENOMEM);
    // The text copy needs four bytes with its terminator, so now the very first allocation fails.
    set_max_alloc(2);
    EXPECT_EQ(parse(&expr, "1+2"), -ENOMEM);
    set_max_alloc(old);
    EXPECT_EQ(expr, nullptr);
}

TEST_F(ExprTest, ParseAndEvalReportsNaN)
{
    double result = 0;
    EXPECT_EQ(expr_parse_and_eval(&result, "w/2", kNames, kValues, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, 0, nullptr),
              0);
    EXPECT_EQ(result, 320);
    // A text that parses but evaluates to NaN is reported as an error too, so a caller need not
    // test the result itself.
    EXPECT_EQ(expr_parse_and_eval(&result, "0/0", nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, 0, nullptr),
              -EINVAL);
    EXPECT_TRUE(std::isnan(result));
    // Resets the NaN left by the previous call, so the check shows that a failed parse stores NaN
    // as well.
    result = 0;
    EXPECT_EQ(expr_parse_and_eval(&result, "1+", nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, 0, nullptr),
              -EINVAL);
    EXPECT_TRUE(std::isnan(result));
    EXPECT_EQ(expr_parse_and_eval(&result, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, 0, nullptr),
              -EINVAL);
    EXPECT_EQ(expr_parse(nullptr, "1", nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
              -EINVAL);
}

TEST_F(ExprTest, GarbageAndOverlongInputNeverCrash)
{
    // Letters of the looping functions (while, taylor, root) are left out to keep runs short.
    const char alphabet[] = "0123456789.+-*/^();,eEkKiBdmxXabcfghlnpqstuvPIHQ_ \t\xff\x80";
    // A fixed seed makes every run produce the same texts, so a failure can be repeated.
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are dropped.
        return state >> 8;
    };
    set_log_callback(nullptr);
    for (int round = 0; round < 3000; round++) {
        std::string text;
        int length = static_cast<int>(next() % 40);
        // The -1 excludes the terminating NUL of the alphabet, which would cut texts short.
        for (int i = 0; i < length; i++)
            text += alphabet[next() % (sizeof(alphabet) - 1)];
        Expr *expr = nullptr;
        if (parse(&expr, text.c_str()) == 0) {
            // The value is not checked; it is enough that evaluation returns.
            expr_eval(expr, kValues, nullptr);
            expr_free(expr);
        }
    }
    // About a million characters each, aimed at a different part of the parser: number,
    // parentheses, operator chain, name and nested calls.
    const std::string overlong[] = {
        std::string(1 << 20, '1'),         std::string(1 << 20, '('), repeat("1+", 1 << 19),
        std::string(1 << 20, 'a') + "(1)", repeat("sin(", 1 << 18),
    };
    for (const std::string &text : overlong) {
        Expr *expr = nullptr;
        int ret = parse(&expr, text.c_str());
        if (ret == 0) {
            // Only the row of ones can parse. As a number it is far beyond the range of double,
            // hence infinity.
            EXPECT_EQ(expr_eval(expr, kValues, nullptr), INFINITY);
            expr_free(expr);
        } else {
            EXPECT_EQ(ret, -EINVAL);
        }
    }
}

// consumed is the number of characters read, including leading spaces and any suffix.
struct SiCase {
    const char *text;
    double expected;
    int consumed;
};

TEST(StrtodSi, ReadsNumbersWithSuffixes)
{
    // "0x" without digits is the number 0 followed by an x, so one character is read. An "i"
    // counts only after a prefix: "1i" leaves it unread. With "i", a power of ten n becomes
    // 2^(10n/3), so 1ci with n = -2 is 2^(-20/3). "B" may follow dB: "-6dBB" is the ratio times 8.
    // Without any number the result is 0 and nothing is read.
    const SiCase cases[] = {
        {"10k", 10000, 3},
        {"1Ki", 1024, 3},
        {"1KiB", 8192, 4},
        {"2B", 16, 2},
        {"0x10", 16, 4},
        {"0X1f", 31, 4},
        {"0x", 0, 1},
        {"1e3", 1000, 3},
        {"1.5M", 1.5e6, 4},
        {"-1k", -1000, 3},
        {"3dB", decibels(3), 3},
        {"-6dBB", decibels(-6) * 8, 5},
        {"1y", 1e-24, 2},
        {"1Y", 1e24, 2},
        {"1Yi", 0x1p80, 3},
        {"1ci", std::exp2(-20.0 / 3), 3},
        {"1hi", std::exp2(20.0 / 3), 3},
        {"5d", 0.5, 2},
        {"5x", 5, 1},
        {"1i", 1, 1},
        {"1Bx", 8, 2},
        {" 2", 2, 2},
        {"abc", 0, 0},
        {"", 0, 0},
    };
    for (const SiCase &c : cases) {
        char *end = nullptr;
        EXPECT_DOUBLE_EQ(strtod_si(c.text, &end), c.expected) << c.text;
        EXPECT_EQ(end - c.text, c.consumed) << c.text;
    }
    // The end pointer is optional.
    EXPECT_EQ(strtod_si("inf", nullptr), INFINITY);
    EXPECT_TRUE(std::isnan(strtod_si("nan", nullptr)));
}

} // namespace
