// What the step asks GDCM of a series (through quorral-dicom -f and -d):
// the encoding of its files, the figures of a correction the converter
// made (the gantry's tilt, the gaps between slices), and the files
// decoded into plain little-endian ones where the converter can't read
// their encoding.
#include "dicomlist.h"
#include "dicomread.h"

#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmImageReader.h>
#include <gdcmImageWriter.h>
#include <gdcmReader.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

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

// The position of a slice along its normal.
static bool along(const gdcm::DataSet &ds, double *at)
{
    double pos[3], o[6];
    if (!numbers(ds, 0x0020, 0x0032, pos, 3) || !numbers(ds, 0x0020, 0x0037, o, 6))
        return false;
    double n[3] = {o[1] * o[5] - o[2] * o[4], o[2] * o[3] - o[0] * o[5], o[0] * o[4] - o[1] * o[3]};
    *at = pos[0] * n[0] + pos[1] * n[1] + pos[2] * n[2];
    return true;
}

figures figuresof(const std::vector<std::string> &paths)
{
    figures f;
    std::vector<double> at;
    bool gaps = true;
    for (size_t k = 0; k < paths.size(); k++) {
        gdcm::Reader r;
        if (!dicomheader(paths[k], &r)) {
            gaps = false;
            continue;
        }
        const gdcm::DataSet &ds = r.GetFile().GetDataSet();
        double a, o[6];
        if (k == 0) {
            const char *ts = gdcm::TransferSyntax::GetTSString(r.GetFile().GetHeader().GetDataSetTransferSyntax());
            f.ts = ts ? ts : "";
            // The tilt recorded, else the angle of the columns against the
            // table.
            if (numbers(ds, 0x0018, 0x1120, &f.tilt, 1)) {
                f.hastilt = true;
            } else if (numbers(ds, 0x0020, 0x0037, o, 6)) {
                f.tilt = atan2(o[5], o[4]) * 180 / M_PI;
                f.hastilt = true;
            }
        }
        if (along(ds, &a))
            at.push_back(a);
        else
            gaps = false;
    }
    std::sort(at.begin(), at.end());
    f.lo = INFINITY;
    f.hi = 0;
    for (size_t i = 1; i < at.size(); i++) {
        double g = at[i] - at[i - 1];
        if (g > 1e-3) {
            f.lo = std::min(f.lo, g);
            f.hi = std::max(f.hi, g);
        }
    }
    f.hasgaps = gaps && f.hi > 0;
    return f;
}
