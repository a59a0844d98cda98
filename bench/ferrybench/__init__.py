"""The parts of bench/run, in the order a run goes through them: cli, the
flags and the output folder; measure, numbers only (measuring, cpus, common,
measure, probe, stages, results); derive, which decides (stats, fit,
derive/); render, which words and draws from derive's figures alone (text,
report, readme, figures, comparison, plot). Each module's docstring gives
its job."""
