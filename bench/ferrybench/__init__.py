"""The parts of bench/run: what is measured (measure), the cost-per-call fit
(fit), the report (report) and the plots (plot)."""
