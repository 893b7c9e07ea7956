// SPDX-License-Identifier: MIT
// Whether the match trees forget where they started, measured on one file with the plain
// reference trees. Compression could run on several threads by stretches of the input if a
// thread that starts a stretch with empty trees, some way before it, built the same trees by the
// stretch's first key as the serial loop holds there: every later match would then be the serial
// one. For each start point and each lead-in length, a fresh copy of the window runs from that
// far before the start point with empty trees, and its trees are compared, one first byte at a
// time, with the serial trees there. It prints, for each lead-in, the share of the next 64 Ki
// keys whose tree already agrees (mean and least over the start points) and how many of the
// trees that hold a string disagree; then how many more steps the 64 Ki lead-in needed before
// every tree agreed.
//
//   vintu_tree_settling FILE
//
// As a check that a copy holds all the state and that equal trees compare equal, the serial trees
// copied where the longest lead-in begins and stepped on by themselves must agree with the serial
// trees at every start point; the program fails (status 1) if they do not.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "vintu/detail/match_finder.hpp"

namespace {

using namespace vintu::detail;

// The window and trees of the serial loop, stepped through every position of the slide: every
// key is inserted and every string leaving the window deleted, whatever the coding does.
struct Trees {
    Workspace ws;
    unsigned s = 0;
    unsigned r = StartPosition;
    std::size_t step = 0;  // the key now at r starts at input byte `step`

    void StartLikeTheLoop(const std::vector<std::uint8_t>& input) {
        ResetTrees(ws);
        std::memset(ws.window.get(), FillByte, StartPosition);
        for (unsigned i = 0; i < MaxMatch && i < input.size(); ++i)
            ws.window[r + i] = input[i];
        for (unsigned i = 1; i <= MaxMatch; ++i)
            InsertString(ws, r - i);
        InsertString(ws, r);
    }

    void Step(const std::vector<std::uint8_t>& input) {
        const std::uint8_t byte = input[step + MaxMatch];
        DeleteString(ws, s);
        ws.window[s] = byte;
        if (s < MaxMatch - 1) ws.window[s + WindowSize] = byte;
        s = Wrap(s + 1);
        r = Wrap(r + 1);
        ++step;
        InsertString(ws, r);
    }

    // The other's window and place, with empty trees or with its trees.
    void CopyFrom(const Trees& other, bool withTrees) {
        std::memcpy(ws.window.get(), other.ws.window.get(), WindowBytes);
        s = other.s;
        r = other.r;
        step = other.step;
        ResetTrees(ws);
        if (!withTrees) return;
        std::memcpy(ws.treeLeft.get(), other.ws.treeLeft.get(), TreeLeftSize * 2);
        std::memcpy(ws.treeRight.get(), other.ws.treeRight.get(), TreeRightSize * 2);
        std::memcpy(ws.treeParent.get(), other.ws.treeParent.get(), TreeParentSize * 2);
    }

    // Whether the tree of first byte b has the same shape over the same nodes in both.
    bool SameTree(const Trees& other, unsigned b) const {
        std::vector<std::pair<unsigned, unsigned>> pending{
            {ws.treeRight[FirstRoot + b], other.ws.treeRight[FirstRoot + b]}};
        while (!pending.empty()) {
            const auto [x, y] = pending.back();
            pending.pop_back();
            if (x != y) return false;
            if (x == NoNode) continue;
            pending.emplace_back(ws.treeLeft[x], other.ws.treeLeft[y]);
            pending.emplace_back(ws.treeRight[x], other.ws.treeRight[y]);
        }
        return true;
    }

    bool SameTrees(const Trees& other) const {
        for (unsigned b = 0; b < 256; ++b) {
            if (!SameTree(other, b)) return false;
        }
        return true;
    }
};

constexpr std::size_t Ki = 1024;
constexpr std::size_t LeadIns[] = {16 * Ki, 32 * Ki, 64 * Ki, 128 * Ki, 256 * Ki};
constexpr std::size_t LongestLeadIn = 256 * Ki;
constexpr std::size_t SettleLeadIn = 64 * Ki;
constexpr std::size_t Keys = 64 * Ki;          // the keys each start point weighs
constexpr std::size_t SettleBound = 512 * Ki;  // how long the settling is followed

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(file)), {});
    const std::size_t room = LongestLeadIn + SettleBound + MaxMatch;
    if (!file || input.size() < room + Keys) {
        std::fprintf(stderr, "%s: unreadable, or shorter than %zu bytes\n", argv[1], room + Keys);
        return 2;
    }

    constexpr std::size_t leadIns = std::size(LeadIns);
    auto serial = std::make_unique<Trees>();
    auto copied = std::make_unique<Trees>();  // the serial trees copied, for the check
    auto ahead = std::make_unique<Trees>();   // the serial trees run on past a start point
    std::unique_ptr<Trees> fresh[leadIns];
    for (auto& trees : fresh)
        trees = std::make_unique<Trees>();
    serial->StartLikeTheLoop(input);

    double sum[leadIns] = {};
    double least[leadIns];
    std::size_t trees[leadIns] = {};      // trees compared that hold a string
    std::size_t disagreed[leadIns] = {};  // and of those, the ones that differ
    std::fill(least, least + leadIns, 1.0);
    std::vector<std::size_t> settled;
    std::size_t unsettled = 0;
    std::size_t points = 0;
    for (std::size_t start = LongestLeadIn; start + SettleBound + MaxMatch < input.size();
         start += LongestLeadIn + Keys) {
        // The serial trees pass each lead-in's beginning once, leaving a fresh window there.
        for (std::size_t m = leadIns; m-- > 0;) {
            while (serial->step < start - LeadIns[m])
                serial->Step(input);
            fresh[m]->CopyFrom(*serial, false);
            if (LeadIns[m] == LongestLeadIn) copied->CopyFrom(*serial, true);
        }
        while (serial->step < start)
            serial->Step(input);
        while (copied->step < start)
            copied->Step(input);
        if (!copied->SameTrees(*serial)) {
            std::fprintf(stderr, "the comparison is wrong: a copy of the trees differs\n");
            return 1;
        }

        std::size_t weight[256] = {};
        for (std::size_t k = start; k < start + Keys; ++k)
            ++weight[input[k]];
        for (std::size_t m = 0; m < leadIns; ++m) {
            Trees& lead = *fresh[m];
            while (lead.step < start)
                lead.Step(input);
            std::size_t agreeing = 0;
            for (unsigned b = 0; b < 256; ++b) {
                const bool empty = serial->ws.treeRight[FirstRoot + b] == NoNode;
                const bool same = lead.SameTree(*serial, b);
                if (same) agreeing += weight[b];
                trees[m] += !empty;
                disagreed[m] += !empty && !same;
            }
            const double share = static_cast<double>(agreeing) / Keys;
            sum[m] += share;
            least[m] = std::min(least[m], share);
            if (LeadIns[m] != SettleLeadIn) continue;
            // Followed on a copy, so that the serial trees stay here for the next start point.
            ahead->CopyFrom(*serial, true);
            std::size_t more = 0;
            while (more < SettleBound && !lead.SameTrees(*ahead)) {
                for (unsigned k = 0; k < 256; ++k) {
                    lead.Step(input);
                    ahead->Step(input);
                }
                more += 256;
            }
            if (more < SettleBound) {
                settled.push_back(more);
            } else {
                ++unsettled;
            }
        }
        ++points;
    }

    std::printf("%s: %zu start points; the next %zu keys in trees that agree, by lead-in:\n",
                argv[1], points, Keys);
    for (std::size_t m = 0; m < leadIns; ++m) {
        std::printf("  %3zu Ki: mean %.3f, least %.3f; %zu of %zu trees disagreed\n",
                    LeadIns[m] / Ki, sum[m] / points, least[m], disagreed[m], trees[m]);
    }
    std::sort(settled.begin(), settled.end());
    std::printf("every tree agreed, after the %zu Ki lead-in, ", SettleLeadIn / Ki);
    if (!settled.empty()) {
        std::printf("%zu to %zu steps later at %zu start points", settled.front(), settled.back(),
                    settled.size());
    } else {
        std::printf("at no start point");
    }
    std::printf("; within %zu Ki steps not at %zu\n", SettleBound / Ki, unsettled);
    return 0;
}
