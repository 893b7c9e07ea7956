// SPDX-License-Identifier: MIT
// The slow paths of the option form's callbacks, and its progress line.
#include "option_files.hpp"

#include <cinttypes>
#include <cstdio>

#include "system_layer.hpp"

namespace vintu::tool {

// Moves the option form's data between files and the codec, and shows progress on the error
// output. FileSource uses its buffer as a ring addressed by counters that do not wrap with it:
// filled_ for bytes read, requested_ for bytes handed out, shown_ for bytes already peeked at.
// FileSink gathers bytes into a block and writes it when more arrive or on Flush. Failures leave
// as FileFailure exceptions, which unwind through whatever called in.
void ThrowFailure(const char* name, const char* reason) {
    throw FileFailure{name, reason};
}

void ThrowError(const char* name, int error) {
    throw FileFailure{name, ErrorText(error)};
}

namespace {

constexpr double RedrawSeconds = 0.25;

// "12.3 MiB" and the like: the most readable unit under 1024 of it.
void Scaled(char* text, std::size_t size, double bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB"};
    int unit = 0;
    // The unit is settled before rounding: 1536 gives 1.5 KiB, while 1048575 is still under 1024
    // KiB and prints as 1024.0 KiB. Beyond GiB the number just grows.
    while (bytes >= 1024 && unit < 3) {
        bytes /= 1024;
        ++unit;
    }
    std::snprintf(text, size, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
}

}  // namespace

// drawn_ is set from started_, so started_ has to be declared before it in the class. Being equal,
// they hold back the first unforced line for RedrawSeconds.
Progress::Progress(bool shown, const char* name, std::int64_t total)
    : shown_(shown), name_(name), total_(total), started_(SecondsNow()), drawn_(started_) {}

void Progress::Draw(std::int64_t bytesRead, bool force) {
    const double now = SecondsNow();
    if (!force && now - drawn_ < RedrawSeconds) return;
    drawn_ = now;
    char done[32], rate[32], line[512];
    Scaled(done, sizeof done, static_cast<double>(bytesRead));
    Scaled(rate, sizeof rate,
           now > started_ ? static_cast<double>(bytesRead) / (now - started_) : 0);
    int length;
    if (total_ > 0) {
        const double percent = 100.0 * static_cast<double>(bytesRead) / static_cast<double>(total_);
        length = std::snprintf(line, sizeof line, "\rvintu: %.300s: %3.0f%% %s %s/s", name_,
                               percent > 100 ? 100 : percent, done, rate);
    } else {
        length = std::snprintf(line, sizeof line, "\rvintu: %.300s: %s %s/s", name_, done, rate);
    }
    if (length <= 0) return;
    auto used = static_cast<std::size_t>(length) < sizeof line ? static_cast<std::size_t>(length)
                                                               : sizeof line - 1;
    // Spaces over what a longer line before left on the screen.
    while (used < width_ + 1 && used < sizeof line - 1)
        line[used++] = ' ';
    // The carriage return is not counted. After a width_ of 40, a line of 36 characters gets 4
    // spaces and width_ stays 40.
    width_ = used - 1;
    WriteError(line, used);
}

void Progress::Clear() {
    if (!shown_ || width_ == 0) return;
    char line[520];
    std::size_t used = 0;
    line[used++] = '\r';
    while (used < width_ + 1 && used < sizeof line - 1)
        line[used++] = ' ';
    line[used++] = '\r';
    WriteError(line, used);
    width_ = 0;
}

FileSource::FileSource(int file, const char* name, std::int64_t limit, Progress& progress)
    : file_(file), name_(name), limit_(limit), progress_(progress) {
    buffer_ = static_cast<std::uint8_t*>(ObtainMemory(BufferBytes));
    if (buffer_ == nullptr) ThrowFailure("memory", "cannot obtain the input buffer");
}

FileSource::~FileSource() {
    ReleaseMemory(buffer_);
}

bool FileSource::ReadMore() {
    // The end, once found, stays: what a file gains later is not part of this run.
    if (exhausted_) return false;
    const std::size_t at = filled_ & Mask;
    // Only requested bytes may be overwritten; peeked ones still have to be served. The read is
    // then cut at the ring's end, so a wrap takes two calls.
    std::size_t room = BufferBytes - static_cast<std::size_t>(filled_ - requested_);
    if (room > BufferBytes - at) room = BufferBytes - at;
    if (room > BlockBytes) room = BlockBytes;
    Result got = ReadBlock(file_, buffer_ + at, room);
    if (!got.ok()) ThrowError(name_, got.error);
    if (static_cast<std::size_t>(got.value) < room) exhausted_ = true;
    filled_ += static_cast<std::uint64_t>(got.value);
    // An input of exactly limit_ bytes passes; one byte more ends the run.
    if (static_cast<std::int64_t>(filled_) > limit_) {
        ThrowFailure(name_, "longer than 2147483647 bytes, more than the size header can hold");
    }
    progress_.Advance(static_cast<std::int64_t>(filled_));
    return got.value > 0;
}

void FileSource::Transfer(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
    std::uint16_t served = 0;
    while (served < count) {
        if (requested_ == filled_ && !ReadMore()) break;
        const std::span<const std::uint8_t> held = Buffered();
        const std::size_t wanted = static_cast<std::size_t>(count - served);
        const std::size_t n = held.size() < wanted ? held.size() : wanted;
        std::memcpy(buffer + served, held.data(), n);
        requested_ += n;
        served = static_cast<std::uint16_t>(served + n);
    }
    transferred = served;
}

// Copies bytes without moving requested_, so Transfer still serves them later. Each call goes on
// where the last one stopped: with requested_ at 100 and shown_ at 40, a peek of 50 starts at 100
// and the next at 150. Returns less than count when ReadMore adds nothing.
std::size_t FileSource::Peek(std::uint8_t* buffer, std::size_t count) {
    if (shown_ < requested_) shown_ = requested_;
    std::size_t copied = 0;
    while (copied < count) {
        if (shown_ == filled_ && !ReadMore()) break;
        const std::size_t at = shown_ & Mask;
        std::size_t n = static_cast<std::size_t>(filled_ - shown_);
        if (n > BufferBytes - at) n = BufferBytes - at;
        if (n > count - copied) n = count - copied;
        std::memcpy(buffer + copied, buffer_ + at, n);
        shown_ += n;
        copied += n;
    }
    return copied;
}

FileSink::FileSink(int file, const char* name) : file_(file), name_(name) {
    buffer_ = static_cast<std::uint8_t*>(ObtainMemory(BlockBytes));
    if (buffer_ == nullptr) ThrowFailure("memory", "cannot obtain the output buffer");
}

// Bytes still held are dropped, so Flush has to come first.
FileSink::~FileSink() {
    ReleaseMemory(buffer_);
}

// With a negative file_ nothing is written, but the bytes still count in written_. A failed write
// throws before either counter changes.
void FileSink::Flush() {
    if (file_ >= 0 && held_ != 0) {
        Result put = WriteBlock(file_, buffer_, held_);
        if (!put.ok()) ThrowError(name_, put.error);
    }
    written_ += static_cast<std::int64_t>(held_);
    held_ = 0;
}

void FileSink::Take(const std::uint8_t* buffer, std::size_t count) {
    while (count > 0) {
        // A full buffer is written only once another byte needs its place, so the last block waits
        // for Flush. With 10 bytes free and 25 to take, 10 are copied, the block is written and 15
        // follow.
        if (held_ == BlockBytes) Flush();
        const std::size_t n = count < BlockBytes - held_ ? count : BlockBytes - held_;
        std::memcpy(buffer_ + held_, buffer, n);
        held_ += n;
        buffer += n;
        count -= n;
    }
}

}  // namespace vintu::tool
