"""The rendering step: words and drawings from derive's figures alone.
text (numbers, tables, reasons), report (report.md and the terminal
summary), readme (the README's section), figures_json (figures.json),
compare_report (--compare's report and comparison.json) and plots.  It
decides nothing and imports nothing from measure."""
