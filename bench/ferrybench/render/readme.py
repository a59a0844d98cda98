"""The README's benchmark section, worded from derive.Figures alone."""

from .lesson import lesson_lines
from .text import given, started

BEGIN = "<!-- bench/run --readme: from here to the end marker -->"
END = "<!-- bench/run --readme: end -->"


def summary(F, rel):
    """The section; rel: the results folder as the README links it."""
    cpu = given(F.run.machine.cpu_model, "an unnamed CPU")
    out = [f"From a {F.run.scale} run on {started(F):%Y-%m-%d} ({F.run.took / 60:.1f} minutes, {F.run.batches} "
           f"batches, on {cpu}); the whole report is [{rel}/report.md]({rel}/report.md), with "
           f"[where the time goes]({rel}/time.svg), [whether it adds up]({rel}/ratio.svg) and "
           f"[what buffering buys]({rel}/sweep.svg).", ""]
    out += [line.replace("## ", "#### ", 1) if line.startswith("## ") else line for line in lesson_lines(F, brief=True)]
    return "\n".join(out)


def render(F, rel, path, current):
    """{path: the README whose text is current, its section rewritten from F}; its markers are checked before."""
    head, rest = current.split(BEGIN, 1)
    return {path: (head + BEGIN + "\n" + summary(F, rel) + "\n" + END + rest.split(END, 1)[1]).encode()}
