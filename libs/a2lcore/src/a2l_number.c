/* Numbers of the text: the decimal, hexadecimal and floating forms read
 * into the 32-bit values the tree keeps, without the host's locale, and the
 * current token stored as a value. */
#include "a2l_internal.h"

#include <float.h>
#include <locale.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Turns the text of number tokens into values and stores tokens in the slots of the tree. Decimal
   and hexadecimal integers keep their low 32 bits, while floating numbers pass through a double
   that a2lToFloat32 narrows and a2lFloatBits turns into a bit pattern. The functions for the
   current token read the tokenizer's globals, such as g_szBufHead and g_iDgtStart, so they have to
   run before the next token is read. The C locale is made on the first fallback to strtod and kept
   until a2lNumbersFree. */
static locale_t g_cLocale = (locale_t)0;

/* Decimal texts are read the same whatever locale the host program set. */
static double a2lStrtodC(const char *text)
{
    if (g_cLocale == (locale_t)0)
        g_cLocale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    if (g_cLocale != (locale_t)0)
        return strtod_l(text, NULL, g_cLocale);
    return strtod(text, NULL);
}

/* "0x1F" or "-0x1F": the magnitude, and whether it is negative. */
static uint64_t a2lParseHex(const char *text, size_t len, int *neg)
{
    uint64_t v = 0;
    *neg = len > 0 && text[0] == '-';
    /* Starts behind the sign and the two prefix characters: index 2 for "0x1F", 3 for "-0x1F". */
    for (size_t i = 2 + (size_t)*neg; i < len; i++) {
        char c = text[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            break;
        v = (v << 4) | (uint64_t)d;
    }
    return v;
}

/* An exact conversion for the common short decimals; strtod for the rest. */
double a2lParseDouble(const char *text, size_t len, int kind)
{
    if (kind == DGT_HEX) {
        int neg;
        /* Cut to 32 bits before the sign is applied, so "-0x10" gives -16.0 and "0x1FFFFFFFF"
           gives 4294967295.0. */
        double v = (double)(uint32_t)a2lParseHex(text, len, &neg);
        return neg ? -v : v;
    }
    static const double pow10[] = { 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22 };
    size_t i = 0;
    int neg = 0;
    if (i < len && (text[i] == '-' || text[i] == '+'))
        neg = text[i++] == '-';
    uint64_t mant = 0;
    int digits = 0, scale = 0, ok = 1;
    for (; i < len && text[i] >= '0' && text[i] <= '9'; i++) {
        /* Nineteen decimal digits fit in a uint64_t. Leading zeros leave mant at 0 and are not
           counted. */
        if (digits < 19) {
            mant = mant * 10 + (uint64_t)(text[i] - '0');
            if (mant)
                digits++;
        } else {
            ok = 0;
        }
    }
    if (i < len && text[i] == '.') {
        for (i++; i < len && text[i] >= '0' && text[i] <= '9'; i++) {
            if (digits < 19) {
                mant = mant * 10 + (uint64_t)(text[i] - '0');
                if (mant)
                    digits++;
                /* "12.5" ends with mant 125 and scale -1. */
                scale--;
            } else if (text[i] != '0') {
                /* A zero past the nineteenth digit of a fraction can be dropped without changing
                   the value; another digit cannot. */
                ok = 0;
            }
        }
    }
    if (i < len && (text[i] == 'e' || text[i] == 'E')) {
        i++;
        int eneg = 0, e = 0;
        if (i < len && (text[i] == '-' || text[i] == '+'))
            eneg = text[i++] == '-';
        for (; i < len && text[i] >= '0' && text[i] <= '9'; i++)
            e = e < 10000 ? e * 10 + (text[i] - '0') : e;
        scale += eneg ? -e : e;
    }
    /* Integers up to 2^53 and powers of ten up to 1e22 are exact as doubles, so the single
       division or multiplication rounds only once. */
    if (ok && mant <= ((uint64_t)1 << 53) && scale >= -22 && scale <= 22) {
        double v = (double)mant;
        v = scale < 0 ? v / pow10[-scale] : v * pow10[scale];
        return neg ? -v : v;
    }
    char copy[A2L_IDEN_LEN];
    size_t n = len < sizeof copy - 1 ? len : sizeof copy - 1;
    memcpy(copy, text, n);
    /* strtod needs a terminator, which the token inside the larger buffer does not have. */
    copy[n] = '\0';
    return a2lStrtodC(copy);
}

float a2lToFloat32(double d)
{
    if (d != d)
        return (float)d;
    /* Converting a double outside the float range is undefined in C, so it becomes an infinity
       first. */
    if (d > (double)FLT_MAX)
        return INFINITY;
    if (d < -(double)FLT_MAX)
        return -INFINITY;
    return (float)d;
}

int32_t a2lToInt32(double d)
{
    if (d != d)
        return 0;
    /* Saturates, because an out-of-range conversion is undefined: 3e9 gives INT32_MAX. Values in
       range lose their fraction towards zero, so -1.9 gives -1. */
    if (d >= 2147483647.0)
        return INT32_MAX;
    if (d <= -2147483648.0)
        return INT32_MIN;
    return (int32_t)d;
}

uint32_t a2lFloatBits(float f)
{
    uint32_t bits;
    /* Copying the bytes avoids the aliasing rules a pointer cast would break. */
    memcpy(&bits, &f, sizeof bits);
    return bits;
}

float a2lBitsFloat(uint32_t bits)
{
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

/* A decimal integer keeps the low 32 bits of its value (so -7 gives the
 * int32 -7 and 4294967295 the address 0xFFFFFFFF); a hexadecimal number its
 * low 32 bits; a floating number its float32 bits. */
uint32_t a2lDigitBits(void)
{
    const char *text = g_szBufHead + g_iDgtStart;
    /* g_iDgtEnd is the index of the last character, not one past it. */
    size_t len = g_iDgtEnd - g_iDgtStart + 1;
    if (g_iDgtType == DGT_HEX) {
        int neg;
        uint32_t v = (uint32_t)a2lParseHex(text, len, &neg);
        return neg ? 0u - v : v;
    }
    if (g_iDgtType == DGT_FLOAT)
        return a2lFloatBits(a2lToFloat32(a2lParseDouble(text, len, DGT_FLOAT)));
    size_t i = 0;
    int neg = 0;
    if (i < len && text[i] == '-')
        neg = 1, i++;
    uint64_t v = 0;
    for (; i < len && text[i] >= '0' && text[i] <= '9'; i++)
        v = v > UINT64_MAX / 16 ? v : v * 10 + (uint64_t)(text[i] - '0');
    /* Unsigned negation wraps: -7 becomes 0xFFFFFFF9 after the cut to 32 bits. */
    return (uint32_t)(neg ? (uint64_t)0 - v : v);
}

float a2lDigitFloat(void)
{
    return a2lToFloat32(a2lParseDouble(g_szBufHead + g_iDgtStart, g_iDgtEnd - g_iDgtStart + 1, g_iDgtType));
}

void assignIden(uint32_t *slot)
{
    *slot = a2lIdenOffset();
}

void assignStr(uint32_t *slot)
{
    *slot = a2lStrOffset();
}

void assignDigit(uint32_t *slot)
{
    *slot = a2lDigitBits();
}

uint32_t a2lIdenOffset(void)
{
    return (uint32_t)a2lStoreText(a2lTknText(), a2lTknLen());
}

uint32_t a2lStrOffset(void)
{
    return (uint32_t)a2lStoreText(g_szStrBuf, g_iStrLen);
}

void a2lNumbersFree(void)
{
    if (g_cLocale != (locale_t)0) {
        freelocale(g_cLocale);
        /* Cleared so that a later parse makes a new locale instead of using the freed one. */
        g_cLocale = (locale_t)0;
    }
}
