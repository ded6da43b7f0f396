// The warnings of a scan's import and conversion, in one table that every
// side reads: the step and nii2im write their lines from it, the step's
// contract (quorral-scan -c) gives the scripts its patterns, and through
// them the report its labels and explanations.
#ifndef WARNINGS_H
#define WARNINGS_H

#include <string>

// The kinds, in the table's order (the report shows them in this order).
enum warncode {
    w_noorient,
    w_clamped,
    w_firstvolume,
    w_volumes,
    w_tilt,
    w_uneven,
    w_addguessed,
    w_count
};

struct warnkind {
    const char *code;     // the kind's word in the contract and the report
    const char *line;     // the warning as a row holds it (printf format)
    const char *plain;    // the same where its figures are unknown ("" none)
    const char *pattern;  // an ERE that every warning of the kind matches whole
    const char *said;     // the importer's line after "nii2im: " (printf format; "" none)
    const char *label;    // the report's short name of the kind
    const char *why;      // the report's explanation
};

extern const warnkind warnkinds[w_count];

// The warning as a row holds it, from the kind's `line` (its arguments as
// that format says), or its `plain` form.  (The code is an int, a warncode:
// what comes before the arguments must be a type that is not promoted.)
std::string warnline(int c, ...);
std::string warnplain(warncode c);

// The importer's own line of the warning, from the kind's `said`.
std::string warnsaid(int c, ...);

#endif
