// What the listing needs of a DICOM file's header, read by GDCM up to
// the pixel data (which is never read): the series it belongs to, what
// it holds, and what tells its images apart (positions, times, echoes).
#include "dicomlist.h"
#include "dicomread.h"

#include <gdcmFileMetaInformation.h>
#include <gdcmSequenceOfItems.h>
#include <gdcmTag.h>
#include <gdcmTrace.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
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
        // (GDCM gives binary values of a big-endian file swapped.)
        if (bv->GetLength() < 2)
            return def;
        const unsigned char *p = (const unsigned char *)bv->GetPointer();
        return p[0] | p[1] << 8;
    }
    std::string s = value(ds, g, e);
    char *end;
    double v = strtod(s.c_str(), &end);
    return end == s.c_str() || !(v >= -1e9 && v <= 1e9) ? def : (int)v;
}

bool numbers(const gdcm::DataSet &ds, uint16_t g, uint16_t e, double *v, unsigned n)
{
    if (!ds.FindDataElement(gdcm::Tag(g, e)))
        return false;
    const gdcm::ByteValue *bv = ds.GetDataElement(gdcm::Tag(g, e)).GetByteValue();
    if (!bv)
        return false;
    std::string t(bv->GetPointer(), bv->GetLength());
    const char *p = t.c_str();
    for (unsigned i = 0; i < n; i++) {
        char *end;
        v[i] = strtod(p, &end);
        if (end == p || !std::isfinite(v[i]))
            return false;
        p = end;
        while (*p == ' ')
            p++;
        if (i + 1 < n && *p++ != '\\')
            return false;
    }
    return true;
}

// The first item's data set of a sequence in ds, or null.
static const gdcm::DataSet *firstitem(const gdcm::DataSet &ds, uint16_t g, uint16_t e)
{
    gdcm::Tag t(g, e);
    if (!ds.FindDataElement(t))
        return nullptr;
    gdcm::SmartPointer<gdcm::SequenceOfItems> sq = ds.GetDataElement(t).GetValueAsSQ();
    if (!sq || sq->GetNumberOfItems() < 1)
        return nullptr;
    return &sq->GetItem(1).GetNestedDataSet();
}

// A slice position to two decimals of a mm, so that one slice written
// twice is one position.
static bool position(const gdcm::DataSet &ds, std::string *p)
{
    double v[3];
    if (!numbers(ds, 0x0020, 0x0032, v, 3))
        return false;
    char b[96];
    snprintf(b, sizeof b, "%.2f,%.2f,%.2f", v[0] + 0.0, v[1] + 0.0, v[2] + 0.0);
    *p = b;
    // (-0.00 and 0.00 are one place.)
    for (size_t at; (at = p->find("-0.00")) != std::string::npos && (at + 5 == p->size() || (*p)[at + 5] == ',');)
        p->erase(at, 1);
    return true;
}

// The distinct positions of an image's frames: its own, or each frame's
// in an enhanced object's per-frame groups (or the shared ones).
static std::string positions(const gdcm::DataSet &ds)
{
    std::set<std::string> at;
    std::string p;
    if (position(ds, &p))
        at.insert(p);
    gdcm::Tag perframe(0x5200, 0x9230);
    if (ds.FindDataElement(perframe)) {
        gdcm::SmartPointer<gdcm::SequenceOfItems> sq = ds.GetDataElement(perframe).GetValueAsSQ();
        for (size_t i = 1; sq && i <= sq->GetNumberOfItems() && at.size() < 65536; i++) {
            const gdcm::DataSet *plane = firstitem(sq->GetItem(i).GetNestedDataSet(), 0x0020, 0x9113);
            if (plane && position(*plane, &p))
                at.insert(p);
        }
    }
    if (at.empty())
        if (const gdcm::DataSet *shared = firstitem(ds, 0x5200, 0x9229))
            if (const gdcm::DataSet *plane = firstitem(*shared, 0x0020, 0x9113))
                if (position(*plane, &p))
                    at.insert(p);
    std::string out;
    for (const std::string &s : at)
        out += (out.empty() ? "" : " ") + s;
    return out;
}

// An enhanced object's orientation: in its shared functional groups, else
// in its first frame's.
static std::string orientation(const gdcm::DataSet &ds)
{
    std::string o = value(ds, 0x0020, 0x0037);
    for (uint16_t groups : {0x9229, 0x9230}) {
        if (!o.empty())
            break;
        if (const gdcm::DataSet *g = firstitem(ds, 0x5200, groups))
            if (const gdcm::DataSet *plane = firstitem(*g, 0x0020, 0x9116))
                o = value(*plane, 0x0020, 0x0037);
    }
    return o;
}

// Whether a multi-valued CS value (parts split by backslashes) holds a
// part.
static bool haspart(const std::string &v, const char *part)
{
    for (size_t a = 0; a <= v.size();) {
        size_t b = v.find('\\', a);
        if (b == std::string::npos)
            b = v.size();
        if (v.compare(a, b - a, part) == 0)
            return true;
        a = b + 1;
    }
    return false;
}

// How many slices each image of a mosaic holds: Siemens's number of
// images in a mosaic, UIH's slices of a volume stored as one frame.
static int mosaicof(const gdcm::DataSet &ds, const std::string &imagetype)
{
    if (haspart(imagetype, "MOSAIC"))
        return number(ds, 0x0019, 0x100a, true, 0);
    if (haspart(imagetype, "VFRAME"))
        return number(ds, 0x0065, 0x1050, false, 0);
    return 0;
}

bool dicomheader(const std::string &path, gdcm::Reader *r)
{
    // A descriptor opened without blocking and checked to be a regular
    // file with a DICOM mark; GDCM opens that same file through it and
    // reads the whole header from it, never a cut-off copy.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    unsigned char b[132];
    ssize_t n = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        while ((n = pread(fd, b, sizeof b, 0)) < 0 && errno == EINTR) {
        }
    if (n <= 0 || !dicommark(b, (size_t)n)) {
        close(fd);
        return false;
    }
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    const gdcm::Tag pixels(0x7fe0, 0x0010);
    const std::set<gdcm::Tag> skip = {pixels}, none;
    bool read = false;
    try {
        r->SetFileName(self.c_str());
        read = r->ReadUpToTag(pixels, skip);
        // A deflated data set is inflated whole, its pixel data with it
        // (GDCM can't skip within it).
        if (!read &&
            r->GetFile().GetHeader().GetDataSetTransferSyntax() == gdcm::TransferSyntax::DeflatedExplicitVRLittleEndian) {
            r->SetFileName(self.c_str());
            read = r->ReadUpToTag(pixels, none);
        }
    } catch (...) {
        read = false;
    }
    close(fd);
    return read;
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
    if (getrlimit(RLIMIT_AS, &r) == 0 && (r.rlim_max == RLIM_INFINITY || r.rlim_max > now + bytes)) {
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
    try {
        const gdcm::DataSet &ds = r.GetFile().GetDataSet();
        const gdcm::FileMetaInformation &fm = r.GetFile().GetHeader();
        h->sopclass = value(ds, 0x0008, 0x0016);
        if (h->sopclass.empty())
            h->sopclass = value(fm, 0x0002, 0x0002);
        h->series = value(ds, 0x0020, 0x000e);
        // Neither a class nor a series: not an object of an export.
        if (h->sopclass.empty() && h->series.empty())
            return false;
        h->ts = value(fm, 0x0002, 0x0010);
        h->modality = value(ds, 0x0008, 0x0060);
        h->desc = value(ds, 0x0008, 0x103e);
        h->imagetype = value(ds, 0x0008, 0x0008);
        h->sopuid = value(ds, 0x0008, 0x0018);
        if (h->sopuid.empty())
            h->sopuid = value(fm, 0x0002, 0x0003);
        h->maker = value(ds, 0x0008, 0x0070);
        h->orient = orientation(ds);
        h->te = value(ds, 0x0018, 0x0081);
        h->acqtime = value(ds, 0x0008, 0x0032);
        if (h->acqtime.empty())
            h->acqtime = value(ds, 0x0008, 0x002a);
        h->positions = positions(ds);
        h->number = number(ds, 0x0020, 0x0011, false, -1);
        h->instance = number(ds, 0x0020, 0x0013, false, -1);
        h->echo = number(ds, 0x0018, 0x0086, false, 0);
        h->frames = number(ds, 0x0028, 0x0008, false, 1);
        h->samples = number(ds, 0x0028, 0x0002, true, 1);
        h->rows = number(ds, 0x0028, 0x0010, true, 0);
        h->columns = number(ds, 0x0028, 0x0011, true, 0);
        h->mosaic = mosaicof(ds, h->imagetype);
        // (The pixel data itself is skipped: an image is what has a size.)
        h->pixels = h->rows > 0 && h->columns > 0;
    } catch (...) {
        return false;
    }
    return true;
}
