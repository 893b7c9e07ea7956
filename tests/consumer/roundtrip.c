/* SPDX-License-Identifier: MIT */
/* Checks the C interface from outside the tree, compiled as C99: given a file and the tool's
 * compressed form of it, vintu_pack must give the tool's bytes, vintu_unpack the file, and a
 * stream cut in half must be reported as VINTU_ERROR_TRUNCATED; the library's version must be
 * the header's.
 * Usage: roundtrip <file> <file compressed by the tool> */
#include <vintu/vintu.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned char* read_file(const char* path, size_t* size) {
    FILE* file = fopen(path, "rb");
    unsigned char* bytes = NULL;
    long length;
    if (file == NULL) return NULL;
    if (fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) >= 0 &&
        fseek(file, 0, SEEK_SET) == 0) {
        bytes = malloc((size_t)length + 1);
        if (bytes != NULL && fread(bytes, 1, (size_t)length, file) != (size_t)length) {
            free(bytes);
            bytes = NULL;
        }
        *size = (size_t)length;
    }
    fclose(file);
    return bytes;
}

static int fail(const char* what) {
    fprintf(stderr, "roundtrip (C): %s\n", what);
    return 1;
}

int main(int argc, char** argv) {
    size_t original_size = 0, packed_size = 0, out_size = 0, consumed = 0;
    unsigned char *original, *packed, *out, *restored;
    int32_t declared = 0;
    vintu_result result;

    if (argc != 3) return fail("usage: roundtrip <file> <compressed file>");
    if (strcmp(vintu_version_string(), VINTU_VERSION_STRING) != 0 ||
        vintu_version_number() != VINTU_VERSION_NUMBER)
        return fail("the library's version is not the header's");
    original = read_file(argv[1], &original_size);
    packed = read_file(argv[2], &packed_size);
    if (original == NULL || packed == NULL) return fail("cannot read the files");

    out = malloc(vintu_pack_bound(original_size));
    restored = malloc(original_size + 1);
    if (out == NULL || restored == NULL) return fail("out of memory");
    result =
        vintu_pack(original, original_size, out, vintu_pack_bound(original_size), &out_size, NULL);
    if (result != VINTU_OK) return fail(vintu_error_name(result));
    if (out_size != packed_size || memcmp(out, packed, packed_size) != 0)
        return fail("vintu_pack differs from the tool's file");

    if (vintu_read_size_header(packed, packed_size, &declared) != VINTU_OK ||
        declared != (int32_t)original_size)
        return fail("the size header does not give the file's length");
    result = vintu_unpack(packed, packed_size, restored, original_size, &out_size, &consumed);
    if (result != VINTU_OK) return fail(vintu_error_name(result));
    if (out_size != original_size || memcmp(restored, original, original_size) != 0)
        return fail("vintu_unpack did not restore the file");

    result = vintu_unpack(packed, packed_size / 2, restored, original_size, &out_size, NULL);
    if (result != VINTU_ERROR_TRUNCATED) return fail("a stream cut in half was not reported");

    printf("roundtrip (C): vintu %s, %lu bytes <-> %lu bytes, cut stream reported\n",
           vintu_version_string(), (unsigned long)original_size, (unsigned long)packed_size);
    free(original);
    free(packed);
    free(out);
    free(restored);
    return 0;
}
