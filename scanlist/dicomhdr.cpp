// What the listing needs of a DICOM file's header, read by GDCM up to
// the pixel data (which is never read): the series it belongs to and
// what it holds.
#include "scanlist.h"

#include <gdcmReader.h>
#include <gdcmDataSet.h>
#include <gdcmFileMetaInformation.h>
#include <gdcmTag.h>
#include <gdcmTrace.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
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

bool dicomsniff(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    unsigned char b[132];
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && pread(fd, b, sizeof b, 0) == (ssize_t)sizeof b;
    close(fd);
    if (!ok)
        return false;
    // The mark after the preamble; or, for files without the preamble,
    // a first element of the meta group (0002) or of group 0008.
    if (b[128] == 'D' && b[129] == 'I' && b[130] == 'C' && b[131] == 'M')
        return true;
    return (b[0] == 2 || b[0] == 8) && b[1] == 0;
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
    r.SetFileName(path.c_str());
    // GDCM reports a file it cannot parse by its result; it may also
    // throw from deep inside, which is the same answer here.
    try {
        if (!r.ReadUpToTag(gdcm::Tag(0x7fe0, 0x0010)))
            return false;
    } catch (...) {
        return false;
    }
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
    h->pixels = ds.FindDataElement(gdcm::Tag(0x7fe0, 0x0010)) || (h->rows > 0 && h->columns > 0);
    return true;
}

std::string encodingname(const std::string &ts)
{
    static const struct {
        const char *prefix, *name;
    } names[] = {
        {"1.2.840.10008.1.2.4.80", "JPEG-LS"}, {"1.2.840.10008.1.2.4.81", "JPEG-LS"},
        {"1.2.840.10008.1.2.4.9", "JPEG 2000"}, {"1.2.840.10008.1.2.4.5", "JPEG"},
        {"1.2.840.10008.1.2.4.7", "JPEG"}, {"1.2.840.10008.1.2.1.99", "Deflated"},
        {"1.2.840.10008.1.2.5", "RLE"},
    };
    for (const auto &n : names)
        if (ts.compare(0, strlen(n.prefix), n.prefix) == 0)
            return n.name;
    return ts.empty() ? "an unknown encoding" : ts;
}
