"""The typed reasons of every verdict and warning, with their numbers: derive decides, text.reason words."""

from dataclasses import make_dataclass


def _reason(name, fields, meaning):
    """A frozen dataclass of its own type, so that reasons of equal fields but other types never compare equal."""
    cls = make_dataclass(name, fields.split(), frozen=True, namespace={"__doc__": meaning})
    cls.__module__ = __name__
    return cls


# Of an exact count.
AtOrBelow = _reason("AtOrBelow", "figure limit holds", "An exact count against its limit.")
CallsDiffer = _reason("CallsDiffer", "got want", "The traced reads and writes are not the ones the sizes give.")
InstructionLimit = _reason("InstructionLimit", "what floor allowance figure limit holds",
                           "A count against floor + allowance: the empty program's (\"start-up\") or the bare "
                           "loop's (\"per call\").")
LimitsBasis = _reason("LimitsBasis", "startup_allowance call_allowance",
                      "The instruction limits' floors were counted in this run.")
MemoryRange = _reason("MemoryRange", "tries limit", "Memory pages: the min-max of tries against the limit.")

# Of a wall-time ratio.
Unsteady = _reason("Unsteady", "cv limit", "The spread within batches (a robust CV) is above its limit.")
FewBatches = _reason("FewBatches", "batches needed", "Fewer batches than the interval needs to cover CONFIDENCE.")
WithinLimit = _reason("WithinLimit", "limit slower_mode",
                      "The interval's upper end is within the limit, and the slower mode's too where there are two.")
SlowModeAbove = _reason("SlowModeAbove", "limit",
                        "The interval is within the limit; the slower recurring mode's is not.")
AboveLimit = _reason("AboveLimit", "limit sizes", "Rejected \"at or below limit\" after Holm's step over sizes.")
Straddles = _reason("Straddles", "limit", "The interval reaches both sides of the limit.")
EverySize = _reason("EverySize", "verdict sizes of worst",
                    "A program's row for every size: the sizes at its verdict, of how many, and the worst.")

# Of the whole run.
BusyCpus = _reason("BusyCpus", "when share",
                   "The allowed CPUs were busy (above BUSY_SHARE) \"before\" or \"after\" the run.")
OneCpu = _reason("OneCpu", "kind",
                 "A call kind that needs two CPUs, on a machine that allows one (kind \"\" where the row names it).")
