#!/usr/bin/python3
"""DICOM exports as scanners and archives write them, for the tests: a
synthetic head (air, skull, brain) written slice by slice with pydicom.

    exports.py CASE FOLDER

CASE is one of the names in CASES; each writes its files under FOLDER.
Sizes are small (64 x 64, 24 to 40 slices) so that the tests stay quick;
the geometry is real (positions, orientation, spacing, tilt).
"""
import math
import os
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian, generate_uid

CT = "1.2.840.10008.5.1.4.1.1.2"
MR = "1.2.840.10008.5.1.4.1.1.4"
SC = "1.2.840.10008.5.1.4.1.1.7"
SR = "1.2.840.10008.5.1.4.1.1.88.67"  # X-ray radiation dose report
STUDY = generate_uid(entropy_srcs=["quorral-test-study"])


def head(n, rows=64, cols=64, ct=True):
    """A head of n slices: HU for CT (air -1000, skull 1000, brain 35
    with a little texture), plain positive values for MR."""
    z, y, x = np.meshgrid(np.arange(n), np.arange(rows), np.arange(cols), indexing="ij")
    r = np.sqrt(((x - cols / 2) / (cols * 0.42)) ** 2 + ((y - rows / 2) / (rows * 0.46)) ** 2 +
                ((z - n / 2) / (n * 0.6)) ** 2)
    tex = ((x * 7 + y * 13 + z * 29) % 11).astype(np.int32)
    if ct:
        v = np.where(r < 0.85, 30 + tex, np.where(r < 1.0, 1000, -1000))
    else:
        v = np.where(r < 0.85, 600 + 5 * tex, np.where(r < 1.0, 80, 0))
    return v.astype(np.int32)


def uid(*words):
    return generate_uid(entropy_srcs=["quorral-test"] + [str(w) for w in words])


def dataset(sopclass, series, number, description, modality, k, imagetype, rows, cols):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sopclass
    meta.MediaStorageSOPInstanceUID = uid(series, k)
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = sopclass
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID = STUDY
    ds.SeriesInstanceUID = series
    ds.FrameOfReferenceUID = uid(STUDY, "frame")
    ds.Modality = modality
    ds.PatientName = "Test^Head"
    ds.PatientID = "TEST01"
    ds.StudyID = "1"
    ds.StudyDate = ds.SeriesDate = ds.AcquisitionDate = "20240105"
    ds.StudyTime = ds.SeriesTime = "101500"
    ds.AcquisitionTime = "101500.%06d" % k
    ds.SeriesNumber = number
    if description is not None:
        ds.SeriesDescription = description
    ds.InstanceNumber = k + 1
    ds.ImageType = imagetype
    if rows:
        ds.Rows, ds.Columns = rows, cols
    return ds


def pixels(ds, pix, ct):
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated = 16
    ds.BitsStored = 16
    ds.HighBit = 15
    ds.PixelRepresentation = 1
    if ct:
        ds.RescaleIntercept = "0"
        ds.RescaleSlope = "1"
        ds.RescaleType = "HU"
    ds.PixelData = np.ascontiguousarray(pix.astype("<i2")).tobytes()


def save(ds, path, preamble=True, implicit=False):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    ds.is_little_endian = True
    ds.is_implicit_VR = implicit
    if implicit:
        ds.file_meta.TransferSyntaxUID = ImplicitVRLittleEndian
    if preamble:
        ds.save_as(path, write_like_original=False)
    else:
        # As some archives write: no preamble, no DICM, no meta group.
        del ds.file_meta
        ds.preamble = None
        pydicom.dcmwrite(path, ds, write_like_original=True)


def series(folder, number, description, n=30, modality="CT", names="IM%06d", start=0,
           positions=None, tilt=0.0, echo=None, te=None, rows=64, cols=64, imagetype=None,
           preamble=True, implicit=False, seriesuid=None, spacing=3.0, vol=None, reverse=False):
    """A series of n slices in folder; returns the file paths.  positions:
    the slices' z in mm (default every `spacing` mm); tilt: the gantry's
    tilt in degrees (the slices shear along y)."""
    ct = modality == "CT"
    suid = seriesuid or uid(folder, number, description, echo)
    vol = head(n, rows, cols, ct) if vol is None else vol
    z = positions if positions is not None else [k * spacing for k in range(n)]
    t = math.radians(tilt)
    paths = []
    for k in range(n):
        ds = dataset(CT if ct else MR, suid, number, description, modality, k,
                     imagetype or ["ORIGINAL", "PRIMARY", "AXIAL"], rows, cols)
        if echo or te:
            # (Echoes of one series are images of their own.)
            ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = uid(suid, k, "echo", echo, te)
        # A tilted gantry: the slices' planes lean by the angle, but the
        # table moves along z, so the stack is sheared.
        ds.ImagePositionPatient = ["%.4f" % (-cols / 2.0), "%.4f" % (-rows / 2.0), "%.4f" % z[k]]
        ds.ImageOrientationPatient = ["1", "0", "0", "0", "%.6f" % math.cos(t), "%.6f" % math.sin(t)]
        ds.PixelSpacing = ["1", "1"]
        ds.SliceThickness = "%.2f" % spacing
        ds.SliceLocation = "%.4f" % z[k]
        if tilt:
            ds.GantryDetectorTilt = "%.1f" % tilt
        if not ct:
            ds.MagneticFieldStrength = "3"
            ds.EchoTime = "%g" % (te or 10)
            ds.RepetitionTime = "500"
            ds.ScanningSequence = "SE"
            ds.SequenceVariant = "NONE"
            ds.EchoNumbers = echo or 1
        pixels(ds, vol[k], ct)
        i = (n - 1 - k) if reverse else k
        path = os.path.join(folder, names % (start + i + 1))
        save(ds, path, preamble, implicit)
        paths.append(path)
    return paths


def localizer(folder, number, names="IM%06d", start=0, n=2):
    return series(folder, number, "Survey", n=n, names=names, start=start,
                  imagetype=["ORIGINAL", "PRIMARY", "LOCALIZER"])


def screenshot(path, number=999):
    ds = dataset(SC, uid(path, "sc"), number, "Screen Save", "OT", 0, ["DERIVED", "SECONDARY"], 32, 48)
    ds.ConversionType = "WSD"
    ds.SamplesPerPixel = 3
    ds.PhotometricInterpretation = "RGB"
    ds.PlanarConfiguration = 0
    ds.BitsAllocated = ds.BitsStored = 8
    ds.HighBit = 7
    ds.PixelRepresentation = 0
    ds.PixelData = bytes(32 * 48 * 3)
    save(ds, path)


def dosereport(path, number=997):
    ds = dataset(SR, uid(path, "sr"), number, "Dose Report", "SR", 0, None, 0, 0)
    del ds.ImageType
    ds.ValueType = "CONTAINER"
    ds.ContinuityOfContent = "SEPARATE"
    ds.CompletionFlag = "COMPLETE"
    ds.VerificationFlag = "UNVERIFIED"
    ds.ContentDate = "20240105"
    ds.ContentTime = "101500"
    ds.ConceptNameCodeSequence = [Dataset()]
    code = ds.ConceptNameCodeSequence[0]
    code.CodeValue, code.CodingSchemeDesignator, code.CodeMeaning = "113701", "DCM", "X-Ray Radiation Dose Report"
    save(ds, path)


def flat(top):
    """A flat study folder: files without extension, a localizer, two
    image series, a dose report, a screenshot."""
    localizer(top, 1, names="IM%06d", start=0)
    series(top, 2, "Head 5mm", n=24, spacing=5.0, names="IM%06d", start=100)
    series(top, 3, "Head 0.625mm", n=40, spacing=0.625, names="IM%06d", start=200)
    dosereport(os.path.join(top, "IM000900"))
    screenshot(os.path.join(top, "IM000901"))


def onefolder(top):
    """One series a folder, as a sorted export: today's names."""
    series(os.path.join(top, "s1"), 5, "Head", n=30)


def tree(top):
    """A patient/study/series tree with a DICOMDIR written by pydicom's
    FileSet, the DICOMDIR at the top: two image series, a localizer, a
    single slice and a dose report."""
    from pydicom.fileset import FileSet
    stage = top + ".stage"
    a = series(os.path.join(stage, "a"), 201, "STD BRAIN 5MM", n=24, spacing=5.0)
    b = series(os.path.join(stage, "b"), 202, "Bone/kernel", n=24, spacing=5.0)
    c = localizer(os.path.join(stage, "c"), 1, n=2)
    d = series(os.path.join(stage, "d"), 203, "Single", n=1)
    e = os.path.join(stage, "e", "SR1")
    os.makedirs(os.path.dirname(e))
    dosereport(e)
    fs = FileSet()
    for p in a + b + c + d + [e]:
        fs.add(p)
    fs.write(top)
    for p in a + b + c + d + [e]:
        os.unlink(p)
    for f in ("a", "b", "c", "d", "e"):
        os.rmdir(os.path.join(stage, f))
    os.rmdir(stage)


def tilt(top):
    """Gantry tilt both ways."""
    series(os.path.join(top, "up"), 4, "Tilt up", n=30, tilt=15.0)
    series(os.path.join(top, "down"), 5, "Tilt down", n=30, tilt=-15.0)


def uneven(top):
    """Uneven slice gaps, and a missing slice."""
    z, p = [], 0.0
    for k in range(30):
        z.append(p)
        p += 1.1 if k < 20 else 7.0 if k == 20 else 1.1
    series(os.path.join(top, "gaps"), 6, "Uneven", n=30, positions=z)
    miss = [k * 2.0 for k in range(31) if k != 15]
    series(os.path.join(top, "missing"), 7, "Missing", n=30, positions=miss)


def mixed(top):
    """A T1 and a diffusion-like series, and two echoes, in one MR folder."""
    series(top, 10, "T1 SE", n=24, modality="MR", names="T1_%04d", te=10)
    series(top, 11, "DWI", n=24, modality="MR", names="DW_%04d", te=80)
    suid = uid(top, "dual")
    series(top, 12, "Dual echo", n=24, modality="MR", names="E1_%04d", echo=1, te=15, seriesuid=suid)
    series(top, 12, "Dual echo", n=24, modality="MR", names="E2_%04d", echo=2, te=90, seriesuid=suid)


def multiecho(top):
    """Two echoes of one series that no echo number tells apart (their
    echo times do): one volume to the listing, two to the converter."""
    suid = uid(top, "multiecho")
    series(top, 13, "ME", n=24, modality="MR", names="A_%04d", te=15, seriesuid=suid)
    series(top, 13, "ME", n=24, modality="MR", names="B_%04d", te=90, seriesuid=suid)


def nopreamble(top):
    """Files without the 128-byte preamble (implicit VR, no meta group)."""
    series(os.path.join(top, "raw"), 8, "No preamble", n=24, preamble=False, implicit=True)


def ctmr(top):
    """A CT series and an MR series in one folder, for --add auto."""
    series(top, 2, "CT head", n=24, names="CT%04d")
    series(top, 3, "MR T1", n=24, modality="MR", names="MR%04d")


CASES = {"flat": flat, "onefolder": onefolder, "tree": tree, "tilt": tilt, "uneven": uneven,
         "mixed": mixed, "nopreamble": nopreamble, "ctmr": ctmr, "multiecho": multiecho}


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in CASES:
        raise SystemExit("usage: exports.py %s FOLDER" % "|".join(CASES))
    CASES[sys.argv[1]](sys.argv[2])


if __name__ == "__main__":
    main()
