/* Conversion of raw channel values to physical values: the numeric
 * conversions of MDF 4 (identity, linear, rational and the value tables). */
#include "mdf_internal.h"

#include <stdlib.h>
#include <string.h>

/* Loads the parameters of a CC block and later maps whole arrays of raw values through them in
   place. mdf_conversion_read checks the type, the block length and the parameter count, so
   mdf_conversion_apply can index the parameters without tests of its own; it must only be given a
   conversion that was read successfully. Refusals come back as message text, for which
   conversion_name supplies the wording of unsupported types. */
static const char *conversion_name(int type)
{
    switch (type) {
    case MDF_CC_ALGEBRAIC: return "algebraic";
    case 7: return "value to text";
    case 8: return "value range to text";
    case 9: return "text to value";
    case 10: return "text to text";
    case 11: return "bit field to text";
    default: return "unknown";
    }
}

/* Whether the number of parameters fits the type; null when it does. */
static const char *check_values(const MdfConversion *conversion)
{
    uint32_t n = conversion->count;
    switch (conversion->type) {
    case MDF_CC_IDENTITY:
        return NULL;
    case MDF_CC_LINEAR:
        return n >= 2 ? NULL : "a linear conversion needs 2 parameters";
    case MDF_CC_RATIONAL:
        return n >= 6 ? NULL : "a rational conversion needs 6 parameters";
    case MDF_CC_TABLE_INTERP:
    case MDF_CC_TABLE:
        if (n < 2 || n % 2 != 0)
            return "a value table needs pairs of key and value";
        for (uint32_t i = 0; i < n; i += 2) {
            /* Only a NaN differs from itself. Equal neighbouring keys are accepted, but a falling
               key would break the binary search in table_floor. */
            double key = conversion->values[i];
            if (key != key || (i >= 2 && key < conversion->values[i - 2]))
                return "the keys of a value table are not numbers in ascending order";
        }
        return NULL;
    case MDF_CC_RANGE:
        /* 7 parameters are two triples and the default; a single parameter is valid too and gives
           the default for every input. */
        return n % 3 == 1 ? NULL : "a range table needs triples of lower, upper and value, and a default";
    default:
        return "unsupported";
    }
}

/* Returns NULL on success and otherwise the reason as a message. Offset 0 means the channel has no
   conversion and leaves the zeroed one in place. After a failure the type may be set while values
   is null, so the conversion must not be applied. */
char *mdf_conversion_read(const MdfSource *src, uint64_t offset, int integerInput,
                          MdfConversion *conversion)
{
    memset(conversion, 0, sizeof *conversion);
    conversion->integerInput = integerInput;
    if (offset == 0)
        return NULL;
    MdfBlock block;
    /* Only the fixed part is read here, as the type and count in it decide whether the parameters
       are wanted at all. */
    if (mdf_block_read(src, offset, "CC", MDF_CC_LINKS, MDF_CC_DATA, MDF_CC_DATA, &block) != 0)
        return mdf_format("its conversion cannot be read: %s", mdfGetLastError());
    conversion->type = block.data[0];
    uint32_t count = (uint32_t)mdf_get_le(block.data + 6, 2);
    uint64_t dataLength = block.dataLength;
    mdf_block_free(&block);
    if (conversion->type > MDF_CC_RANGE || conversion->type == MDF_CC_ALGEBRAIC)
        return mdf_format("its %s conversion (type %d) is not supported", conversion_name(conversion->type),
                          conversion->type);
    /* Compared with the full data length from the header, not with the bytes read so far. The
       count comes from a 16-bit field, so it cannot exceed 65535. */
    if (dataLength < MDF_CC_DATA + (uint64_t)count * 8)
        return mdf_format("its conversion block is shorter than its %u parameters", count);
    if (count > 0) {
        uint8_t *raw = malloc((size_t)count * 8);
        conversion->values = malloc((size_t)count * sizeof(double));
        if (!raw || !conversion->values) {
            free(raw);
            mdf_conversion_free(conversion);
            return mdf_format("out of memory reading its conversion");
        }
        /* The parameters follow the header, the links and the fixed part. */
        uint64_t at = offset + MDF_HEADER_SIZE + (uint64_t)block.linkCount * 8 + MDF_CC_DATA;
        if (mdf_source_read(src, at, raw, (size_t)count * 8) != 0) {
            free(raw);
            mdf_conversion_free(conversion);
            return mdf_format("its conversion cannot be read: %s", mdfGetLastError());
        }
        for (uint32_t i = 0; i < count; i++) {
            /* Going through an integer gives the right bits on hosts of either byte order. */
            uint64_t bits = mdf_get_le(raw + i * 8, 8);
            memcpy(&conversion->values[i], &bits, sizeof bits);
        }
        free(raw);
    }
    conversion->count = count;
    const char *wrong = check_values(conversion);
    if (wrong) {
        mdf_conversion_free(conversion);
        return mdf_format("its conversion is damaged: %s", wrong);
    }
    return NULL;
}

void mdf_conversion_free(MdfConversion *conversion)
{
    free(conversion->values);
    conversion->values = NULL;
    conversion->count = 0;
}

/* Index of the last key at or below x in a table of pairs (0 when x lies
 * below every key). */
static uint32_t table_floor(const double *pairs, uint32_t n, double x)
{
    /* Rounding mid up guarantees progress: rounded down, lo = 0 and hi = 1 could give mid = 0
       forever. For keys 0, 10, 20, 30 and x = 25, mid is 2 (20 fits, lo = 2), then 3 (30 is too
       big, hi = 2), and the answer is 2. */
    uint32_t lo = 0, hi = n - 1;
    while (lo < hi) {
        uint32_t mid = (lo + hi + 1) / 2;
        if (pairs[2 * mid] <= x)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

/* Inputs beyond the first or last key take that key's value, with no extrapolation, and NaN passes
   through. With keys 0 and 10 and values 100 and 200, x = 4 gives 140 when interpolating and 100
   otherwise; x = 5 without interpolation also gives 100. */
static double table_value(const MdfConversion *c, double x, int interpolate)
{
    const double *pairs = c->values;
    uint32_t n = c->count / 2;
    if (x != x)
        return x;
    if (x <= pairs[0])
        return pairs[1];
    if (x >= pairs[2 * (n - 1)])
        return pairs[2 * (n - 1) + 1];
    uint32_t i = table_floor(pairs, n, x);
    if (i + 1 >= n)
        return pairs[2 * (n - 1) + 1];
    double k0 = pairs[2 * i], v0 = pairs[2 * i + 1];
    double k1 = pairs[2 * i + 2], v1 = pairs[2 * i + 3];
    if (interpolate)
        return k1 == k0 ? v0 : v0 + (v1 - v0) * (x - k0) / (k1 - k0);
    /* The nearer key; halfway takes the lower one. */
    return (x - k0) <= (k1 - x) ? v0 : v1;
}

/* The first matching range in stored order wins, so ranges may overlap. A value in none of them,
   NaN included, gets the default, which is the last parameter. With a range from 0 to 10, an input
   of 10 matches for integer channels but not for float ones. */
static double range_value(const MdfConversion *c, double x)
{
    uint32_t n = c->count / 3;
    for (uint32_t i = 0; i < n; i++) {
        double lower = c->values[3 * i], upper = c->values[3 * i + 1];
        /* Integer ranges include their upper end, float ranges do not. */
        if (x >= lower && (c->integerInput ? x <= upper : x < upper))
            return c->values[3 * i + 2];
    }
    return c->values[c->count - 1];
}

void mdf_conversion_apply(const MdfConversion *conversion, double *values, size_t count)
{
    const double *p = conversion->values;
    switch (conversion->type) {
    /* The offset comes first and the factor second: parameters 5 and 2 turn 10 into 25. */
    case MDF_CC_LINEAR:
        for (size_t i = 0; i < count; i++)
            values[i] = p[0] + p[1] * values[i];
        break;
    case MDF_CC_RATIONAL:
        for (size_t i = 0; i < count; i++) {
            double x = values[i];
            /* The numerator's coefficients come first, highest power leading. Parameters 0, 2, 1,
               0, 0, 1 reduce to 2x + 1, so 3 becomes 7. A zero denominator is not caught here. */
            values[i] = (p[0] * x * x + p[1] * x + p[2]) / (p[3] * x * x + p[4] * x + p[5]);
        }
        break;
    case MDF_CC_TABLE_INTERP:
    case MDF_CC_TABLE:
        for (size_t i = 0; i < count; i++)
            values[i] = table_value(conversion, values[i], conversion->type == MDF_CC_TABLE_INTERP);
        break;
    case MDF_CC_RANGE:
        for (size_t i = 0; i < count; i++)
            values[i] = range_value(conversion, values[i]);
        break;
    /* Identity ends up here, and the values stay raw. */
    default:
        break;
    }
}
