// What the step asks GDCM of a series: the encoding of its files, their
// decoding into plain little-endian files where the converter can't read
// the encoding, and the figures of a correction the converter made (the
// gantry's tilt, the gaps between slices).
#include "scan.h"

#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmImageReader.h>
#include <gdcmImageWriter.h>
#include <gdcmReader.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

// GDCM answers most failures by its result but may throw from deep
// inside; here either is the same failure.
static bool header(const std::string &path, gdcm::Reader *r)
{
    r->SetFileName(path.c_str());
    try {
        return r->ReadUpToTag(gdcm::Tag(0x7fe0, 0x0010));
    } catch (...) {
        return false;
    }
}

std::string encodingof(const std::string &path)
{
    gdcm::Reader r;
    if (!header(path, &r))
        return "";
    const char *ts = gdcm::TransferSyntax::GetTSString(r.GetFile().GetHeader().GetDataSetTransferSyntax());
    return ts ? ts : "";
}

bool plainencoding(const std::string &ts)
{
    return ts.empty() || ts == "1.2.840.10008.1.2" || ts == "1.2.840.10008.1.2.1" || ts == "1.2.840.10008.1.2.2";
}

bool decodefile(const std::string &in, const std::string &out)
{
    try {
        gdcm::ImageReader r;
        r.SetFileName(in.c_str());
        if (!r.Read())
            return false;
        gdcm::ImageChangeTransferSyntax change;
        change.SetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
        change.SetInput(r.GetImage());
        if (!change.Change())
            return false;
        gdcm::ImageWriter w;
        w.SetFileName(out.c_str());
        w.SetFile(r.GetFile());
        w.SetImage(change.GetOutput());
        return w.Write();
    } catch (...) {
        return false;
    }
}

// The numbers of a DS value ("1\\0\\0"), at least n of them.
static bool numbers(const gdcm::DataSet &ds, uint16_t g, uint16_t e, double *v, unsigned n)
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

bool tiltof(const std::string &path, double *deg)
{
    gdcm::Reader r;
    if (!header(path, &r))
        return false;
    const gdcm::DataSet &ds = r.GetFile().GetDataSet();
    try {
        if (numbers(ds, 0x0018, 0x1120, deg, 1))
            return true;
        // No tilt recorded: the angle of the columns against the table.
        double o[6];
        if (!numbers(ds, 0x0020, 0x0037, o, 6))
            return false;
        *deg = atan2(o[5], o[4]) * 180 / M_PI;
        return true;
    } catch (...) {
        return false;
    }
}

bool gapsof(const std::vector<std::string> &paths, double *lo, double *hi)
{
    std::vector<double> at;
    for (const std::string &p : paths) {
        gdcm::Reader r;
        double pos[3], o[6];
        if (!header(p, &r))
            return false;
        const gdcm::DataSet &ds = r.GetFile().GetDataSet();
        try {
            if (!numbers(ds, 0x0020, 0x0032, pos, 3) || !numbers(ds, 0x0020, 0x0037, o, 6))
                return false;
        } catch (...) {
            return false;
        }
        // Along the slices' normal.
        double n[3] = {o[1] * o[5] - o[2] * o[4], o[2] * o[3] - o[0] * o[5], o[0] * o[4] - o[1] * o[3]};
        at.push_back(pos[0] * n[0] + pos[1] * n[1] + pos[2] * n[2]);
    }
    std::sort(at.begin(), at.end());
    *lo = INFINITY;
    *hi = 0;
    for (size_t i = 1; i < at.size(); i++) {
        double g = at[i] - at[i - 1];
        if (g > 1e-3) {
            *lo = std::min(*lo, g);
            *hi = std::max(*hi, g);
        }
    }
    return *hi > 0;
}
