"""The deriving step: every figure, target and decision that the report,
the README section, the terminal summary, figures.json, the plots and the
comparison show, computed once from a run's raw results (just measured,
or loaded) into one typed Figures.  Every judgement is made here, and
each reason is a typed value with its numbers; the renderers word them
and never look at the raw results.  This file names what the renderers
and bench/run use; each topic lives in its own module."""

from .calls import BreakEven, cost_at  # noqa: F401
from .compare_runs import (NOISE, Comparison, RunEntry, compare, comparison, not_compared,  # noqa: F401
                           same_or_not, undecided_why)
from .lesson import CopyCost, Gap, Step, lesson  # noqa: F401
from .limits import (CALL_ALLOWANCE, EMPTY, STARTUP_ALLOWANCE, bare_name, calls_beyond_empty,  # noqa: F401
                     exact_failures, instruction_limits)
from .model import MODEL_WITHIN, Prediction, TimePart, copy_prediction, model_verdict, predict, time_goes  # noqa: F401
from .reasons import (AboveLimit, AtOrBelow, BusyCpus, CallsDiffer, EverySize, FewBatches,  # noqa: F401
                      InstructionLimit, LimitsBasis, MemoryRange, NoBaselines, OneCpu, SlowModeAbove, Straddles,
                      Unsteady, WithinLimit)
from .run import BUSY_SHARE, Figures, derive, method  # noqa: F401
from .series import KINDS, Multiple, Series  # noqa: F401
from .sweep import cheapest, same_calls_size, stops_paying  # noqa: F401
from .targets import Shortfall, Target, wall_targets  # noqa: F401
