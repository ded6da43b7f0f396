# The glue between Snakemake and the cohort's package (quorral.workflow,
# on the cohort command's own functions): the configuration checked by
# the schema, the package loaded, and the package's lines turned into
# Snakemake's errors.  What a run does (its plan, start, jobs and table)
# is the package's.
import importlib
import os
import sys

from snakemake.exceptions import WorkflowError
from snakemake.utils import validate


def say(line):
    sys.stderr.write("quorral workflow: %s\n" % line)
    sys.stderr.flush()


def fail(line):
    """One line and status 1, before any job starts: no traceback."""
    say(line)
    # (Before the package is loaded Snakemake holds no lock yet.)
    if SM is not None:
        SM.unlock()
    os._exit(1)


def configerror(e):
    """A value the schema refuses: one line naming the key."""
    err = e.__context__
    if err is None or not hasattr(err, "absolute_path"):
        raise e
    where = "/".join(str(p) for p in err.absolute_path)
    fail(f"config {where}: {err.message}" if where else f"config: {err.message}")


# The folder of the installed programs, relative to the workflow's,
# written here by CMake in the installed copy; from a source tree they are
# on PATH or in the configured bin.
BINDIR = "@QUORRAL_WORKFLOWBIN@"


def cohortdir(where):
    return os.path.realpath(os.path.join(workflow.basedir, where))


def package():
    """The package's workflow module (quorral.workflow): Python finds the
    package where it is installed, or Snakemake in the workflow's folder
    (the source tree's link to it, or the install's)."""
    try:
        return importlib.import_module("quorral.workflow")
    except ImportError as e:
        fail(f"can't load the module {e.name}")


def cores():
    """The cores Snakemake was given (1 for a dry run without --cores)."""
    try:
        return workflow.cores
    except WorkflowError:
        return 1


PLAN = None


def plan():
    """The plan, made once, in the main process only: a job's process
    takes its scans from its list."""
    global PLAN
    if PLAN is None:
        if not SM.main:
            raise WorkflowError("a job's process has no plan")
        try:
            PLAN = W.plan(S, cores(), say)
        except W.Refused as e:
            fail(str(e))
    return PLAN


def tablemark():
    return W.tablemark(S, plan())


def jobmarks(wildcards):
    """The table's input: the marks of this run's jobs (none in a job's own
    process, which runs its job whatever its input)."""
    if not SM.main:
        return []
    return W.jobmarks(S, wildcards.run, plan())


def start():
    """The start of a run, in the main process: OUT's lock held until this
    process ends; Snakemake's records of the earlier runs' marks dropped
    with their folders."""
    global LOCKFD
    try:
        LOCKFD = W.start(S, plan(), say, SM.forget)
    except W.Refused as e:
        fail(str(e))


def runjob(wildcards, log, output):
    try:
        W.runjob(S, wildcards.run, wildcards.n, log[0], output[0], say)
    except (W.Failed, W.Refused) as e:
        raise WorkflowError(str(e))


def maketable(wildcards, log, output):
    try:
        W.maketable(S, wildcards.run, log[0], output[0], cores(), say)
    except (W.Failed, W.Refused) as e:
        raise WorkflowError(str(e))


# What the glue needs of Snakemake beyond its documented API, in the
# package (quorral.workflow.internals).
SM = None
try:
    validate(config, schema="../schemas/config.schema.yaml")
except WorkflowError as e:
    configerror(e)
sys.dont_write_bytecode = True  # nothing written beside the modules
W = package()
SM = W.internals(workflow)
S = W.Settings(config, "" if BINDIR.startswith("@") else cohortdir(BINDIR))
LOCKFD = None
