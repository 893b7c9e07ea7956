/* SPDX-License-Identifier: MIT */
/* vintu: the C interface of the codec, usable from C99 and C++ and from any language that can
 * call C (ctypes, cffi, Rust, Go, C#). It needs no C++ header and no C++ runtime in the caller.
 *
 * A compressed file is a 4-byte size header (the restored length as a signed 32-bit
 * little-endian number) followed by the code stream. The "raw" calls speak the code stream
 * alone; the "pack"/"unpack" calls speak whole files, the bytes the tool writes and reads.
 *
 * Every call reports a vintu_result. No call ever invents bytes: a code stream that runs out
 * before the length it is restored to is VINTU_ERROR_TRUNCATED, never success. No call ends or
 * blocks the host, and none starts a thread unless the caller asks for workers. All state lives
 * in what each call or context owns, so separate contexts may be used on separate threads at
 * once; one context is used by one thread at a time. */
#ifndef VINTU_H
#define VINTU_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(VINTU_SHARED)
#if defined(VINTU_BUILDING)
#define VINTU_API __declspec(dllexport)
#else
#define VINTU_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) && defined(VINTU_BUILDING)
#define VINTU_API __attribute__((visibility("default")))
#else
#define VINTU_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ---------------------------------------------------------------------------- */

/* The project's one version: CMake, the packages, the manual and the Python module take it from
 * these three lines (scripts/version_check.sh checks the copies that cannot be generated). */
#define VINTU_VERSION_MAJOR 2
#define VINTU_VERSION_MINOR 0
#define VINTU_VERSION_PATCH 0
#define VINTU_VERSION_NUMBER \
    (VINTU_VERSION_MAJOR * 10000 + VINTU_VERSION_MINOR * 100 + VINTU_VERSION_PATCH)
#define VINTU_VERSION_TEXT_(major, minor, patch) #major "." #minor "." #patch
#define VINTU_VERSION_TEXT(major, minor, patch) VINTU_VERSION_TEXT_(major, minor, patch)
#define VINTU_VERSION_STRING \
    VINTU_VERSION_TEXT(VINTU_VERSION_MAJOR, VINTU_VERSION_MINOR, VINTU_VERSION_PATCH)

/* The version of the library actually linked, which may be newer than the header's. */
VINTU_API unsigned vintu_version_number(void);
VINTU_API const char* vintu_version_string(void);

/* ---- Results ---------------------------------------------------------------------------- */

typedef enum vintu_result {
    VINTU_OK = 0,                     /* done, or (streams) progress made and more to come */
    VINTU_ERROR_TRUNCATED = 1,        /* the code stream ends before the length it restores to */
    VINTU_ERROR_SHORT_HEADER = 2,     /* fewer than 4 bytes: there is no size header */
    VINTU_ERROR_DST_TOO_SMALL = 3,    /* the output buffer cannot hold the result */
    VINTU_ERROR_INPUT_TOO_LARGE = 4,  /* more than 2,147,483,647 bytes to compress */
    VINTU_ERROR_MEMORY = 5,           /* the allocator refused a request */
    VINTU_ERROR_INVALID_ARGUMENT = 6, /* a null pointer where bytes are needed, a bad size */
    VINTU_ERROR_STAGE = 7,            /* a stream call after the stream has finished or failed */
    VINTU_ERROR_SIZE_MISMATCH = 8,    /* a pack stream given other than the size it declared */
    VINTU_ERROR_THREAD = 9,           /* reserved, kept for its number: no call returns it */
    VINTU_ERROR_BAD_HEADER = 10       /* a whole file whose size header is negative */
} vintu_result;

/* VINTU_ERROR_THREAD is reserved. Levels 1 to 5 run worker threads when asked for two or more;
 * a thread the system refuses is done without, and the blocks it would have parsed are parsed on
 * the caller's thread, so the call gives the same stream and VINTU_OK. */

/* What kind of failure a result is: the one fact a binding needs to choose its language's error
 * (the C++, Python and JavaScript interfaces choose theirs from it). */
typedef enum vintu_error_class {
    VINTU_CLASS_NONE = 0,   /* VINTU_OK: no failure */
    VINTU_CLASS_DATA = 1,   /* the compressed data is not a whole file: cut, no size header,
                             * a negative size header */
    VINTU_CLASS_MEMORY = 2, /* memory could not be obtained */
    VINTU_CLASS_LIMIT = 3,  /* more input than a size header can describe */
    VINTU_CLASS_BUFFER = 4, /* the caller's output buffer cannot hold the result */
    VINTU_CLASS_USAGE = 5,  /* the call itself is wrong: an argument, a stream call after the
                             * stream ended or failed, other than the declared size */
    VINTU_CLASS_SYSTEM = 6, /* the system refused something other than memory */
    VINTU_CLASS_UNKNOWN = 7 /* a value that is no result of this library */
} vintu_error_class;

/* A fixed English name for a result ("ok", "truncated stream", ...); never NULL. */
VINTU_API const char* vintu_error_name(vintu_result result);
/* The sentence an error message is made of ("code stream ends before the promised length"),
 * without the library's name before it; never NULL. */
VINTU_API const char* vintu_error_message(vintu_result result);
/* The result's name as this header spells it ("VINTU_ERROR_TRUNCATED"); NULL for a value that
 * is no result, so a binding can list every result by counting from VINTU_OK to the first NULL. */
VINTU_API const char* vintu_result_symbol(vintu_result result);
/* The class of a result; VINTU_CLASS_UNKNOWN for a value that is no result. */
VINTU_API vintu_error_class vintu_result_class(vintu_result result);

/* ---- Sizes ------------------------------------------------------------------------------ */

#define VINTU_SIZE_HEADER_BYTES 4
#define VINTU_MAX_INPUT_BYTES 2147483647u

/* A proven upper bound on the code stream of n input bytes (0 when n exceeds
 * VINTU_MAX_INPUT_BYTES). A buffer of this size always holds vintu_compress's output. */
VINTU_API size_t vintu_compress_bound(size_t n);
/* The same for a whole file: the bound plus the size header. */
VINTU_API size_t vintu_pack_bound(size_t n);

/* Writes the size header for a length into header[0..3]. */
VINTU_API void vintu_write_size_header(int32_t size, unsigned char header[VINTU_SIZE_HEADER_BYTES]);
/* Reads the size header at the start of a whole file. A length of zero or less restores to
 * nothing. VINTU_ERROR_SHORT_HEADER for fewer than 4 bytes. */
VINTU_API vintu_result vintu_read_size_header(const void* src, size_t src_size, int32_t* size);

/* ---- One-shot calls --------------------------------------------------------------------- */

/* Options for compression. Zero-initialise, then set what you need; unknown future fields
 * stay zero. workers is the most threads of its own a call may run, used by the levels that can
 * use it; level 6 (the only level of these options) runs on the caller's thread, whatever the
 * count. Any count is accepted. */
typedef struct vintu_compress_options {
    unsigned workers;
} vintu_compress_options;

/* ---- Levels ----------------------------------------------------------------------------- */

/* Every level writes a stream that every restorer of the format reads the same way; they differ
 * in how the matches are chosen. Level 6 is the exact stream, byte for byte that of every earlier
 * version and of the calls above; levels below it are faster and a little larger, levels above
 * it slower and smaller. Every level's stream depends only on the input and the level, never on
 * the machine, the build or the worker count. */
#define VINTU_LEVEL_MIN 1
#define VINTU_LEVEL_DEFAULT 6
#define VINTU_LEVEL_MAX 9

/* Compression parameters that can grow: struct_size tells the library which fields the caller
 * knows, so a program built against this header keeps working with later libraries. Initialise
 * with VINTU_PARAMS_INIT (or set struct_size to sizeof(vintu_params) and zero the rest).
 * level 0 means VINTU_LEVEL_DEFAULT; workers is as in vintu_compress_options. */
typedef struct vintu_params {
    size_t struct_size;
    int level;
    unsigned workers;
} vintu_params;
#define VINTU_PARAMS_INIT \
    { sizeof(vintu_params), 0, 0 }

/* Compresses src into dst as a code stream (no size header). *dst_size receives the stream's
 * length. options may be NULL (no workers). */
VINTU_API vintu_result vintu_compress(const void* src, size_t src_size, void* dst,
                                      size_t dst_capacity, size_t* dst_size,
                                      const vintu_compress_options* options);

/* vintu_compress and vintu_pack with parameters: VINTU_ERROR_INVALID_ARGUMENT for a level
 * outside 0 and 1..9 or a struct_size this library does not know. params may be NULL (level 6,
 * no workers). */
VINTU_API vintu_result vintu_compress2(const void* src, size_t src_size, void* dst,
                                       size_t dst_capacity, size_t* dst_size,
                                       const vintu_params* params);
VINTU_API vintu_result vintu_pack2(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                   size_t* dst_size, const vintu_params* params);

/* Restores exactly `size` bytes (nothing when size <= 0) from the code stream in src into dst,
 * which must hold at least size bytes. *src_consumed (may be NULL) receives the number of bytes
 * of src the stream took: bytes after it are not part of it. */
VINTU_API vintu_result vintu_decompress(const void* src, size_t src_size, void* dst,
                                        size_t dst_capacity, int32_t size, size_t* src_consumed);

/* A whole file: the size header, then the code stream. */
VINTU_API vintu_result vintu_pack(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                                  size_t* dst_size, const vintu_compress_options* options);

/* Restores a whole file into dst; *dst_size receives the restored length (the header's value,
 * or 0 for a header of zero or less). Use vintu_read_size_header to size dst first.
 * *src_consumed (may be NULL) receives the bytes the header and stream took. */
VINTU_API vintu_result vintu_unpack(const void* src, size_t src_size, void* dst,
                                    size_t dst_capacity, size_t* dst_size, size_t* src_consumed);

/* ---- Memory ----------------------------------------------------------------------------- */

/* A caller's allocator for one context. allocate returns NULL when it cannot serve the request;
 * the codec then reports VINTU_ERROR_MEMORY. A NULL allocator pointer means malloc and free. */
typedef struct vintu_allocator {
    void* (*allocate)(void* opaque, size_t size);
    void (*release)(void* opaque, void* block);
    void* opaque;
} vintu_allocator;

/* ---- Resumable streams ------------------------------------------------------------------ */

/* Buffers for the stream calls, as the caller owns them: the call reads src[pos..size) and
 * advances pos past what it took, or writes dst[pos..size) and advances pos past what it wrote.
 * pos > size, or a NULL pointer with a size above 0, is VINTU_ERROR_INVALID_ARGUMENT; a NULL
 * pointer with size 0 is a valid empty buffer. */
typedef struct vintu_in_buffer {
    const void* src;
    size_t size;
    size_t pos;
} vintu_in_buffer;

typedef struct vintu_out_buffer {
    void* dst;
    size_t size;
    size_t pos;
} vintu_out_buffer;

/* Whether more input will follow what this call is given. */
typedef enum vintu_end_directive {
    VINTU_CONTINUE = 0, /* more input may follow */
    VINTU_END = 1       /* the input ends with what `in` holds now */
} vintu_end_directive;

/* What a stream context reads or writes; the one flag type of both create calls. The values
 * are neither 0 nor 1, which keep the meanings they had in 1.1 (see each create call). */
typedef enum vintu_framing {
    VINTU_RAW_STREAM = 0x7652,     /* the code stream alone; its length is kept elsewhere */
    VINTU_WHOLE_FILE = 0x7646,     /* the size header, then the code stream */
    VINTU_WHOLE_FILE_HELD = 0x7648 /* compressing: a whole file whose length is not known up
                                    * front. The context holds the code stream (in memory from
                                    * its allocator) until the input ends, then writes the true
                                    * header and the stream. Restoring: as VINTU_WHOLE_FILE. */
} vintu_framing;

typedef struct vintu_cstream vintu_cstream;
typedef struct vintu_dstream vintu_dstream;

/* A compression context (level 6). pack = 0 or VINTU_RAW_STREAM writes a raw code stream;
 * pack = 1 or VINTU_WHOLE_FILE writes a whole file whose size header says declared_size, and
 * the stream fails with VINTU_ERROR_SIZE_MISMATCH if the input turns out to be of another
 * length; VINTU_WHOLE_FILE_HELD writes a whole file of any length (declared_size is not used).
 * A caller that can rewind its output may instead write a raw stream after a placeholder
 * header of VINTU_MAX_INPUT_BYTES, and write the true header over it at the end: a file whose
 * run was cut short then reads as cut, never as a valid shorter file. options and allocator
 * may be NULL. Returns NULL when memory cannot be obtained. */
VINTU_API vintu_cstream* vintu_cstream_create(int pack, int32_t declared_size,
                                              const vintu_compress_options* options,
                                              const vintu_allocator* allocator);
/* The same with parameters (a level): framing must be one of vintu_framing's values. NULL
 * also for an unknown framing, level or struct_size. Any chunk sizes give the bytes of
 * vintu_compress2 / vintu_pack2 at that level. A level other than 6 codes its input in blocks
 * of 128 KiB, so it holds up to a block's code before handing it on, and obtains its block
 * buffers (about 1 MB for levels 1 to 5, plus about 1 MB a worker; up to about 11 MB for
 * levels 7 to 9) from the C++ allocator rather than from `allocator`. */
VINTU_API vintu_cstream* vintu_cstream_create2(int framing, int32_t declared_size,
                                               const vintu_params* params,
                                               const vintu_allocator* allocator);
VINTU_API void vintu_cstream_free(vintu_cstream* stream); /* NULL is allowed */

/* Takes what it can of `in` and writes what it can to `out`. Returns VINTU_OK; *finished
 * (may be NULL) is set to 1 once end was VINTU_END, all input was taken and every byte of the
 * output has been written, else 0. Any chunk sizes give the bytes of the one-shot calls. Once a
 * call has given VINTU_END, later calls may give only the input that call left untaken (with
 * either directive): a call that brings more is refused with VINTU_ERROR_STAGE, and what was
 * written before stays as it was. After an error the context only reports VINTU_ERROR_STAGE. */
VINTU_API vintu_result vintu_cstream_compress(vintu_cstream* stream, vintu_out_buffer* out,
                                              vintu_in_buffer* in, vintu_end_directive end,
                                              int* finished);
/* The number of input bytes taken so far. */
VINTU_API uint64_t vintu_cstream_total_in(const vintu_cstream* stream);

/* A restoring context. raw = 0, VINTU_WHOLE_FILE or VINTU_WHOLE_FILE_HELD reads a whole file
 * (the size header first); raw = 1 or VINTU_RAW_STREAM reads a code stream restored to `size`
 * bytes (a negative size restores nothing and reads nothing). allocator may be NULL. NULL when
 * out of memory. */
VINTU_API vintu_dstream* vintu_dstream_create(int raw, int32_t size,
                                              const vintu_allocator* allocator);
VINTU_API void vintu_dstream_free(vintu_dstream* stream);

/* Takes what it needs of `in` and writes what it can to `out`. A byte of input is taken only
 * once its bits are needed, so when *finished becomes 1, in->pos stands just past the stream's
 * last byte and anything after it is left untaken: for every file, the empty one included, the
 * bytes taken are the bytes the compressor wrote. No call moves out->pos past out->size. An
 * output with no room (pos == size, or {NULL, 0, 0}) is valid: the call then writes nothing
 * and takes no input while restored bytes are owed (it may take the size header and the one
 * code of an empty stream, which need no room). With end = VINTU_END and the input exhausted
 * before the restored length is reached, the result is VINTU_ERROR_TRUNCATED (or
 * VINTU_ERROR_SHORT_HEADER); the bytes written before are exactly the restored file's first
 * bytes. A whole file whose header is negative is VINTU_ERROR_BAD_HEADER. After an error the
 * context only reports VINTU_ERROR_STAGE. */
VINTU_API vintu_result vintu_dstream_decompress(vintu_dstream* stream, vintu_out_buffer* out,
                                                vintu_in_buffer* in, vintu_end_directive end,
                                                int* finished);
/* The restored length: for a raw stream the size it was created with, as given (a negative one
 * too, which restores nothing); for a whole file the size header's value once it has been read,
 * and -1 before then or when the header was negative (VINTU_ERROR_BAD_HEADER). -1 for NULL. */
VINTU_API int64_t vintu_dstream_size(const vintu_dstream* stream);
/* The number of restored bytes written so far. */
VINTU_API uint64_t vintu_dstream_total_out(const vintu_dstream* stream);

#ifdef __cplusplus
}
#endif

#endif /* VINTU_H */
