/* SPDX-License-Identifier: MIT */
/* The C interface from a program compiled as C: every corpus file (named on the command line)
 * round-trips through every form, the bytes equal the tool's file, every cut of a compressed
 * file is an error, trailing bytes are left untaken, and a buffer one byte too small is reported
 * (the buffers are allocated to their exact sizes, so an overrun is an ASan failure). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vintu/vintu.h"

/* Fixed checks of names, headers, errors and contexts run first and need no file; then each file
   on the command line is read, compressed once by the tool in a separate process, and passed with
   that result through the one-shot, streaming and cut checks. The input's bytes are the reference
   for restoring, the tool's bytes the reference for compressing. A failed check is counted here
   and the run goes on, so one run can show several failures, and main turns the count into the
   exit status. Random chunk sizes come from one shared generator, so they depend on the order in
   which the checks run. */
static int failures = 0;

/* The do/while(0) makes the macro one statement, so it can be the unbraced body of a for loop. The
   condition is evaluated once, which matters because many conditions hold the call under test. A
   format string must follow the condition, since the remaining arguments go straight to fprintf. */
#define CHECK(cond, ...)                                               \
    do {                                                               \
        if (!(cond)) {                                                 \
            ++failures;                                                \
            fprintf(stderr, "%s:%d: %s: ", __FILE__, __LINE__, #cond); \
            fprintf(stderr, __VA_ARGS__);                              \
            fputc('\n', stderr);                                       \
        }                                                              \
    } while (0)

/* Whoever receives one owns data and releases it with free. A null data means the file could not
   be had; an empty file has size 0 and a non-null data, so main can tell the two apart. */
typedef struct bytes {
    unsigned char* data;
    size_t size;
} bytes;

static bytes read_file(const char* path) {
    bytes b = {NULL, 0};
    FILE* f = fopen(path, "rb");
    long n;
    if (f == NULL) return b;
    fseek(f, 0, SEEK_END);
    n = ftell(f);
    fseek(f, 0, SEEK_SET);
    /* An empty file still asks for one byte, because malloc(0) may return null and null means
       failure here. Any other file gets exactly its length, so a read past its end leaves the
       allocation. */
    b.data = (unsigned char*)malloc(n > 0 ? (size_t)n : 1);
    b.size = fread(b.data, 1, (size_t)n, f);
    fclose(f);
    return b;
}

/* The tool's compressed file for path. */
static bytes tool_file(const char* path, const char* scratch) {
    char command[8192];
    /* The quotes keep paths with spaces whole in the shell, and the tool's standard output is
       dropped while its error output stays visible. */
    snprintf(command, sizeof command, "\"%s\" e \"%s\" \"%s\" >/dev/null", VINTU_TOOL_PATH, path,
             scratch);
    /* A tool that fails yields null data, which main reports before it skips the file. */
    if (system(command) != 0) {
        bytes none = {NULL, 0};
        return none;
    }
    return read_file(scratch);
}

/* The fixed start value makes every run draw the same sequence, so a failure with random chunks
   can be repeated with the same arguments. */
static unsigned rng_state = 12345;
/* Returns 0 to n - 1, so n must not be 0. The multiplication wraps, which is defined for unsigned,
   and the low eight bits are dropped because the low bits of such a generator repeat after short
   periods. */
static size_t random_below(size_t n) {
    rng_state = rng_state * 1664525u + 1013904223u;
    return (size_t)(rng_state >> 8) % n;
}

static void check_version_and_names(void) {
    int r;
    CHECK(vintu_version_number() == VINTU_VERSION_NUMBER, "%u", vintu_version_number());
    CHECK(strcmp(vintu_version_string(), VINTU_VERSION_STRING) == 0, "%s", vintu_version_string());
    {
        /* Ties the string to the number: a version written 1.2.3 has to equal 1 * 10000 + 2 * 100
           + 3 = 10203. */
        unsigned major = 0, minor = 0, patch = 0;
        CHECK(sscanf(VINTU_VERSION_STRING, "%u.%u.%u", &major, &minor, &patch) == 3 &&
                  major * 10000 + minor * 100 + patch == VINTU_VERSION_NUMBER,
              "%s against %d", VINTU_VERSION_STRING, VINTU_VERSION_NUMBER);
    }
    /* The results are numbered from VINTU_OK up to the first value without a symbol. */
    for (r = VINTU_OK; vintu_result_symbol((vintu_result)r) != NULL; ++r) {
        int other;
        const char* name = vintu_error_name((vintu_result)r);
        const char* message = vintu_error_message((vintu_result)r);
        CHECK(name != NULL && name[0] != '\0', "result %d", r);
        CHECK(message != NULL && message[0] != '\0', "result %d", r);
        CHECK(vintu_result_class((vintu_result)r) != VINTU_CLASS_UNKNOWN, "result %d", r);
        /* Comparing each name with those of all lower results proves the names distinct, so a
           printed name identifies one result. */
        for (other = VINTU_OK; other < r; ++other)
            CHECK(strcmp(name, vintu_error_name((vintu_result)other)) != 0, "%d and %d", r, other);
    }
    /* The loop leaves r at the first value without a symbol, so this holds only while
       VINTU_ERROR_BAD_HEADER is the last result. A result added after it makes this check fail
       until it is updated. */
    CHECK(r == VINTU_ERROR_BAD_HEADER + 1, "%d results", r);
    CHECK(strcmp(vintu_result_symbol(VINTU_ERROR_BAD_HEADER), "VINTU_ERROR_BAD_HEADER") == 0,
          "symbol");
    CHECK(strcmp(vintu_error_name(VINTU_ERROR_TRUNCATED), "truncated stream") == 0, "name");
    /* A value outside the numbered results must still give strings, which lets callers print any
       result with %s; only its class says that it is unknown. */
    CHECK(vintu_error_name((vintu_result)99) != NULL, "unknown result");
    CHECK(vintu_error_message((vintu_result)99) != NULL, "unknown result");
    CHECK(vintu_result_class((vintu_result)99) == VINTU_CLASS_UNKNOWN, "unknown result");
}

static void check_sizes_and_headers(void) {
    /* Both sides of a byte boundary, negative values and the two ends of int32_t. The smallest is
       written as a subtraction because 2147483648 does not fit a 32-bit int before the minus sign
       applies. */
    static const int32_t sizes[] = {0, 1, 255, 256, 65536, -1, 2147483647, -2147483647 - 1};
    unsigned char header[VINTU_SIZE_HEADER_BYTES];
    size_t k;
    for (k = 0; k < sizeof sizes / sizeof sizes[0]; ++k) {
        /* 7 is not among the sizes, so a read that reports success without storing anything is
           caught. */
        int32_t back = 7;
        vintu_write_size_header(sizes[k], header);
        CHECK(vintu_read_size_header(header, 4, &back) == VINTU_OK && back == sizes[k], "%ld",
              (long)sizes[k]);
        CHECK(vintu_read_size_header(header, 3, &back) == VINTU_ERROR_SHORT_HEADER, "short");
    }
    /* The round trips above would pass with any byte order used by both functions. Four different
       bytes pin the order down: the lowest, 4, has to come first. */
    vintu_write_size_header(0x01020304, header);
    CHECK(header[0] == 4 && header[1] == 3 && header[2] == 2 && header[3] == 1, "little-endian");
    CHECK(vintu_read_size_header(NULL, 4, NULL) == VINTU_ERROR_INVALID_ARGUMENT, "null");

    CHECK(vintu_compress_bound(0) >= 2, "an empty input yields a code");
    /* A bound of 0 is the signal for an input that is too large, so the largest allowed input must
       give something else and one byte more must give 0. */
    CHECK(vintu_compress_bound(VINTU_MAX_INPUT_BYTES) != 0, "the largest input has a bound");
    CHECK(vintu_compress_bound((size_t)VINTU_MAX_INPUT_BYTES + 1) == 0, "too large");
    /* The packed form is the stream behind a four-byte size header, hence the difference of 4. */
    CHECK(vintu_pack_bound(100) == vintu_compress_bound(100) + 4, "pack bound");
    CHECK(vintu_pack_bound((size_t)VINTU_MAX_INPUT_BYTES + 1) == 0, "too large");
}

static void check_errors(void) {
    unsigned char out[64];
    size_t n = 0;
    const unsigned char empty_file[] = {0, 0, 0, 0, 0xC6, 0x00};
    CHECK(vintu_compress(NULL, 1, out, sizeof out, &n, NULL) == VINTU_ERROR_INVALID_ARGUMENT,
          "null source");
    CHECK(vintu_compress("a", 1, out, sizeof out, NULL, NULL) == VINTU_ERROR_INVALID_ARGUMENT,
          "null size");
    CHECK(vintu_compress("a", 1, NULL, 8, &n, NULL) == VINTU_ERROR_INVALID_ARGUMENT, "null dst");
    CHECK(vintu_decompress("a", 1, NULL, 8, 4, NULL) == VINTU_ERROR_INVALID_ARGUMENT, "null dst");
    /* Three bytes cannot hold even the four-byte header. */
    CHECK(vintu_pack("a", 1, out, 3, &n, NULL) == VINTU_ERROR_DST_TOO_SMALL, "no room");
    /* Three source bytes are one short of a header, which is a different error from a stream that
       ends early. */
    CHECK(vintu_unpack("abc", 3, out, sizeof out, &n, NULL) == VINTU_ERROR_SHORT_HEADER, "short");
    /* An empty input: two bytes of stream, the one code every stream holds; restoring takes
     * exactly those bytes, so a file laid after it starts where it should. */
    CHECK(vintu_pack("", 0, out, sizeof out, &n, NULL) == VINTU_OK && n == 6 &&
              memcmp(out, empty_file, 6) == 0,
          "empty file");
    {
        /* The 99 shows whether the call stores the count. The array holds two whole files of six
           bytes each: an empty one, then one whose header 1, 0, 0, 0 declares a single byte. */
        size_t consumed = 99;
        const unsigned char two_files[] = {0, 0, 0, 0, 0xC6, 0x00, 1, 0, 0, 0, 0xF6, 0x80};
        CHECK(vintu_unpack(two_files, sizeof two_files, out, 0, &n, &consumed) == VINTU_OK &&
                  n == 0 && consumed == 6,
              "empty restore %zu %zu", n, consumed);
        /* Starts at offset 6, the count the call before reported, which is how a caller walks
           through files laid end to end. */
        CHECK(vintu_unpack(two_files + 6, 6, out, sizeof out, &n, &consumed) == VINTU_OK &&
                  n == 1 && out[0] == 'a' && consumed == 6,
              "the file after it %zu %zu", n, consumed);
        /* A null destination is accepted when its capacity is 0, unlike the null destination with
           capacity 8 above. */
        CHECK(
            vintu_decompress(empty_file + 4, 2, NULL, 0, 0, &consumed) == VINTU_OK && consumed == 2,
            "empty raw stream %zu", consumed);
        /* A header alone has lost the code its compressor wrote. */
        CHECK(vintu_unpack(empty_file, 4, out, sizeof out, &n, &consumed) == VINTU_ERROR_TRUNCATED,
              "empty file without its code");
        /* A raw stream with a negative size succeeds and takes nothing, whereas size 0 just above
           takes the two bytes of the code. */
        CHECK(vintu_decompress(empty_file + 4, 2, NULL, 0, -5, &consumed) == VINTU_OK &&
                  consumed == 0,
              "negative size");
        /* No compressor writes a negative header: a whole file with one is refused. */
        const unsigned char negative[] = {0xFB, 0xFF, 0xFF, 0xFF, 0xC6, 0x00};
        /* The header bytes FB FF FF FF are -5 in little-endian two's complement, the same size the
           raw call accepts. */
        CHECK(vintu_unpack(negative, sizeof negative, out, sizeof out, &n, &consumed) ==
                      VINTU_ERROR_BAD_HEADER &&
                  n == 0,
              "negative header");
        CHECK(strcmp(vintu_error_name(VINTU_ERROR_BAD_HEADER), "negative size header") == 0,
              "its name");
    }
}

/* Everything that needs the whole file: the forms, the tool's bytes, the bound, the buffers one
 * byte too small, trailing bytes. */
static void check_one_shot(const char* name, const bytes* input, const bytes* tool) {
    const size_t bound = vintu_compress_bound(input->size);
    unsigned char* stream = (unsigned char*)malloc(bound);
    unsigned char* packed = (unsigned char*)malloc(vintu_pack_bound(input->size));
    /* The extra byte keeps the request above zero for an empty input; the capacity passed to the
       calls below is still input->size. */
    unsigned char* restored = (unsigned char*)malloc(input->size + 1);
    size_t stream_size = 0, packed_size = 0, restored_size = 0, consumed = 0;
    int32_t declared = 0;
    /* Asks for three workers in the pack call, while the compress call passes no options. Both are
       compared with the same tool file, so workers may not change the bytes. */
    vintu_compress_options workers = {3};

    CHECK(vintu_compress(input->data, input->size, stream, bound, &stream_size, NULL) == VINTU_OK,
          "%s: compress", name);
    CHECK(stream_size <= bound, "%s: bound", name);
    /* The tool's file begins with the size header, so its stream starts at offset 4 and is four
       bytes shorter than the file. */
    CHECK(stream_size + 4 == tool->size && memcmp(stream, tool->data + 4, stream_size) == 0,
          "%s: the stream differs from the tool's", name);
    CHECK(vintu_pack(input->data, input->size, packed, vintu_pack_bound(input->size), &packed_size,
                     &workers) == VINTU_OK,
          "%s: pack", name);
    CHECK(packed_size == tool->size && memcmp(packed, tool->data, packed_size) == 0,
          "%s: the file differs from the tool's (with workers)", name);

    /* A raw stream carries no size, so the caller has to supply it; unpack below reads it from the
       header instead. */
    CHECK(vintu_decompress(stream, stream_size, restored, input->size, (int32_t)input->size,
                           &consumed) == VINTU_OK,
          "%s: decompress", name);
    CHECK(memcmp(restored, input->data, input->size) == 0, "%s: restored bytes", name);
    CHECK(consumed == stream_size, "%s: took %zu of %zu", name, consumed, stream_size);
    CHECK(vintu_read_size_header(packed, packed_size, &declared) == VINTU_OK &&
              declared == (int32_t)input->size,
          "%s: header", name);
    /* Clears what decompress left, so that the comparison after unpack cannot pass on the earlier
       bytes. */
    memset(restored, 0, input->size);
    CHECK(vintu_unpack(packed, packed_size, restored, input->size, &restored_size, &consumed) ==
              VINTU_OK,
          "%s: unpack", name);
    CHECK(restored_size == input->size && memcmp(restored, input->data, input->size) == 0,
          "%s: unpacked bytes", name);
    CHECK(consumed == packed_size, "%s: took %zu of %zu", name, consumed, packed_size);

    /* One byte too small, in both directions: reported, and the exact-size buffers show any
     * overrun to ASan. */
    {
        unsigned char* tight = (unsigned char*)malloc(stream_size - 1);
        size_t n = 0;
        CHECK(vintu_compress(input->data, input->size, tight, stream_size - 1, &n, NULL) ==
                  VINTU_ERROR_DST_TOO_SMALL,
              "%s: compress into a buffer one byte short", name);
        free(tight);
        tight = (unsigned char*)malloc(packed_size - 1);
        CHECK(vintu_pack(input->data, input->size, tight, packed_size - 1, &n, NULL) ==
                  VINTU_ERROR_DST_TOO_SMALL,
              "%s: pack into a buffer one byte short", name);
        free(tight);
        /* An empty input has no buffer one byte smaller: size - 1 would wrap to the largest
           size_t. */
        if (input->size > 0) {
            tight = (unsigned char*)malloc(input->size - 1);
            CHECK(vintu_decompress(stream, stream_size, tight, input->size - 1,
                                   (int32_t)input->size, NULL) == VINTU_ERROR_DST_TOO_SMALL,
                  "%s: restore into a buffer one byte short", name);
            CHECK(vintu_unpack(packed, packed_size, tight, input->size - 1, &n, NULL) ==
                      VINTU_ERROR_DST_TOO_SMALL,
                  "%s: unpack into a buffer one byte short", name);
            free(tight);
        }
    }

    /* Trailing bytes are not part of the stream. */
    {
        /* The source size passed below includes the 100 extra bytes, so only the stream itself can
           tell the call where to stop. */
        unsigned char* longer = (unsigned char*)malloc(packed_size + 100);
        memcpy(longer, packed, packed_size);
        memset(longer + packed_size, 0xA5, 100);
        CHECK(vintu_unpack(longer, packed_size + 100, restored, input->size, &restored_size,
                           &consumed) == VINTU_OK &&
                  consumed == packed_size,
              "%s: with trailing bytes took %zu of %zu", name, consumed, packed_size);
        free(longer);
    }
    free(stream);
    free(packed);
    free(restored);
}

/* A chunk size: fixed, or random up to 5000 bytes (mostly small) when chunk is 0. */
static size_t next_chunk(size_t chunk) {
    /* The result is at least 1 in every case, which the streaming loops need to move forward. With
       chunk 0, one draw in four gives 1 to 5000 and the others give 1 to 16, so tiny steps are
       frequent. */
    if (chunk != 0) return chunk;
    return random_below(4) == 0 ? 1 + random_below(5000) : 1 + random_below(16);
}

/* Compresses through a context, fed and drained `chunk` bytes at a time. */
static bytes stream_compress(const bytes* input, int pack, size_t chunk) {
    bytes result;
    /* Sized for the packed form in both modes; a raw stream needs four bytes less. The caller
       frees result.data. */
    size_t capacity = vintu_pack_bound(input->size);
    vintu_cstream* cs = vintu_cstream_create(pack, (int32_t)input->size, NULL, NULL);
    vintu_in_buffer in = {NULL, 0, 0};
    vintu_out_buffer out = {NULL, 0, 0};
    size_t fed = 0;
    int finished = 0, calls = 0;
    result.data = (unsigned char*)malloc(capacity);
    result.size = 0;
    in.src = input->data;
    out.dst = result.data;
    while (!finished) {
        size_t more = next_chunk(chunk);
        vintu_result r;
        /* src stays at the start of the input and only size, the end of what the context may see,
           moves. It moves once everything shown has been taken: with chunk 7 and 20 bytes of input
           the ends are 7, 14 and 20. */
        if (in.pos == in.size) {
            fed = in.size + more < input->size ? in.size + more : input->size;
            in.size = fed;
        }
        more = next_chunk(chunk);
        /* Offers fresh room beyond what is already written, cut at the capacity, so the context
           often has to stop in the middle of its output. */
        out.size = out.pos + more < capacity ? out.pos + more : capacity;
        /* VINTU_END is passed as soon as the last byte is visible, and again on later calls while
           output is still draining. For an empty input that is the first call. */
        r = vintu_cstream_compress(cs, &out, &in, fed == input->size ? VINTU_END : VINTU_CONTINUE,
                                   &finished);
        /* The call limit ends the loop if a context keeps returning VINTU_OK without finishing.
           After a break the caller gets what was written so far, and its comparison with the
           tool's file reports the failure. */
        if (r != VINTU_OK || ++calls > 100000000) {
            fprintf(stderr, "cstream: %s\n", vintu_error_name(r));
            break;
        }
    }
    CHECK(vintu_cstream_total_in(cs) == input->size, "total in");
    result.size = out.pos;
    vintu_cstream_free(cs);
    return result;
}

/* Restores through a context, fed and drained `chunk` bytes at a time; in_taken receives where
 * the input position stood at the end. */
static vintu_result stream_decompress(const unsigned char* src, size_t src_size, int raw,
                                      int32_t size, size_t chunk, bytes* result, size_t* in_taken) {
    int32_t declared = size;
    size_t capacity;
    vintu_dstream* ds = vintu_dstream_create(raw, size, NULL);
    vintu_in_buffer in = {NULL, 0, 0};
    vintu_out_buffer out = {NULL, 0, 0};
    int finished = 0;
    vintu_result r = VINTU_OK;
    /* Looks into the header only to size the output buffer; the context still parses the header
       itself. A cut shorter than four bytes has no size to read, so it counts as 0. */
    if (!raw && vintu_read_size_header(src, src_size, &declared) != VINTU_OK) declared = 0;
    capacity = declared > 0 ? (size_t)declared : 0;
    in.src = src;
    result->data = (unsigned char*)malloc(capacity + 1);
    out.dst = result->data;
    while (!finished) {
        size_t more = next_chunk(chunk);
        if (in.pos == in.size) in.size = in.size + more < src_size ? in.size + more : src_size;
        more = next_chunk(chunk);
        /* The room offered never goes past the declared size, although the buffer has one byte
           more to avoid a request for zero bytes. */
        out.size = out.pos + more < capacity ? out.pos + more : capacity;
        {
            /* The positions before the call show afterwards whether it moved either buffer. */
            const size_t in_before = in.pos, out_before = out.pos;
            r = vintu_dstream_decompress(
                ds, &out, &in, in.size == src_size ? VINTU_END : VINTU_CONTINUE, &finished);
            CHECK(out.pos <= out.size, "wrote %zu bytes into room for %zu", out.pos, out.size);
            if (r != VINTU_OK) break;
            /* A call without progress is normal while more input or room can still be offered.
               With all the input visible and the room at its full size nothing would change any
               more, so the loop has to end here. */
            if (!finished && in.pos == in_before && out.pos == out_before && in.size == src_size &&
                out.size == capacity) {
                CHECK(0, "the context makes no progress with all its input and room");
                break;
            }
        }
    }
    /* Set after an error too, because check_cuts compares the bytes that were written before the
       error. */
    result->size = out.pos;
    *in_taken = in.pos;
    CHECK(vintu_dstream_total_out(ds) == out.pos, "total out");
    vintu_dstream_free(ds);
    return r;
}

static void check_streams(const char* name, const bytes* input, const bytes* tool) {
    /* Each 0 asks for random sizes. It stands twice because the generator moves on between the two
       runs, so they split the data differently. */
    static const size_t chunks[] = {1, 7, 4096, 0, 0};
    size_t k;
    for (k = 0; k < sizeof chunks / sizeof chunks[0]; ++k) {
        const size_t chunk = chunks[k];
        /* The second argument chooses the form: 1 writes the size header before the stream, 0
           writes the stream alone, which is why the raw result is compared from offset 4 of the
           tool's file. */
        bytes packed = stream_compress(input, 1, chunk);
        bytes raw = stream_compress(input, 0, chunk);
        bytes restored;
        size_t taken = 0;
        vintu_result r;
        CHECK(packed.size == tool->size && memcmp(packed.data, tool->data, tool->size) == 0,
              "%s: streamed file in chunks of %zu differs from the tool's", name, chunk);
        CHECK(raw.size + 4 == tool->size && memcmp(raw.data, tool->data + 4, raw.size) == 0,
              "%s: streamed code stream in chunks of %zu differs", name, chunk);

        /* The tool's file with trailing bytes: the position ends just past the stream. */
        {
            unsigned char* longer = (unsigned char*)malloc(tool->size + 50);
            memcpy(longer, tool->data, tool->size);
            memset(longer + tool->size, 0x5A, 50);
            /* The size argument is 0 because a packed file brings its own; the raw call further
               down passes the real one. */
            r = stream_decompress(longer, tool->size + 50, 0, 0, chunk, &restored, &taken);
            CHECK(r == VINTU_OK && restored.size == input->size &&
                      memcmp(restored.data, input->data, input->size) == 0,
                  "%s: file restored in chunks of %zu: %s", name, chunk, vintu_error_name(r));
            CHECK(taken == tool->size, "%s: chunks of %zu took %zu of %zu", name, chunk, taken,
                  tool->size);
            free(restored.data);
            free(longer);
        }
        r = stream_decompress(raw.data, raw.size, 1, (int32_t)input->size, chunk, &restored,
                              &taken);
        CHECK(r == VINTU_OK && restored.size == input->size &&
                  memcmp(restored.data, input->data, input->size) == 0 && taken == raw.size,
              "%s: code stream restored in chunks of %zu: %s", name, chunk, vintu_error_name(r));
        free(restored.data);
        free(packed.data);
        free(raw.data);
    }
}

/* A caller's allocator that counts its blocks and can refuse the n-th request. */
typedef struct counting {
    /* live counts blocks handed out and not yet released, and requests counts every call, refused
       ones included. Since requests is at least 1 when it is compared, refuse_at 0 refuses
       nothing. */
    long live, requests, refuse_at;
} counting;
static void* counted_allocate(void* opaque, size_t size) {
    counting* c = (counting*)opaque;
    /* A refused request returns before live is raised, so live must be back at 0 once a failed
       create has given up its earlier blocks. */
    if (++c->requests == c->refuse_at) return NULL;
    ++c->live;
    return malloc(size);
}
static void counted_release(void* opaque, void* block) {
    --((counting*)opaque)->live;
    free(block);
}

static void check_contexts(void) {
    counting c = {0, 0, 0};
    vintu_allocator allocator;
    const unsigned char text[] = "a short text, a short text";
    unsigned char out[64], back[64];
    vintu_in_buffer in;
    vintu_out_buffer o;
    int finished = 0;
    long k, needed;
    vintu_cstream* cs;
    vintu_dstream* ds;
    allocator.allocate = counted_allocate;
    allocator.release = counted_release;
    allocator.opaque = &c;

    /* sizeof text includes the terminating zero, so the declared size is 27: 26 characters and the
       zero. The same 27 bytes are fed and later expected back. */
    cs = vintu_cstream_create(1, (int32_t)sizeof text, NULL, &allocator);
    CHECK(cs != NULL && c.live > 0, "the context's memory comes from the caller's allocator");
    in.src = text;
    in.size = sizeof text;
    in.pos = 0;
    o.dst = out;
    o.size = sizeof out;
    o.pos = 0;
    CHECK(vintu_cstream_compress(cs, &o, &in, VINTU_END, &finished) == VINTU_OK && finished,
          "one call");
    /* A finished context is not reusable; another call is an error in the order of calls, not an
       empty success. */
    CHECK(vintu_cstream_compress(cs, &o, &in, VINTU_END, &finished) == VINTU_ERROR_STAGE,
          "a call after the end");
    vintu_cstream_free(cs);
    CHECK(c.live == 0, "everything released: %ld", c.live);

    ds = vintu_dstream_create(0, 0, &allocator);
    in.src = out;
    /* Takes the compressed length from o.pos, so this has to come before o is pointed at back and
       its position reset. */
    in.size = o.pos;
    in.pos = 0;
    o.dst = back;
    o.size = sizeof back;
    o.pos = 0;
    CHECK(vintu_dstream_decompress(ds, &o, &in, VINTU_END, &finished) == VINTU_OK && finished &&
              o.pos == sizeof text && memcmp(back, text, sizeof text) == 0 &&
              vintu_dstream_size(ds) == (int64_t)sizeof text,
          "restored");
    CHECK(vintu_dstream_decompress(ds, &o, &in, VINTU_END, &finished) == VINTU_ERROR_STAGE,
          "a call after the end");
    vintu_dstream_free(ds);
    CHECK(c.live == 0, "everything released: %ld", c.live);

    /* Every request refused in turn: no context, nothing left behind. */
    needed = c.requests / 2;
    for (k = 1; k <= needed; ++k) {
        /* Restarting the count makes k number the requests of this create alone. */
        c.requests = 0;
        c.refuse_at = k;
        CHECK(vintu_cstream_create(0, 0, NULL, &allocator) == NULL && c.live == 0,
              "refused request %ld", k);
    }
    c.refuse_at = 0;

    /* A pack stream given another length than it declared. */
    cs = vintu_cstream_create(1, 5, NULL, NULL);
    /* Four bytes for a declared five. Only VINTU_END makes this an error, since with
       VINTU_CONTINUE the fifth could still come. */
    in.src = text;
    in.size = 4;
    in.pos = 0;
    o.dst = out;
    o.size = sizeof out;
    o.pos = 0;
    CHECK(vintu_cstream_compress(cs, &o, &in, VINTU_END, &finished) == VINTU_ERROR_SIZE_MISMATCH,
          "short of the declared size");
    CHECK(vintu_cstream_compress(cs, &o, &in, VINTU_END, &finished) == VINTU_ERROR_STAGE,
          "after an error");
    vintu_cstream_free(cs);
    cs = vintu_cstream_create(1, 5, NULL, NULL);
    /* Six bytes for a declared five are wrong whatever follows, so the error is expected with
       VINTU_CONTINUE already. src still points at the text from the case before. */
    in.size = 6;
    in.pos = 0;
    o.pos = 0;
    CHECK(
        vintu_cstream_compress(cs, &o, &in, VINTU_CONTINUE, &finished) == VINTU_ERROR_SIZE_MISMATCH,
        "past the declared size");
    vintu_cstream_free(cs);
    CHECK(vintu_dstream_decompress(NULL, &o, &in, VINTU_END, &finished) ==
              VINTU_ERROR_INVALID_ARGUMENT,
          "no context");
}

/* Every cut of the file made of the first `size` bytes of the input is an error; restoring stops
 * there, after writing only bytes of the file. */
static void check_cuts(const char* name, const bytes* input, size_t size) {
    unsigned char* packed = (unsigned char*)malloc(vintu_pack_bound(size));
    unsigned char* restored = (unsigned char*)malloc(size + 1);
    size_t packed_size = 0, cut;
    CHECK(vintu_pack(input->data, size, packed, vintu_pack_bound(size), &packed_size, NULL) ==
              VINTU_OK,
          "%s: pack", name);
    /* Stops before packed_size, since the whole file is no cut, and starts at 0, a file with
       nothing in it. */
    for (cut = 0; cut < packed_size; ++cut) {
        /* The cut file in a buffer of its exact length, so a read past the cut is caught. */
        unsigned char* cut_file = (unsigned char*)malloc(cut + 1);
        size_t n = 0;
        vintu_result r;
        memcpy(cut_file, packed, cut);
        r = vintu_unpack(cut_file, cut, restored, size, &n, NULL);
        /* A cut at 3 leaves an incomplete header; a cut at 4 has the whole header but none of the
           stream, and from there on the error is truncation. */
        CHECK(r == (cut < 4 ? VINTU_ERROR_SHORT_HEADER : VINTU_ERROR_TRUNCATED),
              "%s (%zu bytes): cut at %zu gave %s", name, size, cut, vintu_error_name(r));
        /* The context, given the cut whole or in pieces: the same error, and what it wrote
         * before is the file's start. */
        {
            bytes part;
            size_t taken = 0;
            /* Chunk 0 asks for random pieces, so cuts divisible by 3 arrive in pieces and the
               others at once: a cut at 6 is split at random, a cut at 7 comes as one chunk of 7. */
            r = stream_decompress(cut_file, cut, 0, 0, cut % 3 == 0 ? 0 : cut, &part, &taken);
            CHECK(r == (cut < 4 ? VINTU_ERROR_SHORT_HEADER : VINTU_ERROR_TRUNCATED),
                  "%s (%zu bytes): streamed cut at %zu gave %s", name, size, cut,
                  vintu_error_name(r));
            CHECK(part.size < size && memcmp(part.data, input->data, part.size) == 0,
                  "%s: cut at %zu restored other bytes", name, cut);
            free(part.data);
        }
        free(cut_file);
    }
    free(packed);
    free(restored);
}

int main(int argc, char** argv) {
    int k;
    check_version_and_names();
    check_sizes_and_headers();
    check_errors();
    check_contexts();
    for (k = 1; k < argc; ++k) {
        char scratch[1024];
        bytes input = read_file(argv[k]);
        bytes tool;
        /* Only the last path component goes into the scratch name, because a slash in it would
           name a directory that may not exist. */
        const char* name = strrchr(argv[k], '/') ? strrchr(argv[k], '/') + 1 : argv[k];
        snprintf(scratch, sizeof scratch, "%s/c_api_test_%s.v", VINTU_SCRATCH_DIR, name);
        tool = tool_file(argv[k], scratch);
        CHECK(input.data != NULL && tool.data != NULL, "%s: cannot read it or compress it", name);
        if (input.data == NULL || tool.data == NULL) continue;
        check_one_shot(name, &input, &tool);
        check_streams(name, &input, &tool);
        /* Each cut is restored twice from the start, so the work grows with the square of the
           size. The limit of 6000 bytes keeps long files affordable. */
        check_cuts(name, &input, input.size < 6000 ? input.size : 6000);
        free(input.data);
        free(tool.data);
    }
    if (failures != 0) fprintf(stderr, "%d failures\n", failures);
    /* Returns 0 or 1 instead of the count, because an exit status keeps only eight bits on POSIX
       systems and 256 failures would look like success. */
    return failures != 0;
}
