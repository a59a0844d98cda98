"""The rendering step: words and drawings from derive's figures alone.  Each
module's render gives {file name: bytes}, which bench/run writes: report
(report.md; also the terminal summary), readme (the README), figures_json,
compare_report (--compare's report.md and comparison.json) and plots; text
words numbers, tables, reasons.  It decides nothing, imports nothing of measure."""
