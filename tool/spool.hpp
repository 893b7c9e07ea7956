// SPDX-License-Identifier: MIT
// The spool: a sink that holds a code stream until its end, for an output that cannot go back to
// put the size header right (a pipe, a socket, a terminal) and an input whose length is not
// known before it is read (a pipe too). Once the stream is complete, Deliver writes the true
// header and then the stream, so the output gets exactly the bytes a regular file would.
//
// The stream is held in memory up to MemoryBytes, and what comes after in a temporary file that
// no name refers to, in the spool folder ($TMPDIR or /tmp; the system's temporary folder on
// Windows), which the system removes however the run ends. Code bytes arrive in a staging block
// of BlockBytes that shows its room, so the codec hands them over in runs. The memory is
// obtained as it is needed, doubling from one block, so a short pipe costs little; 1 MiB keeps
// the tool's peak memory within a few MB, and memory that cannot be had only sends the rest to
// the file sooner. The stream is held in the order it came: memory first, then the file,
// then the staging block, which is the order Deliver writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "system_layer.hpp"

namespace vintu::tool {

// What a spool does when a file operation or memory request fails: the fixed form's failure
// stop, or the option form's thrower. It must not return.
using FailProc = void (*)(int code, Location where, const char* name, const char* reason);

class Spool {
  public:
    static constexpr std::size_t BlockBytes = 65536;
    static constexpr std::size_t MemoryBytes = std::size_t{1} << 20;
    static_assert(MemoryBytes % BlockBytes == 0, "memory takes whole blocks");

    Spool(const char* folder, FailProc fail);
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    ~Spool();

    static constexpr bool acceptsRuns = true;
    void operator()(std::uint8_t* buffer, std::uint16_t count, std::uint16_t& transferred) {
        transferred = count;
        if (count <= BlockBytes - blockHeld_) [[likely]] {
            std::memcpy(block_ + blockHeld_, buffer, count);
            blockHeld_ += count;
            return;
        }
        Take(buffer, count);
    }
    std::size_t Room() const { return BlockBytes - blockHeld_; }

    // Writes the size header, then every byte held, to outFile; returns how many bytes that was.
    std::int64_t Deliver(int outFile, const char* outName, std::int32_t header);

  private:
    void Take(const std::uint8_t* buffer, std::size_t count);
    void Store();  // moves the staging block to memory or to the file
    [[noreturn]] void Fail(int code, Location where, const char* name, const char* reason);

    const char* folder_;
    FailProc fail_;
    std::uint8_t* block_ = nullptr;
    std::size_t blockHeld_ = 0;
    std::uint8_t* memory_ = nullptr;
    std::size_t memoryHeld_ = 0;
    std::size_t memoryCapacity_ = 0;
    int file_ = -1;
    std::int64_t fileHeld_ = 0;
};

}  // namespace vintu::tool
