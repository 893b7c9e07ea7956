// SPDX-License-Identifier: MIT
// The failure-location table of docs/TOOL.md against the locations tool/ defines: every
// `Location NAME{UNIT, SITE}` in the tool's sources must have its row, and every row its
// location in the code, so neither side can change alone.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened comes back as an empty string, with no error here; the test on the
// real tree turns that into a failure through its check for an empty table.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Both sides are compared as text in this form, so the padding and the upper-case digits must
// match the documented rows: unit 2 and site 0x0B give "0002:000B".
std::string Format(unsigned unit, unsigned site) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", unit, site);
    return text;
}

// The rows of the table under the "Locations" heading, each location with how often it stands.
std::map<std::string, int> DocumentedLocations(const std::string& doc) {
    std::map<std::string, int> rows;
    std::istringstream lines(doc);
    const std::regex heading(R"(^#+ Locations\s*$)");
    // Only upper-case hex in the first cell counts, which skips the column titles and the dashed
    // separator. A location written in lower case is not seen as a row and is later reported as
    // missing.
    const std::regex row(R"(^\| *([0-9A-F]{4}:[0-9A-F]{4}) *\|.*\|\s*$)");
    bool inTable = false;
    for (std::string line; std::getline(lines, line);) {
        // Every line starting with "#" decides again, so a heading of any level closes the table
        // unless its text is exactly "Locations".
        if (line.starts_with("#")) inTable = std::regex_match(line, heading);
        std::smatch match;
        if (inTable && std::regex_match(line, match, row)) ++rows[match[1]];
    }
    return rows;
}

// Known names come first, then literals. Base 0 reads "0x0B" as 11 and "7" as 7; a name that is
// not in the map makes std::stoul throw, which fails the test.
unsigned Number(const std::string& text, const std::map<std::string, unsigned>& constants) {
    if (auto it = constants.find(text); it != constants.end()) return it->second;
    return static_cast<unsigned>(std::stoul(text, nullptr, 0));
}

// Every location the tool's sources define, with the names that define it.
std::map<std::string, std::set<std::string>> DefinedLocations(const fs::path& toolDir) {
    std::map<std::string, std::set<std::string>> sites;
    const std::regex constant(
        R"(constexpr\s+std::uint16_t\s+(\w+)\s*=\s*(0x[0-9A-Fa-f]+|\d+)\s*;)");
    // The unit may be a constant's name or a literal, but the site must be a literal.
    const std::regex location(R"(Location\s+(\w+)\s*\{\s*(\w+)\s*,\s*(0x[0-9A-Fa-f]+|\d+)\s*\})");
    for (const auto& entry : fs::recursive_directory_iterator(toolDir)) {
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".hpp") continue;
        const std::string text = ReadText(entry.path());
        // Starts empty for each file, so the same constant name can hold different values in two
        // files, and a location's unit must be defined in its own file.
        std::map<std::string, unsigned> constants;
        for (std::sregex_iterator it(text.begin(), text.end(), constant), end; it != end; ++it)
            constants[(*it)[1]] = Number((*it)[2], {});
        // Runs after all constants of the file are collected, so their order in the file does not
        // matter.
        for (std::sregex_iterator it(text.begin(), text.end(), location), end; it != end; ++it) {
            const std::string name = entry.path().filename().string() + ":" + (*it)[1].str();
            sites[Format(Number((*it)[2], constants), Number((*it)[3], constants))].insert(name);
        }
    }
    return sites;
}

TEST(DocsFailureLocations, TheTableListsExactlyTheLocationsTheToolDefines) {
    const fs::path root = VINTU_SOURCE_DIR;
    const auto documented = DocumentedLocations(ReadText(root / "docs" / "TOOL.md"));
    const auto defined = DefinedLocations(root / "tool");
    // With an empty map the matching loop below would check nothing, so both must hold something
    // first.
    ASSERT_FALSE(documented.empty()) << "no Locations table found in docs/TOOL.md";
    ASSERT_FALSE(defined.empty()) << "no Location defined in tool/";

    for (const auto& [where, count] : documented) {
        EXPECT_EQ(count, 1) << where << " stands more than once in docs/TOOL.md";
        EXPECT_TRUE(defined.contains(where)) << where << " is in docs/TOOL.md but not in tool/";
    }
    // The reverse direction: duplicates in the code and locations without a row.
    for (const auto& [where, names] : defined) {
        std::string list;
        for (const auto& name : names)
            list += " " + name;
        EXPECT_EQ(names.size(), 1u) << where << " is defined more than once:" << list;
        EXPECT_TRUE(documented.contains(where))
            << where << " (" << list << " ) is used by tool/ but missing from docs/TOOL.md";
    }
}

// The parser itself, on a table and sources written for it: a wrong parse would make the test
// above pass or fail for the wrong reason.
TEST(DocsFailureLocations, ParsesTheTableAndTheDefinitions) {
    // The rows before the heading and after the next one must be left out.
    const auto rows = DocumentedLocations(
        "# Tool\n| 0009:0009 | outside the table | x |\n### Locations\n\n| Location | Operation |"
        " Code |\n|---|---|---|\n| 0001:000A | read | system |\n| 0003:0001 | get | 203 |\n"
        "## Next\n| 0002:0002 | after the table | x |\n");
    EXPECT_EQ(rows, (std::map<std::string, int>{{"0001:000A", 1}, {"0003:0001", 1}}));

    // The process id keeps test processes running at the same time out of each other's directory.
    const fs::path dir =
        fs::temp_directory_path() / ("vintu-locations-" + std::to_string(::getpid()));
    fs::create_directories(dir / "sub");
    // Each temporary stream is closed at the end of its statement, so the text is on disk before
    // the scan.
    std::ofstream(dir / "a.cpp") << "constexpr std::uint16_t Unit = 2;\n"
                                    "constexpr Location ReadSite{Unit, 0x0B};\n"
                                    "constexpr Location OtherSite{7, 3};\n";
    // Reuses the name Unit with another value, one directory down, to check recursion and the
    // separate constants.
    std::ofstream(dir / "sub" / "b.hpp") << "constexpr std::uint16_t Unit = 0x10;\n"
                                            "constexpr Location WriteSite{Unit, 1};\n";
    std::ofstream(dir / "notes.txt") << "constexpr Location Ignored{1, 1};\n";
    const auto sites = DefinedLocations(dir);
    fs::remove_all(dir);
    EXPECT_EQ(sites,
              (std::map<std::string, std::set<std::string>>{{"0002:000B", {"a.cpp:ReadSite"}},
                                                            {"0007:0003", {"a.cpp:OtherSite"}},
                                                            {"0010:0001", {"b.hpp:WriteSite"}}}));
}

}  // namespace
