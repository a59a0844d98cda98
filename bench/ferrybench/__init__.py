"""The parts of bench/run, in the order a run goes through them.

          cli       the flags and the output folder, checked before anything is made
measure   measuring the measuring step: build, inputs, counts, timed batches, into one Results
          common    the table of programs (programs.tsv, with CMake's rules) and small helpers
          measure   the instruments: a pinned direct timer, strace, callgrind, memory, call costs,
                    the machine record
          probe     the CPUs' distance, timed beside every pipe try and before each batch
          stages    the fixed plan of each scale, the counts, and the timed series in batches
          results   what a run measured, raw numbers only, saved to and loaded from results.json
derive    stats     batch-bootstrap intervals, stability, verdicts, Holm
          fit       the cost of one call as a line over the call sizes
          derive/   every figure, target and judgement, with typed reasons, into one Figures, a
                    module a topic; what two runs may compare, into one Comparison
render    text      numbers to the digits their interval supports, the words of each reason,
                    the machine's rows (renderers read Figures only: never stats or results)
          report    report.md, the lesson first, and the terminal summary
          readme    the README's section
          figures   figures.json, the derived figures for a script
          comparison  report.md and comparison.json of two runs or more
          plot      the plots, drawn by gnuplot, with their layout
"""
