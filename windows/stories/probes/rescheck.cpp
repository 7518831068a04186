// Reads a Windows program's resources the way Windows itself does, through its
// API, and checks them against the launcher's: the version information
// (GetFileVersionInfoW and VerQueryValueW of version.dll, loaded at run time so
// that this program imports nothing beyond kernel32 and msvcrt), the icon
// group's sizes and the application manifest (from the program loaded as a
// data file, so that a 64-bit build reads a 32-bit program too).
// Prints what it reads and one PASS/FAIL line per check, and exits non-zero on
// any failure.
//
// "quorel_rescheck PROGRAM.exe..." checks each program given.

#include "checkreport.h"
#include "systemfunction_win.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// The launcher's facts, this program's own copy.
const wchar_t translationKey[] = L"041504B0";
// polish and unicode are translationKey's two 16-bit halves, stored as a Translation entry stores
// them. checkVersionInfo passes only when the Translation value holds exactly this one pair.
const std::uint16_t polish = 0x0415;
const std::uint16_t unicode = 0x04B0;
// One StringFileInfo entry: its name and the exact text it must hold once its trailing NULs are
// dropped.
struct ExpectedString
{
    const wchar_t *name;
    const wchar_t *value;
};
// Each name is looked up only under block translationKey. A missing name gets its own FAIL line,
// and the loop goes on to the next.
const ExpectedString expectedStrings[] = {
    { L"CompanyName", L"Veltrona" },
    { L"ProductName", L"NEVORA" },
    { L"FileDescription", L"Uruchamianie przegl\u0105darki obraz\u00f3w NEVORA" },
    { L"FileVersion", L"1.0.0" },
    { L"ProductVersion", L"1.0.0" },
    { L"OriginalFilename", L"QuorelLoader.exe" },
};
// 1.0.0 as the fixed part's two 32-bit halves: 1.0 and 0.0.
const DWORD expectedVersionMS = 0x00010000;
// The low half packs the third and fourth parts as (third << 16) | fourth, so both must be 0. In
// the same way the high half 0x00010000 is (1 << 16) | 0, i.e. 1.0.
const DWORD expectedVersionLS = 0x00000000;
// These are compared in order with the group's entries by vector equality. A group that holds the
// same sizes in another order, or an extra size, fails.
const int expectedIconSizes[] = { 16, 24, 32, 48, 256 };
// A label used only in the report line, plus the Id string, which must equal a manifest
// supportedOS Id attribute character for character, case included.
struct SupportedOs
{
    const char *name;
    const char *id;
};
// checkManifest wants each of these listed, and also exactly this many supportedOS elements, so an
// extra Id fails the count.
const SupportedOs expectedSystems[] = {
    { "Windows 7", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}" },
    { "Windows 8", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}" },
    { "Windows 8.1", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}" },
    { "Windows 10 and 11", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" },
};
// The resource type and name Windows reads an executable's manifest from.
const WORD manifestType = 24;
// Only resource id 1 is read. A manifest under another id still counts in the names, but the check
// reports none as resource 1.
const WORD manifestName = 1;

std::string utf8(const wchar_t *text, std::size_t length)
{
    // WideCharToMultiByte fails on a zero length, so empty input returns here.
    if (length == 0)
        return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, int(length), &out[0], size, nullptr, nullptr);
    return out;
}

// Uses the string's own size, so any NULs inside it are converted too.
std::string utf8(const std::wstring &text)
{
    return utf8(text.c_str(), text.size());
}

// Uppercase and zero-padded to digits, e.g. hex(0x415, 4) gives "0415". Two such halves
// concatenated give the "041504B0" form of translationKey.
std::string hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// GetLastError belongs to the thread, so this must run right after the failed call, before any
// other API call replaces the value.
std::string lastError()
{
    return "error " + std::to_string(GetLastError());
}

using GetFileVersionInfoSizeWFunction = DWORD(WINAPI *)(LPCWSTR, LPDWORD);
using GetFileVersionInfoWFunction = BOOL(WINAPI *)(LPCWSTR, DWORD, DWORD, LPVOID);
using VerQueryValueWFunction = BOOL(WINAPI *)(LPCVOID, LPCWSTR, LPVOID *, PUINT);

// Filled by loadVersionApi. checkProgram is reached only when all three are non-null.
struct VersionApi
{
    GetFileVersionInfoSizeWFunction infoSize = nullptr;
    GetFileVersionInfoWFunction info = nullptr;
    VerQueryValueWFunction query = nullptr;
};


bool loadVersionApi(VersionApi &api)
{
    // The module is never freed, so the three pointers stay valid for every program checked.
    const HMODULE module = LoadLibraryW(L"version.dll");
    if (!module) {
        report(false, "version.dll", "LoadLibrary failed: " + lastError());
        return false;
    }
    // Each function is found by its exported name. One that is missing leaves its pointer null.
    api.infoSize = systemFunction<GetFileVersionInfoSizeWFunction>(module, "GetFileVersionInfoSizeW");
    api.info = systemFunction<GetFileVersionInfoWFunction>(module, "GetFileVersionInfoW");
    api.query = systemFunction<VerQueryValueWFunction>(module, "VerQueryValueW");
    const bool ok = api.infoSize && api.info && api.query;
    report(ok, "version.dll", ok ? "loaded at run time, its three functions found" : "a function is missing");
    return ok;
}

// The PE header's machine field: which processor the program is for.
std::string machineOf(const std::wstring &path)
{
    // Reading is shared, so a program that another process holds open for reading can still be
    // examined.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "unreadable (" + lastError() + ")";
    // Zeroed, so any bytes ReadFile did not deliver read as 0. The result of ReadFile is not
    // checked, but read stays 0 on failure and the size test below rejects the file.
    unsigned char head[4096] = {};
    DWORD read = 0;
    ReadFile(file, head, sizeof head, &read, nullptr);
    CloseHandle(file);
    std::uint32_t peAt = 0;
    // The DOS header's field at 0x3C holds the offset of the PE signature. It is copied before
    // read is tested, which the zeroed buffer allows.
    std::memcpy(&peAt, head + 0x3c, sizeof peAt);
    // Needs the 64-byte DOS header, "MZ", and the signature plus the 2-byte machine field inside
    // what was read.
    if (read < 0x40 || head[0] != 'M' || head[1] != 'Z' || peAt + 6 > read || std::memcmp(head + peAt, "PE\0\0", 4) != 0)
        return "not a PE file";
    // The machine field is little-endian, right after the 4-byte signature. For example, bytes 64
    // 86 give 0x8664.
    const unsigned machine = head[peAt + 4] | head[peAt + 5] << 8;
    switch (machine) {
    case 0x014c: return "i386 (32-bit)";
    case 0x8664: return "x86-64 (64-bit)";
    default: return "machine 0x" + hex(machine, 4);
    }
}

// All the version information comes through version.dll from the path. The program is not loaded
// for this.
void checkVersionInfo(const VersionApi &api, const std::wstring &path)
{
    DWORD ignored = 0;
    // The second output is not needed, because the size alone sizes the block.
    const DWORD size = api.infoSize(path.c_str(), &ignored);
    if (size == 0) {
        report(false, "version information", "GetFileVersionInfoSizeW found none: " + lastError());
        return;
    }
    // The block must stay alive while VerQueryValueW's results are read, because they point into
    // it.
    std::vector<unsigned char> block(size);
    if (!api.info(path.c_str(), 0, size, block.data())) {
        report(false, "version information", "GetFileVersionInfoW failed: " + lastError());
        return;
    }

    void *value = nullptr;
    UINT length = 0;
    // The root query "\\" yields the fixed part. The length test makes sure a full
    // VS_FIXEDFILEINFO is there before any field is read.
    if (api.query(block.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
        const VS_FIXEDFILEINFO *fixed = static_cast<const VS_FIXEDFILEINFO *>(value);
        const auto dotted = [](DWORD ms, DWORD ls) {
            return std::to_string(HIWORD(ms)) + '.' + std::to_string(LOWORD(ms)) + '.' + std::to_string(HIWORD(ls)) + '.'
                + std::to_string(LOWORD(ls));
        };
        std::printf("fixed part: file version %s, product version %s, type %lu\n",
                    dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str(),
                    dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str(), fixed->dwFileType);
        // One report for all of them: any single mismatch, the type included, fails the whole
        // fixed-version check.
        report(fixed->dwSignature == 0xFEEF04BD && fixed->dwFileVersionMS == expectedVersionMS
                   && fixed->dwFileVersionLS == expectedVersionLS && fixed->dwProductVersionMS == expectedVersionMS
                   && fixed->dwProductVersionLS == expectedVersionLS && fixed->dwFileType == VFT_APP,
               "fixed version", "file and product version 1.0.0.0, an application");
    } else {
        report(false, "fixed version", "VerQueryValueW(\"\\\") found no fixed part");
    }

    std::string translations;
    bool onlyPolish = false;
    // Translation is an array of (language, code page) 16-bit pairs, and its length is in bytes,
    // so 4 is one pair.
    if (api.query(block.data(), L"\\VarFileInfo\\Translation", &value, &length) && length >= 4) {
        const std::uint16_t *pairs = static_cast<const std::uint16_t *>(value);
        // length / 2 is the number of words, stepped two at a time. The i + 1 bound drops a
        // trailing half pair. For example, 8 bytes give 4 words and the pairs at 0 and 2.
        for (UINT i = 0; i + 1 < length / 2; i += 2)
            translations += (translations.empty() ? "" : ", ") + hex(pairs[i], 4) + hex(pairs[i + 1], 4);
        // Passes only when the value is exactly 4 bytes, so a second pair fails it even if the
        // first is Polish.
        onlyPolish = length == 4 && pairs[0] == polish && pairs[1] == unicode;
    }
    report(onlyPolish, "translation", "VarFileInfo lists " + (translations.empty() ? "nothing" : translations)
               + ", expected 041504B0 (Polish, Unicode) alone");

    for (const ExpectedString &expected : expectedStrings) {
        // For example, \StringFileInfo\041504B0\CompanyName. String blocks for other translations
        // are never read.
        const std::wstring key = std::wstring(L"\\StringFileInfo\\") + translationKey + L"\\" + expected.name;
        const std::string name = utf8(expected.name, std::wcslen(expected.name));
        // A zero length counts as absent, the same as a failed query.
        if (!api.query(block.data(), key.c_str(), &value, &length) || length == 0) {
            report(false, "version string", name + ": not found in block 041504B0");
            continue;
        }
        // The length counts the terminating NUL where the compiler wrote one.
        std::wstring text(static_cast<const wchar_t *>(value), length);
        // The length is in characters. For example, "1.0.0" stored with its NUL has length 6 and
        // is cut to 5 here.
        while (!text.empty() && text.back() == L'\0')
            text.pop_back();
        report(text == expected.value, "version string",
               name + " = \"" + utf8(text) + "\", expected \"" + utf8(expected.value, std::wcslen(expected.value)) + "\"");
    }
}

// Points into the module loaded by checkProgram, without owning it. It is valid until FreeLibrary.
// If the resource is absent, data is null and size is 0.
struct Resource
{
    const unsigned char *data = nullptr;
    DWORD size = 0;
};

// Any failed step (find, load, lock) returns an empty Resource, so callers test data before
// reading.
Resource resource(HMODULE module, LPCWSTR type, LPCWSTR name)
{
    Resource found;
    // FindResourceW takes the name before the type.
    const HRSRC handle = FindResourceW(module, name, type);
    if (!handle)
        return found;
    const HGLOBAL loaded = LoadResource(module, handle);
    found.data = loaded ? static_cast<const unsigned char *>(LockResource(loaded)) : nullptr;
    found.size = found.data ? SizeofResource(module, handle) : 0;
    return found;
}

// names is the vector address that namesOf passed through LONG_PTR. Returning TRUE keeps the
// enumeration going.
BOOL CALLBACK collectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names)
{
    auto *list = reinterpret_cast<std::vector<std::wstring> *>(names);
    // Names that are numbers are kept as "#<number>", which FindResource takes back.
    list->push_back(IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name)) : std::wstring(name));
    return TRUE;
}

// The result of EnumResourceNamesW is ignored: when the type is absent, the list simply stays
// empty.
std::vector<std::wstring> namesOf(HMODULE module, LPCWSTR type)
{
    std::vector<std::wstring> names;
    EnumResourceNamesW(module, type, collectName, reinterpret_cast<LONG_PTR>(&names));
    return names;
}

// The low byte comes first, as in every resource structure read here.
unsigned little16(const unsigned char *at)
{
    return at[0] | at[1] << 8;
}

std::uint32_t little32(const unsigned char *at)
{
    return little16(at) | std::uint32_t(little16(at + 2)) << 16;
}

// PNG stores its numbers big-endian.
std::uint32_t big32(const unsigned char *at)
{
    return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 | at[3];
}

// The width an icon image says it has: a bitmap's header or a PNG's IHDR.
long imageWidth(const Resource &image)
{
    // 8 signature bytes, then IHDR's length and type, then the width at 16. Requiring 24 bytes
    // covers the width and height.
    if (image.size >= 24 && std::memcmp(image.data, "\x89PNG\r\n\x1a\n", 8) == 0)
        return long(big32(image.data + 16));
    // A bitmap's header starts with its own size, 40. The width follows at offset 4.
    if (image.size >= 40 && little32(image.data) == 40)
        return long(little32(image.data + 4));
    // -1 never equals an entry's width, so an unrecognised image fails the images check.
    return -1;
}

void checkIcons(HMODULE module)
{
    // 14 is RT_GROUP_ICON.
    const std::vector<std::wstring> groups = namesOf(module, MAKEINTRESOURCEW(14));
    report(groups.size() == 1, "icon groups", std::to_string(groups.size()) + " found, expected 1");
    if (groups.empty())
        return;
    // Only the first group is examined, even when the count check above failed because there were
    // several.
    const Resource group = resource(module, MAKEINTRESOURCEW(14), groups.front().c_str());
    // GRPICONDIR: reserved, type 1, count; then 14 bytes per entry, which end
    // in the RT_ICON resource's id instead of a file offset.
    if (group.size < 6 || little16(group.data) != 0 || little16(group.data + 2) != 1
        || group.size < 6 + 14 * little16(group.data + 4)) {
        report(false, "icon sizes", "the first group is not an icon directory");
        return;
    }
    // The directory's size was already checked against this count, so every entry read below lies
    // inside the group.
    const unsigned count = little16(group.data + 4);
    std::vector<int> sizes;
    std::string listed;
    bool imagesAgree = true;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned char *entry = group.data + 6 + 14 * i;
        // A width or height byte of 0 stands for 256.
        const int width = entry[0] == 0 ? 256 : entry[0];
        const int height = entry[1] == 0 ? 256 : entry[1];
        const unsigned bits = little16(entry + 6);
        const std::uint32_t bytes = little32(entry + 8);
        const unsigned id = little16(entry + 12);
        // A non-square entry is pushed as -1, so it can never match the expected sizes.
        sizes.push_back(width == height ? width : -1);
        // Builds, for example, "16 24 32 48 256", or "48x32" for a non-square entry.
        listed += (listed.empty() ? "" : " ") + std::to_string(width) + (width == height ? "" : "x" + std::to_string(height));
        // Each entry's image is there, as large as the entry says, of the entry's size.
        const Resource image = resource(module, MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(id));
        const long stated = imageWidth(image);
        // The PNG/bitmap label looks only at the first byte. stated is -1 when neither form was
        // recognised.
        std::printf("icon entry %u: %dx%d, %u bits per pixel, %lu bytes, image resource %u: %lu bytes, %s %ld px wide\n",
                    i + 1, width, height, bits, static_cast<unsigned long>(bytes), id,
                    static_cast<unsigned long>(image.size),
                    image.size >= 8 && image.data[0] == 0x89 ? "PNG" : "bitmap", stated);
        // An image that is missing, of another byte length or width, or not 32 bits per pixel
        // clears the flag for the whole group.
        if (!image.data || image.size != bytes || stated != width || bits != 32)
            imagesAgree = false;
    }
    const std::vector<int> expected(std::begin(expectedIconSizes), std::end(expectedIconSizes));
    // Checks sizes and their order; image contents are judged separately below.
    report(sizes == expected, "icon sizes", std::to_string(count) + " in the group: " + listed + ", expected 16 24 32 48 256");
    report(imagesAgree, "icon images", "each entry's image is there, 32 bits per pixel, of the entry's length and width");
}

// The value of attribute `name` in the first element `element` of the text, or "".
std::string attribute(const std::string &text, const std::string &element, const std::string &name, std::size_t from = 0)
{
    // Starting at from lets checkManifest read each successive supportedOS element in turn.
    const std::size_t start = text.find("<" + element, from);
    if (start == std::string::npos)
        return std::string();
    const std::size_t end = text.find('>', start);
    // The tag runs from "<element" up to its '>'.
    const std::string tag = text.substr(start, end - start);
    // Only a space-preceded, double-quoted attribute is found. Any other form yields "".
    const std::size_t at = tag.find(" " + name + "=\"");
    if (at == std::string::npos)
        return std::string();
    // Skips the space, the name, '=' and the quote, i.e. 3 characters besides the name. With "
    // level=\"" the value starts 8 past at.
    const std::size_t valueStart = at + name.size() + 3;
    return tag.substr(valueStart, tag.find('"', valueStart) - valueStart);
}

// The text of the first element named name, or empty.
std::string elementText(const std::string &text, const char *name)
{
    // Takes the text between the first '>' after "<name" and the next '<'. For example, "<dpiAware
    // ...>true/pm</dpiAware>" gives "true/pm". A npos at any step gives "".
    const std::size_t open = text.find(std::string("<") + name);
    const std::size_t start = open == std::string::npos ? open : text.find('>', open);
    const std::size_t end = start == std::string::npos ? start : text.find('<', start);
    return end == std::string::npos ? std::string() : text.substr(start + 1, end - start - 1);
}

void checkManifest(HMODULE module)
{
    const std::vector<std::wstring> names = namesOf(module, MAKEINTRESOURCEW(manifestType));
    const Resource manifest = resource(module, MAKEINTRESOURCEW(manifestType), MAKEINTRESOURCEW(manifestName));
    // Passes only when exactly one manifest exists and it is resource 1.
    report(names.size() == 1 && manifest.data, "manifest",
           std::to_string(names.size()) + " RT_MANIFEST resource(s), " + (manifest.data ? "" : "none ")
               + "as resource 1" + (manifest.data ? ", " + std::to_string(manifest.size) + " bytes" : ""));
    if (!manifest.data)
        return;
    // The bytes are taken as they are, with their length from SizeofResource, since a resource
    // need not end in a NUL.
    const std::string text(reinterpret_cast<const char *>(manifest.data), manifest.size);

    const std::string level = attribute(text, "requestedExecutionLevel", "level");
    report(level == "asInvoker", "execution level", "requestedExecutionLevel level=\"" + level + "\"");

    std::vector<std::string> listed;
    // Moving on from at + 1 finds each later occurrence, and attribute reads the Id of the element
    // found at at.
    for (std::size_t at = text.find("<supportedOS"); at != std::string::npos; at = text.find("<supportedOS", at + 1))
        listed.push_back(attribute(text, "supportedOS", "Id", at));
    std::string all;
    for (const std::string &id : listed)
        all += (all.empty() ? "" : " ") + id;
    std::printf("supportedOS: %s\n", all.empty() ? "none" : all.c_str());
    for (const SupportedOs &system : expectedSystems) {
        bool found = false;
        for (const std::string &id : listed)
            found = found || id == system.id;
        // Each expected system gets its own line, so a report shows which one is missing.
        report(found, "supported system", std::string(system.name) + " " + system.id);
    }
    report(listed.size() == sizeof expectedSystems / sizeof expectedSystems[0], "supported systems",
           std::to_string(listed.size()) + " listed, from Windows 7 to Windows 10 and 11");
    // Windows reads the awareness from here before any window exists, the first
    // frame's included: per monitor from Windows 8.1, system-wide on 7, what Qt asks for.
    const std::string dpi = elementText(text, "dpiAware");
    // Must be exactly "true/pm". An absent element is reported as not declared.
    report(dpi == "true/pm", "DPI awareness", dpi.empty() ? "not declared" : "dpiAware " + dpi);
}

// The first frame's picture: a PNG of the window's size, and none of the chunks
// that would make Windows' decoder change its colours or its size.
void checkFirstFrame(HMODULE module)
{
    // 10 is RT_RCDATA.
    const Resource picture = resource(module, MAKEINTRESOURCEW(10), L"QUOREL_FIRST_FRAME");
    const unsigned char *bytes = static_cast<const unsigned char *>(picture.data);
    // More than 33 bytes: the signature (8) plus a full IHDR chunk (4 + 4 + 13 + 4). IHDR must
    // come first, at 12.
    const bool png = bytes && picture.size > 33 && std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8) == 0
                     && std::memcmp(bytes + 12, "IHDR", 4) == 0;
    report(png, "first frame", bytes ? std::to_string(picture.size) + " bytes of RCDATA QUOREL_FIRST_FRAME" : "no RCDATA QUOREL_FIRST_FRAME");
    if (!png)
        return;
    // Big-endian, as all PNG numbers are.
    auto number = [](const unsigned char *at) { return (DWORD(at[0]) << 24) | (DWORD(at[1]) << 16) | (DWORD(at[2]) << 8) | at[3]; };
    const DWORD width = number(bytes + 16);
    const DWORD height = number(bytes + 20);
    report(width == 800 && height == 600, "first frame size", std::to_string(width) + " x " + std::to_string(height));
    std::string unwanted;
    // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so the next one
    // starts 12 + length further on. For example, IHDR at 8 with length 13 puts the next chunk at
    // 33. The walk stops when fewer than 12 bytes remain.
    for (std::size_t at = 8; at + 12 <= picture.size;) {
        const std::string type(reinterpret_cast<const char *>(bytes + at + 4), 4);
        if (type == "gAMA" || type == "sRGB" || type == "iCCP" || type == "cHRM" || type == "pHYs")
            unwanted += (unwanted.empty() ? "" : " ") + type;
        at += 12 + number(bytes + at);
    }
    report(unwanted.empty(), "first frame chunks", unwanted.empty() ? "no colour or size chunks" : unwanted);
}

void checkProgram(const VersionApi &api, const std::wstring &path)
{
    // Prints the path and its machine type first, so the lines that follow can be traced to this
    // program.
    std::printf("== %s: %s\n", utf8(path).c_str(), machineOf(path).c_str());
    std::fflush(stdout);
    // Runs before the data-file load, so version results appear even when that load fails.
    checkVersionInfo(api, path);
    // As a data file: nothing of it runs, and any bitness can be read.
    const HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        report(false, "loaded as data", lastError());
        return;
    }
    checkIcons(module);
    checkManifest(module);
    checkFirstFrame(module);
    // Freed only after all three resource checks, because every Resource points into this module.
    FreeLibrary(module);
}

} // namespace

// Wide arguments keep paths with non-ASCII characters intact.
int wmain(int argc, wchar_t **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: quorel_rescheck PROGRAM.exe...\n");
        return 2;
    }
    // Prints the build's bitness, since a 64-bit build may be checking a 32-bit program.
    std::printf("quorel_rescheck, %d-bit build\n", int(sizeof(void *) * 8));
    VersionApi api;
    // Without version.dll's functions no program is checked at all.
    if (loadVersionApi(api)) {
        for (int i = 1; i < argc; ++i)
            checkProgram(api, argv[i]);
    }
    return summarize("rescheck");
}
