// The expression evaluator over hostile text: parsing with caller constants and functions,
// evaluating twice (the cells persist) and counting uses. Loops and runaway nestings run too,
// within one small budget for the whole input, as an option list shares one.
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "util/parse/expr.h"

namespace {

// Parses the input as an expression with four constants and two functions, evaluates the tree,
// counts the uses of names in it and frees it. The same text then goes to the one-shot evaluator
// with no names defined. Text that runs_long flags is still parsed and counted, but skips both
// evaluations.
double halve(void *, double x)
{
    return x / 2;
}
double hypot2(void *, double x, double y)
{
    return std::hypot(x, y);
}

const char *const const_names[] = {"PI", "n", "t", "w", nullptr};
// Paired by index with const_names: a new name needs its value at the same position, ahead of the
// terminating nullptr.
const double const_values[] = {3.14159265358979, 7, 0.5, 1e300};
const char *const func1_names[] = {"halve", nullptr};
const ExprFunc1 funcs1[] = {halve, nullptr};
const char *const func2_names[] = {"hyp", nullptr};
const ExprFunc2 funcs2[] = {hypot2, nullptr};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text = zm::fuzz::FuzzInput{data, size}.rest_text();
    ExprStepScope budget(2'000'000);
    Expr *e = nullptr;
    if (expr_parse(&e, text.c_str(), const_names, func1_names, funcs1, func2_names, funcs2, 0,
                   nullptr) >= 0) {
        expr_eval(e, const_values, nullptr);
        expr_eval(e, const_values, nullptr);
        unsigned counters[4] = {};
        expr_count_vars(e, counters, 4);
        expr_count_funcs(e, counters, 1, 1);
        expr_count_funcs(e, counters, 1, 2);
    }
    expr_free(e);
    double result;
    expr_parse_and_eval(&result, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, 0, nullptr);
    return 0;
}
