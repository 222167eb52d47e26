// Arithmetic expressions over caller-named constants and functions: parsed once into a tree,
// evaluated as often as needed. Plain double arithmetic; ten numbered cells (st/ld) and ten
// random generators per expression persist between evaluations.
#pragma once

#include <cstdint>

#include "util/parse/strtod_si.h"

struct Expr;

using ExprFunc1 = double (*)(void *opaque, double x);
using ExprFunc2 = double (*)(void *opaque, double x, double y);

// Parses `text` into *expr (null on failure). Each name list ends with a null (or empty) entry
// and may itself be null; funcs1/funcs2 run parallel to their name lists. Syntax errors are
// logged at error level (plus log_offset) under the name "Eval" with log_ctx as parent.
// Returns 0, -EINVAL for bad syntax or a too deep expression, -ENOMEM.
int expr_parse(Expr **expr, const char *text, const char *const *const_names,
               const char *const *func1_names, const ExprFunc1 *funcs1,
               const char *const *func2_names, const ExprFunc2 *funcs2, int log_offset,
               void *log_ctx);

// Evaluates with `const_values` in the order of the constant names given to expr_parse;
// `opaque` goes to the caller functions. Never fails: bad arithmetic gives NaN or infinity.
// Not for concurrent use on the same expression (the cells change).
double expr_eval(Expr *expr, const double *const_values, void *opaque);

// Parses, evaluates once and frees. A NaN result is stored and reported as -EINVAL; a parse
// failure stores NaN and returns the parse error.
int expr_parse_and_eval(double *result, const char *text, const char *const *const_names,
                        const double *const_values, const char *const *func1_names,
                        const ExprFunc1 *funcs1, const char *const *func2_names,
                        const ExprFunc2 *funcs2, void *opaque, int log_offset, void *log_ctx);

// Frees the tree and its cells; null is accepted.
void expr_free(Expr *expr);

// Adds one to counters[i] for every use of caller constant i (i < count). -EINVAL when the
// expression or counters are absent.
int expr_count_vars(const Expr *expr, unsigned *counters, int count);

// The same for caller functions: kind 1 counts one-argument, kind 2 two-argument functions.
// -EINVAL for absent arguments or another kind.
int expr_count_funcs(const Expr *expr, unsigned *counters, int count, int kind);

// While one of these lives on a thread, every evaluation there draws on its step budget as well
// as its own, so a whole option list or command line ends in bounded time however many values
// it holds. An inner scope leaves the outer budget in force.
class ExprStepScope {
public:
    static constexpr uint64_t kTextBudget = 250'000'000; // about a second of evaluation
    explicit ExprStepScope(uint64_t steps = kTextBudget);
    ~ExprStepScope();
    ExprStepScope(const ExprStepScope &) = delete;
    ExprStepScope &operator=(const ExprStepScope &) = delete;

private:
    uint64_t steps_left_;
    bool active_;
};
