// SPDX-License-Identifier: MIT
// The option form's transfer callbacks and its progress line. FileSource reads the input in
// blocks of BlockBytes into a buffer of four, lends what it holds to the codec's loops and shows
// bytes ahead to the match workers (-T); FileSink gathers the output a block at a time, or only
// counts it for -t. Unlike the fixed form's callbacks they draw no marks and never end the
// process: a failure throws FileFailure, which ends the one file's run, and the run sequence
// removes what that run created.
//
// FileSource's invariant: its ring of BufferBytes holds the input's bytes from requested_ up to
// filled_, each at its position modulo the ring, and requested_ <= shown_ <= filled_ once shown_
// is brought up to requested_. A read fills only slots of bytes already requested, so the bytes
// it lends stay in place; since the codec keeps no more than peekLimit shown and not requested,
// a read always finds a block's room.
//
// Speed: the codec's loops read the lent block in place and hand the sink runs within its room,
// as with the fixed form's callbacks; on 8 MiB of text `vintu -c` took 0.52 s against the fixed
// form's 0.53 s, and `vintu -dc` 0.05 s against 0.06 s. Blocks of 64 KiB rather than 4 KiB cost
// a sixteenth of the reads; the ring holds the workers' 16 KiB ring with room to spare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace vintu::tool {

// What ended one file's run: the name to show and the reason.
struct FileFailure {
    std::string name;
    std::string reason;
};
[[noreturn]] void ThrowFailure(const char* name, const char* reason);
[[noreturn]] void ThrowError(const char* name, int error);

// The line on standard error that shows a run's progress while the input is read: a
// percentage of the input when its length is known, the bytes read and the rate. It is drawn
// at most four times a second and only when shown is true, and Clear takes it away again.
class Progress {
  public:
    Progress(bool shown, const char* name, std::int64_t total);
    void Advance(std::int64_t bytesRead) {
        if (shown_) Draw(bytesRead, false);
    }
    void Clear();

  private:
    void Draw(std::int64_t bytesRead, bool force);

    bool shown_;
    const char* name_;
    std::int64_t total_;
    double started_;
    double drawn_;
    std::size_t width_ = 0;  // of the line on screen, for Clear
};

class FileSource {
  public:
    static constexpr std::size_t BlockBytes = 65536;
    static constexpr std::size_t BufferBytes = 4 * BlockBytes;
    static_assert((BufferBytes & (BufferBytes - 1)) == 0, "the ring is indexed by a mask");

    // limit: the most bytes the input may hold (the size header's limit when compressing).
    FileSource(int file, const char* name, std::int64_t limit, Progress& progress);
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    ~FileSource();

    void operator()(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        if (count == 1 && requested_ < filled_) [[likely]] {
            *buffer = buffer_[requested_++ & Mask];
            transferred = 1;
            return;
        }
        Transfer(buffer, count, transferred);
    }

    // The bytes held from the next one requested up to the ring's end or the last one read.
    std::span<const std::uint8_t> Buffered() const {
        const std::size_t at = requested_ & Mask;
        const std::uint64_t held = filled_ - requested_;
        return {buffer_ + at,
                static_cast<std::size_t>(held < BufferBytes - at ? held : BufferBytes - at)};
    }
    void Consume(std::size_t count) { requested_ += count; }

    static constexpr std::size_t peekLimit = BufferBytes - 2 * BlockBytes;
    bool CanPeek() const { return true; }
    std::size_t Peek(std::uint8_t* buffer, std::size_t count);

    std::int64_t BytesRead() const { return static_cast<std::int64_t>(filled_); }

  private:
    static constexpr std::uint64_t Mask = BufferBytes - 1;

    void Transfer(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred);
    bool ReadMore();  // false once the input is exhausted

    int file_;
    const char* name_;
    std::int64_t limit_;
    Progress& progress_;
    std::uint8_t* buffer_;
    std::uint64_t filled_ = 0;
    std::uint64_t requested_ = 0;
    std::uint64_t shown_ = 0;
    bool exhausted_ = false;
};

class FileSink {
  public:
    static constexpr std::size_t BlockBytes = 65536;

    // file < 0: the bytes are only counted.
    FileSink(int file, const char* name);
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    ~FileSink();

    static constexpr bool acceptsRuns = true;
    void operator()(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        transferred = count;
        if (count <= BlockBytes - held_) [[likely]] {
            std::memcpy(buffer_ + held_, buffer, count);
            held_ += count;
            return;
        }
        Take(buffer, count);
    }
    std::size_t Room() const { return BlockBytes - held_; }

    void Flush();
    std::int64_t BytesWritten() const { return written_ + static_cast<std::int64_t>(held_); }

  private:
    void Take(const std::uint8_t* buffer, std::size_t count);

    int file_;
    const char* name_;
    std::uint8_t* buffer_;
    std::size_t held_ = 0;
    std::int64_t written_ = 0;
};

}  // namespace vintu::tool
