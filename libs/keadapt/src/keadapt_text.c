/* Configuration members by text search, and error texts. */
#include "keadapt/keadapt_text.h"

#include "keadapt/keadapt.h"

#include <locale.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Finds configuration members by scanning the text for a quoted key, and formats and copies error
   texts. The number and string readers start from the pointer that keadapt_find_value returns into
   the caller's text, so no copy of the text is made. Nesting is not tracked: the first quoted
   match wins, at whatever depth it stands. The one piece of shared state is the number locale,
   created once when the first present member is read as a number. */
const char* keadapt_find_value(const char* text, const char* key)
{
    if (!text || !key) return NULL;
    const size_t keyLength = strlen(key);
    for (const char* at = strchr(text, '"'); at; at = strchr(at + 1, '"')) {
        if (strncmp(at + 1, key, keyLength) == 0 && at[1 + keyLength] == '"') {
            /* With key Ld in {"Ld":0.005}, keyLength is 2, so value starts 4 characters after the
               opening quote, on the colon, and the loop moves it to the 0. */
            const char* value = at + keyLength + 2;
            while (*value == ' ' || *value == '\t' || *value == ':') ++value;
            return value;
        }
    }
    return NULL;
}

/* Numbers are written with a point whatever the locale the host set
 * (a Qt program takes the user's, where the decimal mark may be a comma). */
static locale_t g_numberLocale;
static pthread_once_t g_numberLocaleOnce = PTHREAD_ONCE_INIT;

static void create_number_locale(void) { g_numberLocale = newlocale(LC_NUMERIC_MASK, "C", (locale_t)0); }

int keadapt_read_number(const char* text, const char* key, double* out)
{
    const char* value = keadapt_find_value(text, key);
    if (!value) return 0;
    pthread_once(&g_numberLocaleOnce, create_number_locale);
    char* end = NULL;
    /* If the locale could not be created, strtod follows the program's current locale instead. */
    const double number = g_numberLocale ? strtod_l(value, &end, g_numberLocale) : strtod(value, &end);
    /* Nothing was converted, for instance because the value is a quoted string; *out stays
       untouched. */
    if (end == value) return 0;
    *out = number;
    return 1;
}

int keadapt_string_is(const char* text, const char* key, const char* name)
{
    const char* value = keadapt_find_value(text, key);
    if (!value || *value != '"') return 0;
    const size_t length = strlen(name);
    return strncmp(value + 1, name, length) == 0 && value[1 + length] == '"';
}

int keadapt_read_string(const char* text, const char* key, char* out, size_t capacity)
{
    if (capacity == 0) return 0;
    out[0] = '\0';
    const char* value = keadapt_find_value(text, key);
    if (!value || *value != '"') return 0;
    size_t n = 0;
    for (const char* c = value + 1; *c && *c != '"' && n + 1 < capacity; ++c) out[n++] = *c;
    out[n] = '\0';
    return 1;
}

void keadapt_set_error(char* buffer, int32_t code, const char* format, ...)
{
    const int prefix = snprintf(buffer, KEADAPT_ERROR_TEXT_SIZE, "[code=%d] ", (int)code);
    if (prefix < 0 || prefix >= KEADAPT_ERROR_TEXT_SIZE) return;
    va_list args;
    va_start(args, format);
    vsnprintf(buffer + prefix, KEADAPT_ERROR_TEXT_SIZE - (size_t)prefix, format, args);
    va_end(args);
}

void keadapt_copy_text(const char* text, char* buffer, uint32_t length, int32_t* written)
{
    if (!buffer || length == 0) return;
    size_t n = strlen(text);
    /* length is at least 1 here, so length - 1 cannot wrap. With length 8 and a text of 20
       characters, 7 are copied and *written becomes 8. */
    if (n > length - 1) n = length - 1;
    memcpy(buffer, text, n);
    buffer[n] = '\0';
    if (written) *written = (int32_t)(n + 1);
}
