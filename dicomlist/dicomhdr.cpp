// What the listing needs of a DICOM file's header, read by GDCM up to
// the pixel data (which is never read): the series it belongs to and
// what it holds.
#include "dicomlist.h"
#include "dicomread.h"

#include <gdcmDataSet.h>
#include <gdcmFileMetaInformation.h>
#include <gdcmTag.h>
#include <gdcmTrace.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// A value as text, without the padding DICOM adds (a space or a NUL).
static std::string value(const gdcm::DataSet &ds, uint16_t g, uint16_t e)
{
    gdcm::Tag t(g, e);
    if (!ds.FindDataElement(t))
        return "";
    const gdcm::DataElement &de = ds.GetDataElement(t);
    const gdcm::ByteValue *bv = de.GetByteValue();
    if (!bv || de.IsUndefinedLength())
        return "";
    std::string s(bv->GetPointer(), bv->GetLength());
    // Tabs and line ends can't stand in the cache or in names.
    for (char &c : s)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    size_t a = s.find_first_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a);
}

// A whole number of an IS or US value; `def` when absent or not one.
static int number(const gdcm::DataSet &ds, uint16_t g, uint16_t e, bool binary, int def)
{
    gdcm::Tag t(g, e);
    if (!ds.FindDataElement(t))
        return def;
    const gdcm::ByteValue *bv = ds.GetDataElement(t).GetByteValue();
    if (!bv)
        return def;
    if (binary) {
        if (bv->GetLength() < 2)
            return def;
        const unsigned char *p = (const unsigned char *)bv->GetPointer();
        return p[0] | p[1] << 8;
    }
    std::string s = value(ds, g, e);
    char *end;
    long v = strtol(s.c_str(), &end, 10);
    return end == s.c_str() || v < -1000000000 || v > 1000000000 ? def : (int)v;
}

// The mark after the preamble; or, for files without the preamble, a
// first element of the meta group (0002) or of group 0008.
static bool dicommark(const std::string &b)
{
    if (b.size() < 132)
        return false;
    if (b.compare(128, 4, "DICM") == 0)
        return true;
    return (b[0] == 2 || b[0] == 8) && b[1] == 0;
}

// The first n bytes of fd, a file of `size` bytes (fewer at its end);
// false on a read error.
static bool prefix(int fd, int64_t n, int64_t size, std::string *b)
{
    b->resize((size_t)(n < size ? n : size));
    size_t got = 0;
    while (got < b->size()) {
        ssize_t k = pread(fd, &(*b)[got], b->size() - got, (off_t)got);
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            return false;
        if (k == 0)
            break;
        got += (size_t)k;
    }
    b->resize(got);
    return true;
}

bool dicomheader(const std::string &path, gdcm::Reader *r)
{
    // One descriptor, checked and read by this process: GDCM, which would
    // open the name again with a plain open, reads from memory.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    std::string b;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && prefix(fd, 8192, st.st_size, &b) && dicommark(b);
    const gdcm::Tag pixels(0x7fe0, 0x0010);
    const std::set<gdcm::Tag> skip = {pixels}, none;
    bool deflated = false;
    // A header is read from the file's first 8 KiB, else from more of it
    // (private tags, icons), at most 64 MiB; the pixel data is skipped.
    for (int64_t n = 8192; ok;) {
        std::istringstream in(b);
        gdcm::SmartPointer<gdcm::File> f = new gdcm::File;
        r->SetFile(*f);
        r->SetStream(in);
        bool read;
        try {
            read = r->ReadUpToTag(pixels, deflated ? none : skip);
        } catch (...) {
            read = false;
        }
        // A deflated data set is inflated whole, its pixel data with it
        // (GDCM can't skip within it).
        if (!read && !deflated &&
            r->GetFile().GetHeader().GetDataSetTransferSyntax() == gdcm::TransferSyntax::DeflatedExplicitVRLittleEndian) {
            deflated = true;
            n = 64 << 20;
            ok = prefix(fd, n, st.st_size, &b);
            continue;
        }
        // Read to its pixel data (the stream stopped before it), or to the
        // file's end: the whole header.
        bool whole = (int64_t)b.size() == st.st_size || n >= (64 << 20);
        if ((read && in.good()) || whole) {
            ok = read;
            break;
        }
        n = n * 8 < (64 << 20) ? n * 8 : (64 << 20);
        ok = prefix(fd, n, st.st_size, &b);
    }
    close(fd);
    return ok;
}

void limitgrowth(size_t bytes)
{
    // The address space in use now (sanitizers reserve terabytes of it),
    // from /proc/self/statm's first number, in pages.
    int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    char b[128] = "";
    ssize_t n = fd >= 0 ? read(fd, b, sizeof b - 1) : -1;
    if (fd >= 0)
        close(fd);
    unsigned long long pages = n > 0 ? strtoull(b, nullptr, 10) : 0;
    if (pages == 0)
        return;
    rlim_t now = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE);
    struct rlimit r;
    if (getrlimit(RLIMIT_AS, &r) == 0 && (r.rlim_cur == RLIM_INFINITY || r.rlim_cur > now + bytes)) {
        r.rlim_cur = now + bytes;
        setrlimit(RLIMIT_AS, &r);
    }
}

void quietgdcm()
{
    // GDCM's own warnings go to standard error; what a file is not is
    // the listing's to say.
    gdcm::Trace::WarningOff();
    gdcm::Trace::ErrorOff();
    gdcm::Trace::DebugOff();
}

bool readdicom(const std::string &path, dcmhdr *h)
{
    *h = dcmhdr();
    gdcm::Reader r;
    if (!dicomheader(path, &r))
        return false;
    const gdcm::DataSet &ds = r.GetFile().GetDataSet();
    const gdcm::FileMetaInformation &fm = r.GetFile().GetHeader();
    h->sopclass = value(ds, 0x0008, 0x0016);
    if (h->sopclass.empty())
        h->sopclass = value(fm, 0x0002, 0x0002);
    h->series = value(ds, 0x0020, 0x000e);
    // Neither a class nor a series: not an object of an export (a text
    // file that happened to parse).
    if (h->sopclass.empty() && h->series.empty())
        return false;
    h->ts = value(fm, 0x0002, 0x0010);
    h->modality = value(ds, 0x0008, 0x0060);
    h->desc = value(ds, 0x0008, 0x103e);
    h->imagetype = value(ds, 0x0008, 0x0008);
    h->number = number(ds, 0x0020, 0x0011, false, -1);
    h->echo = number(ds, 0x0018, 0x0086, false, 0);
    h->frames = number(ds, 0x0028, 0x0008, false, 1);
    h->samples = number(ds, 0x0028, 0x0002, true, 1);
    h->rows = number(ds, 0x0028, 0x0010, true, 0);
    h->columns = number(ds, 0x0028, 0x0011, true, 0);
    // (The pixel data itself is skipped: an image is what has a size.)
    h->pixels = h->rows > 0 && h->columns > 0;
    return true;
}
