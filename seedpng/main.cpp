// seedpng im seedvroi png: a picture of the seed box that quorral wrote,
// over three planes of the image through the seed.
#include "seedpic.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    const char *prog = argc > 0 && argv[0] ? argv[0] : "seedpng";
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("seedpng %s\n", QUORRAL_VERSION);
        return 0;
    }
    if (argc != 4) {
        printf(" usage: seedpng im seedvroi png\n");
        return 1;
    }
    const char *im = argv[1], *seedvroi = argv[2];
    hdrvals hv;
    if (getheader(im, &hv) != st_ok) {
        printf("%s: can't read header file: %s\n", prog, im);
        return 1;
    }
    if (hv.bpp != 2) {
        printf("%s: error, image %s is not in 2 bytes/pixel format: %d\n", prog, im, hv.bpp);
        return 1;
    }
    double box[6];
    int st = getvroi(seedvroi, box);
    if (st != st_ok) {
        printf(st == st_open ? "%s: can't read seed box file %s\n" : "%s: not a seed box file: %s\n",
               prog, seedvroi);
        return -1;
    }
    std::string line;
    int ex = drawfile(prog, im, hv, box, argv[3], nullptr, false, nullptr, &line);
    if (ex != 0)
        printf("%s\n", line.c_str());
    return ex;
}
