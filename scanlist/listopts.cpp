// The options of quorral-scan -L and -t, read alike by the step (which
// hands -L on) and by its helper (which lists).
#include "scanlist.h"
#include "addrule.h"

#include <cstdio>

int listoptions(int argc, char **argv, bool list, listopts *o)
{
    int i = 2;
    for (; i + 1 < argc && argv[i][0] == '-' && argv[i][1] && !argv[i][2]; i += 2) {
        char c = argv[i][1];
        const char *v = argv[i + 1];
        if (c == 'a') {
            bool au;
            double add;
            if (!addoption(v, &au, &add)) {
                printf("quorral-scan: %s\n", addrefused(v).c_str());
                return -1;
            }
            o->add = au ? "auto" : std::to_string((int)add);
        } else if (c == 'm') {
            o->mask = v;
        } else if (c == 'e' && list) {
            o->series = v;
        } else if (c == 'o' && list) {
            o->out = abspath(v);
        } else {
            break;
        }
    }
    return i;
}
