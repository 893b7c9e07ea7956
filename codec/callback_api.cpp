// SPDX-License-Identifier: MIT
// The callback calls over type-erased callbacks, for callers that include vintu.hpp alone: the
// templates of vintu/streaming.hpp instantiated for TransferProc.
#include "vintu/streaming.hpp"
#include "vintu/vintu.hpp"

namespace vintu {

void Compress(std::int32_t& count, const TransferProc& source, const TransferProc& sink,
              CompressOptions options) {
    Compress<const TransferProc&, const TransferProc&>(count, source, sink, options);
}

void CompressChecked(std::int32_t& count, const TransferProc& source, const TransferProc& sink,
                     CompressOptions options) {
    CompressChecked<const TransferProc&, const TransferProc&>(count, source, sink, options);
}

void Uncompress(std::int32_t size, const TransferProc& source, const TransferProc& sink) {
    Uncompress<const TransferProc&, const TransferProc&>(size, source, sink);
}

void UncompressChecked(std::int32_t size, const TransferProc& source, const TransferProc& sink) {
    UncompressChecked<const TransferProc&, const TransferProc&>(size, source, sink);
}

}  // namespace vintu
