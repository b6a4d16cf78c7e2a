/* The formula evaluator of SYSTEM_CONSTANT values: float32 arithmetic with
 * the operators and functions of the tables below and references "$(name)"
 * to constants read before. An operator's position in g_pszOprtr is its
 * precedence: one of equal or higher position waiting on the stack is
 * evaluated before the new one is pushed. A '-' or '+' where an operand is
 * due is a sign. */
#include "a2l_internal.h"

#include <math.h>
#include <string.h>

/* Codes on the operator stack: 0 to 12 are positions in g_pszOprtr, 13 is '(' and 14 plus an index
   into g_pszFuncNm is a function, so pow is 28. OP_NEG must stay above the last function code, 30. */
enum { OP_NOT_BITS = 9, OP_NOT = 12, OP_OPEN = 13, OP_FUNC = 14, OP_NEG = 64 };
/* Indexes into g_pszFuncNm, to be compared only after OP_FUNC is subtracted. */
enum { FUNC_POW = 14, FUNC_HEX = 15, FUNC_PHY = 16 };

/* Position is also the code used by popMultOprtr and tryOrder, so reordering needs both changed.
   Precedence differs from C: 2*3&1 gives 2, because '&' is evaluated before '*'. */
const char *const g_pszOprtr[] = { "+", "-", "*", "/", "&", "|", ">>", "<<", "^", "~", "&&", "||", "!", NULL };
const int g_iOprtrNum = 13;
const char *const g_pszFuncNm[] = {
    "sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh", "exp", "log", "log10", "sqrt",
    "abs", "pow", "hex", "phy", NULL
};
const int g_iFuncNum = 17;
typedef double (*A2lFrmlFunc)(double);
/* pow takes two arguments and is applied on its own; hex and phy have no
 * computation and refuse the value. */
const A2lFrmlFunc g_pfFuncLst[15] = { sin, cos, tan, asin, acos, atan, sinh, cosh, tanh, exp, log, log10, sqrt, fabs, NULL };

float g_pFrmlValStack[A2L_FRML_STACK_MAX];
int g_pFrmlOprtrStack[A2L_FRML_STACK_MAX];
int g_iFrmlValTop = 0;
int g_iFrmlOprtrTop = 0;
/* Runs parallel to g_pFrmlOprtrStack and shares its top index. */
static int g_pFrmlArgc[A2L_FRML_STACK_MAX];   /* arguments counted inside each '(' */

static int a2lFrmlPushVal(float v)
{
    if (g_iFrmlValTop >= A2L_FRML_STACK_MAX) {
        a2lWarn("The formula is nested too deeply!\r\n");
        return 1;
    }
    g_pFrmlValStack[g_iFrmlValTop++] = v;
    return 0;
}

static int a2lFrmlPushOp(int op)
{
    if (g_iFrmlOprtrTop >= A2L_FRML_STACK_MAX) {
        a2lWarn("The formula is nested too deeply!\r\n");
        return 1;
    }
    /* Starts at 1 because each ',' adds one: pow(2,3) ends with 2. */
    g_pFrmlArgc[g_iFrmlOprtrTop] = 1;
    g_pFrmlOprtrStack[g_iFrmlOprtrTop++] = op;
    return 0;
}

static int a2lFrmlTopOp(void)
{
    /* The -1 for an empty stack lies below every code, so callers can compare it without a test of
       their own. */
    return g_iFrmlOprtrTop > 0 ? g_pFrmlOprtrStack[g_iFrmlOprtrTop - 1] : -1;
}

/* Applies the top binary operator to the two top values and leaves one result. The operator stack
   must not be empty; callers check that first. */
int popMultOprtr(void)
{
    int op = g_pFrmlOprtrStack[--g_iFrmlOprtrTop];
    /* Reached by a '(' that was never closed, a function name without its parentheses, or a sign
       without an operand. */
    if (op > 12) {
        a2lWarn("Invalid operand index!!\r\n");
        return 1;
    }
    /* '~' and '!' are normally consumed by popUnaryOprtr as soon as their operand is there, so
       finding one here means the operand never came. */
    if (op == OP_NOT_BITS || op == OP_NOT || g_iFrmlValTop < 2) {
        a2lWarn("Missing operand!!\r\n");
        return 2;
    }
    double r = g_pFrmlValStack[--g_iFrmlValTop];
    double l = g_pFrmlValStack[g_iFrmlValTop - 1];
    int32_t li = a2lToInt32(l), ri = a2lToInt32(r);
    double v;
    switch (op) {
    case 0: v = l + r; break;
    case 1: v = l - r; break;
    case 2: v = l * r; break;
    case 3:
        if (r == 0.0) {
            a2lWarn("Division by zero!!\r\n");
            return 3;
        }
        v = l / r;
        break;
    case 4: v = li & ri; break;
    case 5: v = li | ri; break;
    /* Shift counts are reduced to 0 to 31, so a count of 33 shifts by 1. The left shift goes
       through uint32_t because shifting a negative signed value is undefined in C. */
    case 6: v = li >> (ri & 31); break;
    case 7: v = (int32_t)((uint32_t)li << (ri & 31)); break;
    case 8: v = li ^ ri; break;
    case 10: v = li != 0 && ri != 0; break;
    case 11: v = (li | ri) != 0; break;
    default:
        a2lWarn("Unrecognized operator!!\r\n");
        return 3;
    }
    g_pFrmlValStack[g_iFrmlValTop - 1] = a2lToFloat32(v);
    return 0;
}

int popUnaryOprtr(void)
{
    /* Runs after each complete operand, so prefixes bind tighter than any binary operator. The one
       nearest the operand goes first: -~5 becomes -6, then 6. */
    for (int op = a2lFrmlTopOp(); op == OP_NOT_BITS || op == OP_NOT || op == OP_NEG; op = a2lFrmlTopOp()) {
        g_iFrmlOprtrTop--;
        if (g_iFrmlValTop < 1) {
            a2lWarn("Missing operand!!\r\n");
            return 2;
        }
        float *v = &g_pFrmlValStack[g_iFrmlValTop - 1];
        if (op == OP_NEG)
            *v = -*v;
        else if (op == OP_NOT_BITS)
            *v = (float)~a2lToInt32(*v);
        else
            *v = a2lToInt32(*v) == 0 ? 1.0f : 0.0f;
    }
    return 0;
}

static int isAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

static int isDigitChar(char c)
{
    return c >= '0' && c <= '9';
}

/* A number at text: decimal with one '.' and an optional exponent, or hex. */
static int a2lFrmlNumber(const char **text)
{
    const char *p = *text, *start = p;
    int kind = DGT_DECIMAL;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        kind = DGT_HEX;
        for (p += 2; isDigitChar(*p) || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F'); p++)
            ;
    } else {
        int dots = 0;
        for (; isDigitChar(*p) || *p == '.'; p++) {
            if (*p == '.' && ++dots > 1) {
                a2lWarn("The decimal point is allowed to occur only once!\r\n");
                return 1;
            }
        }
        if (*p == 'e' || *p == 'E') {
            const char *e = p + 1;
            if (*e == '+' || *e == '-')
                e++;
            /* The exponent is taken only if a digit follows. In "2e" the number ends at 2, and the
               'e' is then rejected as an unknown function name. */
            if (isDigitChar(*e))
                for (p = e; isDigitChar(*p); p++)
                    ;
        }
    }
    *text = p;
    if (a2lFrmlPushVal(a2lToFloat32(a2lParseDouble(start, (size_t)(p - start), kind))))
        return 6;
    return popUnaryOprtr() ? 4 : 0;
}

static int a2lFrmlReference(const char **text)
{
    const char *p = *text + 1;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p != '(') {
        a2lWarn("Missing '(' after '$'!\r\n");
        return 2;
    }
    const char *name = ++p;
    if (isAlpha(*p))
        for (p++; isAlpha(*p) || isDigitChar(*p); p++)
            ;
    /* An empty name and one that starts with a digit both end here. Blanks are allowed before the
       '(' but not inside the parentheses. */
    if (*p != ')' || p == name) {
        a2lWarn("Missing ')' at the end of the reference!\r\n");
        return 2;
    }
    A2lNode *constant = a2lConstFind(name, (size_t)(p - name));
    if (!constant) {
        a2lWarn("Const reference is not found!\r\n");
        return 2;
    }
    *text = p + 1;
    /* The constant's valueEnd carries the bits of its float value, not a slot position. */
    if (a2lFrmlPushVal(a2lBitsFloat((uint32_t)constant->valueEnd)))
        return 6;
    return popUnaryOprtr() ? 4 : 0;
}

/* ')' or ',': evaluates down to the innermost '('. */
static int a2lFrmlDownToOpen(void)
{
    /* The '(' itself stays on the stack: a ',' still needs its argument count, and a2lFrmlClose
       removes it. */
    while (g_iFrmlOprtrTop > 0 && a2lFrmlTopOp() != OP_OPEN)
        if (popMultOprtr())
            return 4;
    return 0;
}

static int a2lFrmlClose(void)
{
    if (a2lFrmlDownToOpen())
        return 4;
    if (g_iFrmlOprtrTop == 0)
        return 0;   /* a ')' without its '(' has emptied the stack and is ignored */
    int argc = g_pFrmlArgc[--g_iFrmlOprtrTop];
    /* With the '(' gone, a function name written before it is now on top. */
    int func = a2lFrmlTopOp();
    if (func >= OP_FUNC && func != OP_NEG) {
        g_iFrmlOprtrTop--;
        int f = func - OP_FUNC;
        /* This must come before the table call, as g_pfFuncLst has no elements for these two
           indexes. */
        if (f == FUNC_HEX || f == FUNC_PHY) {
            a2lWarn("The function %s cannot be evaluated!\r\n", g_pszFuncNm[f]);
            return 3;
        }
        int want = f == FUNC_POW ? 2 : 1;
        if (argc != want || g_iFrmlValTop < want) {
            a2lWarn("Missing operand!!\r\n");
            return 4;
        }
        double v;
        if (f == FUNC_POW) {
            /* The second argument is on top; the first stays below and is overwritten by the
               result. */
            double y = g_pFrmlValStack[--g_iFrmlValTop];
            v = pow(g_pFrmlValStack[g_iFrmlValTop - 1], y);
        } else {
            v = g_pfFuncLst[f](g_pFrmlValStack[g_iFrmlValTop - 1]);
        }
        g_pFrmlValStack[g_iFrmlValTop - 1] = a2lToFloat32(v);
    } else if (argc != 1) {
        /* Plain parentheses hold one value, so (1,2) is refused. */
        a2lWarn("Invalid operator!\r\n");
        return 4;
    }
    /* A prefix before the parenthesis or function applies to the finished result: -(1+2) gives -3. */
    return popUnaryOprtr() ? 4 : 0;
}

/* An operator at text; expectOperand: no operand since the last operator. */
static int a2lFrmlOperator(const char **text, int *expectOperand)
{
    /* "&&" and "||" are tried before "&" and "|", which would otherwise match their first
       character. */
    static const int tryOrder[] = { 0, 1, 2, 3, 10, 11, 4, 5, 6, 7, 8, 9, 12 };
    int op = -1;
    for (size_t i = 0; i < sizeof tryOrder / sizeof tryOrder[0]; i++) {
        const char *o = g_pszOprtr[tryOrder[i]];
        if (strncmp(*text, o, strlen(o)) == 0) {
            op = tryOrder[i];
            break;
        }
    }
    if (op < 0) {
        a2lWarn("Invalid operator!\r\n");
        return 4;
    }
    *text += strlen(g_pszOprtr[op]);
    /* A '+' sign is dropped and a '-' waits as OP_NEG. expectOperand stays set, so signs can
       repeat: --2 gives 2. */
    if (*expectOperand && (op == 0 || op == 1))
        return op == 1 && a2lFrmlPushOp(OP_NEG) ? 6 : 0;
    if (op == OP_NOT_BITS || op == OP_NOT)
        return a2lFrmlPushOp(op) ? 6 : 0;
    /* Equal positions are evaluated too, which makes 8-3-2 give 3 and not 7. A '(' shields
       whatever waits below it. */
    for (int t = a2lFrmlTopOp(); g_iFrmlOprtrTop > 0 && t != OP_OPEN && t >= op; t = a2lFrmlTopOp())
        if (popMultOprtr())
            return 4;
    *expectOperand = 1;
    return a2lFrmlPushOp(op) ? 6 : 0;
}

/* Evaluates in one pass with a value stack and an operator stack. Both are global and reset here,
   so calls must not overlap. *out is written only on success. */
int a2lEvalFormula(const char *text, float *out)
{
    g_iFrmlValTop = 0;
    g_iFrmlOprtrTop = 0;
    int expectOperand = 1, rc = 0;
    const char *p = text;
    while (*p && rc == 0) {
        char c = *p;
        if (c == ' ' || c == '\t') {
            p++;
        } else if (isDigitChar(c)) {
            rc = a2lFrmlNumber(&p);
            expectOperand = 0;
        } else if (c == '$') {
            rc = a2lFrmlReference(&p);
            expectOperand = 0;
        } else if (isAlpha(c)) {
            const char *name = p;
            for (p++; isAlpha(*p) || isDigitChar(*p); p++)
                ;
            int f = a2lInList(g_pszFuncNm, name, (size_t)(p - name));
            if (f < 0) {
                a2lWarn("Unrecognized function name!\r\n");
                rc = 3;
            } else {
                /* The function waits below its '(' until a2lFrmlClose applies it. */
                rc = a2lFrmlPushOp(OP_FUNC + f) ? 6 : 0;
                expectOperand = 1;
            }
        } else if (c == '(') {
            p++;
            rc = a2lFrmlPushOp(OP_OPEN) ? 6 : 0;
            expectOperand = 1;
        } else if (c == ')') {
            p++;
            rc = a2lFrmlClose();
            expectOperand = 0;
        } else if (c == ',') {
            p++;
            rc = a2lFrmlDownToOpen();
            /* No '(' was found, so the ',' stands outside any argument list. */
            if (rc == 0 && g_iFrmlOprtrTop == 0) {
                a2lWarn("Invalid operator!\r\n");
                rc = 4;
            } else if (rc == 0) {
                g_pFrmlArgc[g_iFrmlOprtrTop - 1]++;
            }
            expectOperand = 1;
        } else {
            rc = a2lFrmlOperator(&p, &expectOperand);
        }
    }
    if (rc)
        return rc;
    if (popUnaryOprtr())
        return 5;
    /* What still waits is evaluated from the top: for 2+3*4 first 12, then 14. */
    while (g_iFrmlOprtrTop > 0)
        if (popMultOprtr())
            return 5;
    /* An empty text leaves no value and "2 3" leaves two; both fail here. */
    if (g_iFrmlValTop != 1) {
        a2lWarn("Formula parse error!\r\n");
        return 6;
    }
    *out = g_pFrmlValStack[0];
    return 0;
}

/* The formula text must already be in g_szStrBuf. */
int parseA2LFrml(float *out)
{
    return a2lEvalFormula(g_szStrBuf, out);
}
