"""The parts of bench/run, in the order a run goes through them, each
stage a folder that shares only the saved record with the others: cli (the
flags and the output folder); measure/, numbers only, which writes
results.json (results, with the plan of plans); derive/, which decides
(with the statistics and the fit); render/, which words and draws from
derive's figures alone.  common holds what every part shares.  Each
module's docstring gives its job."""
