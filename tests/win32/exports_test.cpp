// exports_test.cpp -- RAVLO32.DLL as Windows sees it: exports by name and ordinal, and what it imports.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One export line of the definition file, already split. The tests look the function up by both
// fields and expect the same address.
struct DefExport {
    std::string name; // undecorated export name
    WORD ordinal;     // fixed ordinal
};

// The exports that the module-definition file lists, as "Name@bytes @ordinal".
std::vector<DefExport> readDefFile() {
    std::vector<DefExport> exports;
    std::ifstream def(RAVLO_DEF_FILE);
    std::string line;
    bool inExports = false;
    while (std::getline(def, line)) {
        std::istringstream words(line);
        std::string first;
        // Blank lines fail the extraction, and a leading semicolon marks a comment. Neither counts
        // as an entry.
        if (!(words >> first) || first[0] == ';') continue;
        if (first == "EXPORTS") {
            inExports = true;
            continue;
        }
        // Statements that stand before the EXPORTS keyword are passed over, so they are never
        // parsed as names.
        if (!inExports) continue;
        std::string ordinal;
        words >> ordinal;
        DefExport entry;
        // "Name@12 @3" gives the name "Name" and the ordinal 3. A name without a byte count is
        // kept whole, because find then returns npos.
        entry.name = first.substr(0, first.find('@'));
        // substr(1) drops the leading @. Each listed export must carry an ordinal: with none,
        // substr throws std::out_of_range and the calling test fails.
        entry.ordinal = static_cast<WORD>(std::stoi(ordinal.substr(1)));
        exports.push_back(entry);
    }
    return exports;
}

// Loads the library for each test and locates its PE headers. An HMODULE is the address at which
// the image is mapped, so relative addresses in the headers become pointers by adding base.
class Dll : public testing::Test {
protected:
    void SetUp() override {
        module = LoadLibraryA("RAVLO32.DLL");
        ASSERT_NE(module, nullptr);
        base = reinterpret_cast<const BYTE *>(module);
        auto dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
        nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, when module may still be null.
        if (module) FreeLibrary(module);
    }
    // The reference points into the mapped image and is valid only until TearDown frees the
    // library.
    const IMAGE_DATA_DIRECTORY &directory(int index) const { return nt->OptionalHeader.DataDirectory[index]; }

    HMODULE module = nullptr;
    const BYTE *base = nullptr;
    const IMAGE_NT_HEADERS *nt = nullptr;
};

TEST_F(Dll, EveryListedExportResolvesByNameAndOrdinalToOneAddress) {
    std::vector<DefExport> exports = readDefFile();
    // A definition file that cannot be opened yields an empty list, and the loop below would then
    // pass without checking anything.
    ASSERT_FALSE(exports.empty());
    for (const DefExport &entry : exports) {
        FARPROC byName = GetProcAddress(module, entry.name.c_str());
        // The ordinal travels in the low word of the name pointer, which tells GetProcAddress to
        // look up by number.
        FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(entry.ordinal));
        // Needed beside the comparison below, since two failed lookups would both be null and
        // compare equal.
        EXPECT_NE(byName, nullptr) << entry.name;
        EXPECT_EQ(byName, byOrdinal) << entry.name << " @" << entry.ordinal;
    }
}

TEST_F(Dll, ExportsNothingButTheListedNames) {
    std::vector<DefExport> exports = readDefFile();
    const IMAGE_DATA_DIRECTORY &dir = directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    ASSERT_NE(dir.VirtualAddress, 0u);
    auto table = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + dir.VirtualAddress);
    auto names = reinterpret_cast<const DWORD *>(base + table->AddressOfNames);
    std::set<std::string> exported, listed;
    for (DWORD i = 0; i < table->NumberOfNames; ++i) exported.insert(reinterpret_cast<const char *>(base + names[i]));
    for (const DefExport &entry : exports) listed.insert(entry.name);
    // Comparing whole sets catches a missing name as well as an extra one.
    EXPECT_EQ(exported, listed);
    auto functions = reinterpret_cast<const DWORD *>(base + table->AddressOfFunctions);
    DWORD used = 0;
    // The address table spans the range of ordinals, with zero in the gaps. Ordinals 1, 2 and 5
    // make five slots, of which three are used.
    for (DWORD i = 0; i < table->NumberOfFunctions; ++i) used += functions[i] != 0;
    EXPECT_EQ(used, exports.size()); // no export by ordinal alone
}

TEST_F(Dll, ImportsOnlyKernel32AndTheCRuntime) {
    const IMAGE_DATA_DIRECTORY &dir = directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    ASSERT_NE(dir.VirtualAddress, 0u);
    std::set<std::string> imported;
    // The import table has no count; a zeroed descriptor ends it.
    for (auto entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress); entry->Name != 0;
         ++entry) {
        std::string name = reinterpret_cast<const char *>(base + entry->Name);
        // Module names are case-insensitive on Windows, so they are folded before comparing. The
        // unsigned char parameter keeps toupper defined for bytes above 127.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
        imported.insert(name);
    }
    ASSERT_TRUE(imported.count("KERNEL32.DLL")) << "KERNEL32.dll not imported";
    for (const std::string &name : imported) {
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        bool crt = name == "MSVCRT.DLL" || name.rfind("API-MS-WIN-CRT-", 0) == 0 || name == "UCRTBASE.DLL";
        EXPECT_TRUE(name == "KERNEL32.DLL" || crt) << "unexpected import " << name;
    }
}

} // namespace

namespace {

// RAVLO32.DLL and every format module carry a version resource whose file
// and product version are the project's.
TEST(VersionResource, TheLibraryAndEveryModuleCarryTheProjectsVersion) {
    std::vector<std::string> files = {std::string(RAVLO_MODULE_DIR) + "/RAVLO32.DLL"};
    std::ifstream list(RAVLO_MODULE_LIST);
    for (std::string name; std::getline(list, name);) {
        if (!name.empty()) files.push_back(std::string(RAVLO_MODULE_DIR) + "/" + name);
    }
    // The library itself is always the first entry, so a size of 1 means that the module list was
    // absent or empty.
    ASSERT_GT(files.size(), 1u) << "no module listed in " << RAVLO_MODULE_LIST;
    // Each 32-bit half holds two 16-bit numbers. Version 1.2.3 gives 0x00010002 here and
    // 0x00030000 below, so the fourth number must be zero.
    const DWORD wantedHigh = (RAVLO_VERSION_MAJOR << 16) | RAVLO_VERSION_MINOR;
    const DWORD wantedLow = RAVLO_VERSION_PATCH << 16;
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(file.c_str(), &ignored);
        ASSERT_GT(size, 0u) << "no version resource";
        // Owns the resource for this file; the pointers that VerQueryValueA returns lie inside it.
        std::vector<char> data(size);
        ASSERT_TRUE(GetFileVersionInfoA(file.c_str(), 0, size, data.data()));
        VS_FIXEDFILEINFO *fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void **>(&fixed), &length));
        ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(fixed->dwFileVersionMS, wantedHigh);
        EXPECT_EQ(fixed->dwFileVersionLS, wantedLow);
        EXPECT_EQ(fixed->dwProductVersionMS, wantedHigh);
        EXPECT_EQ(fixed->dwProductVersionLS, wantedLow);
        EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
        char *text = nullptr;
        // The strings are sought under one fixed language and code page, so a resource that files
        // them under another fails here.
        ASSERT_TRUE(VerQueryValueA(data.data(), "\\StringFileInfo\\040904B0\\ProductVersion",
                                   reinterpret_cast<void **>(&text), &length));
        EXPECT_STREQ(text, RAVLO_VERSION);
        ASSERT_TRUE(VerQueryValueA(data.data(), "\\StringFileInfo\\040904B0\\OriginalFilename",
                                   reinterpret_cast<void **>(&text), &length));
        // Ties each resource to its own file: a module built with another module's resource would
        // pass the version checks but fail this one.
        EXPECT_EQ(std::string(RAVLO_MODULE_DIR) + "/" + text, file);
    }
}

} // namespace
