"""The lesson, worded from derive.Figures alone: what one call costs, what
buffering buys, and each copy on each sink against calls x cost, and why."""

from decimal import Decimal

from .. import derive
from ..common import SINK, label_size
from ..derive import CONFIDENCE
from .text import bytes_text, call_name, decimals, est, ms, num, span, table, wrap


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
             "1" if p.kind == "empty" else est(p.times) if p.times else "", est(p.ns)]
            for p, share in zip(L.prices, shares(L.prices))]
    out = table(["call", "× the empty call>", "ns here>"], rows, md) + [""]
    if not L.prices or L.prices[0].kind != "empty":
        out += ["The empty call was not timed in this run.", ""]
    if any(p.state for p in L.prices):
        out += wrap(STATES) + [""]
    seen = [_one_state(*p.seen, SINK[p.kind.partition(" ")[2]].noun) for p in L.prices if p.seen]
    return out + (wrap(" ".join(seen)) + [""] if seen else [])


STATES = ("CPUs close or far: the reader's CPU near the writer's or far from it, by a cache line's round trip "
          "timed before each try; the virtual machine's host moves that.")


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


def copy_rows(L):
    """Each copy's calls and costs, each cost to the decimals that keep the
    sum worked by hand from the printed cells within a unit of the printed
    total's last digit (a quarter for the costs, a twentieth for the
    start-up, half for its own rounding)."""
    rows = []
    for c in L.copies:
        cpu = f"{num(c.user.value * 1e3, 2)} + {num(c.system.value * 1e3, 2)}" if c.user and c.system else ""
        head = [c.name, SINK[c.sink].column, ms(c.time), cpu]
        if c.prediction is None:
            rows.append([*head, "", "", "", "", "", f"no cost at {_size(c.sizes[0])}"])
            continue
        r, w, s0 = (c.prediction.part(x) for x in ("reads", "writes", "start-up"))
        total = c.predicted * 1e3
        d = decimals(total, 4)
        unit = 10.0 ** -d  # ms
        calls = max(1, r.calls + w.calls)
        cost_d = next(k for k in range(0, 9) if calls * 0.5 * 10.0 ** -k * 1e-6 <= unit / 4)
        rows.append([*head, f"{r.calls:,}", f"{r.cost * 1e9:,.{cost_d}f}", f"{w.calls:,}",
                     f"{w.cost * 1e9:,.{cost_d}f}", f"{s0.seconds * 1e3:,.{d + 1}f}", f"{total:,.{d}f}"])
    return rows


def _size(k):
    return label_size(int(k)) if float(k).is_integer() else bytes_text(k)


def _calls_text(c, what):
    x = c.prediction.part(what)
    return f"{x.calls:,} {what} of {_size(x.call_size)} at {num(x.cost * 1e9, 4)} ns"


def gap_text(g):
    """Why the slowest program is slower than the fastest, in its figures."""
    parts = []
    for what in ("reads", "writes"):
        a, b = g.slow.prediction.part(what), g.fast.prediction.part(what)
        if (a.calls, a.call_size, a.cost) == (b.calls, b.call_size, b.cost):
            parts.append(f"their {what} are the same")
        else:
            parts.append(f"{g.slow.name}'s {_calls_text(g.slow, what)} take {num(a.seconds * 1e3, 4)} ms, "
                         f"{g.fast.name}'s {_calls_text(g.fast, what)} {num(b.seconds * 1e3, 4)} ms")
    return (f"Why {g.slow.name} is slower than {g.fast.name}: it takes {ms(g.measured)} ms longer, and calls × cost "
            f"puts the gap at {num(g.predicted * 1e3, 4)} ms: " + "; ".join(parts) + ".")


def fastest_text(L):
    """Which program is fastest on each sink, and the calls and costs that decide it against the next one."""
    parts = []
    for c, rival in L.fastest:
        if c.prediction is None or rival is None or rival.prediction is None:
            continue
        gap = {w: abs(rival.prediction.part(w).seconds - c.prediction.part(w).seconds) for w in ("reads", "writes")}
        what = max(gap, key=gap.get)
        parts.append(f"on {SINK[c.sink].column}, {c.name} ({ms(c.time)} ms): its {_calls_text(c, what)} take "
                     f"{num(c.prediction.part(what).seconds * 1e3, 3)} ms, {rival.name}'s "
                     f"{_calls_text(rival, what)} {num(rival.prediction.part(what).seconds * 1e3, 3)} ms")
    return "Fastest, and why, against the next: " + "; ".join(parts) + "." if parts else ""


def miss_lines(L):
    """The copies that calls × cost misses, with what the model leaves out."""
    missed = [c for c in L.copies if c.prediction is not None and c.verdict != "holds"]
    if not missed:
        return []
    who = ", ".join(f"{c.name} on {SINK[c.sink].column} {c.miss:+.0%}" for c in missed)
    return wrap(
        f"calls × cost misses by more than the model's {derive.MODEL_WITHIN:.0%}: {who}"
        + ("" if all(c.verdict == "fails" for c in missed) else " (or may: undecided)")
        + ": the model counts only reads and writes at their costs measured in a loop, and the start-up on an "
        "empty file; all else a copy does on a full file (its other calls, its buffer's first touch, bytes "
        "crossing caches) it leaves out" + readers_text(missed) + ".")


def readers_text(missed):
    """What the missed copies' readers did, counted by strace: calls on the other CPU that the model leaves out."""
    parts = [f"{c.name} on {SINK[c.sink].column} {c.reader[0]:,}" for c in missed if c.reader]
    return ", and the reads of the sink's reader on its CPU (strace): " + ", ".join(parts) if parts else ""


def sinks_text(F):
    """How the sinks are made, and what a real terminal adds."""
    fs = f" ({F.file_system})" if F.file_system else ""
    return (f"The file is new for every run, in the output folder{fs}; the terminal is a new pty drained at "
            "once: a real terminal's drawing comes on top (time yours with `time ferry1 FILE` in it).")


def lesson_lines(F, md=True):
    """The lesson, the first screen of report.md and of the terminal: a call's cost, what buffering buys, then
    each copy on each sink and why."""
    L = F.lesson
    h = "## " if md else ""
    out = wrap(f"A figure is a median, [a, b] its {CONFIDENCE:.0%} interval over this run's batches. The "
               "multiples (of a reference timed beside each figure in the same round) leave out much of the "
               "machine's speed; the ns and ms are this machine's in this run. Whether a figure carries to another "
               "run or machine, only `bench/run --compare` of the two tells.") + [""]
    if L.prices:
        out.append(f"{h}What one call costs: a multiple of the empty call, then ns here")
        out += price_lines(L, md)
    return out + buffering_lines(L, md, h) + [""] + copies_lines(F, L, md, h)


def copies_lines(F, L, md, h):
    """Each copy on each sink against calls × cost, and why the fastest and the slowest are so."""
    out = [f"{h}Each program and cat on the same {label_size(L.size)} file, on each sink"]
    out += table(["command", "sink", "ms>", "user + sys>", "reads>", "× ns>", "writes>", "× ns>", "+ start-up>",
                  "= ms>"], copy_rows(L), md) + [""]
    out += wrap("Reads and writes beyond the start-up's on an empty file (its read that returns 0, cat's loader "
                "reads), each at the cost measured for its size and sink (cat's: its bytes over its writes), summed "
                "in the last column (calls × cost, ms) to the digits the sum needs; user and system ms are "
                "wait4's. " + sinks_text(F))
    for text in (fastest_text(L), gap_text(L.gap) if L.gap is not None else ""):
        out += [""] + wrap(text) if text else []
    missed = miss_lines(L) + [
        f"{c.name}: no call was timed at {_size(c.sizes[0])}, so calls × cost has nothing to charge."
        for c in L.copies if c.prediction is None and c.sizes]
    return out + ([""] + missed if missed else [])


def buffering_lines(L, md, h):
    """What buffering buys to /dev/null, the cheapest K on every sink, and the floor."""
    out = []
    if L.steps:
        out.append(f"{h}What buffering buys: dd bs=K to /dev/null, ns per byte (start-up taken off)")
        mark = ", one of the cheapest" if len(L.cheapest) > 1 else ", the cheapest"
        rows = [[label_size(s.point.block_size) + (mark if s.cheapest else ""), est(s.point.net.est),
                 "1" if s.times is None else est(s.times), est(s.over_copy) if s.over_copy else ""] for s in L.steps]
        # From 64 KiB on bytes, not calls, set the cost: there the memory copy of the same bytes is the reference.
        out += table(["K>", "ns per byte>", "× the cheapest>", "× a memory copy, K ≥ 64 KiB>"], rows, md) + [""]
        names = _listed([label_size(k) for k in L.cheapest], "or")
        out += wrap(f"The cheapest K: {names} (no K is clearly cheaper). Past K = {label_size(L.enough.block_size)} "
                    "a larger buffer stops paying: every smaller K has a larger one clearly cheaper, and no K is "
                    "clearly cheaper than it.")
    others = [f"{SINK[b.sink].column} {_listed([label_size(k) for k in b.cheapest], 'or')}, stops paying past "
              f"{label_size(b.enough.block_size)}" for b in (L.buying[1:] if L.steps else L.buying)]
    if others:
        out += wrap("The other sinks' cheapest K: " + "; ".join(others) + ".")
    if L.floor is not None:
        over = f"; the best copy costs {est(L.floor.over)} times that" if L.floor.over is not None else ""
        out += wrap(f"The floor: copying memory costs {est(L.floor.ns)} ns per byte here, at K = "
                    f"{label_size(L.floor.block_size)}{over}.")
    else:
        out.append("The floor (what copying memory costs per byte) was not measured in this run.")
    return out
