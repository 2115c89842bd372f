/* The Password attribute's encoding, one place for the agent that decodes it and the programs
 * that write or check one: a base character, then two characters per clear character, with
 * the case of every position not divisible by 3 inverted. Plain functions on caller storage,
 * no allocation, no exceptions; safe from any thread. */
#ifndef YONDRA_PASSWORD_H
#define YONDRA_PASSWORD_H

#include <stddef.h>

/* The most of the attribute the agent keeps (its text fields' size less one). */
enum { YNA_PASSWORD_MAX_ENCODED = 1023 };
enum { YNA_PASSWORD_MAX_CLEAR = (YNA_PASSWORD_MAX_ENCODED - 1) / 2 };

typedef enum yna_password_result {
    YNA_PASSWORD_OK = 0,
    YNA_PASSWORD_TOO_LONG,     /* more than YNA_PASSWORD_MAX_ENCODED characters */
    YNA_PASSWORD_TOO_SHORT,    /* fewer than 3 */
    YNA_PASSWORD_EVEN_LENGTH,  /* the last character has no partner */
    YNA_PASSWORD_NOT_PRINTABLE /* a pair decodes to no printable ASCII character */
} yna_password_result;

/* ASCII letters change case; every other byte is left as it is. */
char toggle_case(char c);

/* Inverts the case at the positions the encoding inverts, in place: storing a text and taking
 * a stored one back are the same step. */
void yna_password_flip(char *text, size_t n);

/* The clear text of n characters of a text already flipped back (n odd, at least 3): (n - 1)
 * / 2 characters and a terminator into clear. YNA_PASSWORD_NOT_PRINTABLE with *bad_pair (may
 * be null) the position of the pair's first character; clear then holds nothing. */
yna_password_result yna_password_decode_flipped(const char *flipped, size_t n, char *clear,
                                                size_t *bad_pair);

/* Whether the agent decodes these n characters of an attribute to a password; *bad_pair as
 * above. Nothing of the clear text outlives the call. */
yna_password_result yna_password_check(const char *encoded, size_t n, size_t *bad_pair);

/* The encoded form of n clear characters under base: 2n + 1 characters and a terminator into
 * out when out_size allows, else nothing. Returns 2n + 1. */
size_t yna_password_encode(const char *clear, size_t n, char base, char *out, size_t out_size);

/* Clears a secret in a way the compiler may not drop although it is never read again. */
void yna_password_wipe(void *p, size_t n);

#endif
