# The results table from the records under OUT, then its report.


rule table:
    input:
        jobmarks,
    output:
        os.path.join(S.outdir, "snakemake", "{run}", "table.done"),
    log:
        os.path.join(S.outdir, "snakemake", "{run}", "table.log"),
    run:
        maketable(wildcards, log, output)
