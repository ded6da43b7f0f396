"""quorral's cohort layer: the cohort command (quorral.cohort), its report
(quorral.report) and the Snakemake workflow's functions (quorral.workflow),
over the compiled tools."""
import os


def version():
    """The release, from the one VERSION file: installed beside this
    module, or at the top of the source tree."""
    here = os.path.dirname(os.path.abspath(__file__))
    for path in (os.path.join(here, "VERSION"), os.path.join(here, "..", "..", "VERSION")):
        try:
            with open(path, encoding="utf-8") as f:
                return f.readline().strip() or "unknown"
        except OSError:
            continue
    return "unknown"
