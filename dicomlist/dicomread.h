// A DICOM file's header as GDCM reads it, for the listing and the step:
// GDCM opens the file itself (through a descriptor opened without
// blocking) and stops at the pixel data, whose value is never read.
#ifndef QUORRAL_DICOMREAD_H
#define QUORRAL_DICOMREAD_H

#include <gdcmDataSet.h>
#include <gdcmReader.h>

#include <string>

// Reads the header of the file at path into r: false when it is no
// regular file, has no DICOM mark (after the preamble, or a first element
// of group 0002 or 0008 where there is none) or GDCM can't read it.
bool dicomheader(const std::string &path, gdcm::Reader *r);

// The numbers of a DS value ("1\\0\\0"), at least n of them.
bool numbers(const gdcm::DataSet &ds, uint16_t g, uint16_t e, double *v, unsigned n);

#endif
