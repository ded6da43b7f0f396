/*
 * Writes an image pair through two outfiles: openpair formats the header text, opens both
 * destinations and writes the header at once, putvoxels streams the data file's bytes in order,
 * and placeimage places both together; any failure drops both files while keeping errno.
 */
#include "imagefiles.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

// Compares by device and inode when both exist, else by name; an empty dest, as for a device or
// descriptor written directly, never matches.
static bool sameplace(const outfile *a, const outfile *b)
{
    if (a->dest.empty() || b->dest.empty())
        return false;
    struct stat sa, sb;
    if (stat(a->dest.c_str(), &sa) == 0 && stat(b->dest.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return a->dest == b->dest;
}

int openpair(const char *name, const hdrvals *hv, pairout *p)
{
    *p = pairout();
    char text[512];
    int n = snprintf(text, sizeof text,
                     "Bytes per pixel=%d\nSize of dimension[0]=%d\n"
                     "Size of dimension[1]=%d\nSize of dimension[2]=%d\n"
                     "Number of channels=%d\n",
                     hv->bpp, hv->slices, hv->columns, hv->rows, hv->channels);
    // Five 32-bit values and the keys take under 200 bytes, so the text is never cut; only a
    // negative n fails.
    int st = n > 0 ? st_ok : st_open;
    if (st == st_ok)
        st = openout(suffixed(name, ".hd", ".im").c_str(), &p->hd);
    if (st == st_ok)
        st = openout(suffixed(name, ".im", ".hd").c_str(), &p->im);
    // Two names for one file (the header a link to the data file, say)
    // would leave the header text where the voxels belong.
    if (st == st_ok && sameplace(&p->hd, &p->im)) {
        st = st_open;
        // Zero errno, so no system reason is added: the clash is the tool's own.
        errno = 0;
    }
    if (st == st_ok)
        st = writeout(&p->hd, text, n);
    if (st != st_ok)
        droppair(p);
    return st;
}

int putvoxels(pairout *p, const void *buf, int64_t bytes)
{
    return writeout(&p->im, buf, bytes);
}

int placeimage(pairout *p)
{
    return placepair(&p->im, &p->hd);
}

void droppair(pairout *p)
{
    // (A failure's errno outlives the clean-up.)
    int e = errno;
    dropout(&p->hd);
    dropout(&p->im);
    errno = e;
}

int writeimage(const char *name, const hdrvals *hv, const void *data, int64_t bytes)
{
    pairout p;
    int st = openpair(name, hv, &p);
    if (st != st_ok)
        return st;
    if (putvoxels(&p, data, bytes) != st_ok) {
        droppair(&p);
        return st_bad;
    }
    return placeimage(&p);
}
