"""The parts of bench/run.

common    the table of programs (programs.tsv) and small helpers
stats     medians with bootstrap intervals, verdicts, the cost-per-call fit
results   the typed results of a run, saved to and loaded from results.json
measure   the instruments: a direct timer, strace, callgrind, memory, call costs
stages    one function per stage of a run
derive    every figure the report shows, computed once from the results
report    report.md and the README's section; compare: two runs side by side
plot      the plots, drawn by gnuplot
"""
