"""The lesson, worded from derive.Figures alone: what one call costs, what
buffering buys, and each copy on each sink against calls x cost, and why."""

from decimal import Decimal

from .. import derive
from ..common import SINK, label_size
from ..derive import CONFIDENCE
from .text import at_place, call_name, est, ms, num, span, table, wrap


def _listed(words, last):
    """words as a list in a sentence: "a, b and c" (last: "and", "or")."""
    return f" {last} ".join([", ".join(words[:-1]), words[-1]] if len(words) > 1 else [words[0]])


def shares(prices):
    """Each state's share of the tries as printed: the far one the rest of the close one's printed digits, so that
    the two sum to 100% (its interval the rest of the close one's ends)."""
    out, close = [], {}
    for p in prices:
        if p.state == "close":
            close[p.kind] = span(p.share.value, p.share.low, p.share.high, 100)
            out.append("{} [{}, {}]".format(*close[p.kind]))
        elif p.state and p.kind in close:
            v, lo, hi = (Decimal(x.replace(",", "")) for x in close[p.kind])
            out.append(f"{100 - v} [{100 - hi}, {100 - lo}]")
        else:
            out.append(est(p.share, 100) if p.state else "")
    return out


def price_lines(L, md):
    """What one call costs, each state of a pipe write on its own row."""
    rows = [[("the empty system call (getppid)" if p.kind == "empty" else call_name(p.kind, p.size))
             + (f", CPUs {p.state}, {share}% of tries" if p.state else ""),
             # Where bytes set the cost, the multiple is of a memory copy of them, and says so.
             f"{est(p.over_copy)} × its memory copy" if p.over_copy else "1" if p.kind == "empty"
             else est(p.times) if p.times else "", est(p.ns)]
            for p, share in zip(L.prices, shares(L.prices))]
    out = table(["call", "× the empty call>", "ns here>"], rows, md) + [""]
    if not L.prices or L.prices[0].kind != "empty":
        out += ["The empty call was not timed in this run.", ""]
    same = [SINK[p.kind.partition(" ")[2]].noun for p in L.prices if p.same]
    if any(p.state for p in L.prices) or same:
        out += wrap(STATES + (f" A write to {_listed(same, 'or')} costs the same either way (within the model's "
                              f"±{derive.MODEL_WITHIN:.0%}): it is given once, as is each copy the states do not move."
                              if same else "")) + [""]
    seen = [_one_state(*p.seen, SINK[p.kind.partition(" ")[2]].noun) for p in L.prices if p.seen]
    return out + (wrap(" ".join(seen)) + [""] if seen else [])


STATES = ("CPUs close or far: the reader's CPU near the writer's or far, by a cache line's round trip timed "
          "before each try; the virtual machine's host moves that.")


def _one_state(name, rt, edge, sink="a pipe"):
    """The state of a pipe whose tries the probe saw in one state: close
    or far by the run's pair matrix, else by its round trip alone."""
    trip = f"the probe's round trip {num(rt.value)} ns"
    if not name:
        return (f"This run saw the two CPUs of {sink} in one state only ({trip}); its CPU pairs' round trips "
                "formed one group, so nothing tells whether that state is close or far.")
    other = "far" if name == "close" else "close"
    side = "below" if name == "close" else "above"
    return (f"This run saw the two CPUs of {sink} in one state only, {name} ({trip}, {side} the {num(edge)} ns "
            f"that parts the run's CPU pairs); it did not see them {other}.")


def _ends(part, scale):
    low, high = part.interval or (part.cost, part.cost)
    return part.cost * scale, low * scale, high * scale


def copy_rows(L):
    """Each copy's calls and costs, each cost, the start-up and the total to
    the digits its interval supports (the total's: the parts' ends summed);
    the total a digit coarser while the sum worked by hand from the printed
    cells is more than a unit of its last digit from it."""
    rows = []
    for c in L.copies:
        cpu = f"{num(c.user.value * 1e3, 2)} + {num(c.system.value * 1e3, 2)}" if c.user and c.system else ""
        head = [c.name, where(c), ms(c.time), cpu]
        if c.prediction is None:
            rows.append([*head, "", "", "", "", "", f"no cost at {label_size(c.sizes[0])}"])
            continue
        r, w, s0 = (c.prediction.part(x) for x in ("reads", "writes", "start-up"))
        cells = [span(*_ends(r, 1e9))[0], span(*_ends(w, 1e9))[0], span(*_ends(s0, 1e3))[0]]
        rc, wc, sc = (float(x.replace(",", "")) for x in cells)
        by_hand = (r.calls * rc + w.calls * wc) * 1e-6 + sc
        ends = [sum(x.calls * _ends(x, 1e3)[i] for x in (r, w)) + _ends(s0, 1e3)[i] for i in (0, 1, 2)]
        place = -len(span(*ends)[0].partition(".")[2])
        while abs(by_hand - float(at_place(ends[0], place).replace(",", ""))) > 10.0 ** place:
            place += 1
        rows.append([*head, f"{r.calls:,}", cells[0], f"{w.calls:,}", cells[1], cells[2], at_place(ends[0], place)])
    return rows


def where(c):
    """A copy's sink, with its state where the probe parts its tries: "pipe, CPUs far"."""
    return SINK[c.sink].column + (f", CPUs {c.state}" if c.state else "")


def _calls_text(c, what):
    x = c.prediction.part(what)
    return f"{x.calls:,} {what} of {label_size(x.call_size)} at {span(*_ends(x, 1e9))[0]} ns"


# Where calls x cost's gap lies against the measured one (Gap.where).
GAP_AGREES = {"inside": "inside the measured interval",
              "above": "above the measured interval, whose upper end is {high} ms: the calls explain the gap's bulk, "
                       "and more than all of it",
              "below": "below the measured interval, whose lower end is {low} ms: the calls leave part of the gap "
                       "unexplained"}


def gap_text(g):
    """Why the slowest program is slower than the fastest, in its figures, start-ups too."""
    parts = []
    for what in ("reads", "writes", "start-up"):
        a, b = g.slow.prediction.part(what), g.fast.prediction.part(what)
        if (a.calls, a.call_size, a.cost) == (b.calls, b.call_size, b.cost):
            parts.append(f"their {what}s are the same" if what == "start-up" else f"their {what} are the same")
        elif what == "start-up":
            parts.append(f"their start-ups take {ms(g.slow.startup)} and {ms(g.fast.startup)} ms")
        else:
            parts.append(f"{g.slow.name}'s {_calls_text(g.slow, what)} take {num(a.seconds * 1e3, 4)} ms, "
                         f"{g.fast.name}'s {_calls_text(g.fast, what)} {num(b.seconds * 1e3, 4)} ms")
    agrees = GAP_AGREES[g.where].format(low=num(g.measured.low * 1e3, 4), high=num(g.measured.high * 1e3, 4))
    lead = (f"Why {g.slow.name} is slower than {g.fast.name}: it takes {ms(g.measured)} ms longer." if g.slower else
            f"Whether {g.slow.name} is slower than {g.fast.name} is undecided: it takes {ms(g.measured)} ms longer.")
    return f"{lead} calls × cost puts the gap at {num(g.predicted * 1e3, 4)} ms, {agrees}: " + "; ".join(parts) + "."


def work_text(work):
    """Why each program beats the dd that makes the same calls: the work between the calls."""
    each = [f"{w.program} takes {est(w.ratio)} of {w.peer}'s time, and runs {w.instructions / 1e6:,.2f} million "
            f"instructions to its {w.peer_instructions / 1e6:,.2f} million" for w in work]
    beats = all(w.ratio.high < 1 for w in work)
    return (("Why each program beats the dd that makes the same calls: " if beats else
             "Each program against the dd that makes the same calls: ")
            + f"the calls cost the same, so the difference is the work between them in user space, counted by "
            f"callgrind on {label_size(work[0].size)}: " + "; ".join(each) + ".")


def fastest_text(L, brief=False):
    """Which program is fastest on each sink, and the calls and costs that decide it against the next one; one
    clause where it wins each of the probe's states against the same rival on the same kind of call (brief:
    without its time, which the README's grid gives)."""
    said = {}
    for c, rival in L.fastest:
        if c.prediction is None or rival is None or rival.prediction is None:
            continue
        # The kind of call on which the fastest saves the most against the next.
        saves = {w: rival.prediction.part(w).seconds - c.prediction.part(w).seconds for w in ("reads", "writes")}
        what = max(saves, key=saves.get) if max(saves.values()) > 0 else ""
        got = said.setdefault((c.sink, c.name, rival.name, what), [])
        got.append((c.state, ms(c.time), *(_cost_text(x, what) for x in (c, rival))) if what else (c.state, ms(c.time)))
    parts = []
    for (sink, name, rival, what), got in said.items():
        each = [list(dict.fromkeys(x)) for x in zip(*got)]
        states = [x for x in each[0] if x]
        on = SINK[sink].column + (f", CPUs {' and '.join(states)}" if states else "")
        took = " and ".join(each[1])
        if not what:
            parts.append(f"on {on}, {name} ({took} ms), which calls × cost does not explain")
            continue
        mine, theirs = ([" and ".join(dict.fromkeys(x[i] for x in each[k])) for i in range(3)] for k in (2, 3))
        took = "" if brief else f" ({took} ms)"
        parts.append(f"on {on}, {name}{took}: its {mine[0]} at {mine[1]} ns take {mine[2]} ms, {rival}'s "
                     f"{theirs[0]} at {theirs[1]} ns {theirs[2]} ms")
    return "Fastest, and why, against the next: " + "; ".join(parts) + "." if parts else ""


def _cost_text(c, what):
    """(the calls of one kind, the cost of one, their ms) of a copy, as fastest_text says them."""
    x = c.prediction.part(what)
    return f"{x.calls:,} {what} of {label_size(x.call_size)}", span(*_ends(x, 1e9))[0], num(x.seconds * 1e3, 3)


def miss_lines(L):
    """The copies that calls × cost misses, with what the model leaves out."""
    missed = [c for c in L.copies if c.prediction is not None and c.verdict != "holds"]
    if not missed:
        return []
    who = ", ".join(f"{c.name} on {where(c)} {c.miss:+.0%}" for c in missed)
    return wrap(
        f"calls × cost misses by more than the model's {derive.MODEL_WITHIN:.0%}: {who}"
        + ("" if all(c.verdict == "fails" for c in missed) else " (or may: undecided)")
        + ": the model counts only reads and writes at their costs measured in a loop, and the start-up on an "
        "empty file; all else a copy does on a full file (its other calls, its buffer's first touch, bytes "
        "crossing caches) it leaves out" + readers_text(missed) + ".")


def readers_text(missed):
    """What the missed copies' readers did, counted by strace: calls on the other CPU that the model leaves out."""
    # A reader's count is its copy's, whichever state the copy's tries fell in: once each.
    seen = dict.fromkeys((c.name, c.sink, c.reader[0]) for c in missed if c.reader)
    parts = [f"{name} on {SINK[sink].column} {reads:,}" for name, sink, reads in seen]
    return ", and the reads of the sink's reader on its CPU (strace): " + ", ".join(parts) if parts else ""


def sinks_text(F):
    """How the sinks are made, and what a real terminal adds."""
    fs = f" ({F.times.file_system})" if F.times.file_system else ""
    return (f"The file is new for every run, in the output folder{fs}; the terminal is a new pty drained at "
            "once: a real terminal's drawing comes on top (time yours with `time ferry1 FILE` in it).")


def lesson_lines(F, md=True, brief=False):
    """The lesson, the first screen of report.md and of the terminal: a call's cost, what buffering buys, then
    each copy on each sink and why (brief: the README's, without the table's method, the gap and the misses,
    which report.md gives)."""
    L = F.lesson
    h = "## " if md else ""
    out = wrap(f"A figure is a median, [a, b] its {CONFIDENCE:.0%} interval over this run's batches; a multiple, "
               "of a reference timed beside it in the same round, leaves out much of the machine's speed"
               + (". " if brief else ", and ns and ms are this run's. ")
               + "Whether a figure carries to another run, `bench/run --compare` tells.") + [""]
    if L.prices:
        bytes_too = " or of a memory copy" if any(p.over_copy for p in L.prices) else ""
        out.append(f"{h}What one call costs: a multiple of the empty call{bytes_too}, then ns here")
        out += price_lines(L, md)
    return out + buffering_lines(F, L, md, h, brief) + [""] + copies_lines(F, L, md, h, brief)


def copy_grid(L):
    """The copy table in brief: a command a row, a sink a column, each cell its ms and calls × cost's (the two
    states', close then far, where the probe parts the copy)."""
    rows, sinks = {}, list(dict.fromkeys(c.sink for c in L.copies))
    for c, row in zip(L.copies, copy_rows(L)):
        cells = rows.setdefault(c.name, {s: [] for s in sinks})[c.sink]
        cells.append(f"{ms(c.time)} ({row[-1]})" if c.prediction else ms(c.time))
    two = {s for s in sinks if any(len(r[s]) > 1 for r in rows.values())}
    header = ["command", *(f"{SINK[s].column}{', CPUs close; far' if s in two else ''}>" for s in sinks)]
    return table(header, [[name, *("; ".join(r[s]) for s in sinks)] for name, r in rows.items()], True)


def copies_lines(F, L, md, h, brief=False):
    """Each copy on each sink against calls × cost, and why the fastest and the slowest are so."""
    out = [f"{h}Each program and cat on the same {label_size(L.size)} file, on each sink"
           + (": ms, and calls × cost's in brackets" if brief else "")]
    if brief:
        out += copy_grid(L)
    else:
        out += table(["command", "sink", "ms>", "user + sys>", "reads>", "× ns>", "writes>", "× ns>", "+ start-up>",
                      "= ms>"], copy_rows(L), md)
    if not brief:  # report.md says how the table is made; the README links to it
        out += [""] + wrap("Reads and writes beyond the start-up's on an empty file (its read that returns 0, cat's "
                           "loader reads), each at the cost measured for its size and sink (cat's: its bytes over its "
                           "writes); each cost and total to the digits its interval supports; user and system ms are "
                           "wait4's. " + sinks_text(F))
    fastest = fastest_text(L, brief)
    out += [""] + wrap(fastest) if fastest else []
    if brief:
        return out
    if L.gap is not None:
        out += [""] + wrap(gap_text(L.gap))
    missed = miss_lines(L) + [
        f"{c.name}: no call was timed at {label_size(c.sizes[0])}, so calls × cost has nothing to charge."
        for c in L.copies if c.prediction is None and c.sizes]
    return out + ([""] + missed if missed else [])


def buffering_lines(F, L, md, h, brief=False):
    """What buffering buys to /dev/null, the cheapest K on every sink, and the floor (brief: without the grid's
    words, which report.md gives)."""
    out = []
    if L.steps:
        out.append(f"{h}What buffering buys: dd bs=K to /dev/null, ns per byte (start-up taken off)")
        mark = ", one of the cheapest" if len(L.cheapest) > 1 else ", the cheapest"
        rows = [[label_size(s.point.block_size) + (mark if s.cheapest else ""), est(s.point.net.est),
                 "1" if s.times is None else est(s.times), est(s.over_copy) if s.over_copy else ""] for s in L.steps]
        # From 64 KiB on bytes, not calls, set the cost: there the memory copy of the same bytes is the reference.
        out += table(["K>", "ns per byte>", "× the cheapest>", "× a memory copy, K ≥ 64 KiB>"], rows, md) + [""]
        grid = sorted(F.run.plan.sweep_sizes)
        out += wrap(f"The cheapest K: {ks_text(L.cheapest, grid)} (no K is clearly cheaper). Past K = "
                    f"{label_size(L.enough.block_size)} a larger buffer stops paying: every smaller K has a larger one "
                    "clearly cheaper, and no K is clearly cheaper than it."
                    + ("" if brief else f" Both follow the sweep's grid ({grid_text(grid)}): no K between is timed."))
    others = [f"{SINK[b.sink].column} {ks_text(b.cheapest, sorted(F.run.plan.sweep_sizes))}, stops paying past "
              f"{label_size(b.enough.block_size)}" for b in (L.buying[1:] if L.steps else L.buying)]
    if others:
        out += wrap("The other sinks' cheapest K: " + "; ".join(others) + ".")
    if L.floor is not None:
        # The table's row of that K gives the multiple already, where it is byte-bound.
        shown = any(s.over_copy and s.point.block_size == L.floor.block_size for s in L.steps)
        over = (f"; round by round, the copy there costs {est(L.floor.over)} times the memory copy timed beside "
                "it (the median of the rounds' ratios)" if L.floor.over and not shown else "")
        out += wrap(f"The floor: copying memory costs {est(L.floor.ns)} ns per byte here, at K = "
                    f"{label_size(L.floor.block_size)}{over}.")
    return out


def ks_text(ks, grid):
    """Ks in words: a run of three or more neighbours on the sweep's grid as "4 KiB to 1 MiB", else a list."""
    at = [grid.index(k) for k in ks]
    if len(ks) > 2 and at == list(range(at[0], at[0] + len(ks))):
        return f"{label_size(ks[0])} to {label_size(ks[-1])}"
    return _listed([label_size(k) for k in ks], "or")


def grid_text(sizes):
    """The sweep's Ks in words: "1 B to 4 MiB, each K 4 times the last"."""
    sizes = sorted(sizes)
    steps = {b / a for a, b in zip(sizes, sizes[1:])}
    each = f", each K {num(steps.pop())} times the last" if len(steps) == 1 else ""
    return f"{label_size(sizes[0])} to {label_size(sizes[-1])}{each}"
