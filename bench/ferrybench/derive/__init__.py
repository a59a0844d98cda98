"""The deriving step: every figure, target and judgement, computed once from raw results by topic functions that
return frozen records, gathered in one Figures, so that the renderers only word and draw.  Each topic lives in its
own module, beside the statistics (stats) and the fit of a call's cost (fit); it imports nothing from measure or
render."""

# Constants the renderers word: they import neither stats nor fit.
from .fit import HOLDS_WITHIN as FIT_WITHIN  # noqa: F401
from .stats import CONFIDENCE  # noqa: F401
from .calls import BreakEven, cost_at  # noqa: F401
from .compare_runs import NOISE, compare, comparison, not_compared, same_or_not, undecided_why  # noqa: F401
from .lesson import CopyCost, Gap, Lesson, Step, lesson  # noqa: F401
from .model import MODEL_WITHIN, Prediction, TimePart, copy_prediction, model_verdict, predict, time_goes  # noqa: F401
from .reasons import (AboveLimit, AtOrBelow, BusyCpus, CallsDiffer, EverySize, FewBatches,  # noqa: F401
                      InstructionLimit, LimitsBasis, MemoryRange, OneCpu, SlowModeAbove, Straddles,
                      Unsteady, WithinLimit)
from .run import BUSY_SHARE, Figures, RunInfo, derive  # noqa: F401
from .series import KINDS, Multiple, Series  # noqa: F401
from .sweep import cheapest, same_calls_size, stops_paying  # noqa: F401
from .targets import (CALL_ALLOWANCE, EMPTY, STARTUP_ALLOWANCE, Shortfall, Target, bare_name,  # noqa: F401
                      exact_failures, instruction_limits, wall_targets)
