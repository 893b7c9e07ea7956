/* SPDX-License-Identifier: MIT */
/* Round-trips a buffer through the C interface: once with the one-shot calls, once through the
 * two stream contexts fed and drained 100 bytes at a time. */
#include <vintu/vintu.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
    static char text[20000];
    size_t n = 0, packed_size = 0, restored_size = 0;
    unsigned char *packed, *restored;
    vintu_result r;
    while (n + 60 < sizeof text)
        n += (size_t)sprintf(text + n, "line %zu of a text that repeats\n", n);

    /* One-shot: a whole file (size header + code stream) into a buffer of the bound's size. */
    packed = malloc(vintu_pack_bound(n));
    restored = malloc(n);
    r = vintu_pack(text, n, packed, vintu_pack_bound(n), &packed_size, NULL);
    if (r == VINTU_OK) r = vintu_unpack(packed, packed_size, restored, n, &restored_size, NULL);
    if (r != VINTU_OK || restored_size != n || memcmp(restored, text, n) != 0) {
        fprintf(stderr, "one-shot: %s\n", vintu_error_name(r));
        return 1;
    }

    /* Streaming: restore the same file in pieces, as it might arrive from a socket. */
    {
        vintu_dstream* ds = vintu_dstream_create(0, 0, NULL); /* 0: a whole file, header first */
        vintu_in_buffer in = {NULL, 0, 0};
        vintu_out_buffer out = {NULL, 0, 0};
        size_t given = 0;
        int finished = 0;
        in.src = packed;
        out.dst = restored;
        out.size = n;
        while (!finished) {
            if (in.pos == in.size) { /* the piece is used up: the next one */
                given = given + 100 < packed_size ? given + 100 : packed_size;
                in.size = given;
            }
            r = vintu_dstream_decompress(
                ds, &out, &in, given == packed_size ? VINTU_END : VINTU_CONTINUE, &finished);
            if (r != VINTU_OK) break; /* a cut file: VINTU_ERROR_TRUNCATED */
        }
        vintu_dstream_free(ds);
        if (r != VINTU_OK || out.pos != n || memcmp(restored, text, n) != 0) {
            fprintf(stderr, "stream: %s\n", vintu_error_name(r));
            return 1;
        }
    }
    printf("vintu %s: %zu -> %zu bytes and back\n", vintu_version_string(), n, packed_size);
    free(packed);
    free(restored);
    return 0;
}
