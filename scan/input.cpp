// The scan's input: its files checked, a DICOM series converted to
// NIfTI, and the image read (a NIfTI file into memory, an image pair's
// header in place).
#include "step.h"

#include <sys/stat.h>

void fail(scanstate *s, const std::string &step, const std::string &line)
{
    if (!s->failed) {
        s->failed = true;
        s->failstep = step;
        s->failline = line;
    }
    s->log += step + " failed: " + line + "\n";
}

// A regular file, or the line that says what it is not.
static bool regularfile(const std::string &path, std::string *why)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *why = path + ": no such file";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = path + ": not a regular file";
        return false;
    }
    return true;
}

void readinput(const scanopts &o, const scanjob &j, scanstate *s, scaninput *in)
{
    in->pair = j.kind == "pair";
    in->stem = in->pair ? pairstem(j.scan) : j.scan;
    in->maskpair = pairstem(j.mask);
    std::string why;

    // 1. The input, and DICOM to NIfTI.
    std::string nii = j.scan, modality;
    if (j.kind == "dicom") {
        std::string line;
        struct stat st;
        if (j.files.empty() && (stat(j.scan.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
            fail(s, "input", j.scan + ": not a folder");
        else if ((nii = fromdicom(j, &line, &s->log, &s->warnings, &modality)).empty() && !stopping)
            fail(s, "dcm2niix", line);
    } else if (!regularfile(j.scan, &why)) {
        fail(s, "input", why);
    } else if (in->pair && !regularfile(in->stem + ".im", &why)) {
        fail(s, "input", in->stem + ".im: missing or not a regular file");
    } else if (!in->pair && j.kind != "nifti") {
        fail(s, "input", j.scan + ": not a NIfTI file, image pair or DICOM folder");
    }
    if (stopping)
        return;

    // 2. The image: a NIfTI file read into memory (imported part by part
    // as it is used), or an image pair read in place.
    if (!s->failed && !in->pair && readnii(o, nii, j.scan, false, s, &in->img, j.kind == "dicom")) {
        if (o.autoadd)
            chooseadd(j.kind == "nifti" ? sidecarof(j.scan) : modality, s, &in->img);
        else
            decidehu(s, &in->img);
        countclamps(in->img, j.scan, s);
        s->hv = in->img.hv;
        s->sized = true;
    }
    if (in->pair && !s->failed) {
        hdrvals hv;
        if (getheader(in->stem.c_str(), &hv) == st_ok) {
            s->hv = hv;
            s->sized = true;
        }
    }
}

// 3. The mask: a NIfTI file imported as nii2im -m does, or an image pair
// that the search reads itself.  4. The search centre, unless the search
// of a pair takes it itself.
bool takecentre(const scanopts &o, const scanjob &j, scanstate *s, scaninput *in, triple *centre)
{
    std::string why;
    // The tools' one rule for names: NIfTI in any case, else a pair.
    bool niimask = niisuffix(j.mask) != 0;
    if (!s->failed && !j.mask.empty()) {
        if (niimask) {
            if (!regularfile(j.mask, &why))
                fail(s, "input", j.mask + ": no mask (missing or not a regular file)");
            else
                readnii(o, j.mask, j.mask, true, s, &in->mask);
        } else if (!regularfile(in->maskpair + ".hd", &why) || !regularfile(in->maskpair + ".im", &why)) {
            fail(s, "input", in->maskpair + ": no mask pair (missing or not regular files)");
        }
    }

    *centre = {0, 0, 0};
    if (s->failed || !s->sized || !(in->img.data || in->mask.data || o.fix))
        return false;
    *centre = middle(s->hv);
    std::string line;
    const char *name = in->pair ? in->stem.c_str() : j.scan.c_str();
    if (in->mask.data) {
        const hdrvals &m = in->mask.hv;
        if (m.slices != s->hv.slices || m.columns != s->hv.columns || m.rows != s->hv.rows)
            line = say(MSG_ROISIZE, "quorral", name, j.mask.c_str());
        else if (!maskcentroid(in->mask, centre))
            line = say(MSG_ROIEMPTY, "quorral", j.mask.c_str());
    } else if (!j.mask.empty()) {
        maskfile("quorral", name, in->maskpair.c_str(), s->hv, centre, &line);
    }
    if (line.empty())
        return true;
    fail(s, "quorral", line);
    return false;
}
