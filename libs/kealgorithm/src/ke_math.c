/* Element-wise functions and operations. */
#include "kealgorithm/kealgorithm.h"

#include <math.h>
#include <stddef.h>

/* Applies a function or an arithmetic operator to arrays, element by element and without shared
   state. A function code is turned into a pointer once and then called per element, while an
   operator character is checked first and then dispatched for each element. */
typedef double (*unary_function)(double);

static double absolute(double v) { return fabs(v); }

static unary_function unary_for(int32_t function)
{
    switch (function) {
    case KE_MATH_SIN: return sin;
    case KE_MATH_COS: return cos;
    case KE_MATH_TAN: return tan;
    case KE_MATH_ASIN: return asin;
    case KE_MATH_ACOS: return acos;
    case KE_MATH_ATAN: return atan;
    case KE_MATH_SINH: return sinh;
    case KE_MATH_COSH: return cosh;
    case KE_MATH_TANH: return tanh;
    case KE_MATH_EXP: return exp;
    case KE_MATH_LOG: return log;
    case KE_MATH_LOG10: return log10;
    case KE_MATH_SQRT: return sqrt;
    case KE_MATH_ABS: return absolute;
    case KE_MATH_CEIL: return ceil;
    case KE_MATH_FLOOR: return floor;
    default: return NULL;
    }
}

int32_t ke_math_array_function(const double* x, uint32_t n, int32_t function, const double* parameter, double* out)
{
    if (!x || !out || n == 0) return KE_ERR_NULL;
    /* The power needs a second argument and so cannot go through the one-argument table. Without a
       parameter the elements are squared. */
    if (function == KE_MATH_POW) {
        const double exponent = parameter ? *parameter : 2.0;
        for (uint32_t i = 0; i < n; ++i) out[i] = pow(x[i], exponent);
        return KE_OK;
    }
    const unary_function f = unary_for(function);
    /* The lookup comes before the loop, so an unknown code leaves the output untouched. */
    if (!f) return KE_ERR_UNSUPPORTED;
    for (uint32_t i = 0; i < n; ++i) out[i] = f(x[i]);
    return KE_OK;
}

static int operator_known(char op) { return op == '+' || op == '-' || op == '*' || op == '/'; }

static double apply(char op, double a, double b)
{
    switch (op) {
    case '+': return a + b;
    case '-': return a - b;
    case '*': return a * b;
    /* Any other character ends up as a division, so callers must have passed it through
       operator_known first. */
    default: return a / b;
    }
}

int32_t ke_math_array_operation(const double* a, const double* b, uint32_t n, char op, double* out)
{
    if (!a || !b || !out || n == 0) return KE_ERR_NULL;
    if (!operator_known(op)) return KE_ERR_UNSUPPORTED;
    for (uint32_t i = 0; i < n; ++i) {
        /* The divisor is tested as the loop reaches it, so results before it are already written:
           b = {2, 0} fills out[0] and then fails. */
        if (op == '/' && fabs(b[i]) < KE_MIN_DIVISOR) return KE_ERR_MEMORY;
        out[i] = apply(op, a[i], b[i]);
    }
    return KE_OK;
}

int32_t ke_math_scalar_operation(const double* x, uint32_t n, double s, char op, double* out)
{
    if (!x || !out || n == 0) return KE_ERR_NULL;
    if (!operator_known(op)) return KE_ERR_UNSUPPORTED;
    /* One divisor serves all elements, so it is tested before anything is written. */
    if (op == '/' && fabs(s) < KE_MIN_DIVISOR) return KE_ERR_MEMORY;
    for (uint32_t i = 0; i < n; ++i) out[i] = apply(op, x[i], s);
    return KE_OK;
}
