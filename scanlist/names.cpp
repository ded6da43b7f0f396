// The rules of names: which names the table can hold, masks' names, and
// names that are not fine written as Python's ascii() writes them, as the
// cohort has always written them.
#include "scanlist.h"
#include "imagefiles.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

// The code point of a valid UTF-8 sequence at s[i] and its length, or
// length 0 (an overlong form, a surrogate, past U+10FFFF, cut short).
static size_t utf8at(const std::string &s, size_t i, uint32_t *cp)
{
    // The lead byte sets the length: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx three and
    // 11110xxx four; a continuation byte (10xxxxxx) or 0xf8..0xff as a lead gives 0. The caller
    // keeps i below s.size().
    unsigned char c = (unsigned char)s[i];
    size_t n = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    // The lead byte's payload bits come first, and each continuation byte shifts in six more. For
    // example, c3 a9 gives 0x03, then 0x03 << 6 | 0x29 = 0xe9.
    uint32_t v = n == 1 ? c : n == 2 ? c & 0x1f : n == 3 ? c & 0x0f : c & 0x07;
    for (size_t k = 1; k < n; k++) {
        unsigned char d = (unsigned char)s[i + k];
        if ((d & 0xc0) != 0x80)
            return 0;
        v = v << 6 | (d & 0x3f);
    }
    // least[n] is the smallest code point that needs n bytes, so a short value written long is
    // refused. For example, c0 80 decodes to 0, which is below 0x80.
    static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < least[n] || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff))
        return 0;
    *cp = v;
    return n;
}

// A name is refused at its first invalid sequence, and also for a tab, line feed or carriage
// return, because the list file splits fields on tabs and entries on lines; an empty name passes.
bool fine(const std::string &name)
{
    for (size_t i = 0; i < name.size();) {
        uint32_t cp;
        size_t n = utf8at(name, i, &cp);
        if (n == 0 || cp == '\t' || cp == '\n' || cp == '\r')
            return false;
        i += n;
    }
    return true;
}

std::vector<uint32_t> codepoints(const std::string &name)
{
    std::vector<uint32_t> cps;
    for (size_t i = 0; i < name.size();) {
        uint32_t cp;
        size_t n = utf8at(name, i, &cp);
        if (n == 0) {
            // Each byte of a bad sequence becomes its own code point, U+DC00 plus the byte, and
            // the walk moves on one byte. Bytes below 0x80 always decode, so only 0x80..0xff land
            // here, giving U+DC80..U+DCFF; for example, c3 followed by 'A' gives 0xdcc3 then 0x41.
            cps.push_back(0xdc00 + (unsigned char)name[i]);
            i++;
        } else {
            cps.push_back(cp);
            i += n;
        }
    }
    return cps;
}

std::string pyascii(const std::string &name)
{
    std::vector<uint32_t> cps = codepoints(name);
    bool single = false, dbl = false;
    for (uint32_t c : cps) {
        single = single || c == '\'';
        dbl = dbl || c == '"';
    }
    // Double quotes are used only when the name holds a single quote and no double quote;
    // otherwise single quotes are used, and the chosen quote is escaped inside. For example, it's
    // becomes "it's".
    char q = single && !dbl ? '"' : '\'';
    std::string out(1, q);
    char buf[16];
    for (uint32_t c : cps) {
        if (c == (uint32_t)q || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0x100)) {
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else if (c >= 0x100 && c < 0x10000) {
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (c >= 0x10000) {
            snprintf(buf, sizeof buf, "\\U%08x", c);
            out += buf;
        } else {
            // Only printable ASCII reaches this branch, so one byte is the code point itself.
            out += (char)c;
        }
    }
    return out + q;
}

bool seriespattern(const std::string &p, regex_t *re)
{
    return regcomp(re, p.c_str(), REG_EXTENDED | REG_ICASE | REG_NOSUB) == 0;
}

std::string badpattern(const std::string &p)
{
    return "--series takes an extended regular expression, not " + p;
}

std::string abspath(const std::string &p)
{
    std::string a = p;
    // A relative path is joined to the current folder. If getcwd fails, the result is "".
    if (a.empty() || a[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd))
            return "";
        a = std::string(cwd) + "/" + p;
    }
    // Trailing slashes are removed, but "/" itself stays. Then each trailing "/." is cut, so
    // "/a/b/./" becomes "/a/b/." and then "/a/b".
    while (a.size() > 1 && a.back() == '/')
        a.pop_back();
    while (a.size() > 2 && a.compare(a.size() - 2, 2, "/.") == 0)
        a.erase(a.size() - 2);
    return a;
}

std::string stemof(const std::string &scan, const std::string &kind)
{
    // A NIfTI name loses its suffix as niisuffix measures it, and a pair loses its last three
    // characters ("a/b.hd" gives "a/b"). Any other kind keeps the whole name.
    if (kind == "nifti")
        return scan.substr(0, scan.size() - niisuffix(scan));
    if (kind == "pair")
        return scan.substr(0, scan.size() - 3);
    return scan;
}

std::vector<std::string> maskfiles(const std::string &mask)
{
    // A mask with a NIfTI suffix is one file; any other mask name is an image pair, whose two
    // files are built on pairstem's stem.
    if (niisuffix(mask))
        return {mask};
    std::string base = pairstem(mask);
    return {base + ".hd", base + ".im"};
}

std::string sidecarname(const std::string &nii)
{
    size_t k = niisuffix(nii);
    return k ? nii.substr(0, nii.size() - k) + ".json" : "";
}

bool ismask(const std::string &name, const std::string &masksuffix)
{
    // An empty suffix means no masks.
    if (masksuffix.empty())
        return false;
    if (endswith(name, masksuffix))
        return true;
    // For a pair suffix, a name ending in either of the pair's two files, built on pairstem's
    // stem, is a mask.
    if (niisuffix(masksuffix))
        return false;
    std::string base = pairstem(masksuffix);
    return endswith(name, base + ".hd") || endswith(name, base + ".im");
}
