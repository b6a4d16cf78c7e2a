/*
 * Helpers of the two KeAdapt libraries: members of a configuration text
 * found by plain text search, and the instances' error texts.
 */
#ifndef KEADAPT_TEXT_H
#define KEADAPT_TEXT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The value of member key: the first occurrence of the key in double quotes
 * anywhere in text, then past any run of tabs, spaces and colons. Null when
 * the text or the key is null or the key does not occur. */
const char* keadapt_find_value(const char* text, const char* key);

/* A number at the value of key, read the same way whatever the program's
 * locale. 1 and *out set when there is one, else 0 and *out unchanged. */
int keadapt_read_number(const char* text, const char* key, double* out);

/* 1 when the value of key is the string "name" exactly (case-sensitive). */
int keadapt_string_is(const char* text, const char* key, const char* name);

/* Copies the string value of key (after its opening quote, up to the closing
 * quote or the end of the text), at most capacity - 1 characters, and
 * terminates it. 1 when the value begins with a quote, else 0 and out empty. */
int keadapt_read_string(const char* text, const char* key, char* out, size_t capacity);

/* Writes "[code=<code>] " and the formatted message into buffer
 * (KEADAPT_ERROR_TEXT_SIZE bytes), cut to fit. */
void keadapt_set_error(char* buffer, int32_t code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

/* Copies text into a caller's buffer, cut to length - 1 characters and
 * terminated; *written (optional) = characters copied + 1. */
void keadapt_copy_text(const char* text, char* buffer, uint32_t length, int32_t* written);

#ifdef __cplusplus
}
#endif

#endif /* KEADAPT_TEXT_H */
