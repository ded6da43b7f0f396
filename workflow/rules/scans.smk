# The scans that need a run, a list of them a job: quorral-scan -l.


wildcard_constraints:
    run="[0-9]{8}T[0-9]{6}-[0-9]+",
    n="[0-9]+",


rule scans:
    output:
        temp(os.path.join(S.outdir, "snakemake", "{run}", "{n}.done")),
    log:
        os.path.join(S.outdir, "snakemake", "{run}", "{n}.log"),
    run:
        runjob(wildcards, log, output)
