// SPDX-License-Identifier: MIT
// vintu._vintu: the codec's C interface as Python functions and objects.
//
// Every call takes its input through the buffer protocol, so bytes, bytearray, memoryview, mmap
// and numpy arrays are read in place, never copied. The one-shot calls write straight into the
// bytes object they return (sized by the codec's proven bound, then shrunk), so the only work
// besides the codec's is the final resize. The interpreter lock is released for the whole time
// the codec runs; the incremental objects hold a mutex of their own instead, taken only after
// the lock has been released, so two threads that share one object take turns without either
// holding the interpreter while it waits. The incremental objects gather their output in a
// std::string and copy it into bytes once per call: a copy runs at gigabytes a second against
// the codec's 16 to 200 MB/s, and writing into a bytes object resized as it grows is not worth
// its bookkeeping there. Measured (python/README.md): the one-shot calls come within 10% of
// the C++ in-memory calls on 4 MiB, or faster.
//
// The size header of a file that is cut or forged may promise far more bytes than its stream
// could hold. No bit of a code stream restores more than six bytes (a symbol code is at least
// one bit and a match of at most 60 bytes also carries an offset code of at least nine bits),
// so a promise beyond that bound is restored through a stream context into a buffer that grows
// with what is really produced, and the codec itself reports the cut; a few bytes never make the
// module reserve gigabytes.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "vintu/vintu.h"

namespace py = pybind11;

namespace {

PyObject* streamErrorType = nullptr;

// The exception a result stands for. Raised with the interpreter lock held.
[[noreturn]] void RaiseResult(vintu_result result) {
    const char* name = vintu_error_name(result);
    switch (result) {
        case VINTU_ERROR_TRUNCATED:
        case VINTU_ERROR_SHORT_HEADER:
            PyErr_SetString(streamErrorType, name);
            break;
        case VINTU_ERROR_MEMORY:
            PyErr_NoMemory();
            break;
        case VINTU_ERROR_INPUT_TOO_LARGE:
            PyErr_SetString(PyExc_OverflowError, "input longer than 2147483647 bytes");
            break;
        case VINTU_ERROR_SIZE_MISMATCH:
            PyErr_SetString(PyExc_ValueError,
                            "the data written is not of the size declared for it");
            break;
        case VINTU_ERROR_THREAD:
            PyErr_SetString(PyExc_RuntimeError, name);
            break;
        case VINTU_ERROR_STAGE:
            PyErr_SetString(PyExc_RuntimeError, "vintu: the codec's stream made no progress");
            break;
        default:
            PyErr_Format(PyExc_SystemError, "vintu: unexpected result: %s", name);
            break;
    }
    throw py::error_already_set();
}

void Check(vintu_result result) {
    if (result != VINTU_OK) RaiseResult(result);
}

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

    unsigned char* data() { return reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(object_)); }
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

unsigned Workers(int workers) {
    if (workers < 0) throw py::value_error("workers must not be negative");
    return static_cast<unsigned>(workers);
}

vintu_compress_options Options(unsigned workers) {
    vintu_compress_options options{};
    options.workers = workers;
    return options;
}

// Grows `out` by up to `step` bytes of room at its end and returns the buffer over the room.
vintu_out_buffer Room(std::string& out, std::size_t used, std::size_t step) {
    if (out.size() < used + step) out.resize(used + step);
    return vintu_out_buffer{out.data(), out.size(), used};
}

// Restores through a stream context into a growing buffer: for a size header that promises more
// than its stream can hold. The codec decides, and reports the cut; the buffer stays near the
// bytes it really restores.
py::bytes RestoreGrowing(const InputView& in, int raw, std::int32_t size) {
    std::string out;
    vintu_result result = VINTU_OK;
    {
        py::gil_scoped_release unlocked;
        vintu_dstream* stream = vintu_dstream_create(raw, size, nullptr);
        if (stream == nullptr) {
            result = VINTU_ERROR_MEMORY;
        } else {
            vintu_in_buffer input{in.data(), in.size(), 0};
            std::size_t used = 0;
            int finished = 0;
            while (result == VINTU_OK && !finished) {
                vintu_out_buffer room = Room(out, used, std::max<std::size_t>(used, 1 << 16));
                result = vintu_dstream_decompress(stream, &room, &input, VINTU_END, &finished);
                used = room.pos;
            }
            vintu_dstream_free(stream);
            out.resize(used);
        }
    }
    Check(result);
    return BytesOf(out);
}

// A whole input through one of the C compressing calls (vintu_pack or vintu_compress) into bytes
// sized by the matching bound.
using BoundCall = std::size_t (*)(std::size_t);
using CompressCall = vintu_result (*)(const void*, std::size_t, void*, std::size_t, std::size_t*,
                                      const vintu_compress_options*);

py::bytes CompressWhole(py::handle data, int workers, BoundCall boundOf, CompressCall compress) {
    InputView in(data);
    const std::size_t bound = boundOf(in.size());
    if (bound == 0) RaiseResult(VINTU_ERROR_INPUT_TOO_LARGE);
    OutputBytes out(bound);
    const vintu_compress_options options = Options(Workers(workers));
    std::size_t written = 0;
    vintu_result result;
    {
        py::gil_scoped_release unlocked;
        result = compress(in.data(), in.size(), out.data(), out.capacity(), &written, &options);
    }
    Check(result);
    return out.Finish(written);
}

py::bytes Pack(py::handle data, int workers) {
    return CompressWhole(data, workers, vintu_pack_bound, vintu_pack);
}

py::bytes Compress(py::handle data, int workers) {
    return CompressWhole(data, workers, vintu_compress_bound, vintu_compress);
}

py::bytes Unpack(py::handle data) {
    InputView in(data);
    std::int32_t size = 0;
    Check(vintu_read_size_header(in.data(), in.size(), &size));
    const std::size_t streamBytes = in.size() - VINTU_SIZE_HEADER_BYTES;
    if (size > 0 && static_cast<std::size_t>(size) > RestoreBound(streamBytes)) {
        return RestoreGrowing(in, 0, size);
    }
    OutputBytes out(size > 0 ? static_cast<std::size_t>(size) : 0);
    unsigned char none = 0;
    unsigned char* dst = out.capacity() != 0 ? out.data() : &none;
    std::size_t written = 0;
    vintu_result result;
    {
        py::gil_scoped_release unlocked;
        result = vintu_unpack(in.data(), in.size(), dst, out.capacity(), &written, nullptr);
    }
    Check(result);
    return out.Finish(written);
}

std::int32_t RestoredSize(std::int64_t size) {
    if (size < 0) throw py::value_error("size must not be negative");
    if (size > std::numeric_limits<std::int32_t>::max()) {
        throw py::value_error("size longer than 2147483647 bytes");
    }
    return static_cast<std::int32_t>(size);
}

py::bytes Decompress(py::handle data, std::int64_t requested) {
    InputView in(data);
    const std::int32_t size = RestoredSize(requested);
    if (size > 0 && static_cast<std::size_t>(size) > RestoreBound(in.size())) {
        return RestoreGrowing(in, 1, size);
    }
    OutputBytes out(static_cast<std::size_t>(size));
    unsigned char none = 0;
    unsigned char* dst = out.capacity() != 0 ? out.data() : &none;
    vintu_result result;
    {
        py::gil_scoped_release unlocked;
        result = vintu_decompress(in.data(), in.size(), dst, out.capacity(), size, nullptr);
    }
    Check(result);
    return out.Finish(out.capacity());
}

// One thread at a time in an object's codec state; the waiting thread holds no interpreter lock.
// The interpreter lock is held on entry and on exit.
template <class Work>
auto Exclusive(std::mutex& mutex, Work&& work) {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> lock(mutex);
    return work();
}

class Compressor {
  public:
    Compressor(std::optional<std::int64_t> size, int workers) {
        const vintu_compress_options options = Options(Workers(workers));
        const bool pack = size.has_value();
        const std::int32_t declared = pack ? RestoredSize(*size) : 0;
        stream_ = vintu_cstream_create(pack ? 1 : 0, declared, &options, nullptr);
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
                    result = VINTU_ERROR_STAGE;
                    break;
                }
            }
            out.resize(used);
            if (end == VINTU_END || result != VINTU_OK) flushed_ = true;
        });
        if (wasFlushed) throw py::value_error("the compressor has been flushed already");
        Check(result);
        return BytesOf(out);
    }

    vintu_cstream* stream_ = nullptr;
    bool flushed_ = false;
    std::mutex mutex_;
};

class Decompressor {
  public:
    explicit Decompressor(std::optional<std::int64_t> size) {
        const bool raw = size.has_value();
        stream_ = vintu_dstream_create(raw ? 1 : 0, raw ? RestoredSize(*size) : 0, nullptr);
        if (stream_ == nullptr) throw std::bad_alloc();
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    ~Decompressor() { vintu_dstream_free(stream_); }

    py::bytes DecompressChunk(py::handle data, Py_ssize_t maxLength) {
        InputView in(data);
        return Run(in.data(), in.size(), maxLength, VINTU_CONTINUE);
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

    py::bytes Run(const unsigned char* src, std::size_t size, Py_ssize_t maxLength,
                  vintu_end_directive end) {
        std::string out;
        vintu_result result = VINTU_OK;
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
            const std::size_t limit = maxLength < 0 ? std::numeric_limits<std::size_t>::max()
                                                    : static_cast<std::size_t>(maxLength);
            std::size_t used = 0;
            int finished = 0;
            while (used < limit) {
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
                    result = VINTU_ERROR_STAGE;
                    break;
                }
            }
            out.resize(used);
            if (result != VINTU_OK) {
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
        Check(result);
        return BytesOf(out);
    }

    vintu_dstream* stream_ = nullptr;
    std::string pending_;
    std::string unusedData_;
    bool eof_ = false;
    bool failed_ = false;
    bool needsInput_ = true;
    std::mutex mutex_;
};

}  // namespace

PYBIND11_MODULE(_vintu, m) {
    m.doc() = "The vintu codec's C interface; use the vintu package, which re-exports it.";
    // The docstrings open with the signatures as Python users write them.
    py::options options;
    options.disable_function_signatures();

    static py::exception<std::runtime_error> streamError(m, "StreamError", PyExc_ValueError);
    streamErrorType = streamError.ptr();
    streamError.attr("__module__") = "vintu";
    streamError.attr("__doc__") =
        "The compressed data ends before the bytes its size header promises: it is cut, or too "
        "short to hold the 4-byte size header. A subclass of ValueError.";

    m.attr("HEADER_SIZE") = VINTU_SIZE_HEADER_BYTES;
    m.attr("MAX_INPUT_SIZE") = VINTU_MAX_INPUT_BYTES;
    m.attr("library_version") = vintu_version_string();

    m.def("pack", &Pack, py::arg("data"), py::kw_only(), py::arg("workers") = 0,
          R"(pack(data, *, workers=0) -> bytes

Compress data into a whole compressed file: the 4-byte size header, then the code stream. These
are the bytes `vintu e` writes for the same input. data is any bytes-like object, read in place.
workers > 0 lets the codec search for matches on up to that many threads of its own; the bytes
are the same. OverflowError for more than 2,147,483,647 bytes, which the header cannot hold.)");
    m.def("unpack", &Unpack, py::arg("data"),
          R"(unpack(data) -> bytes

Restore a whole compressed file (what `vintu e` writes and `vintu d` reads). A header of zero
or less restores to b"". Bytes after the code stream are ignored, as the tool ignores them
(Decompressor.unused_data returns them). StreamError if data is shorter than the 4-byte header
or its code stream ends before the header's count of bytes is restored.)");
    m.def("compress", &Compress, py::arg("data"), py::kw_only(), py::arg("workers") = 0,
          R"(compress(data, *, workers=0) -> bytes

The code stream of data alone, without the size header: pack(data)[4:]. Restoring it needs the
length, kept by the caller: decompress(stream, len(data)).)");
    m.def("decompress", &Decompress, py::arg("data"), py::arg("size"),
          R"(decompress(data, size) -> bytes

Restore exactly size bytes from a code stream (no size header). StreamError if the stream ends
before size bytes are restored; bytes after the stream are ignored.)");

    py::class_<Compressor>(m, "Compressor", R"(Compressor(size=None, *, workers=0)

Compresses data given in pieces, as lzma.LZMACompressor does: compress(chunk) returns the bytes
ready so far (often b"", since the codec keeps a window of input), flush() the rest.

With size, the output is a whole file, the bytes pack() gives: the size header for size first,
and flush() (or compress(), once more than size bytes arrive) raises ValueError unless exactly
size bytes were given. Without size, the output is the code stream alone, the bytes compress()
gives; total_in then tells the length to keep beside it. workers as for pack().)")
        .def(py::init<std::optional<std::int64_t>, int>(), py::arg("size") = py::none(),
             py::kw_only(), py::arg("workers") = 0, "Compressor(size=None, *, workers=0)")
        .def("compress", &Compressor::CompressChunk, py::arg("data"),
             "compress(data) -> bytes\n\nCompress a bytes-like chunk; returns the output ready "
             "so far.")
        .def("flush", &Compressor::Flush,
             "flush() -> bytes\n\nEnd the input; returns the rest of the output. The "
             "compressor cannot be used afterwards.")
        .def_property_readonly("total_in", &Compressor::TotalIn,
                               "The number of bytes given so far.");

    py::class_<Decompressor>(m, "Decompressor", R"(Decompressor(size=None)

Restores data given in pieces, as lzma.LZMADecompressor does. Without size it reads a whole
file (the size header first); with size, a code stream restored to size bytes.

decompress(data, max_length=-1) returns what can be restored so far, at most max_length bytes
when max_length >= 0; needs_input is then False if more output is ready, and the next call may
pass b"". The code stream has no end marker, so the codec may need to know that the input has
ended to finish the last bytes: flush() says so, returns the rest, and raises StreamError if the
stream is cut. eof becomes True once every byte is restored; bytes after the stream are kept in
unused_data, and decompress() raises EOFError from then on.)")
        .def(py::init<std::optional<std::int64_t>>(), py::arg("size") = py::none(),
             "Decompressor(size=None)")
        .def("decompress", &Decompressor::DecompressChunk, py::arg("data"),
             py::arg("max_length") = -1,
             "decompress(data, max_length=-1) -> bytes\n\nRestore from a further bytes-like "
             "chunk; at most max_length bytes if it is not negative.")
        .def("flush", &Decompressor::Flush,
             "flush() -> bytes\n\nEnd the input: returns the rest of the restored bytes, or "
             "raises StreamError if the stream ends before its size.")
        .def_property_readonly("eof", &Decompressor::Eof,
                               "True once the whole restored length has been returned.")
        .def_property_readonly("needs_input", &Decompressor::NeedsInput,
                               "False while restored bytes are ready without more input.")
        .def_property_readonly("unused_data", &Decompressor::UnusedData,
                               "The bytes given after the end of the stream.")
        .def_property_readonly("size", &Decompressor::Size,
                               "The restored length, once the size header has been read (or "
                               "the size given), else None.");

    for (const char* name : {"Compressor", "Decompressor"})
        m.attr(name).attr("__module__") = "vintu";
}
