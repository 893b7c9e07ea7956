// SPDX-License-Identifier: MIT
// vintu._vintu: the codec's C interface as the core of the vintu package's calls and objects.
// The package (vintu/_codec.py) gives them their Python signatures; every argument arrives here
// as a plain object and is checked here, so a wrong one is named in the error and its value is
// never printed (pybind11's own conversion errors print every argument, the input included).
//
// Every call takes its input through the buffer protocol, so bytes, bytearray, memoryview, mmap
// and numpy arrays are read in place, never copied. The one-shot calls write straight into the
// bytes object they return (sized by the codec's proven bound or the size header, then shrunk),
// so the only work besides the codec's is the final resize. The interpreter lock is released
// for the whole time the codec runs; the incremental objects hold a mutex of their own instead,
// taken only after the lock has been released, so two threads that share one object take turns
// without either holding the interpreter while it waits. The incremental objects gather their
// output in a std::string and copy it into bytes once per call: a copy runs at gigabytes a
// second against the codec's 16 to 200 MB/s. Measured (python/README.md): the one-shot calls
// come within 10% of the C++ in-memory calls on 4 MiB, or faster.
//
// The framing rules of whole files: a negative header (which no compressor writes) is a
// StreamError; a header of zero is followed by the two-byte stream an empty input compresses
// to, which the codec takes as it takes any stream, so a file is those six bytes; files laid end
// to end restore one after the other, and bytes after the last that are not a whole file are an
// error. The restoring context keeps the first two for one file (VINTU_WHOLE_FILE), and its
// caller goes on to the next file from its unused bytes; the one-shot restore reads each size
// header itself, since it sizes its output from the header, and restores the stream after it as
// a raw one.
//
// The size header of a file that is cut or forged may promise far more bytes than its stream
// could hold. No bit of a code stream restores more than six bytes (a symbol code is at least
// one bit and a match of at most 60 bytes also carries an offset code of at least nine bits),
// so a promise beyond that bound is restored through a stream context into a buffer that grows
// with what is really produced, and the codec itself reports the cut; a few bytes never make the
// module reserve gigabytes. A writer's placeholder header, 2^31 - 1, takes that path too.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include "vintu/vintu.h"

namespace py = pybind11;

namespace {

PyObject* streamErrorType = nullptr;

// What bad compressed data is called depends on where the bytes stood, which only the module
// knows: the first file, bytes after a whole one, or a raw stream. Every other result is raised
// with the C interface's message.
struct DataTexts {
    const char* cut;
    const char* shortHeader;
    const char* negative;
};

constexpr DataTexts FileTexts{
    "the code stream ends before the length its size header promises",
    "the compressed data is too short to hold the 4-byte size header",
    "the size header is negative, which no compressor writes: this is not a compressed file"};
constexpr DataTexts RawTexts{"the code stream ends before the size it is restored to",
                             FileTexts.shortHeader, FileTexts.negative};
constexpr DataTexts TrailingTexts{
    "bytes after the end of the compressed data are not a whole compressed file: the code "
    "stream they begin ends before its size header's length",
    "bytes after the end of the compressed data are too few for a size header: they are not a "
    "whole compressed file",
    "bytes after the end of the compressed data are not a compressed file: their size header "
    "is negative"};

// Sets the exception a result stands for, chosen by its class in the C interface's table. A
// buffer too small is the module's own fault (it sizes every buffer by the codec's bounds), as
// is a value that is no result. Called with the interpreter lock held.
void SetResultError(vintu_result result, const DataTexts& texts) {
    switch (vintu_result_class(result)) {
        case VINTU_CLASS_DATA:
            PyErr_SetString(streamErrorType, result == VINTU_ERROR_SHORT_HEADER ? texts.shortHeader
                                             : result == VINTU_ERROR_BAD_HEADER ? texts.negative
                                                                                : texts.cut);
            return;
        case VINTU_CLASS_MEMORY:
            PyErr_NoMemory();
            return;
        case VINTU_CLASS_LIMIT:
            PyErr_SetString(PyExc_OverflowError, vintu_error_message(result));
            return;
        case VINTU_CLASS_USAGE:
            PyErr_SetString(PyExc_ValueError, vintu_error_message(result));
            return;
        case VINTU_CLASS_SYSTEM:
            PyErr_SetString(PyExc_RuntimeError, vintu_error_message(result));
            return;
        case VINTU_CLASS_BUFFER:
        case VINTU_CLASS_NONE:
        case VINTU_CLASS_UNKNOWN:
            break;
    }
    PyErr_Format(PyExc_SystemError, "vintu: unexpected result: %s", vintu_error_name(result));
}

[[noreturn]] void RaiseResult(vintu_result result, const DataTexts& texts = FileTexts) {
    SetResultError(result, texts);
    throw py::error_already_set();
}

void Check(vintu_result result, const DataTexts& texts = FileTexts) {
    if (result != VINTU_OK) RaiseResult(result, texts);
}

[[noreturn]] void RaiseStalled() {
    PyErr_SetString(PyExc_RuntimeError, "vintu: the codec's stream made no progress");
    throw py::error_already_set();
}

// ---- Arguments ---------------------------------------------------------------------------

// An integer argument as operator.index takes it (int, bool, numpy integers). TypeError names
// the argument and the type given; a value outside [low, high] is a ValueError naming the
// argument and the range. Neither message holds the value.
long long IntArgument(py::handle value, const char* name, long long low, long long high) {
    PyObject* index = PyNumber_Index(value.ptr());
    if (index == nullptr) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s must be an int, not %.100s", name,
                     Py_TYPE(value.ptr())->tp_name);
        throw py::error_already_set();
    }
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (overflow == 0 && number == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || number < low || number > high) {
        PyErr_Format(PyExc_ValueError, "%s must be from %lld to %lld", name, low, high);
        throw py::error_already_set();
    }
    return number;
}

// max_length: any negative length is no limit, and so is one beyond what memory could hold.
long long LengthLimit(py::handle value) {
    PyObject* index = PyNumber_Index(value.ptr());
    if (index == nullptr) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "max_length must be an int, not %.100s",
                     Py_TYPE(value.ptr())->tp_name);
        throw py::error_already_set();
    }
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (overflow == 0 && number == -1 && PyErr_Occurred()) throw py::error_already_set();
    return overflow != 0 ? -1 : number;
}

bool BoolArgument(py::handle value, const char* name) {
    const int truth = PyObject_IsTrue(value.ptr());
    if (truth < 0) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s must be true or false", name);
        throw py::error_already_set();
    }
    return truth != 0;
}

int Level(py::handle level) {
    return static_cast<int>(IntArgument(level, "level", VINTU_LEVEL_MIN, VINTU_LEVEL_MAX));
}

unsigned Workers(py::handle workers) {
    return static_cast<unsigned>(
        IntArgument(workers, "workers", 0, std::numeric_limits<unsigned>::max()));
}

// A restored length: what a size header can describe.
std::int32_t Size(py::handle size) {
    return static_cast<std::int32_t>(
        IntArgument(size, "size", 0, std::numeric_limits<std::int32_t>::max()));
}

// A raw stream is restored to a size the caller kept; a whole file declares its own.
std::int32_t RawSize(bool raw, py::handle size, const char* call) {
    if (raw && size.is_none()) {
        PyErr_Format(PyExc_ValueError,
                     "%s: a raw code stream has no size header, so it needs size=n, the length "
                     "it restores to",
                     call);
        throw py::error_already_set();
    }
    if (!raw && !size.is_none()) {
        PyErr_Format(PyExc_ValueError,
                     "%s: size is for raw code streams (raw=True, size=n); a whole file's size "
                     "header gives its own length",
                     call);
        throw py::error_already_set();
    }
    return raw ? Size(size) : 0;
}

vintu_params Params(int level, unsigned workers) {
    vintu_params params = VINTU_PARAMS_INIT;
    params.level = level;
    params.workers = workers;
    return params;
}

// ---- Buffers -----------------------------------------------------------------------------

// A read-only view of any object with the buffer protocol, released when it goes.
class InputView {
  public:
    explicit InputView(py::handle object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) {
            throw py::error_already_set();
        }
    }
    InputView(const InputView&) = delete;
    InputView& operator=(const InputView&) = delete;
    ~InputView() { PyBuffer_Release(&view_); }

    // Never null, even for an empty object: the codec refuses a null source.
    const unsigned char* data() const {
        static const unsigned char none = 0;
        return view_.buf != nullptr ? static_cast<const unsigned char*>(view_.buf) : &none;
    }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }

  private:
    Py_buffer view_{};
};

// A bytes object being filled in place: obtained at a capacity, shrunk to what was written.
class OutputBytes {
  public:
    explicit OutputBytes(std::size_t capacity) {
        if (capacity > static_cast<std::size_t>(std::numeric_limits<Py_ssize_t>::max())) {
            PyErr_NoMemory();
            throw py::error_already_set();
        }
        object_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity));
        if (object_ == nullptr) throw py::error_already_set();
    }
    OutputBytes(const OutputBytes&) = delete;
    OutputBytes& operator=(const OutputBytes&) = delete;
    ~OutputBytes() { Py_XDECREF(object_); }

    // Never null, even at capacity 0: the codec refuses a null destination.
    unsigned char* data() {
        static unsigned char none = 0;
        return capacity() != 0 ? reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(object_))
                               : &none;
    }
    std::size_t capacity() const { return static_cast<std::size_t>(PyBytes_GET_SIZE(object_)); }

    py::bytes Finish(std::size_t size) {
        if (size != capacity() && _PyBytes_Resize(&object_, static_cast<Py_ssize_t>(size)) != 0) {
            throw py::error_already_set();
        }
        return py::reinterpret_steal<py::bytes>(std::exchange(object_, nullptr));
    }

  private:
    PyObject* object_ = nullptr;
};

py::bytes BytesOf(const std::string& s) {
    return py::bytes(s.data(), s.size());
}

constexpr std::size_t MaxBytesPerStreamBit = 6;

// The most bytes a code stream of this length could restore (see the note at the top).
std::size_t RestoreBound(std::size_t streamBytes) {
    return (streamBytes + 2) * 8 * MaxBytesPerStreamBit;
}

// Grows `out` by up to `step` bytes of room at its end and returns the buffer over the room.
vintu_out_buffer Room(std::string& out, std::size_t used, std::size_t step) {
    if (out.size() < used + step) out.resize(used + step);
    return vintu_out_buffer{out.data(), out.size(), used};
}

// ---- One-shot calls ----------------------------------------------------------------------

py::bytes Compress(py::handle data, py::handle level, py::handle workers, py::handle raw) {
    const vintu_params params = Params(Level(level), Workers(workers));
    const bool bare = BoolArgument(raw, "raw");
    InputView in(data);
    const std::size_t bound = bare ? vintu_compress_bound(in.size()) : vintu_pack_bound(in.size());
    if (bound == 0) RaiseResult(VINTU_ERROR_INPUT_TOO_LARGE);
    OutputBytes out(bound);
    std::size_t written = 0;
    vintu_result result;
    {
        py::gil_scoped_release unlocked;
        result =
            bare ? vintu_compress2(in.data(), in.size(), out.data(), out.capacity(), &written,
                                   &params)
                 : vintu_pack2(in.data(), in.size(), out.data(), out.capacity(), &written, &params);
    }
    Check(result);
    return out.Finish(written);
}

// Restores a raw code stream of `size` bytes through a stream context into a growing buffer:
// for a size that its stream cannot hold. The codec decides, and reports the cut; the buffer
// stays near the bytes it really restores. The interpreter lock is released on entry.
vintu_result RestoreGrowing(const unsigned char* src, std::size_t srcSize, std::int32_t size,
                            std::string& out, std::size_t& consumed) {
    vintu_dstream* stream = vintu_dstream_create(1, size, nullptr);
    if (stream == nullptr) return VINTU_ERROR_MEMORY;
    vintu_in_buffer input{src, srcSize, 0};
    std::size_t used = 0;
    int finished = 0;
    vintu_result result = VINTU_OK;
    while (result == VINTU_OK && !finished) {
        vintu_out_buffer room = Room(out, used, std::max<std::size_t>(used, 1 << 16));
        result = vintu_dstream_decompress(stream, &room, &input, VINTU_END, &finished);
        used = room.pos;
    }
    vintu_dstream_free(stream);
    out.resize(used);
    consumed = input.pos;
    return result;
}

// Restores a raw code stream to `size` bytes; `consumed` receives the bytes of it taken.
py::bytes RestoreStream(const unsigned char* src, std::size_t srcSize, std::int32_t size,
                        std::size_t& consumed, const DataTexts& texts) {
    consumed = 0;
    vintu_result result;
    if (size > 0 && static_cast<std::size_t>(size) > RestoreBound(srcSize)) {
        std::string out;
        {
            py::gil_scoped_release unlocked;
            result = RestoreGrowing(src, srcSize, size, out, consumed);
        }
        Check(result, texts);
        return BytesOf(out);
    }
    OutputBytes out(static_cast<std::size_t>(size));
    {
        py::gil_scoped_release unlocked;
        result = vintu_decompress(src, srcSize, out.data(), out.capacity(), size, &consumed);
    }
    Check(result, texts);
    return out.Finish(out.capacity());
}

// Restores the whole file at the start of src; `consumed` receives its length (the header and
// its stream). `first` chooses the messages: the first file, or bytes after a whole one.
py::bytes RestoreFile(const unsigned char* src, std::size_t srcSize, bool first,
                      std::size_t& consumed) {
    const DataTexts& texts = first ? FileTexts : TrailingTexts;
    std::int32_t size = 0;
    Check(vintu_read_size_header(src, srcSize, &size), texts);
    if (size < 0) RaiseResult(VINTU_ERROR_BAD_HEADER, texts);
    const unsigned char* stream = src + VINTU_SIZE_HEADER_BYTES;
    const std::size_t streamBytes = srcSize - VINTU_SIZE_HEADER_BYTES;
    std::size_t taken = 0;
    py::bytes restored = RestoreStream(stream, streamBytes, size, taken, texts);
    consumed = VINTU_SIZE_HEADER_BYTES + taken;
    return restored;
}

// Whole files laid end to end restore to their contents one after the other. The first file
// goes straight into the bytes returned when it is the only one, the common case.
py::bytes DecompressFiles(const InputView& in) {
    std::size_t consumed = 0;
    py::bytes first = RestoreFile(in.data(), in.size(), true, consumed);
    if (consumed == in.size()) return first;
    py::list parts;
    parts.append(first);
    std::size_t at = consumed;
    while (at < in.size()) {
        parts.append(RestoreFile(in.data() + at, in.size() - at, false, consumed));
        at += consumed;
    }
    return py::reinterpret_borrow<py::bytes>(py::bytes().attr("join")(parts));
}

py::bytes Decompress(py::handle data, py::handle raw, py::handle size) {
    const bool bare = BoolArgument(raw, "raw");
    const std::int32_t rawSize = RawSize(bare, size, "decompress");
    InputView in(data);
    if (!bare) return DecompressFiles(in);
    // A raw stream has no framing: bytes after it are not part of it and are left alone.
    std::size_t consumed = 0;
    return RestoreStream(in.data(), in.size(), rawSize, consumed, RawTexts);
}

// ---- Incremental objects -----------------------------------------------------------------

// One thread at a time in an object's codec state; the waiting thread holds no interpreter lock.
// The interpreter lock is held on entry and on exit.
template <class Work>
auto Exclusive(std::mutex& mutex, Work&& work) {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(mutex);
    return work();
}

// Compresses in pieces into one of three framings: a raw code stream; a whole file whose size
// was declared, header first; or a whole file whose size is not known until the end, whose
// stream the context holds and writes after its header when the input ends. The context runs on
// the caller's thread, whatever the worker count.
class Compressor {
  public:
    Compressor(py::handle level, py::handle workers, py::handle raw, py::handle size) {
        const vintu_params params = Params(Level(level), Workers(workers));
        const bool bare = BoolArgument(raw, "raw");
        if (bare && !size.is_none()) {
            throw py::value_error(
                "Compressor: size is for whole files; a raw code stream has no size header");
        }
        const bool declared = !size.is_none();
        const int framing =
            bare ? VINTU_RAW_STREAM : (declared ? VINTU_WHOLE_FILE : VINTU_WHOLE_FILE_HELD);
        stream_ = vintu_cstream_create2(framing, declared ? Size(size) : 0, &params, nullptr);
        if (stream_ == nullptr) throw std::bad_alloc();
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    ~Compressor() { vintu_cstream_free(stream_); }

    py::bytes CompressChunk(py::handle data) {
        InputView in(data);
        return Run(in.data(), in.size(), VINTU_CONTINUE);
    }

    py::bytes Flush() { return Run(nullptr, 0, VINTU_END); }

    std::uint64_t TotalIn() {
        return Exclusive(mutex_, [&] { return vintu_cstream_total_in(stream_); });
    }

  private:
    py::bytes Run(const unsigned char* src, std::size_t size, vintu_end_directive end) {
        std::string out;
        vintu_result result = VINTU_OK;
        bool wasFlushed = false;
        bool stalled = false;
        Exclusive(mutex_, [&] {
            if (flushed_) {
                wasFlushed = true;
                return;
            }
            static const unsigned char none = 0;
            vintu_in_buffer input{src != nullptr ? src : &none, size, 0};
            std::size_t used = 0;
            int finished = 0;
            // Until all input is taken and a call leaves room unused (nothing more is pending),
            // or, at the end, until the stream is finished.
            for (;;) {
                vintu_out_buffer room =
                    Room(out, used, std::max<std::size_t>({used, size / 2, 1 << 12}));
                const std::size_t takenBefore = input.pos;
                result = vintu_cstream_compress(stream_, &room, &input, end, &finished);
                const bool progressed = room.pos != used || input.pos != takenBefore;
                used = room.pos;
                if (result != VINTU_OK || finished) break;
                if (end == VINTU_CONTINUE && input.pos == input.size && room.pos < room.size) {
                    break;
                }
                // Room was there and nothing moved: going on would spin, returning would
                // drop input. Neither is done; the call fails instead.
                if (!progressed) {
                    stalled = true;
                    break;
                }
            }
            out.resize(used);
            if (end == VINTU_END || result != VINTU_OK || stalled) flushed_ = true;
        });
        if (wasFlushed) throw py::value_error("the compressor has been flushed already");
        if (stalled) RaiseStalled();
        Check(result);
        return BytesOf(out);
    }

    vintu_cstream* stream_ = nullptr;
    bool flushed_ = false;
    std::mutex mutex_;
};

// Restores in pieces a whole file (the size header first) or a raw code stream of a size given.
class Decompressor {
  public:
    Decompressor(py::handle raw, py::handle size) {
        raw_ = BoolArgument(raw, "raw");
        const std::int32_t rawSize = RawSize(raw_, size, "Decompressor");
        stream_ =
            vintu_dstream_create(raw_ ? VINTU_RAW_STREAM : VINTU_WHOLE_FILE, rawSize, nullptr);
        if (stream_ == nullptr) throw std::bad_alloc();
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    ~Decompressor() { vintu_dstream_free(stream_); }

    py::bytes DecompressChunk(py::handle data, py::handle maxLength) {
        const long long limit = LengthLimit(maxLength);
        InputView in(data);
        return Run(in.data(), in.size(), limit, VINTU_CONTINUE);
    }

    py::bytes Flush() { return Run(nullptr, 0, -1, VINTU_END); }

    bool Eof() {
        return Exclusive(mutex_, [&] { return eof_; });
    }
    bool NeedsInput() {
        return Exclusive(mutex_, [&] { return needsInput_; });
    }
    py::bytes UnusedData() {
        return BytesOf(Exclusive(mutex_, [&] { return unusedData_; }));
    }
    py::object Size() {
        const std::int64_t size = Exclusive(mutex_, [&] { return vintu_dstream_size(stream_); });
        return size < 0 ? py::object(py::none()) : py::object(py::int_(size));
    }

  private:
    enum class Refusal { None, AtEof, Failed };

    py::bytes Run(const unsigned char* src, std::size_t size, long long maxLength,
                  vintu_end_directive end) {
        std::string out;
        vintu_result result = VINTU_OK;
        bool stalled = false;
        Refusal refusal = Refusal::None;
        Exclusive(mutex_, [&] {
            if (eof_ && end == VINTU_CONTINUE) {
                refusal = Refusal::AtEof;
                return;
            }
            if (failed_) {
                refusal = Refusal::Failed;
                return;
            }
            if (eof_) return;  // a flush after the end gives nothing more
            // Input left over from a call that stopped at max_length comes first.
            if (!pending_.empty() && size != 0) {
                pending_.append(reinterpret_cast<const char*>(src), size);
            }
            const bool fromPending = !pending_.empty();
            static const unsigned char none = 0;
            vintu_in_buffer input =
                fromPending ? vintu_in_buffer{pending_.data(), pending_.size(), 0}
                            : vintu_in_buffer{src != nullptr && size != 0 ? src : &none, size, 0};
            const std::size_t limit = maxLength < 0
                                          ? std::numeric_limits<std::size_t>::max()
                                          : static_cast<std::size_t>(std::min<unsigned long long>(
                                                static_cast<unsigned long long>(maxLength),
                                                std::numeric_limits<std::size_t>::max()));
            std::size_t used = 0;
            int finished = 0;
            // Once through even at a limit of 0: the header and an empty file's code need no
            // room, and are taken.
            do {
                const std::size_t step =
                    std::min(limit - used, std::max<std::size_t>({used, input.size * 2, 1 << 12}));
                vintu_out_buffer room = Room(out, used, step);
                room.size = used + step;
                const std::size_t takenBefore = input.pos;
                result = vintu_dstream_decompress(stream_, &room, &input, end, &finished);
                const bool progressed = room.pos != used || input.pos != takenBefore;
                used = room.pos;
                if (result != VINTU_OK || finished) break;
                if (input.pos == input.size && room.pos < room.size) break;
                if (!progressed) {
                    // No room left at the limit is no fault; anything else would spin.
                    stalled = used < limit;
                    break;
                }
            } while (used < limit);
            out.resize(used);
            if (result != VINTU_OK || stalled) {
                failed_ = true;
                needsInput_ = false;
                pending_.clear();
                return;
            }
            const auto* rest = static_cast<const char*>(input.src) + input.pos;
            const std::size_t restSize = input.size - input.pos;
            if (finished) {
                eof_ = true;
                needsInput_ = false;
                unusedData_.append(rest, restSize);
                pending_.clear();
            } else if (restSize == 0) {
                pending_.clear();
                // Output cut at max_length may leave more in the context for the next call.
                needsInput_ = used < limit;
            } else {
                pending_ = fromPending ? pending_.substr(input.pos) : std::string(rest, restSize);
                needsInput_ = false;
            }
        });
        if (refusal == Refusal::AtEof) {
            PyErr_SetString(PyExc_EOFError, "already at the end of the stream");
            throw py::error_already_set();
        }
        if (refusal == Refusal::Failed) {
            throw py::value_error("the decompressor has failed and cannot go on");
        }
        if (stalled) RaiseStalled();
        Check(result, raw_ ? RawTexts : FileTexts);
        return BytesOf(out);
    }

    bool raw_ = false;
    vintu_dstream* stream_ = nullptr;
    std::string pending_;
    std::string unusedData_;
    bool eof_ = false;
    bool failed_ = false;
    bool needsInput_ = true;
    std::mutex mutex_;
};

// The exception a result number stands for, made and returned, not raised: for the tests, which
// run every result that vintu.h declares through it, and the number after the last, which is
// none. Numbers further out are refused, as no vintu_result may hold them.
py::object ErrorFor(py::handle value) {
    int results = 0;
    while (vintu_result_symbol(static_cast<vintu_result>(results)) != nullptr)
        ++results;
    const auto number = static_cast<int>(IntArgument(value, "result", 0, results));
    try {
        RaiseResult(static_cast<vintu_result>(number));
    } catch (py::error_already_set& error) {
        return error.value();
    }
}

}  // namespace

PYBIND11_MODULE(_vintu, m) {
    m.doc() =
        "The vintu codec's core. Use the vintu package, whose calls give these their signatures "
        "and defaults; here every argument is required.";
    py::options options;
    options.disable_function_signatures();

    // An OSError, as a bad compressed file is for gzip, and a ValueError, as it was before.
    streamErrorType = PyErr_NewExceptionWithDoc(
        "vintu.StreamError",
        "The compressed data is not a whole compressed file: it ends before the bytes its size "
        "header promises, is too short to hold the 4-byte header, has a negative header, or is "
        "followed by bytes that are not a whole file. A subclass of OSError and ValueError.",
        py::make_tuple(py::handle(PyExc_OSError), py::handle(PyExc_ValueError)).ptr(), nullptr);
    if (streamErrorType == nullptr) throw py::error_already_set();
    m.attr("StreamError") = py::handle(streamErrorType);

    m.attr("HEADER_SIZE") = VINTU_SIZE_HEADER_BYTES;
    m.attr("MAX_INPUT_SIZE") = VINTU_MAX_INPUT_BYTES;
    m.attr("MIN_LEVEL") = VINTU_LEVEL_MIN;
    m.attr("DEFAULT_LEVEL") = VINTU_LEVEL_DEFAULT;
    m.attr("MAX_LEVEL") = VINTU_LEVEL_MAX;
    m.attr("library_version") = vintu_version_string();

    m.def("compress", &Compress, py::arg("data"), py::arg("level"), py::arg("workers"),
          py::arg("raw"),
          "compress(data, level, workers, raw) -> bytes\n\nA whole file (header and stream), "
          "or with raw the code stream alone.");
    m.def("decompress", &Decompress, py::arg("data"), py::arg("raw"), py::arg("size"),
          "decompress(data, raw, size) -> bytes\n\nWhole files laid end to end, or with raw a "
          "code stream restored to size bytes.");

    py::class_<Compressor>(m, "Compressor",
                           "Compressor(level, workers, raw, size)\n\nThe core of "
                           "vintu.Compressor.")
        .def(py::init<py::handle, py::handle, py::handle, py::handle>(), py::arg("level"),
             py::arg("workers"), py::arg("raw"), py::arg("size"))
        .def("compress", &Compressor::CompressChunk, py::arg("data"), "compress(data) -> bytes")
        .def("flush", &Compressor::Flush, "flush() -> bytes")
        .def_property_readonly("total_in", &Compressor::TotalIn);

    py::class_<Decompressor>(m, "Decompressor",
                             "Decompressor(raw, size)\n\nThe core of vintu.Decompressor.")
        .def(py::init<py::handle, py::handle>(), py::arg("raw"), py::arg("size"))
        .def("decompress", &Decompressor::DecompressChunk, py::arg("data"), py::arg("max_length"),
             "decompress(data, max_length) -> bytes")
        .def("flush", &Decompressor::Flush, "flush() -> bytes")
        .def_property_readonly("eof", &Decompressor::Eof)
        .def_property_readonly("needs_input", &Decompressor::NeedsInput)
        .def_property_readonly("unused_data", &Decompressor::UnusedData)
        .def_property_readonly("size", &Decompressor::Size);

    m.def("_error_for", &ErrorFor, py::arg("result"),
          "_error_for(result) -> BaseException\n\nThe exception a C result stands for, not "
          "raised; for the tests.");
}
